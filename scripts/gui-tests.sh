#!/usr/bin/env bash
# Runs the GUI tests (ctest label gui, built by the windows preset) the way
# they need: one Xvfb for the whole run, a Wine prefix of their own with a
# virtual desktop (Xvfb has no window manager to draw frames) and
# NanumGothic linked for "Tahoma" and "MS Shell Dlg" (else Hangul draws as
# boxes), once at 96 DPI and once at 144 DPI. The wineserver is stopped
# before Xvfb goes away (see wine-run.sh).
#
#   QV_CACHE         cache root (default $HOME/.cache/quorvelin)
#   QV_GUI_PREFIX    the prefix (default $QV_CACHE/wineprefix-gui)
#   QV_GUI_DPIS      the runs (default "96 144")
#
# Screenshots land in build/windows/gui-shots/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."

cache=${QV_CACHE:-$HOME/.cache/quorvelin}
export WINEPREFIX=${QV_GUI_PREFIX:-$cache/wineprefix-gui}
export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
font=${QV_GUI_FONT:-/usr/share/fonts/truetype/nanum/NanumGothic.ttf}

if [[ ${1:-} != --inside ]]; then
    [[ -f $font ]] || { echo "gui-tests.sh: $font missing (package fonts-nanum)" >&2; exit 1; }
    # One X server for every test of the run; -a picks a free display.
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside "$@"
fi
shift

# REG_MULTI_SZ as regedit's hex(7): UTF-16LE, each string ended, then one
# more terminator.
multi_sz() {
    python3 - "$@" <<'PY'
import sys
data = "".join(s + "\0" for s in sys.argv[1:]) + "\0"
print(",".join("%02x" % b for b in data.encode("ascii")))  # Wine widens each byte of a UTF-8 .reg file
PY
}

write_registry() {
    local dpi=$1 link reg
    link=$(multi_sz "NanumGothic.ttf,NanumGothic")
    reg=$WINEPREFIX/drive_c/quorvelin-gui.reg
    cat >"$reg" <<REG
Windows Registry Editor Version 5.00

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

rm -rf build/windows/gui-shots
mkdir -p build/windows/gui-shots
rc=0
for dpi in ${QV_GUI_DPIS:-96 144}; do
    write_registry "$dpi"
    echo "gui tests at $dpi DPI" >&2
    QV_GUI_STAGE=1 QV_GUI_DPI=$dpi ctest --preset windows -L gui --timeout 180 "$@" || rc=1
    # The whole screen as X sees it, beside the in-process captures.
    if command -v xwd >/dev/null && command -v pnmtopng >/dev/null; then
        xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"build/windows/gui-shots/screen-$dpi.png" 2>/dev/null || true
    fi
    stop_server
done
exit $rc
