#!/usr/bin/env bash
# Builds and runs the tests. With no arguments it runs the CI set:
#   asan     clang 14 with ASan+UBSan: every native test
#   fuzz     clang 14 with ASan+UBSan and coverage instrumentation: each fuzz
#            target over its seed inputs
#   tsan     GCC with ThreadSanitizer: only the test binaries labelled threads
#   windows  MinGW GCC (warnings as errors): every test under Wine except
#            the GUI tests
#   gui      the GUI tests of the windows build (ctest label gui) under Xvfb,
#            at 96 and 144 DPI (scripts/gui-tests.sh)
# With preset names (native, asan, fuzz, tsan, clang, windows, gui) it runs those
# alone.
# Ends with a table of stage times, also when a stage failed.
# QV_JOBS overrides the number of parallel jobs (default: nproc).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."
# shellcheck source=stage-times.sh
source "$here/stage-times.sh"

jobs=${QV_JOBS:-$(nproc)}
presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(asan fuzz tsan windows gui)

build() {
  local preset=$1
  # The GUI tests are binaries of the windows build.
  [ "$preset" = gui ] && preset=windows
  if [ "$preset" = windows ]; then
    QV_WIN_DEPS=$("$here/build-win-deps.sh" | tail -n1) || return
    export QV_WIN_DEPS
  fi
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

run_tests() {
  case $1 in
    gui) "$here/gui-tests.sh" ;;
    # The GUI tests need the gui stage's X server and prefix. Under Wine a
    # program has twice ended in CI with nothing done, and neither could be
    # made to happen again: a failed test runs once more (both runs stay in
    # the log). The native stages never run a test twice.
    windows) ctest --preset windows -j "$jobs" --timeout 600 -LE gui --repeat until-pass:2 ;;
    *) ctest --preset "$1" -j "$jobs" --timeout 600 ;;
  esac
}

trap stage_table EXIT
for preset in "${presets[@]}"; do
  stage "$preset build" build "$preset"
  stage "$preset tests" run_tests "$preset"
done
echo "all tests passed: ${presets[*]}" >&2
