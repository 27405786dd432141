#!/usr/bin/env bash
# The readers the peers beat: a stored and an MSZIP cabinet, a multi-block
# tar.xz and a tar.zst, and process start-up over small RAR archives. Every
# command is pinned to the same two cores (peers that take threads get two);
# the runs are interleaved (one round runs every command once) and each
# command keeps the median of its wall times, CPU times (user + sys) and
# peak memory. Ratios are ours / theirs: below 1 means faster.
#
#   cab  `qvl t` of a stored cabinet (gcab -c) against `7zz t` and
#        `cabextract -t`; `qvl l` of an MSZIP cabinet (gcab -cz) against
#        `cabextract -l` and `7zz l`
#   xz   `qvl x` / `qvl t` of a tar.xz that `xz -T2` cut into blocks, against
#        `tar -I 'xz -T2' -x` and `xz -t -T2`
#   zst  `qvl t` of a tar.zst against `zstd -t`
#   rar  1,000 runs of `qvl t` over small RAR archives of the shared test
#        data against as many of `bsdtar -xOf` (only archives both read
#        without a failure take part)
#
#   bench/run_readers.sh [work-folder]
#
# The corpus (a tree of real files from /usr topped up with generated text,
# about 4,000 files and 160 MB) and the archives are made in the work folder:
# a temporary one by default; a folder given keeps them for the next run.
#
# Environment: QVL (default build/native/src/qvl/qvl), QVL_BEFORE (another
# qvl, say of the previous commit: its commands run in the same rounds and
# get rows of their own, ours / before), REPEAT (median of, default 3), CORES
# (default 0,1), SECTIONS (default "cab xz zst rar"), ONLY (a regular
# expression over the command keys), RARS (the RAR folder, default the
# shared test data). Nothing here fails on a slow result.
#
# Targets: each row at most 1.0 of the best peer, except the compressed
# tars' rows, at most 2.2 of the peer: a compressed tar is decoded twice,
# once for its headers and once for its data.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
qvl=${QVL:-$root/build/native/src/qvl/qvl}
before=${QVL_BEFORE:-}
repeat=${REPEAT:-3}
cores=${CORES:-0,1}
sections=${SECTIONS:-cab xz zst rar}
only=${ONLY:-}
rars=${RARS:-}

need_tools run_readers gcab cabextract 7zz xz zstd tar bsdtar taskset timeout awk python3 /usr/bin/time
check_programs run_readers

work_folder readers "${1:-}"
out=$work/out
pin="taskset -c $cores"

# Real files first (headers, documentation, shared libraries), then text of
# random words up to the size: the same tree on every run of one machine.
make_tree() {
    local tree=$work/tree src dst
    [[ -d $tree ]] && return 0
    mkdir -p "$tree.part"
    for src in /usr/include /usr/share/doc /usr/lib/x86_64-linux-gnu; do
        [[ -d $src ]] || continue
        dst=$tree.part/$(echo "${src#/}" | tr / _)
        mkdir -p "$dst"
        (cd "$src" && find . -type f -size -2M -print0 2>/dev/null | sort -z | head -z -n 1300 |
            tar -cf - --null -T - 2>/dev/null) | tar -xf - -C "$dst" 2>/dev/null || true
    done
    python3 - "$tree.part/gen" <<'EOF'
import os, random, sys
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
rng = random.Random(1)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(5000)]
for i in range(16):
    with open(os.path.join(root, 'text%02d.txt' % i), 'w') as f:
        for _ in range(8 * 1024):
            f.write(' '.join(rng.choice(words) for _ in range(150)) + '\n')
EOF
    mv "$tree.part" "$tree"
}

make_archives() {
    local s
    for s in $sections; do
        case $s in
            cab)
                [[ -f $work/stored.cab ]] || (cd "$work/tree" && find . -type f | sed 's|^\./||' | sort >"$work/files.txt" &&
                    gcab -c "$work/stored.cab.part" $(cat "$work/files.txt") && mv "$work/stored.cab.part" "$work/stored.cab")
                [[ -f $work/mszip.cab ]] || (cd "$work/tree" &&
                    gcab -cz "$work/mszip.cab.part" $(cat "$work/files.txt") && mv "$work/mszip.cab.part" "$work/mszip.cab")
                ;;
            xz)
                [[ -f $work/tree.tar.xz ]] || { tar -C "$work" -cf - tree | xz -T2 >"$work/tree.tar.xz.part" &&
                    mv "$work/tree.tar.xz.part" "$work/tree.tar.xz"; }
                ;;
            zst)
                [[ -f $work/tree.tar.zst ]] || { tar -C "$work" -cf - tree | zstd -q -T2 >"$work/tree.tar.zst.part" &&
                    mv "$work/tree.tar.zst.part" "$work/tree.tar.zst"; }
                ;;
        esac
    done
}

