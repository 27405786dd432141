#!/usr/bin/env bash
# Runs every test: the native build (warnings as errors), the same tests under
# ASan+UBSan and under TSan, a clang 14 build, and the Windows build with its
# tests under Wine. Usage: scripts/test.sh [native|asan|tsan|clang|windows]...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."

jobs=$(nproc)
presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(native asan tsan clang windows)

for preset in "${presets[@]}"; do
  echo "=== $preset ===" >&2
  if [ "$preset" = windows ]; then
    QV_WIN_DEPS=$("$here/build-win-deps.sh" | tail -n1)
    export QV_WIN_DEPS
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done
echo "all tests passed: ${presets[*]}" >&2
