#!/usr/bin/env bash
# Writes one mixed tree (many small text files and some large binaries) as a
# ZIP archive with our writer (bench_zip) and with 7-Zip (7zz a -tzip -mmt=N)
# at each thread count, and once with Info-ZIP zip -r (one thread), and
# prints RATIOS: time ratio = our time / their time (below 1 means faster),
# size ratio = our size / their size (above 1 means larger output). Each side
# runs at its own default level (ours 7, 7-Zip's -mx5, zip's -6).
#
#   bench/run_zip.sh [tree-folder]
#
# Environment: BUILD (build folder holding bench/bench_zip, default
# build/native), THREADS (default "1 2 4 8"), REPEAT (best of, default 1).
# Without a folder, a tree is copied together from /usr/include and the
# six largest binaries under 40 MB of /usr/bin and /usr/lib. Nothing here fails on a slow
# result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/native}
bench=$build/bench/bench_zip
threads=${THREADS:-"1 2 4 8"}
repeat=${REPEAT:-1}

for tool in 7zz zip awk; do
    command -v "$tool" >/dev/null || { echo "run_zip: $tool not found" >&2; exit 1; }
done
[[ -x $bench ]] || { echo "run_zip: build $bench first (cmake --build $build --target bench_zip)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=${1:-}
if [[ -z $tree ]]; then
    tree=$work/tree
    mkdir -p "$tree/bin"
    cp -rL /usr/include "$tree/include" 2>/dev/null || true  # dangling links are left out
    find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +4M -size -40M -printf '%s %p\n' 2>/dev/null |
        sort -rn | head -n 6 | while read -r _ f; do cp "$f" "$tree/bin/"; done
fi
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
out=$work/out
mkdir -p "$out"

# Best wall time in seconds of a command, over REPEAT runs; the archive it
# writes is removed before each run.
best_time() {
    local archive=$1 best="" start end t
    shift
    for _ in $(seq "$repeat"); do
        rm -f "$archive"
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

printf 'tree: %s (%d files, %d bytes); best of %s\n' "$tree" "$files" "$bytes" "$repeat"
printf '%7s %10s %10s %12s %12s %12s %12s\n' threads "ours s" "7zz s" "ours MB" "7zz MB" "time ratio" "size ratio"
ours1=""
for n in $threads; do
    line=$("$bench" --threads "$n" --repeat "$repeat" --out "$out/ours.zip" "$tree")
    ours_s=$(field seconds "$line")
    ours_size=$(field size "$line")
    [[ -z $ours1 ]] && ours1=$ours_s
    tool_s=$(cd "$tree" && best_time "$out/7zz.zip" 7zz a -tzip -mmt="$n" "$out/7zz.zip" .)
    tool_size=$(stat -c %s "$out/7zz.zip")
    awk -v n="$n" -v os="$ours_s" -v ts="$tool_s" -v oz="$ours_size" -v tz="$tool_size" \
        'BEGIN { printf "%7d %10.2f %10.2f %12.1f %12.1f %12.3f %12.3f\n", n, os, ts, oz / 1e6, tz / 1e6, os / ts, oz / tz }'
done

zip_s=$(cd "$tree" && best_time "$out/zip.zip" zip -r -q "$out/zip.zip" .)
zip_size=$(stat -c %s "$out/zip.zip")
line=$("$bench" --threads 1 --repeat "$repeat" --out "$out/ours.zip" "$tree")
awk -v os="$(field seconds "$line")" -v zs="$zip_s" -v oz="$(field size "$line")" -v tz="$zip_size" \
    'BEGIN { printf "\nzip -r (1 thread): %.2f s, %.1f MB; ours at 1 thread: time ratio %.3f, size ratio %.3f\n", zs, tz / 1e6, os / zs, oz / tz }'