# The small RAR archives both programs read without a failure, named
# relative to the folder they lie in.
pick_rars() {
    local f
    for f in "$rars"/*.rar; do
        case $f in *.part[0-9]*.rar | *vol*) continue ;; esac
        # Some archives send bsdtar into an endless loop: each side gets a
        # few seconds.
        timeout 5 bsdtar -xOf "$f" >/dev/null 2>&1 || continue
        timeout 5 "$qvl" t -q "$f" >/dev/null 2>&1 || continue
        [[ -z $before ]] || timeout 5 "$before" t -q "$f" >/dev/null 2>&1 || continue
        basename "$f"
    done
}

# One command: n rounds over the archives, each archive once per round.
loop_over() {  # runs, the command before the archive name
    local n=$1 cmd=$2 a text=""
    for a in "${picked[@]}"; do text+="$cmd $a >/dev/null; "; done
    printf 'i=0; while [ $i -lt %d ]; do %s i=$((i + 1)); done' "$n" "$text"
}

# One of our commands, for this build and, given QVL_BEFORE, for the one
# before (keys qvl_<key> and old_<key>).
ours() {  # key, the program's arguments
    run "qvl_$1" "'$qvl' $2"
    [[ -z $before ]] || run "old_$1" "'$before' $2"
}

register() {
    local s
    KEYS=()
    for s in $sections; do
        case $s in
            cab)
                ours cab_t "t -q --threads=2 stored.cab"
                ours cab_l "l mszip.cab"
                run 7zz_cab_t "7zz t -bd -mmt2 stored.cab"
                run cabextract_cab_t "cabextract -q -t stored.cab"
                run cabextract_cab_l "cabextract -l mszip.cab"
                run 7zz_cab_l "7zz l mszip.cab"
                ;;
            xz)
                ours xz_x "x -q --here --threads=2 -o '$out' tree.tar.xz"
                ours xz_t "t -q --threads=2 tree.tar.xz"
                run tar_xz_x "tar -I 'xz -T2' -xf tree.tar.xz -C '$out'"
                run xz_xz_t "xz -t -T2 tree.tar.xz"
                ;;
            zst)
                ours zst_t "t -q --threads=2 tree.tar.zst"
                run zstd_zst_t "zstd -q -t tree.tar.zst"
                ;;
            rar)
                (( ${#picked[@]} > 0 )) || continue
                local per=$(( (1000 + ${#picked[@]} - 1) / ${#picked[@]} ))
                run qvl_rar "cd '$rars' && $(loop_over "$per" "'$qvl' t -q")"
                [[ -z $before ]] || run old_rar "cd '$rars' && $(loop_over "$per" "'$before' t -q")"
                run bsdtar_rar "cd '$rars' && $(loop_over "$per" "bsdtar -xOf")"
                ;;
        esac
    done
}

report() {
    row_header "two cores ($cores)"
    row "cab t stored vs 7zz t" qvl_cab_t 7zz_cab_t
    row "cab t stored vs cabextract -t" qvl_cab_t cabextract_cab_t
    row "cab l mszip vs cabextract -l" qvl_cab_l cabextract_cab_l
    row "cab l mszip vs 7zz l" qvl_cab_l 7zz_cab_l
    row "tar.xz x vs tar -I 'xz -T2' -x" qvl_xz_x tar_xz_x
    row "tar.xz t vs xz -t -T2" qvl_xz_t xz_xz_t
    row "tar.zst t vs zstd -t" qvl_zst_t zstd_zst_t
    row "rar t x$rar_runs vs bsdtar -xO" qvl_rar bsdtar_rar
    row "cab t stored vs before" qvl_cab_t old_cab_t
    row "cab l mszip vs before" qvl_cab_l old_cab_l
    row "tar.xz x vs before" qvl_xz_x old_xz_x
    row "tar.xz t vs before" qvl_xz_t old_xz_t
    row "tar.zst t vs before" qvl_zst_t old_zst_t
    row "rar t x$rar_runs vs before" qvl_rar old_rar
}

case " $sections " in *" cab "* | *" xz "* | *" zst "*) make_tree ;; esac
make_archives
picked=()
rar_runs=0
if [[ " $sections " == *" rar "* ]]; then
    if [[ -z $rars ]]; then
        for dir in "$root/../shared/testdata/rar" /work/shared/testdata/rar; do
            [[ -d $dir ]] && { rars=$dir; break; }
        done
    fi
    [[ -n $rars && -d $rars ]] || { echo "run_readers: no RAR folder; set RARS" >&2; exit 1; }
    rars=$(cd "$rars" && pwd)
    mapfile -t picked < <(pick_rars)
    (( ${#picked[@]} > 0 )) && rar_runs=$(( (1000 + ${#picked[@]} - 1) / ${#picked[@]} * ${#picked[@]} ))
    echo "rar: ${#picked[@]} archives of $rars, $rar_runs runs a side: ${picked[*]}"
fi
for f in stored.cab mszip.cab tree.tar.xz tree.tar.zst; do
    [[ -f $work/$f ]] && printf '%-14s %12d bytes\n' "$f" "$(stat -c %s "$work/$f")"
done
[[ -d $work/tree ]] && echo "tree: $(find "$work/tree" -type f | wc -l) files, $(du -sb "$work/tree" | cut -f1) bytes"
[[ -f $work/tree.tar.xz ]] && echo "tree.tar.xz: $(xz -lv "$work/tree.tar.xz" | awk '/Blocks:/ { print $2; exit }') blocks"

register
measure_all "$pin" "$work" "$out"
report
