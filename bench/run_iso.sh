#!/usr/bin/env bash
# Testing and extracting a large ISO image beside 7-Zip, pinned to two cores:
# qvl t and qvl x against 7zz t and 7zz x on an image made by xorriso -J -R
# (Rock Ridge and Joliet, so the reader walks and compares both trees). The
# runs are interleaved (one round runs every command once) and each command
# keeps the median of its wall times and of its CPU times (user + sys); the
# ratios are ours / theirs (below 1 means faster). On a shared machine the
# CPU ratio is the steadier of the two. A last round runs each command once
# more for its peak resident memory.
#
#   bench/run_iso.sh [work-folder]
#
# The image is made in the work folder (a temporary one by default; a folder
# given is kept, with the image, for the next run): big.iso, FILES files
# (default 20,000) in 2,000 folders of ten under ten top folders, of 0 to
# 32 KiB with every 1,000th of 4 MiB, about 410 MB in all, of random bytes
# (so the page cache, not a compressor, decides what reading them costs).
# Making it takes a minute or two.
#
# Environment: QVL (default build/native/src/qvl/qvl), QVL_BEFORE (another
# qvl: its commands run in the same rounds and get rows of their own, ours /
# before), REPEAT (median of, default 5), PINNED (the cores, default 0,1),
# FILES, ONLY (a regular expression over the command keys). Nothing here
# fails on a slow result.
#
# Targets at two cores: test and extract at most 1.0 of 7zz; peak memory at
# most twice 7zz's or 16 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
qvl=${QVL:-$root/build/native/src/qvl/qvl}
before=${QVL_BEFORE:-}
repeat=${REPEAT:-5}
pinned=${PINNED:-0,1}
files=${FILES:-20000}
only=${ONLY:-}

need_tools run_iso 7zz xorriso python3 taskset awk /usr/bin/time
check_programs run_iso

work_folder iso "${1:-}"
out=$work/out

make_image() {  # path, count
    local tree=$work/iso-tree
    rm -rf "$tree"
    python3 - "$tree" "$2" <<'EOF'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
pool = os.urandom(8 << 20)
for i in range(n):
    folder = os.path.join(root, 't%d' % (i % 10), 'd%04d' % (i // 100))
    if i < 10 or i % 100 < 10:
        os.makedirs(folder, exist_ok=True)
    size = 4 << 20 if i % 1000 == 0 else rng.randint(0, 32 << 10)
    start = rng.randint(0, len(pool) - size)
    with open(os.path.join(folder, 'file-%06d.bin' % i), 'wb') as f:
        f.write(pool[start:start + size])
EOF
    xorriso -as mkisofs -quiet -J -R -o "$1" "$tree" 2>/dev/null
    rm -rf "$tree"
}

[[ -f $work/big.iso ]] || make_image "$work/big.iso" "$files"

KEYS=()
run qvl_t "'$qvl' t -q big.iso"
run 7zz_t "7zz t -bd big.iso"
run qvl_x "'$qvl' x -q --here -o '$out' big.iso"
run 7zz_x "7zz x -bd -y -o'$out' big.iso"
if [[ -n $before ]]; then
    run old_t "'$before' t -q big.iso"
    run old_x "'$before' x -q --here -o '$out' big.iso"
fi

pin="taskset -c $pinned"
printf 'image: %s (%s bytes)\n' "$work/big.iso" "$(stat -c %s "$work/big.iso")"
# Before every command the image is read once, so that no command pays for
# what the extraction before it pushed out of the page cache (the first
# command of a round was otherwise timed reading the image from the disk).
warm_reset() {
    rm -rf "$out" && mkdir -p "$out" && cat "$work/big.iso" >/dev/null
}
measure_all "$pin" "$work" "$out" warm_reset
row_header "pinned to cores $pinned"
row "test vs 7zz t" qvl_t 7zz_t
row "extract vs 7zz x" qvl_x 7zz_x
row "test vs before" qvl_t old_t
row "extract vs before" qvl_x old_x

printf '\npeak resident memory (KiB)\n'
for key in "${KEYS[@]}"; do
    rm -rf "$out" && mkdir -p "$out"
    kib=$(cd "$work" && $pin /usr/bin/time -f '%M' sh -c "${CMD[$key]}" 2>&1 >/dev/null | tail -n1)
    printf '%-10s %8s\n' "$key" "$kib"
done
rm -rf "$out"
echo
echo "targets at two cores: test and extract / 7zz <= 1.0; peak memory <= 2 x 7zz's or 16 MB"
