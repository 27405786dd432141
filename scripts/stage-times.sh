# Stage timing for the CI scripts (sourced): the wall time and the CPU time
# (user and system, of every process the stage ran and waited for) of each
# stage, and a table of them. Stages of nested scripts land in one table
# through QV_STAGE_FILE.
#
#   stage <name> <command> [args...]   runs the command as one stage
#   stage_table                        prints the table of every stage so far

if [ -z "${QV_STAGE_FILE:-}" ]; then
  QV_STAGE_FILE=$(mktemp "${TMPDIR:-/tmp}/qv-stages.XXXXXX")
  export QV_STAGE_FILE
fi

# CPU time of the reaped children of process $1, in clock ticks: "user system".
_qv_child_ticks() {
  local -a f
  read -r -a f < "/proc/$1/stat"
  echo "${f[15]} ${f[16]}"
}

stage() {
  local name=$1
  shift
  local t0=$EPOCHREALTIME me=$BASHPID u0 s0 u1 s1 rc=0
  read -r u0 s0 < <(_qv_child_ticks "$me")
  echo "=== $name ===" >&2
  "$@" || rc=$?
  read -r u1 s1 < <(_qv_child_ticks "$me")
  local hz
  hz=$(getconf CLK_TCK)
  awk -v n="$name" -v t0="$t0" -v t1="$EPOCHREALTIME" -v u=$((u1 - u0)) -v s=$((s1 - s0)) -v hz="$hz" -v rc="$rc" \
    'BEGIN { printf "%s\t%.1f\t%.1f\t%.1f\t%s\n", n, t1 - t0, u / hz, s / hz, rc == 0 ? "ok" : "FAILED" }' \
    >> "$QV_STAGE_FILE"
  return "$rc"
}

stage_table() {
  [ -s "$QV_STAGE_FILE" ] || return 0
  {
    echo
    echo "stage times (nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)):"
    awk -F'\t' '
      function mmss(x) { return sprintf("%d:%04.1f", int(x / 60), x - 60 * int(x / 60)) }
      BEGIN { printf "  %-22s %9s %9s %9s %9s  %s\n", "stage", "wall", "user", "sys", "cpu", "" }
      { printf "  %-22s %9s %9s %9s %9s  %s\n", $1, mmss($2), mmss($3), mmss($4), mmss($3 + $4), $5 == "ok" ? "" : $5
        w += $2; u += $3; s += $4 }
      END { printf "  %-22s %9s %9s %9s %9s\n", "total", mmss(w), mmss(u), mmss(s), mmss(u + s) }
    ' "$QV_STAGE_FILE"
  } >&2
}
