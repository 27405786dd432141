#!/usr/bin/env bash
# Adds one small file to a large archive with `qvl a --no-test` and the usual
# tools, on the same two cores, and prints the medians with RATIOS (ours /
# theirs: below 1 means faster). Every run starts from a fresh copy of the
# same archive, made before the clock starts; the runs are interleaved (one
# round runs every command once), so all of them meet the same load.
#
#   ZIP: `qvl a` against `7zz a` and `zip`.
#   tar: `qvl a` against `tar -rf` (GNU tar) and `bsdtar -rf`, and `qvl d` of
#        one member against `tar --delete` (bsdtar cannot delete).
#   tar.gz: GNU tar cannot append to a compressed tar, so `qvl a` is compared
#        with decompressing, `tar -rf` and compressing again (`gzip -dc`,
#        `tar -rf`, `pigz -p 2`: the same two cores), and with bsdtar writing
#        a new tar.gz from the old one (`bsdtar -czf new @old small.txt`).
#
#   bench/run_update.sh [archive.zip]
#
# Environment: QVL (default build/native/src/qvl/qvl), CORES (the cores every
# command is pinned to, default 0,1), REPEAT (rounds, default 5), WORK (a
# folder to keep the archives in between runs of this script; default a
# temporary folder removed at exit), FORMATS (default "zip tar"; tar also runs
# the tar.gz rows). Without
# an archive, a ZIP of at least 400 MB is made with `zip -r` from
# /usr/lib/gcc, /usr/include, /usr/share/doc and, while it is smaller,
# /usr/lib/x86_64-linux-gnu and /usr/share; the tar and tar.gz hold
# /usr/include and /usr/share/doc (about 270 MB).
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

formats=${FORMATS:-zip tar}
need_tools run_update 7zz zip tar bsdtar gzip pigz taskset awk /usr/bin/time
check_programs run_update
work_folder update "${WORK:-}"

pin="taskset -c $cores"
seq 1 2000 >"$work/small.txt"

zip_section() {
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
}

tar_section() {
    local tarball=$work/base.tar
    if [[ ! -s $tarball ]]; then
        (cd / && tar -cf "$tarball" usr/include usr/share/doc 2>/dev/null) || true
    fi
    [[ -s $work/base.tar.gz ]] || pigz -c "$tarball" >"$work/base.tar.gz"
    local gone
    gone=$(tar -tf "$tarball" | awk 'NR == 1000')
    KEYS=(); CMD=()
    run ours "$qvl a --no-test --threads=2 target.tar -- small.txt"
    run gnutar "tar -rf target.tar small.txt"
    run bsdtar "bsdtar -rf target.tar small.txt"
    fresh_tar() { cp "$work/base.tar" "$work/target.tar"; }
    measure_all "$pin" "$work" "$work/target.tar" fresh_tar
    printf '\narchive: %s (%d bytes, %s members); cores %s\n' "$tarball" "$(stat -c %s "$tarball")" \
        "$(tar -tf "$tarball" | wc -l)" "$cores"
    row_header "tar: add one small file"
    row "qvl a --no-test vs tar -rf" ours gnutar
    row "qvl a --no-test vs bsdtar -rf" ours bsdtar

    KEYS=(); CMD=()
    run ours "$qvl d --no-test --threads=2 target.tar -- '$gone'"
    run gnutar "tar --delete -f target.tar '$gone'"
    measure_all "$pin" "$work" "$work/target.tar" fresh_tar
    row_header "tar: delete one member"
    row "qvl d --no-test vs tar --delete" ours gnutar

    KEYS=(); CMD=()
    run ours "$qvl a --no-test --threads=2 target.tar.gz -- small.txt"
    run gnutar "gzip -dc target.tar.gz >t.tar && tar -rf t.tar small.txt && pigz -p 2 -c t.tar >target.tar.gz && rm t.tar"
    run bsdtar "bsdtar -czf next.tar.gz @target.tar.gz small.txt && mv next.tar.gz target.tar.gz"
    fresh_tgz() { cp "$work/base.tar.gz" "$work/target.tar.gz"; }
    measure_all "$pin" "$work" "$work/target.tar.gz" fresh_tgz
    printf '\narchive: %s (%d bytes)\n' "$work/base.tar.gz" "$(stat -c %s "$work/base.tar.gz")"
    row_header "tar.gz: add one small file"
    row "qvl a vs gzip -dc, tar -rf, pigz -p 2" ours gnutar
    row "qvl a vs bsdtar -czf new @old" ours bsdtar
}

if [[ " $formats " == *" zip "* ]]; then zip_section "${1:-}"; fi
if [[ " $formats " == *" tar "* ]]; then tar_section; fi
