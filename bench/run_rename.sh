#!/usr/bin/env bash
# What numbering costs: qvl x --on-conflict=rename of archives whose members
# share one name beside 7-Zip's x -aou (and e -aou for the flattened tree),
# in interleaved rounds, medians of wall and CPU time; the ratios are ours /
# theirs (below 1 means faster). Each member's numbered name should cost a
# look or two however many came before it, so the 4,000 rows should take
# about four times the 1,000 rows, not sixteen.
#
#   bench/run_rename.sh [work-folder]
#
# The archives are made in the work folder (a temporary one by default; a
# folder given is kept, with the archives, for the next run):
#   same1k.zip, same4k.zip  1,000 and 4,000 empty stored members all named
#                           "f.txt" (make_empty)
#   index4k.zip             4,000 folders each holding an "index.html" of a
#                           few bytes, by zip -r, extracted with --flat
#
# Environment: QVL (default build/native/src/qvl/qvl), QVL_BEFORE (another
# qvl, say of the previous commit: its runs get rows of their own, ours /
# before), REPEAT (median of, default 5), PINNED (the cores, default 0,1;
# empty: all of them), ONLY (a regular expression over the command keys).
# Nothing here fails on a slow result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
qvl=${QVL:-$root/build/native/src/qvl/qvl}
before=${QVL_BEFORE:-}
repeat=${REPEAT:-5}
pinned=${PINNED-0,1}
only=${ONLY:-}

need_tools run_rename 7zz zip python3 taskset awk /usr/bin/time
check_programs run_rename

work_folder rename "${1:-}"
out=$work/out

make_index() {  # path, count
    local tree=$work/index-tree i
    rm -rf "$tree"
    for i in $(seq "$2"); do
        mkdir -p "$tree/site$i"
        echo "<p>$i</p>" >"$tree/site$i/index.html"
    done
    (cd "$tree" && zip -qr "$1" .)
    rm -rf "$tree"
}

[[ -f $work/same1k.zip ]] || make_empty "$work/same1k.zip" 1000 0 f.txt
[[ -f $work/same4k.zip ]] || make_empty "$work/same4k.zip" 4000 0 f.txt
[[ -f $work/index4k.zip ]] || make_index "$work/index4k.zip" 4000

KEYS=()
for n in 1k 4k; do
    run "qvl_$n" "'$qvl' x -q --here --on-conflict=rename -o '$out' same$n.zip"
    run "7zz_$n" "7zz x -bd -aou -o'$out' same$n.zip"
    [[ -z $before ]] || run "old_$n" "'$before' x -q --here --on-conflict=rename -o '$out' same$n.zip"
done
run qvl_flat "'$qvl' x -q --here --flat --on-conflict=rename -o '$out' index4k.zip"
run 7zz_flat "7zz e -bd -aou -o'$out' index4k.zip"
[[ -z $before ]] || run old_flat "'$before' x -q --here --flat --on-conflict=rename -o '$out' index4k.zip"

pin=""
[[ -z $pinned ]] || pin="taskset -c $pinned"
measure_all "$pin" "$work" "$out"
row_header "rename over clashes${pinned:+, pinned to cores $pinned}"
row "1,000 of one name vs 7zz x -aou" qvl_1k 7zz_1k
row "4,000 of one name vs 7zz x -aou" qvl_4k 7zz_4k
row "4,000 index.html --flat vs 7zz e -aou" qvl_flat 7zz_flat
row "1,000 of one name vs before" qvl_1k old_1k
row "4,000 of one name vs before" qvl_4k old_4k
row "4,000 index.html --flat vs before" qvl_flat old_flat
