#!/usr/bin/env bash
# Runs the GUI tests (ctest label gui, built by the windows preset) the way
# they need: one Xvfb for the whole run, a Wine prefix of their own with a
# virtual desktop (Xvfb has no window manager to draw frames) and
# NanumGothic linked for "Tahoma" and "MS Shell Dlg" (else Hangul draws as
# boxes), once at 96 DPI and once at 144 DPI. The wineserver is stopped
# before Xvfb goes away (see wine-run.sh).
#
#   QV_CACHE         cache root (default $HOME/.cache/quorvelin)
#   QV_GUI_PREFIX    the prefix (default $QV_CACHE/wineprefix-gui-<checkout>,
#                    one per checkout, so runs of two checkouts never stop
#                    each other's wineserver)
#   QV_GUI_DPIS      the runs (default "96 144")
#
# Screenshots land in build/windows/gui-shots/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."

cache=${QV_CACHE:-$HOME/.cache/quorvelin}
checkout=$(pwd -P | md5sum | cut -c1-8)
export WINEPREFIX=${QV_GUI_PREFIX:-$cache/wineprefix-gui-$checkout}
export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
font=${QV_GUI_FONT:-/usr/share/fonts/truetype/nanum/NanumGothic.ttf}

if [[ ${1:-} != --inside ]]; then
    [[ -f $font ]] || { echo "gui-tests.sh: $font missing (package fonts-nanum)" >&2; exit 1; }
    # One X server for every test of the run; -a picks a free display.
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside "$@"
fi
shift

# REG_MULTI_SZ as hex(7) of a REGEDIT4 file: ANSI bytes, each string
# ended, then one more terminator. (Wine's regedit stores the hex(7) bytes
# of a version 5 file once more as text, which breaks the link.)
multi_sz() {
    local s out=
    for s in "$@"; do
        out+=$(printf '%s' "$s" | od -An -tx1 -v | tr -s ' \n' ',')00,
    done
    printf '%s00' "${out#,}"
}

write_registry() {
    local dpi=$1 link reg
    link=$(multi_sz "NanumGothic.ttf,NanumGothic")
    reg=$WINEPREFIX/drive_c/quorvelin-gui.reg
    cat >"$reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]
"Tahoma"=hex(7):$link
"MS Shell Dlg"=hex(7):$link

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"Default"="1280x1024"

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=dword:$(printf '%08x' "$dpi")

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize]
"AppsUseLightTheme"=dword:00000001
REG
    "$here/wine-run.sh" regedit /S 'C:\quorvelin-gui.reg' </dev/null >/dev/null 2>&1
    # The DPI is read when the server's desktop starts: restart it.
    wineserver -k 2>/dev/null || true
    wineserver -w
}

stop_server() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
trap stop_server EXIT

# The first program creates the prefix (wine-run.sh) under this display.
"$here/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp -f "$font" "$WINEPREFIX/drive_c/windows/Fonts/"

shots=build/windows/gui-shots
rm -rf "$shots"
mkdir -p "$shots"

# The whole X screen, taken when a test asks for it (it creates
# .screen-wanted while its windows are up and waits for .screen-done): what
# the virtual desktop shows, frames and all, beside the tests' own captures.
screen_watcher() {
    local dpi=$1
    while sleep 0.2; do
        [[ -f $shots/.screen-wanted ]] || continue
        xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/screen-$dpi.png" 2>/dev/null || true
        rm -f "$shots/.screen-wanted"
        touch "$shots/.screen-done"
    done
}

rc=0
for dpi in ${QV_GUI_DPIS:-96 144}; do
    write_registry "$dpi"
    echo "gui tests at $dpi DPI" >&2
    screen_watcher "$dpi" &
    watcher=$!
    # A failed test runs once more, as in the windows stage (scripts/test.sh).
    QV_GUI_STAGE=1 QV_GUI_DPI=$dpi ctest --preset windows -L gui --timeout 180 --repeat until-pass:2 "$@" || rc=1
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    rm -f "$shots/.screen-wanted" "$shots/.screen-done"
    stop_server
done
exit $rc
