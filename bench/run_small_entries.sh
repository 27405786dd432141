#!/usr/bin/env bash
# What one entry costs: qvl t and qvl x of archives of many small or empty
# entries beside 7-Zip, Info-ZIP and bsdtar, and the smart layout in a dry
# run beside --here, first pinned to two cores and then on all of them. The
# runs are interleaved (one round runs every command once) and each command
# keeps the median of its wall times and of its CPU times (user + sys); the
# ratios are ours / theirs (below 1 means faster). On a shared machine the
# CPU ratio is the steadier of the two.
#
#   bench/run_small_entries.sh [work-folder]
#
# The archives are made in the work folder (a temporary one by default; a
# folder given is kept, with the archives, for the next run):
#   empty500k.zip  500,000 empty stored files with top-level names, written
#                  directly by a few lines of Python (seconds, not minutes)
#   small60k.zip   60,000 text files of 0 to 2 KiB in 60 folders, by zip -r
#   empty40k.zip   40,000 empty files in 40 folders, written like the first
#   tiny100k.zip   100,000 deflated text files of 100 bytes in 100 folders,
#                  by Python's zipfile
# The dry runs pass --threads with the core count on both sides: the smart
# root does not exist yet and --here's does, and the drive kind of a missing
# folder is unknown, which would give the two runs different worker counts.
#
# Environment: QVL (default build/native/src/qvl/qvl), QVL_BEFORE (another
# qvl, say of the previous commit: its test and extract commands run in the
# same rounds and get rows of their own, ours / before; not its smart dry
# run, which took minutes per run while the layout was quadratic), REPEAT (median of, default 5),
# PINNED (the cores of the first pass, default 0,1; empty: skip it), ALL
# (1: also run on all cores, the default), ONLY (a regular expression over
# the command keys, to time a few). Nothing here fails on a slow result.
#
# Targets at two cores: test of empty500k at most 0.5 of 7zz t; test of
# small60k at most 1.0 of unzip -tqq; extract of small60k at most 0.8 of
# bsdtar -xf and 1.0 of unzip -q; the smart dry run of empty500k at most 1.2
# of the --here one.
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

need_tools run_small_entries 7zz bsdtar zip unzip python3 taskset awk /usr/bin/time
check_programs run_small_entries

work_folder small "${1:-}"
out=$work/out

# Text of random words, 0 to 2 KiB a file, the same on every run.
make_small() {  # path, count
    local tree=$work/small-tree
    rm -rf "$tree"
    python3 - "$tree" "$2" <<'EOF'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(2000)]
for i in range(n):
    folder = os.path.join(root, 'd%03d' % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    size, text = rng.randint(0, 2048), []
    while sum(len(w) + 1 for w in text) < size:
        text.append(rng.choice(words))
    with open(os.path.join(folder, 'f%06d.txt' % i), 'w') as f:
        f.write(' '.join(text)[:size])
EOF
    (cd "$tree" && zip -qr "$1" .)
    rm -rf "$tree"
}

[[ -f $work/empty500k.zip ]] || make_empty "$work/empty500k.zip" 500000 0
[[ -f $work/empty40k.zip ]] || make_empty "$work/empty40k.zip" 40000 1
[[ -f $work/small60k.zip ]] || make_small "$work/small60k.zip" 60000

