#!/usr/bin/env bash
# Compares reading 7z archives through our 7z reader (every member streamed
# into a CRC-32 sink, bench_7z) with `7zz t` on the same archive, and prints
# RATIOS (our time / 7zz's time: below 1 means faster than 7zz). 7zz runs
# once with -mmt=1 and once with its default threads; ours reads on one
# thread either way.
#
# Then the whole commands, each pinned to two processors (PINNED) in
# alternating rounds with medians (bench/lib.sh): qvl t and qvl x beside
# 7zz t -mmt2 and 7zz x -mmt2 on the PPMd, BCJ2 and solid LZMA2 archives,
# with wall, CPU and peak memory ratios (ours / 7zz). Skipped when qvl is
# not built.
#
#   bench/run_7z.sh [input-file]
#
# Archives, made here by 7zz from the input: LZMA2 -mx5 solid, LZMA2 -mx9,
# PPMd -mx9, BCJ2+LZMA2 over the machine's executables, and LZMA2 -mx5 solid
# over a tree of a few thousand of the machine's documentation and header
# files (the per-file work of an extraction shows there).
# Environment: BUILD (build folder holding bench/bench_7z, default
# build/native), QVL (default BUILD/src/qvl/qvl), REPEAT (best of, and the
# median of the command rounds, default 3), SIZE (bytes of mixed data, and
# of each of the executables and the tree, default 64 MiB), PINNED (the two
# processors of the command rounds, default 0,1), WORK (a folder to keep the archives in for the next run;
# a temporary one by default). Without an input file the mixed data is made from
# /usr/share and /usr/bin as run_codecs.sh makes it. Nothing here fails on a
# slow result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/native}
bench=$build/bench/bench_7z
qvl=${QVL:-$build/src/qvl/qvl}
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
repeat=${REPEAT:-3}
size=${SIZE:-$((64 << 20))}
pinned=${PINNED:-0,1}

for tool in 7zz awk split; do
    command -v "$tool" >/dev/null || { echo "run_7z: $tool not found" >&2; exit 1; }
done
[[ -x $bench ]] || { echo "run_7z: build $bench first (cmake --build $build --target bench_7z)" >&2; exit 1; }

work_folder 7z "${WORK:-}"
input=${1:-}
if [[ -z $input ]]; then
    input=$work/input.bin
    # Text and binaries, as archives usually hold them. find rounds a size up
    # to its unit before comparing, so -size -1M would take empty files only.
    { find /usr/share/doc /usr/share/common-licenses -type f -size -1024k -print0 2>/dev/null |
          xargs -0 cat 2>/dev/null || true
      find /usr/bin -type f -size -4096k -print0 | xargs -0 cat 2>/dev/null || true
    } | head -c "$size" >"$input"
fi
# Many members, so that solid blocks hold several of them.
mkdir -p "$work/mixed" "$work/exe"
split -b 1M -d -a 4 "$input" "$work/mixed/part"
# Executables for BCJ2, up to the same size.
total=0
while IFS= read -r -d '' f; do
    s=$(stat -c %s "$f")
    (( total + s > size )) && break
    cp "$f" "$work/exe/" 2>/dev/null && total=$((total + s))
done < <(find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +16k -size -8192k -print0 2>/dev/null)

# A tree of real files, in their folders, up to the same size.
if [[ ! -d $work/tree ]]; then
    mkdir -p "$work/tree"
    (cd / && find usr/share/doc usr/share/perl5 usr/include -type f -size -1024k -printf '%s\t%p\n' 2>/dev/null |
        awk -F'\t' -v max="$size" '!full { t += $1; if (t > max) full = 1; else print $2 }') >"$work/tree.list"
    tar -C / -cf - -T "$work/tree.list" 2>/dev/null | tar -C "$work/tree" -xf -
fi

declare -A switches=(
    [lzma2_mx5_solid]="-m0=LZMA2 -mx5 -ms=on"
    [lzma2_mx9]="-m0=LZMA2 -mx9"
    [ppmd_mx9]="-m0=PPMd -mx9"
    [bcj2_lzma2_exe]="-mf=BCJ2 -m0=LZMA2 -mx5"
    [lzma2_tree_solid]="-m0=LZMA2 -mx5 -ms=on"
)
order=(lzma2_mx5_solid lzma2_mx9 ppmd_mx9 bcj2_lzma2_exe lzma2_tree_solid)

# Best wall time in seconds of a command, over REPEAT runs.
best_time() {
    local best="" start end t
    for _ in $(seq "$repeat"); do
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

printf 'input: %s (%d bytes), executables: %d bytes, tree: %d files; best of %s\n' "$input" "$(stat -c %s "$input")" \
    "$total" "$(find "$work/tree" -type f | wc -l)" "$repeat"
printf '%-16s %10s %10s %12s %12s %14s %14s\n' archive "MB" "ours MB/s" "7zz-1 MB/s" "7zz-N MB/s" "ratio vs 7zz-1" "ratio vs 7zz-N"
for name in "${order[@]}"; do
    src=$work/mixed
    [[ $name == bcj2_lzma2_exe ]] && src=$work/exe
    [[ $name == lzma2_tree_solid ]] && src=$work/tree
    archive=$work/$name.7z
    [[ -f $archive ]] || (cd "$src" && 7zz a -bd -bso0 ${switches[$name]} "$archive" . >/dev/null)
    line=$("$bench" --repeat "$repeat" "$archive")
    ours_s=$(field seconds "$line")
    bytes=$(field bytes "$line")
    one_s=$(best_time 7zz t -bd -bso0 -mmt=1 "$archive")
    many_s=$(best_time 7zz t -bd -bso0 "$archive")
    awk -v n="$name" -v b="$bytes" -v o="$ours_s" -v s1="$one_s" -v sn="$many_s" \
        'BEGIN { printf "%-16s %10.1f %10.1f %12.1f %12.1f %14.2f %14.2f\n", n, b / 1e6, b / o / 1e6, b / s1 / 1e6, b / sn / 1e6, o / s1, o / sn }'
done

[[ -x $qvl ]] || { echo "run_7z: no $qvl, the command comparison is skipped" >&2; exit 0; }
need_tools run_7z taskset /usr/bin/time
out=$work/out
KEYS=()
only=${ONLY:-}
for name in ppmd_mx9 bcj2_lzma2_exe lzma2_mx5_solid lzma2_tree_solid; do
    run "qvl_t_$name" "'$qvl' t -q $name.7z"
    run "7zz_t_$name" "7zz t -bd -mmt2 $name.7z"
    [[ $name == ppmd_mx9 ]] && continue
    run "qvl_x_$name" "'$qvl' x -q --here -o '$out' $name.7z"
    run "7zz_x_$name" "7zz x -bd -y -mmt2 -o'$out' $name.7z"
done
measure_all "taskset -c $pinned" "$work" "$out"
row_header "qvl beside 7zz -mmt2, pinned to cores $pinned"
for name in ppmd_mx9 bcj2_lzma2_exe lzma2_mx5_solid lzma2_tree_solid; do
    row "t $name" "qvl_t_$name" "7zz_t_$name"
    row "x $name" "qvl_x_$name" "7zz_x_$name"
done
for name in ppmd_mx9 bcj2_lzma2_exe lzma2_mx5_solid lzma2_tree_solid; do
    mem_row "t $name" "qvl_t_$name" "7zz_t_$name"
    mem_row "x $name" "qvl_x_$name" "7zz_x_$name"
done
