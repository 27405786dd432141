#!/usr/bin/env bash
# Damaged archives whose reading once cost far more than their size: each
# case is made at N and 4N and listed (`l`) by qvl beside 7zz, bsdtar and
# unzip (cabextract for the cabinet). Prints each command's seconds at both
# sizes and the growth (seconds at 4N / seconds at N): about 4 is linear,
# 16 quadratic. A command that runs past TIMEOUT seconds shows ">TIMEOUT".
#
#   pairs    ZIP: a member whose record is lost, its stored data holding
#            N forged (descriptor, local header) pairs, then N empty members
#   deferred ZIP: N stored members whose local headers leave their sizes to
#            a descriptor never written, the middle one's record lost
#   ends     ZIP: N members Python streamed, then 16 more end records each
#            claiming one member more
#   rar5     RAR 5: N stored members, every third header's size wrong
#   cab      cabinet: N files in one folder, every other one a byte short
#
#   bench/run_recovery.sh [work-folder]
#
# Environment: QVL (default build/native/src/qvl/qvl), QVL_BEFORE (another
# qvl, say of the previous commit: timed beside it), SCALE (multiplies
# every N, default 1), CASES (default "pairs deferred ends rar5 cab"),
# TIMEOUT (seconds, default 120). Nothing here fails on a slow result.
#
# Target: every qvl row grows by about 4 (at most 6) from N to 4N.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
qvl=${QVL:-$root/build/native/src/qvl/qvl}
before=${QVL_BEFORE:-}
scale=${SCALE:-1}
cases=${CASES:-pairs deferred ends rar5 cab}
limit=${TIMEOUT:-120}

need_tools run_recovery python3 7zz bsdtar unzip cabextract timeout awk
check_programs run_recovery
work_folder recovery "${1:-}"

declare -A base=([pairs]=1200 [deferred]=2000 [ends]=5000 [rar5]=12000 [cab]=16000)
declare -A maker=([pairs]=zip_descriptor_pairs [deferred]=zip_deferred_sizes [ends]=zip_many_ends
                  [rar5]=rar5_damaged_headers [cab]=cab_gaps)
declare -A suffix=([pairs]=zip [deferred]=zip [ends]=zip [rar5]=rar [cab]=cab)

make_input() {  # case, count, path
    [[ -f $3 ]] && return 0
    python3 - "$root/tests/e2e" "$1" "$2" "$3" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import lopsided_inputs
make = getattr(lopsided_inputs, sys.argv[2])
with open(sys.argv[4], "wb") as f:
    f.write(make(int(sys.argv[3])))
PY
}

# Seconds a command takes, or ">limit" when it runs past the limit.
seconds() {
    local start end
    start=$(date +%s.%N)
    if timeout "$limit" "$@" >/dev/null 2>&1 || [[ $? -ne 124 ]]; then
        end=$(date +%s.%N)
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
    else
        echo ">$limit"
    fi
}

growth() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ />/ || b ~ />/ || a <= 0) print "-"; else printf "%.1f", b / a }'; }

printf '%-9s %-12s %9s %9s %9s %9s %7s\n' case tool N "s at N" 4N "s at 4N" growth
for c in $cases; do
    n=$((base[$c] * scale))
    small=$work/$c-$n.${suffix[$c]}
    large=$work/$c-$((4 * n)).${suffix[$c]}
    make_input "${maker[$c]}" "$n" "$small"
    make_input "${maker[$c]}" "$((4 * n))" "$large"
    tools=("qvl:$qvl l")
    [[ -z $before ]] || tools+=("before:$before l")
    case ${suffix[$c]} in
        zip) tools+=("7zz:7zz l" "bsdtar:bsdtar -tf" "unzip:unzip -l") ;;
        rar) tools+=("7zz:7zz l" "bsdtar:bsdtar -tf") ;;
        cab) tools+=("7zz:7zz l" "bsdtar:bsdtar -tf" "cabextract:cabextract -l") ;;
    esac
    for t in "${tools[@]}"; do
        name=${t%%:*}
        read -r -a cmd <<<"${t#*:}"
        a=$(seconds "${cmd[@]}" "$small")
        b=$(seconds "${cmd[@]}" "$large")
        printf '%-9s %-12s %9d %9s %9d %9s %7s\n' "$c" "$name" "$n" "$a" "$((4 * n))" "$b" "$(growth "$a" "$b")"
    done
done
