#!/usr/bin/env bash
# Builds and runs the tests. With no arguments it runs the CI set:
#   asan     clang 14 with ASan+UBSan: every native test, and each fuzz target
#            over its seed inputs
#   tsan     GCC with ThreadSanitizer: only the test binaries labelled threads
#   windows  MinGW GCC (warnings as errors): every test under Wine
# With preset names (native, asan, tsan, clang, windows) it runs those alone.
# Ends with a table of stage times, also when a stage failed.
# QV_JOBS overrides the number of parallel jobs (default: nproc).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."
# shellcheck source=stage-times.sh
source "$here/stage-times.sh"

jobs=${QV_JOBS:-$(nproc)}
presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(asan tsan windows)

build() {
  local preset=$1
  if [ "$preset" = windows ]; then
    QV_WIN_DEPS=$("$here/build-win-deps.sh" | tail -n1) || return
    export QV_WIN_DEPS
  fi
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

run_tests() {
  ctest --preset "$1" -j "$jobs" --timeout 600
}

trap stage_table EXIT
for preset in "${presets[@]}"; do
  stage "$preset build" build "$preset"
  stage "$preset tests" run_tests "$preset"
done
echo "all tests passed: ${presets[*]}" >&2
