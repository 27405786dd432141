# Shell helpers shared by the benchmark scripts that time whole commands in
# interleaved rounds and report medians. Source it; it defines functions and
# the arrays KEYS, CMD, W (wall times), C (CPU times, user + sys) and M (peak
# resident sizes in KiB).
#
#   run KEY 'shell text'     registers a command (skipped unless KEY matches ONLY)
#   measure_all PIN DIR OUT [RESET]
#                            runs every command REPEAT times, one round after
#                            another, in DIR, with OUT made empty (or the
#                            command RESET run) before each run; PIN is a
#                            prefix such as "taskset -c 0,1"
#   row LABEL OURS THEIRS    prints medians of wall and CPU time and ratios,
#                            and both sides' median peak memory in MiB
#   mem_row LABEL OURS THEIRS
#                            prints the medians of the peak resident sizes
#   row_header TITLE         the title (with the load average) and the header
#   make_empty PATH N 0|1 [NAME]
#                            a ZIP of N empty stored files (with a folder per
#                            1,000 when the third argument is 1; every one
#                            named NAME when it is given)
#   need_tools NAME TOOL...  stops unless every tool is on PATH
#   work_folder NAME [DIR]   sets work: DIR (made if missing, kept), else a
#                            temporary folder removed at exit
#   check_programs NAME      fails unless $qvl (and $before, when set) is a
#                            program; makes both absolute, since commands
#                            run in the work folder

KEYS=()
declare -A CMD W C M

need_tools() {  # script name, tools
    local name=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$name: $tool not found" >&2; exit 1; }
    done
}

work_folder() {  # script name, the folder given or nothing
    if [[ -n ${2:-} ]]; then
        work=$2
        mkdir -p "$work"
    else
        work=$(mktemp -d "${TMPDIR:-/tmp}/qvl-$1.XXXXXX")
        trap 'rm -rf "$work"' EXIT
    fi
    work=$(cd "$work" && pwd)
}

check_programs() {  # script name
    [[ -x $qvl ]] || { echo "$1: build $qvl first" >&2; exit 1; }
    [[ -z ${before:-} || -x $before ]] || { echo "$1: QVL_BEFORE $before is no program" >&2; exit 1; }
    qvl=$(cd "$(dirname "$qvl")" && pwd)/$(basename "$qvl")
    [[ -z ${before:-} ]] || before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
}

run() {  # key, then the command (a shell text)
    local key=$1; shift
    [[ -z ${only:-} || $key =~ $only ]] || return 0
    KEYS+=("$key")
    CMD[$key]=$1
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# Commands are run in rounds, every command once per round in registration
# order, so that ours and theirs meet the same load on a shared machine. The
# output folder is emptied and the file system synced before each command, so
# that no command pays for writing back or deleting what the one before it
# left (a run after an extraction of 40,000 files was otherwise 0.2 s slower).
measure_all() {  # the taskset prefix (or nothing), the folder to run in, the output folder[, a reset command]
    local pin=$1 dir=$2 out=$3 reset=${4:-} round key t u s m
    W=(); C=(); M=()
    for round in $(seq "$repeat"); do
        for key in "${KEYS[@]}"; do
            if [[ -n $reset ]]; then $reset; else rm -rf "$out" && mkdir -p "$out"; fi && sync
            (cd "$dir" && $pin /usr/bin/time -f '%e %U %S %M' sh -c "${CMD[$key]}" >/dev/null 2>"$dir/time.err") || true
            read -r t u s m < <(tail -n1 "$dir/time.err")
            W[$key]+="$t "
            M[$key]+="$m "
            C[$key]+="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }') "
        done
    done
    rm -rf "$out" "$dir/time.err"
}

row_header() {  # title
    printf '\n%s (median of %s; load now %s)\n' "$1" "$repeat" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '%-40s %8s %8s %8s %8s %8s %8s %12s\n' "comparison" "ours s" "theirs s" "ratio" "ours cpu" "their cpu" "ratio" \
        "peak MiB"
}

row() {  # label, ours, theirs
    [[ -n ${W[$2]:-} && -n ${W[$3]:-} ]] || return 0
    local wa wb ca cb ma mb
    wa=$(tr ' ' '\n' <<<"${W[$2]}" | grep . | median); wb=$(tr ' ' '\n' <<<"${W[$3]}" | grep . | median)
    ca=$(tr ' ' '\n' <<<"${C[$2]}" | grep . | median); cb=$(tr ' ' '\n' <<<"${C[$3]}" | grep . | median)
    ma=$(tr ' ' '\n' <<<"${M[$2]:-}" | grep . | median); mb=$(tr ' ' '\n' <<<"${M[$3]:-}" | grep . | median)
    printf '%-40s %8s %8s %8s %8s %8s %8s %12s\n' "$1" "$wa" "$wb" "$(ratio "$wa" "$wb")" "$ca" "$cb" "$(ratio "$ca" "$cb")" \
        "$(awk -v a="${ma:-0}" -v b="${mb:-0}" 'BEGIN { printf "%.1f/%.1f", a / 1024, b / 1024 }')"
}

mem_row() {  # label, ours, theirs
    [[ -n ${M[$2]:-} && -n ${M[$3]:-} ]] || return 0
    local ma mb
    ma=$(tr ' ' '\n' <<<"${M[$2]}" | grep . | median); mb=$(tr ' ' '\n' <<<"${M[$3]}" | grep . | median)
    printf '%-40s %8.1f %8.1f %8s   (peak resident MiB)\n' "$1" "$(awk -v k="$ma" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="$mb" 'BEGIN { print k / 1024 }')" "$(ratio "$ma" "$mb")"
}

# Stored empty members written record by record: ZIP64 end records, since
# the count passes 65,535. Names are "f0000000" ... at the top level, or
# "dNNN/f0000000" with a folder per 1,000 when a folder prefix is asked for,
# or the one name given for all.
make_empty() {  # path, count, folders (0 or 1)[, the one name]
    python3 - "$@" <<'EOF'
import struct, sys
path, n, folders = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'
names = [(b'd%03d/' % (i // 1000) if folders else b'') + b'f%07d' % i for i in range(n)]
if len(sys.argv) > 4:
    names = [sys.argv[4].encode()] * n
local, central, off = bytearray(), bytearray(), 0
for name in names:
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 10, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0, 0, 0, 0,
                           0o100644 << 16, off) + name
    record = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
    local += record
    off += len(record)
with open(path, 'wb') as f:
    f.write(local)
    f.write(central)
    end64 = off + len(central)
    f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(central), off))
    f.write(struct.pack('<IIQI', 0x07064b50, 0, end64, 1))
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, min(n, 0xffff), min(n, 0xffff), len(central), min(off, 0xffffffff), 0))
EOF
}
