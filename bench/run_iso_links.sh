#!/usr/bin/env bash
# Listing and testing ISO images of many hard links beside 7-Zip and bsdtar,
# pinned to two cores: a sound xorriso image (-as mkisofs -J -R -l) of LINKS hard
# links to one file whose names hold ";" (Joliet writes "_"), "-" and
# letters (the primary tree writes "_" and capitals), so the two trees sort
# them in opposite orders and every record shares one extent.
# Pairing the trees' records costs what their count does; a comparison of
# every record of an extent with every other would cost its square (10 s at
# 8,000 links). The runs are interleaved (one round runs every command once)
# and each command keeps the median of its wall times and CPU times; the
# ratios are ours / theirs (below 1 means faster).
#
#   bench/run_iso_links.sh [work-folder]
#
# The images are made in the work folder (a temporary one by default; a
# folder given is kept, with the images, for the next run): links-2000.iso
# and links-8000.iso. Making them takes seconds.
#
# Environment: QVL (default build/native/src/qvl/qvl), QVL_BEFORE (another
# qvl: its commands run in the same rounds and get rows of their own, ours /
# before), REPEAT (median of, default 5), PINNED (the cores, default 0,1),
# LINKS (the counts, default "2000 8000"), ONLY (a regular expression over
# the command keys). Nothing here fails on a slow result.
#
# Target at two cores: list and test within 2 x 7zz's time at 8,000 links.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
qvl=${QVL:-$root/build/native/src/qvl/qvl}
before=${QVL_BEFORE:-}
repeat=${REPEAT:-5}
pinned=${PINNED:-0,1}
counts=${LINKS:-2000 8000}
only=${ONLY:-}

need_tools run_iso_links 7zz bsdtar xorriso python3 taskset awk /usr/bin/time
check_programs run_iso_links

work_folder iso_links "${1:-}"
out=$work/out

make_image() {  # path, count
    local tree=$work/links-tree
    rm -rf "$tree"
    python3 - "$tree" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
# The bits of i as "-" and "a": Joliet keeps "-", which sorts before "a";
# the primary tree (which orders the Rock Ridge records) writes "_", which
# sorts after "A". (genisoimage writes the Joliet records in the primary
# tree's order whatever their names.)
def name(i):
    return 'x;' + ''.join('a' if i >> b & 1 else '-' for b in range(15, -1, -1))
first = os.path.join(root, name(0))
with open(first, 'wb') as f:
    f.write(b'linked data\n' * 100)
for i in range(1, n):
    os.link(first, os.path.join(root, name(i)))
PY
    xorriso -as mkisofs -quiet -J -R -l -o "$1" "$tree" 2>/dev/null
    rm -rf "$tree"
}

KEYS=()
for n in $counts; do
    [[ -f $work/links-$n.iso ]] || make_image "$work/links-$n.iso" "$n"
    run "qvl_l_$n" "'$qvl' l links-$n.iso"
    run "qvl_t_$n" "'$qvl' t -q links-$n.iso"
    run "7zz_l_$n" "7zz l links-$n.iso"
    run "7zz_t_$n" "7zz t -bd links-$n.iso"
    run "bsd_l_$n" "bsdtar -tf links-$n.iso"
    if [[ -n $before ]]; then
        run "old_l_$n" "'$before' l links-$n.iso"
        run "old_t_$n" "'$before' t -q links-$n.iso"
    fi
done

measure_all "taskset -c $pinned" "$work" "$out"
row_header "pinned to cores $pinned"
for n in $counts; do
    row "$n links: list vs 7zz l" "qvl_l_$n" "7zz_l_$n"
    row "$n links: list vs bsdtar -t" "qvl_l_$n" "bsd_l_$n"
    row "$n links: test vs 7zz t" "qvl_t_$n" "7zz_t_$n"
    row "$n links: list vs before" "qvl_l_$n" "old_l_$n"
    row "$n links: test vs before" "qvl_t_$n" "old_t_$n"
done
echo
echo "target at two cores: list and test <= 2 x 7zz's time at 8,000 links"
