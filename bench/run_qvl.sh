#!/usr/bin/env bash
# Runs qvl c / x / t beside 7zz, bsdtar, zip/unzip and tar|pigz on one corpus
# of at least 300 MB and 10,000 files, several runs each, and prints the best
# wall time, the output size and the peak memory of each, with RATIOS (ours /
# theirs: time below 1 means faster, size above 1 means larger output). The
# runs are interleaved (one round runs every command once), and the CPU
# ratio (user + sys, best of the rounds) stands beside the wall ratio: on a
# shared machine it is the steadier of the two.
#
#   bench/run_qvl.sh [corpus-folder]
#
# Environment: QVL (default build/native/src/qvl/qvl), THREADS (8), REPEAT
# (best of, default 3), QVL_BEFORE (another qvl, say of the previous commit:
# its create, extract and test run in the same rounds and get rows of their
# own, ours / before), ONLY (a regular expression over the command keys
# below, to time a few of them; the rows whose commands did not run are
# left out). Without a corpus folder one is made in a temporary
# folder: copies of /usr/share and /usr/include text and /usr/lib binaries,
# filled up to 320 MB and 12,000 files. Nothing here fails on a slow result.
#
# Targets on 8 cores: create ZIP at most 1/3 of `7zz a -tzip -mmt=8`'s time
# at no more than 3 % larger output; extract ZIP at most 1/2 of bsdtar's
# time; test ZIP at most 1/2 of `7zz t`'s time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
qvl=${QVL:-$root/build/native/src/qvl/qvl}
threads=${THREADS:-8}
repeat=${REPEAT:-3}
before=${QVL_BEFORE:-}
only=${ONLY:-}

for tool in 7zz bsdtar zip unzip tar pigz awk base64 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run_qvl: $tool not found" >&2; exit 1; }
done
check_programs run_qvl

work=$(mktemp -d "${TMPDIR:-/tmp}/qvl-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

corpus=${1:-}
if [[ -z $corpus ]]; then
    corpus=$work/corpus
    mkdir -p "$corpus"
    # Real files first (text, headers, binaries), as archives usually hold them.
    for src in /usr/share/doc /usr/include /usr/share/perl /usr/lib/x86_64-linux-gnu; do
        [[ -d $src ]] || continue
        dst=$corpus/$(echo "$src" | tr / _)
        mkdir -p "$dst"
        (cd "$src" && find . -type f -size -512k -print0 2>/dev/null | head -z -n 4000 |
            tar -cf - --null -T - 2>/dev/null) | tar -xf - -C "$dst" 2>/dev/null || true
    done
    # Top up to the minimum size and count with generated text and noise.
    have_files=$(find "$corpus" -type f | wc -l)
    have_bytes=$(du -sb "$corpus" | cut -f1)
    i=0
    mkdir -p "$corpus/gen"
    while (( have_files < 12000 )); do
        seq $((i * 50)) $((i * 50 + 400)) >"$corpus/gen/t$i.txt"
        i=$((i + 1)); have_files=$((have_files + 1))
    done
    j=0
    while (( have_bytes < 320 * 1024 * 1024 )); do
        head -c $((16 << 20)) /dev/urandom | base64 >"$corpus/gen/big$j.txt"
        have_bytes=$((have_bytes + (16 << 20) * 4 / 3)); j=$((j + 1))
    done
fi
files=$(find "$corpus" -type f | wc -l)
bytes=$(du -sb "$corpus" | cut -f1)
printf 'corpus: %s (%d files, %d bytes); threads %s; best of %s\n' "$corpus" "$files" "$bytes" "$threads" "$repeat"

# Commands are registered first and then run in rounds, every command once
# per round in registration order, so ours and theirs meet the same load on
# a shared machine (interleaved); each keeps its best wall time, its best
# CPU time (user + sys) and the peak resident memory of its best run.
KEYS=()
declare -A CMD
run() {  # key, then the command
    local key=$1; shift
    [[ -z $only || $key =~ $only ]] || return 0
    KEYS+=("$key")
    CMD[$key]=$(printf '%q ' "$@")
}
measure_all() {
    local round key t mem u s cpu
    for round in $(seq "$repeat"); do
        for key in "${KEYS[@]}"; do
            eval "${CMD[$key]}" >/dev/null 2>"$work/time.err" || true
            # /usr/bin/time wrote "elapsed maxrss user sys" as its last line.
            read -r t mem u s < <(tail -n1 "$work/time.err")
            cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
            if [[ -z ${T[$key]:-} ]] || awk -v t="$t" -v b="${T[$key]}" 'BEGIN { exit !(t < b) }'; then
                T[$key]=$t; M[$key]=$mem
            fi
            if [[ -z ${C[$key]:-} ]] || awk -v t="$cpu" -v b="${C[$key]}" 'BEGIN { exit !(t < b) }'; then C[$key]=$cpu; fi
        done
    done
}
timed() { /usr/bin/time -f '%e %M %U %S' "$@"; }
fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }

cd "$(dirname "$corpus")"
name=$(basename "$corpus")
declare -A T M S C


run qvl_c     sh -c "rm -f '$work/q.zip'; exec /usr/bin/time -f '%e %M %U %S' '$qvl' c -q --no-test --threads=$threads '$work/q.zip' -- '$name'"
run 7zz_c     sh -c "rm -f '$work/s.zip'; exec /usr/bin/time -f '%e %M %U %S' 7zz a -tzip -mmt=$threads -bd '$work/s.zip' '$name'"
run zip_c     sh -c "rm -f '$work/z.zip'; exec /usr/bin/time -f '%e %M %U %S' zip -qr '$work/z.zip' '$name'"
run pigz_c    sh -c "exec /usr/bin/time -f '%e %M %U %S' sh -c \"tar -cf - '$name' | pigz -p $threads >'$work/p.tar.gz'\""
run qvl_ctgz  sh -c "rm -f '$work/q.tar.gz'; exec /usr/bin/time -f '%e %M %U %S' '$qvl' c -q --no-test --threads=$threads '$work/q.tar.gz' -- '$name'"

