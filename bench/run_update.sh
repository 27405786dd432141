#!/usr/bin/env bash
# Adds one small file to a large ZIP with `qvl a --no-test`, `7zz a` and
# `zip`, on the same two cores, and prints the medians with RATIOS (ours /
# theirs: below 1 means faster). Every run starts from a fresh copy of the
# same archive, made before the clock starts; the runs are interleaved (one
# round runs every command once), so all three meet the same load.
#
#   bench/run_update.sh [archive.zip]
#
# Environment: QVL (default build/native/src/qvl/qvl), CORES (the cores every
# command is pinned to, default 0,1), REPEAT (rounds, default 5), WORK (a
# folder to keep the archive in between runs of this script; default a
# temporary folder removed at exit). Without an archive, one of at least 400
# MB is made with `zip -r` from /usr/lib/gcc, /usr/include, /usr/share/doc
# and, while it is smaller, /usr/lib/x86_64-linux-gnu and /usr/share.
#
# Target: qvl's time at most 7zz's. Nothing here fails on a slow result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
qvl=${QVL:-$root/build/native/src/qvl/qvl}
cores=${CORES:-0,1}
repeat=${REPEAT:-5}
only=
# shellcheck source=lib.sh
. "$here/lib.sh"

need_tools run_update 7zz zip taskset awk /usr/bin/time
[[ -x $qvl ]] || { echo "run_update: build $qvl first" >&2; exit 1; }
work_folder update "${WORK:-}"

base=${1:-}
if [[ -z $base ]]; then
    base=$work/base.zip
    # Folders are added until the archive passes 400 MB.
    for src in /usr/lib/gcc /usr/include /usr/share/doc /usr/lib/x86_64-linux-gnu /usr/share; do
        (( $(stat -c %s "$base" 2>/dev/null || echo 0) >= 400 * 1000 * 1000 )) && break
        [[ -d $src ]] && (cd / && zip -r -q -y "$base" "${src#/}" 2>/dev/null) || true
    done
fi
base=$(cd "$(dirname "$base")" && pwd)/$(basename "$base")
size=$(stat -c %s "$base")
(( size >= 400 * 1000 * 1000 )) || echo "run_update: $base holds only $size bytes (less than 400 MB)" >&2
members=$(zipinfo -1 "$base" 2>/dev/null | wc -l || true)
seq 1 2000 >"$work/small.txt"

pin="taskset -c $cores"
run ours "$qvl a --no-test --threads=2 target.zip -- small.txt"
run 7zz "7zz a -tzip -mmt=2 target.zip small.txt"
run zip "zip -q target.zip small.txt"

# Each command needs the large archive as it was: it is copied (and synced)
# before the clock starts, in place of emptying an output folder.
fresh_target() { cp "$base" "$work/target.zip"; }
measure_all "$pin" "$work" "$work/target.zip" fresh_target

printf 'archive: %s (%d bytes, %s members); cores %s\n' "$base" "$size" "$members" "$cores"
row_header "add one small file"
row "qvl a --no-test vs 7zz a" ours 7zz
row "qvl a --no-test vs zip" ours zip
