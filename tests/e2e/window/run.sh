#!/usr/bin/env bash
# ctest's command for the window program's end-to-end suite. It needs the
# gui stage (scripts/gui-tests.sh: the X server, the GUI prefix and its
# environment); anywhere else it says so and ctest counts it as skipped.
# The suite's own checks run once, at the stage's first DPI; later runs
# only take the screenshots at their DPI. QV_E2E_PYTEST_ARGS adds pytest
# arguments (say -k uiprobe) for a run by hand.
set -euo pipefail
if [[ -z ${QV_GUI_STAGE:-} ]]; then
    echo "this test runs only in the gui stage (scripts/test.sh gui): skipped"
    exit 0
fi
here=$(cd "$(dirname "$0")" && pwd)
# One wineserver for the whole suite: every case starts Wine programs
# several times, and a server that outlives them saves its start-up each
# time. gui-tests.sh stops it at the end of each DPI's run.
"$here/../../../scripts/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1 || true
# Shell words, so that a -k expression may hold spaces.
eval "extra=(${QV_E2E_PYTEST_ARGS:-})"
exec "${QV_E2E_PYTHON:-python3}" -m pytest -q -p no:cacheprovider --confcutdir="$here" -o 'python_files=gui_*.py' \
    -rxXs "${extra[@]}" "$here"
