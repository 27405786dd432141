#!/usr/bin/env bash
# Extraction of a whole tree: qvl x of a tar.gz beside `tar -I 'pigz -p N'
# -xf`, and of an ISO image beside `7zz x -mmtN`, first pinned to two cores
# and then on all of them. The runs are interleaved (one round runs every
# command once) and each command keeps the median of its wall times and of
# its CPU times (user + sys); the ratios are ours / theirs (below 1 means
# faster). On a shared machine the CPU ratio is the steadier of the two.
#
#   bench/run_trees.sh [work-folder [tree-folder]]
#
# Without a tree one is made in the work folder (kept there for the next
# run when the work folder is given): about 10,700 files and 370 MiB, small
# text (headers, documentation, Perl and Python sources) and some larger
# binaries from /usr/lib, topped up with generated text when the machine has
# too little. The tar.gz is made with `tar -I pigz`, the ISO with
# `genisoimage -J -R`; both stay in the work folder.
#
# Environment: QVL (default build/native/src/qvl/qvl), QVL_BEFORE (another
# qvl, say of the previous commit: rows of its own, ours / before), REPEAT
# (median of, default 5), PINNED (the cores of the first pass, default 0,1;
# empty: skip it), ALL (1: also run on all cores, the default), ONLY (a
# regular expression over the command keys), LAYOUT (qvl's layout flag,
# default none: the smart layout, as a user runs it). Nothing here fails on
# a slow result.
#
# Targets, at two cores and at all: extract tar.gz at most 1.0 of tar with
# pigz; extract ISO at most 1.0 of 7zz x.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
qvl=${QVL:-$root/build/native/src/qvl/qvl}
before=${QVL_BEFORE:-}
repeat=${REPEAT:-5}
pinned=${PINNED-0,1}
all=${ALL:-1}
only=${ONLY:-}
layout=${LAYOUT:-}

need_tools run_trees 7zz tar pigz genisoimage python3 taskset awk /usr/bin/time
check_programs run_trees

work_folder trees "${1:-}"
out=$work/out
tree=${2:-$work/tree}

# The same files on every run of one machine: sources walked in name order.
make_tree() {  # folder
    python3 - "$1" <<'EOF'
import os, random, shutil, sys
dst = sys.argv[1]
want_files, want_bytes = 10700, 370 << 20
def walk(top, lo, hi):
    for d, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            try:
                n = os.path.getsize(p)
            except OSError:
                continue
            if lo <= n < hi and os.access(p, os.R_OK):
                yield p, n
text = [x for top in ('/usr/include', '/usr/share/doc', '/usr/share/perl', '/usr/lib/python3')
        for x in walk(top, 0, 256 << 10)]
bins = list(walk('/usr/lib/x86_64-linux-gnu', 256 << 10, 16 << 20))
picked, size = [], 0
for p, n in text[:want_files - 300]:
    picked.append(p); size += n
for p, n in bins:
    if size >= want_bytes or len(picked) >= want_files:
        break
    picked.append(p); size += n
for p, n in text[want_files - 300:]:
    if len(picked) >= want_files:
        break
    picked.append(p); size += n
for p in picked:
    q = os.path.join(dst, p.lstrip('/'))
    os.makedirs(os.path.dirname(q), exist_ok=True)
    shutil.copyfile(p, q)
rng, i = random.Random(1), 0
while len(picked) < want_files or size < want_bytes:
    n = 4 << 20 if size < want_bytes else 2048
    data = bytes(rng.getrandbits(8) for _ in range(n // 2)).hex().encode()
    q = os.path.join(dst, 'gen', 'g%05d.txt' % i)
    os.makedirs(os.path.dirname(q), exist_ok=True)
    with open(q, 'wb') as f:
        f.write(data)
    picked.append(q); size += len(data); i += 1
EOF
}

if [[ ! -d $tree ]]; then
    mkdir -p "$tree"
    make_tree "$tree"
fi
tree=$(cd "$tree" && pwd)
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
[[ -f $work/tree.tar.gz ]] || (cd "$(dirname "$tree")" && tar -I pigz -cf "$work/tree.tar.gz" "$(basename "$tree")")
[[ -f $work/tree.iso ]] || genisoimage -quiet -J -R -o "$work/tree.iso" "$tree" 2>/dev/null
printf 'tree: %s (%d files, %d bytes); tar.gz %d bytes; iso %d bytes\n' "$tree" "$files" "$bytes" \
    "$(stat -c %s "$work/tree.tar.gz")" "$(stat -c %s "$work/tree.iso")"

register() {  # threads
    local n=$1
    KEYS=()
    run qvl_tgz "'$qvl' x -q $layout -o '$out' tree.tar.gz"
    run pigz_tgz "tar -I 'pigz -p $n' -xf tree.tar.gz -C '$out'"
    run qvl_iso "'$qvl' x -q $layout -o '$out' tree.iso"
    run 7zz_iso "7zz x -bd -y -mmt$n -o'$out' tree.iso"
    if [[ -n $before ]]; then
        run old_tgz "'$before' x -q $layout -o '$out' tree.tar.gz"
        run old_iso "'$before' x -q $layout -o '$out' tree.iso"
    fi
}

report() {  # title
    row_header "$1"
    row "extract tar.gz vs tar -I pigz" qvl_tgz pigz_tgz
    row "extract iso vs 7zz x" qvl_iso 7zz_iso
    row "extract tar.gz vs before" qvl_tgz old_tgz
    row "extract iso vs before" qvl_iso old_iso
}

if [[ -n $pinned ]]; then
    register "$(tr ',' '\n' <<<"$pinned" | wc -l)"
    measure_all "taskset -c $pinned" "$work" "$out"
    report "pinned to cores $pinned"
fi
if [[ $all == 1 ]]; then
    register "$(nproc)"
    measure_all "" "$work" "$out"
    report "all $(nproc) cores"
fi
echo
echo "targets at two cores and at all: extract tar.gz/pigz <= 1.0; extract iso/7zz <= 1.0"