# Deflated members of exactly 100 bytes each, written straight into the
# archive (no tree on disk).
make_tiny() {  # path, count
    python3 - "$1" "$2" <<'EOF'
import random, sys, zipfile
path, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(2)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(2000)]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(n):
        text = ' '.join(rng.choice(words) for _ in range(30))[:100].ljust(100, '.')
        z.writestr('d%03d/f%06d.txt' % (i // 1000, i), text)
EOF
}
[[ -f $work/tiny100k.zip ]] || make_tiny "$work/tiny100k.zip" 100000

register() {  # threads for the dry runs
    local n=$1
    KEYS=()
    run qvl_t500k "'$qvl' t -q empty500k.zip"
    run 7zz_t500k "7zz t -bd empty500k.zip"
    run unzip_t500k "unzip -tqq empty500k.zip"
    run qvl_t60k "'$qvl' t -q small60k.zip"
    run unzip_t60k "unzip -tqq small60k.zip"
    run 7zz_t60k "7zz t -bd small60k.zip"
    run qvl_x60k "'$qvl' x -q --here -o '$out' small60k.zip"
    run bsdtar_x60k "bsdtar -xf small60k.zip -C '$out'"
    run unzip_x60k "unzip -q small60k.zip -d '$out'"
    run 7zz_x60k "7zz x -bd -y -o'$out' small60k.zip"
    run qvl_t100k "'$qvl' t -q tiny100k.zip"
    run unzip_t100k "unzip -tq tiny100k.zip"
    run 7zz_t100k "7zz t -bd tiny100k.zip"
    run qvl_x100k "'$qvl' x -q --here -o '$out' tiny100k.zip"
    run unzip_x100k "unzip -q tiny100k.zip -d '$out'"
    run qvl_x40k "'$qvl' x -q --here -o '$out' empty40k.zip"
    run bsdtar_x40k "bsdtar -xf empty40k.zip -C '$out'"
    run 7zz_x40k "7zz x -bd -y -o'$out' empty40k.zip"
    if [[ -n $before ]]; then
        run old_t500k "'$before' t -q empty500k.zip"
        run old_t60k "'$before' t -q small60k.zip"
        run old_x60k "'$before' x -q --here -o '$out' small60k.zip"
        run old_x40k "'$before' x -q --here -o '$out' empty40k.zip"
        run old_t100k "'$before' t -q tiny100k.zip"
        run old_x100k "'$before' x -q --here -o '$out' tiny100k.zip"
    fi
}

# The two dry runs take half a second each, and a command run right after
# the deletion of a 40,000-file output is about 0.1 s slower whatever it is.
# In the rounds above one of them would always follow that deletion, so they
# run in rounds of their own, where each follows the other.
register_dry() {  # threads
    local n=$1
    KEYS=()
    run qvl_smart "'$qvl' x -q --dry-run --threads=$n -o '$out' empty500k.zip"
    run qvl_here "'$qvl' x -q --dry-run --threads=$n --here -o '$out' empty500k.zip"
}

report() {  # title
    row_header "$1"
    row "test 500k empty vs 7zz t" qvl_t500k 7zz_t500k
    row "test 500k empty vs unzip -tqq" qvl_t500k unzip_t500k
    row "test 60k small vs unzip -tqq" qvl_t60k unzip_t60k
    row "test 60k small vs 7zz t" qvl_t60k 7zz_t60k
    row "extract 60k small vs bsdtar -xf" qvl_x60k bsdtar_x60k
    row "extract 60k small vs unzip -q" qvl_x60k unzip_x60k
    row "extract 60k small vs 7zz x" qvl_x60k 7zz_x60k
    row "test 100k tiny vs unzip -tq" qvl_t100k unzip_t100k
    row "test 100k tiny vs 7zz t" qvl_t100k 7zz_t100k
    row "extract 100k tiny vs unzip -q" qvl_x100k unzip_x100k
    row "extract 40k empty vs bsdtar -xf" qvl_x40k bsdtar_x40k
    row "extract 40k empty vs 7zz x" qvl_x40k 7zz_x40k
    row "test 500k empty vs before" qvl_t500k old_t500k
    row "test 60k small vs before" qvl_t60k old_t60k
    row "extract 60k small vs before" qvl_x60k old_x60k
    row "extract 40k empty vs before" qvl_x40k old_x40k
    row "test 100k tiny vs before" qvl_t100k old_t100k
    row "extract 100k tiny vs before" qvl_x100k old_x100k
    mem_row "test 100k tiny vs unzip -tq" qvl_t100k unzip_t100k
    mem_row "extract 100k tiny vs unzip -q" qvl_x100k unzip_x100k
    mem_row "test 60k small vs unzip -tqq" qvl_t60k unzip_t60k
}

report_dry() {  # title
    row_header "$1, the dry runs in rounds of their own"
    row "dry run 500k names: smart vs --here" qvl_smart qvl_here
}

pass() {  # the taskset prefix (or nothing), threads, title
    register "$2"
    measure_all "$1" "$work" "$out"
    report "$3"
    register_dry "$2"
    measure_all "$1" "$work" "$out"
    report_dry "$3"
}

if [[ -n $pinned ]]; then
    pass "taskset -c $pinned" "$(tr ',' '\n' <<<"$pinned" | wc -l)" "pinned to cores $pinned"
fi
if [[ $all == 1 ]]; then
    pass "" "$(nproc)" "all $(nproc) cores"
fi
echo
echo "targets at two cores: test 100k tiny/unzip -tq <= 1.0 and its peak memory <= 2x unzip's or 16 MiB; test 500k/7zz <= 0.5; test 60k/unzip <= 1.0; extract 60k/bsdtar <= 0.8 and /unzip <= 1.0; smart/--here <= 1.2"