run qvl_x     sh -c "rm -rf '$work/out'; mkdir '$work/out'; exec /usr/bin/time -f '%e %M %U %S' '$qvl' x -q --here --threads=$threads -o '$work/out' '$work/s.zip'"
run bsdtar_x  sh -c "rm -rf '$work/out'; mkdir '$work/out'; exec /usr/bin/time -f '%e %M %U %S' bsdtar -xf '$work/s.zip' -C '$work/out'"
run unzip_x   sh -c "rm -rf '$work/out'; mkdir '$work/out'; exec /usr/bin/time -f '%e %M %U %S' unzip -qo '$work/s.zip' -d '$work/out'"
run 7zz_x     sh -c "rm -rf '$work/out'; mkdir '$work/out'; exec /usr/bin/time -f '%e %M %U %S' 7zz x -bd -y -mmt=$threads -o'$work/out' '$work/s.zip'"
run qvl_xtgz  sh -c "rm -rf '$work/out'; mkdir '$work/out'; exec /usr/bin/time -f '%e %M %U %S' '$qvl' x -q --here --threads=$threads -o '$work/out' '$work/p.tar.gz'"
run pigz_x    sh -c "rm -rf '$work/out'; mkdir '$work/out'; exec /usr/bin/time -f '%e %M %U %S' sh -c \"pigz -dc '$work/p.tar.gz' | tar -xf - -C '$work/out'\""

if [[ -n $before ]]; then
    run old_c     sh -c "rm -f '$work/o.zip'; exec /usr/bin/time -f '%e %M %U %S' '$before' c -q --no-test --threads=$threads '$work/o.zip' -- '$name'"
    run old_x     sh -c "rm -rf '$work/out'; mkdir '$work/out'; exec /usr/bin/time -f '%e %M %U %S' '$before' x -q --here --threads=$threads -o '$work/out' '$work/s.zip'"
    run old_xtgz  sh -c "rm -rf '$work/out'; mkdir '$work/out'; exec /usr/bin/time -f '%e %M %U %S' '$before' x -q --here --threads=$threads -o '$work/out' '$work/p.tar.gz'"
    run old_t     sh -c "exec /usr/bin/time -f '%e %M %U %S' '$before' t -q --threads=$threads '$work/s.zip'"
fi
run qvl_t     sh -c "exec /usr/bin/time -f '%e %M %U %S' '$qvl' t -q --threads=$threads '$work/s.zip'"
run 7zz_t     sh -c "exec /usr/bin/time -f '%e %M %U %S' 7zz t -bd -mmt=$threads '$work/s.zip'"
run unzip_t   sh -c "exec /usr/bin/time -f '%e %M %U %S' unzip -tq '$work/s.zip'"

# The archives extraction and testing read, made once before the rounds
# (the create commands make them again), so any subset of ONLY can run.
7zz a -tzip -mmt="$threads" -bd "$work/s.zip" "$name" >/dev/null
tar -cf - "$name" | pigz -p "$threads" >"$work/p.tar.gz"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
measure_all
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
size_of() { [[ -f $2 ]] && S[$1]=$(stat -c %s "$2") || true; }
size_of qvl_c "$work/q.zip"; size_of 7zz_c "$work/s.zip"; size_of zip_c "$work/z.zip"
size_of pigz_c "$work/p.tar.gz"; size_of qvl_ctgz "$work/q.tar.gz"; size_of old_c "$work/o.zip"
rm -rf "$work/out"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
printf '\n%-34s %9s %9s %12s %9s %9s %9s\n' "comparison" "ours s" "theirs s" "time ratio" "cpu ratio" "size ratio" "peak MiB"
row() {  # label, ours, theirs, with size?
    local size="-"
    [[ -n ${T[$2]:-} && -n ${T[$3]:-} ]] || return 0
    [[ ${4:-} == size ]] && size=$(ratio "${S[$2]}" "${S[$3]}")
    printf '%-34s %9s %9s %12s %9s %9s %9s\n' "$1" "${T[$2]}" "${T[$3]}" "$(ratio "${T[$2]}" "${T[$3]}")" \
        "$(ratio "${C[$2]}" "${C[$3]}")" "$size" \
        "$(awk -v k="${M[$2]}" 'BEGIN { printf "%.0f", k / 1024 }')/$(awk -v k="${M[$3]}" 'BEGIN { printf "%.0f", k / 1024 }')"
}
row "create zip vs 7zz -tzip -mmt=$threads" qvl_c 7zz_c size
row "create zip vs zip -r" qvl_c zip_c size
row "create tar.gz vs tar | pigz" qvl_ctgz pigz_c size
row "extract zip vs bsdtar" qvl_x bsdtar_x
row "extract zip vs unzip" qvl_x unzip_x
row "extract zip vs 7zz x" qvl_x 7zz_x
row "extract tar.gz vs pigz -d | tar" qvl_xtgz pigz_x
row "test zip vs 7zz t" qvl_t 7zz_t
row "test zip vs unzip -t" qvl_t unzip_t
row "create zip vs before" qvl_c old_c size
row "extract zip vs before" qvl_x old_x
row "extract tar.gz vs before" qvl_xtgz old_xtgz
row "test zip vs before" qvl_t old_t
echo
echo "targets: create/7zz <= 0.33 at size <= 1.03; extract/bsdtar <= 0.50; test/7zz <= 0.50"
