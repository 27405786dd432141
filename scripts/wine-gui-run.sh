#!/usr/bin/env bash
# ctest's command for the GUI tests (label gui): runs the program through
# wine-run.sh in the gui stage, which provides the X server and the GUI
# prefix (scripts/gui-tests.sh sets QV_GUI_STAGE); anywhere else the test
# says so and ctest counts it as skipped.
set -euo pipefail
if [[ -z ${QV_GUI_STAGE:-} ]]; then
    echo "this test runs only in the gui stage (scripts/test.sh gui): skipped"
    exit 0
fi
exec "$(dirname "$0")/wine-run.sh" "$@"
