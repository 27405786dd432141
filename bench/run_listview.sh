#!/usr/bin/env bash
# Times the list window (bench_listview.exe of the windows preset) under Wine
# in an X server of its own: SetCount, RedrawAll and one paint at 500,000
# rows against 100 rows, with the model's Text calls; prints the RATIO of
# the two (expect at most 1.5 for both time and calls). Run by hand after
# `cmake --build --preset windows --target bench_listview`.
#
# Environment: BUILD (default build/windows), QV_BENCH_PREFIX (the Wine
# prefix, default $HOME/.cache/quorvelin/wineprefix-bench). Nothing here
# fails on a slow result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/windows}
exe=$build/tests/winui/gui/bench_listview.exe
[[ -f $exe ]] || { echo "run_listview: build $exe first" >&2; exit 1; }
export WINEPREFIX=${QV_BENCH_PREFIX:-$HOME/.cache/quorvelin/wineprefix-bench}
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The wineserver goes before the X server it started its desktop on.
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
    '"$1" "$2"; rc=$?; wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; exit $rc' _ "$root/scripts/wine-run.sh" "$exe"
