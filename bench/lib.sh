# Shell helpers shared by the benchmark scripts that time whole commands in
# interleaved rounds and report medians. Source it; it defines functions and
# the arrays KEYS, CMD, W (wall times) and C (CPU times, user + sys).
#
#   run KEY 'shell text'     registers a command (skipped unless KEY matches ONLY)
#   measure_all PIN DIR OUT  runs every command REPEAT times, one round after
#                            another, in DIR, with OUT made empty before each
#                            run; PIN is a prefix such as "taskset -c 0,1"
#   row LABEL OURS THEIRS    prints medians of wall and CPU time and ratios
#   row_header TITLE         the title (with the load average) and the header

KEYS=()
declare -A CMD W C

run() {  # key, then the command (a shell text)
    local key=$1; shift
    [[ -z ${only:-} || $key =~ $only ]] || return 0
    KEYS+=("$key")
    CMD[$key]=$1
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# Commands are run in rounds, every command once per round in registration
# order, so that ours and theirs meet the same load on a shared machine.
measure_all() {  # the taskset prefix (or nothing), the folder to run in, the output folder
    local pin=$1 dir=$2 out=$3 round key t u s
    W=(); C=()
    for round in $(seq "$repeat"); do
        for key in "${KEYS[@]}"; do
            rm -rf "$out" && mkdir -p "$out"
            (cd "$dir" && $pin /usr/bin/time -f '%e %U %S' sh -c "${CMD[$key]}" >/dev/null 2>"$dir/time.err") || true
            read -r t u s < <(tail -n1 "$dir/time.err")
            W[$key]+="$t "
            C[$key]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
        done
    done
    rm -rf "$out" "$dir/time.err"
}

row_header() {  # title
    printf '\n%s (median of %s; load now %s)\n' "$1" "$repeat" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%-40s %8s %8s %8s %8s %8s %8s\n' "comparison" "ours s" "theirs s" "ratio" "ours cpu" "their cpu" "ratio"
}

row() {  # label, ours, theirs
    [[ -n ${W[$2]:-} && -n ${W[$3]:-} ]] || return 0
    local wa wb ca cb
    wa=$(tr ' ' '\n' <<<"${W[$2]}" | grep . | median); wb=$(tr ' ' '\n' <<<"${W[$3]}" | grep . | median)
    ca=$(tr ' ' '\n' <<<"${C[$2]}" | grep . | median); cb=$(tr ' ' '\n' <<<"${C[$3]}" | grep . | median)
    printf '%-40s %8s %8s %8s %8s %8s %8s\n' "$1" "$wa" "$wb" "$(ratio "$wa" "$wb")" "$ca" "$cb" "$(ratio "$ca" "$cb")"
}
