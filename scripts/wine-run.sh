#!/usr/bin/env bash
# Runs a Windows x64 program under Wine for the tests: headless, quiet, in a
# Wine prefix of our own, with the program's arguments and exit code passed
# through unchanged. CMake uses it as CMAKE_CROSSCOMPILING_EMULATOR, so ctest
# runs it as `wine-run.sh prog.exe args...`.
#
#   QV_CACHE        cache root (default $HOME/.cache/quorvelin)
#   WINEPREFIX      default $QV_CACHE/wineprefix; created on first use
#   QV_WINE_PERSIST seconds the wineserver stays up after the last program
#                   (default 30), so a test run pays Wine's start-up once
#
# Console programs need no display: without DISPLAY Wine only complains on
# its debug channels, which WINEDEBUG=-all silences.
#
# Windowed programs (the GUI tests) need an X server, and more: Wine
# starts its desktop process (explorer.exe /desktop) once per wineserver,
# bound to the DISPLAY of whoever started that server. A server first
# started headless by a console test stays headless, and CreateWindow then
# fails even for a caller that has a DISPLAY. So the windowed tests get
# their own prefix and one Xvfb for the whole run, and stop the server
# before Xvfb goes away (else the desktop process dies noisily with it):
#
#   xvfb-run -a sh -c 'export WINEPREFIX=$QV_CACHE/wineprefix-gui
#                      ctest -L gui; rc=$?; wineserver -k; exit $rc'
#
# A per-test `xvfb-run -a` around this script does not work with a shared
# server for the same reason. scripts/gui-tests.sh does all of this (and
# prepares the GUI prefix: fonts, virtual desktop, DPI).
#
# Arguments reach the program as given. A Unix absolute path such as /tmp/x
# is read by the program as \tmp\x on its current drive, which is Z: (the
# Unix root) when the working directory is outside the prefix, as it is for
# ctest; prefer relative paths or Z:\ paths in tests all the same.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: wine-run.sh PROGRAM.exe [ARG...]" >&2
    exit 2
fi

cache=${QV_CACHE:-$HOME/.cache/quorvelin}
export WINEPREFIX=${WINEPREFIX:-$cache/wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
# Empty overrides disable mscoree (Mono) and mshtml (Gecko), so Wine never
# asks to download and install them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Debian's /usr/bin/wine picks wine64 when wine32 is absent, and wine64
# runs 64-bit programs; only the 64-bit loader is installed here.
wine=${QV_WINE:-wine}
wineserver=${QV_WINESERVER:-wineserver}
command -v "$wine" >/dev/null 2>&1 || { echo "wine-run.sh: $wine not found" >&2; exit 127; }

# Is a wineserver for this prefix running? A server's working directory is
# named after the prefix's device and inode (server-<dev>-<ino>, in hex), and
# only our own processes' cwd links are readable, which filters by user.
server_running() {
    local dev ino want d comm cwd
    read -r dev ino < <(stat -Lc '%d %i' "$WINEPREFIX" 2>/dev/null) || return 1
    want=$(printf 'server-%x-%x' "$dev" "$ino")
    for d in /proc/[0-9]*; do
        read -r comm 2>/dev/null <"$d/comm" || continue
        [[ $comm == wineserver* ]] || continue
        cwd=$(readlink "$d/cwd" 2>/dev/null) || continue
        [[ $cwd == */"$want" ]] && return 0
    done
    return 1
}

ready=$WINEPREFIX/.quorvelin-ready
if [[ ! -f $ready ]] || ! server_running; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Parallel tests starting at once must not both build the prefix. Wine's
    # processes outlive us, so none may inherit the lock (9>&- below), or
    # the next test would wait for the server to exit.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [[ ! -f $ready ]]; then
        # An existing prefix without our mark (an interrupted first use, or
        # one the caller chose) is brought up to date, never deleted.
        echo "wine-run.sh: creating Wine prefix $WINEPREFIX" >&2
        "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
        # wineboot returns before the registry is flushed to disk
        "$wineserver" -w 9>&-
        [[ -f $WINEPREFIX/system.reg ]] || {
            echo "wine-run.sh: creating the Wine prefix failed" >&2
            exit 1
        }
        touch "$ready"
    fi
    if ! server_running; then
        # The first program to reach a new wineserver starts Wine's helper
        # processes (services.exe, winedevice.exe, ...), and they inherit its
        # stdout and stderr. If that were the test, ctest would wait on the
        # pipes until the helpers exit, seconds after the test. So start the
        # server, kept alive between tests, and let a throwaway program start
        # the helpers with nothing open.
        "$wineserver" -p"${QV_WINE_PERSIST:-30}" </dev/null >/dev/null 2>&1 9>&- || true
        "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    fi
    exec 9>&-
fi

exec "$wine" "$@"
