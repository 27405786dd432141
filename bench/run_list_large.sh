#!/usr/bin/env bash
# qvl l of a ZIP of 500,000 empty stored files beside 7zz l: wall time, CPU
# time (user + sys) and peak memory (max RSS), both listings to /dev/null,
# first pinned to two cores and then on all of them. The runs are
# interleaved (one round runs each program once) and each keeps the median
# of its rounds; the ratios are ours / theirs (below 1 means faster or
# smaller). Memory does not depend on the machine's load; times do, and the
# CPU ratio is the steadier of the two.
#
#   bench/run_list_large.sh [work-folder]
#
# The archive (empty500k.zip, written by make_empty of lib.sh) is made in the
# work folder: a temporary one by default; a folder given keeps it for the
# next run (run_small_entries.sh makes the same file under the same name).
#
# Environment: QVL (default build/native/src/qvl/qvl), COUNT (default
# 500000), REPEAT (median of, default 5), PINNED (the cores of the first
# pass, default 0,1; empty: skip it), ALL (1: also run on all cores, the
# default). Nothing here fails on a slow result.
#
# Targets: time at most 0.8 of 7zz l, peak memory at most 1.0 of it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
qvl=${QVL:-$root/build/native/src/qvl/qvl}
count=${COUNT:-500000}
repeat=${REPEAT:-5}
pinned=${PINNED-0,1}
all=${ALL:-1}
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

need_tools run_list_large 7zz python3 taskset awk /usr/bin/time
check_programs run_list_large

work_folder list-large "${1:-}"

archive=empty500k.zip
[[ $count == 500000 ]] || archive=empty$count.zip
[[ -f $work/$archive ]] || make_empty "$work/$archive" "$count" 0

measure() {  # title, the taskset prefix or nothing
    local title=$1 pin=$2 round key t u s m
    declare -A W=() C=() M=()
    declare -A CMD=([qvl]="'$qvl' l $archive" [7zz]="7zz l $archive")
    for round in $(seq "$repeat"); do
        for key in qvl 7zz; do
            (cd "$work" && $pin /usr/bin/time -f '%e %U %S %M' sh -c "exec ${CMD[$key]}" >/dev/null 2>"$work/time.err") || true
            read -r t u s m < <(tail -n1 "$work/time.err")
            W[$key]+="$t "
            C[$key]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
            M[$key]+="$(awk -v k="$m" 'BEGIN { printf "%.1f", k / 1024 }') "
        done
    done
    printf '\n%s (median of %s; load now %s)\n' "$title" "$repeat" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%-12s %10s %10s %10s\n' "" "wall s" "cpu s" "max RSS MB"
    local key
    declare -A MW MC MM
    for key in qvl 7zz; do
        MW[$key]=$(tr ' ' '\n' <<<"${W[$key]}" | grep . | median)
        MC[$key]=$(tr ' ' '\n' <<<"${C[$key]}" | grep . | median)
        MM[$key]=$(tr ' ' '\n' <<<"${M[$key]}" | grep . | median)
        printf '%-12s %10s %10s %10s\n' "$key l" "${MW[$key]}" "${MC[$key]}" "${MM[$key]}"
    done
    printf '%-12s %10s %10s %10s\n' "ratio" "$(ratio "${MW[qvl]}" "${MW[7zz]}")" "$(ratio "${MC[qvl]}" "${MC[7zz]}")" \
        "$(ratio "${MM[qvl]}" "${MM[7zz]}")"
}

[[ -z $pinned ]] || measure "$count empty entries, pinned to cores $pinned" "taskset -c $pinned"
[[ $all != 1 ]] || measure "$count empty entries, all $(nproc) cores" ""
echo
echo "targets: time <= 0.8 of 7zz l, peak memory <= 1.0 of it"
