#!/usr/bin/env bash
# Long fuzzing runs over the instrumented fuzz build (preset fuzz: ASan, UBSan
# and libFuzzer's coverage instrumentation in every library, so mutation sees
# the parsers and not only the harness).
#
#   scripts/fuzz.sh TARGET|all CPU_MINUTES [JOBS]
#
# Each target runs for CPU_MINUTES of processor time spread over JOBS
# processes (libFuzzer's fork mode; default: every processor, or QV_FUZZ_JOBS),
# seeded from its smoke-run seeds, the sample archives that set-up fetched and
# the shared test data (tests/fuzz/sample_seeds.py). Inputs that add coverage
# are kept in build/fuzz/campaign/<target>/corpus (QV_FUZZ_DIR overrides the
# folder), so a second run goes on from the first; faults land in
# .../artifacts, minimised into .../minimized.
#
# Prints one line per target: CPU-minutes, executions, coverage (edges) of
# the seeds before the run and of seeds plus corpus after it, and findings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."

if [ $# -lt 2 ]; then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
want=$1
minutes=$2
jobs=${3:-${QV_FUZZ_JOBS:-$(nproc)}}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

bin=build/fuzz/tests/fuzz
work=${QV_FUZZ_DIR:-build/fuzz/campaign}
mkdir -p "$work"
python3 tests/fuzz/sample_seeds.py "$work/samples"

if [ "$want" = all ]; then
  mapfile -t targets < <(find "$bin" -maxdepth 1 -type f -executable -name '*_fuzz' -printf '%f\n' | sort)
else
  targets=("$want")
fi

# The largest single allocation each target may make, a little above the
# memory ceiling its harness sets (the format's own limits, lowered where
# the harness says so); anything above is a finding.
malloc_limit() {
  case $1 in
    sevenz_fuzz) echo 160 ;;          # 128 MiB ceiling
    ppmd_fuzz) echo 64 ;;             # 16 MiB models
    rar29_unpack_fuzz) echo 96 ;;     # 32 MiB PPMd models, 4 MiB window
    *) echo 1024 ;;
  esac
}

# Edges covered after running every input of the given folders once.
coverage() {
  local t=$1
  shift
  "$bin/$t" -runs=0 -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb="$(malloc_limit "$t")" "$@" 2>&1 |
    sed -n 's/.*\(INITED\|DONE\) cov: \([0-9]*\).*/\2/p' | tail -n1
}

ticks=$(getconf CLK_TCK)
# Processor seconds of this shell's finished children: the fuzzer and the
# processes it forks, once each has been waited for.
children_cpu() { awk -v t="$ticks" '{printf "%d", ($16 + $17) / t}' "/proc/$$/stat"; }

summary=()
for t in "${targets[@]}"; do
  [ -x "$bin/$t" ] || { echo "fuzz: no target $t in $bin" >&2; exit 2; }
  dir=$work/$t
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/minimized"
  seeds=("$bin/seeds/$t")
  [ -d "$work/samples/$t" ] && seeds+=("$work/samples/$t")
  start=$(coverage "$t" "${seeds[@]}")
  before=$(find "$dir/artifacts" -type f | wc -l)
  log=$dir/run-$(date +%Y%m%d-%H%M%S).log
  stamp=$dir/.started
  touch "$stamp"
  : >"$log"
  echo "fuzz: $t for $minutes CPU-minutes on $jobs processes (log $log)" >&2
  cpu_start=$(children_cpu)
  used=0
  # Runs again for what is left when other work on the machine took part of
  # the processors, so the minutes are processor minutes.
  while [ "$used" -lt $(( minutes * 60 - 30 )) ]; do
    last=$used
    wall=$(( (minutes * 60 - used + jobs - 1) / jobs ))
    # Fork mode keeps going past crashes, timeouts and running out of
    # memory, so one fault does not end the target's minutes; each is saved.
    "$bin/$t" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$wall" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb="$(malloc_limit "$t")" \
      -artifact_prefix="$dir/artifacts/" -print_final_stats=1 \
      "$dir/corpus" "${seeds[@]}" >>"$log" 2>&1 || true
    used=$(( $(children_cpu) - cpu_start ))
    echo "fuzz: $t: $used CPU-seconds so far" >&2
    # A run that could not start at all would loop for ever.
    [ $(( used - last )) -ge 10 ] || break
  done
  cpu=$(awk -v s="$used" 'BEGIN {printf "%.1f", s / 60}')
  # Executions: each fork-mode run prints its running total; add the runs up.
  execs=$(awk '/^#[0-9]+: cov:/ {n = substr($1, 2) + 0} /INFO: -fork=/ && /seed inputs/ {total += n; n = 0}
               END {print total + n}' "$log")
  end=$(coverage "$t" "$dir/corpus" "${seeds[@]}")
  found=$(( $(find "$dir/artifacts" -type f | wc -l) - before ))
  # Each new fault minimised beside it, ready to become a test fixture.
  find "$dir/artifacts" -type f -newer "$stamp" 2>/dev/null | while read -r a; do
    "$bin/$t" -minimize_crash=1 -runs=20000 -timeout=10 -exact_artifact_path="$dir/minimized/$(basename "$a")" \
      "$a" >/dev/null 2>&1 || true
  done
  line=$(printf '%-20s %6s CPU-min %12s execs  cov %6s -> %6s  findings %s' "$t" "$cpu" "${execs:-?}" \
    "${start:-?}" "${end:-?}" "$found")
  echo "fuzz: $line" >&2
  summary+=("$line")
done

printf '%s\n' "${summary[@]}"
