"""qvl shell under Wine: the Explorer registration in a real registry.

Natively there is no registry and `qvl shell` only says so. Under Wine the
program is copied into folders whose names hold a blank, with any file as the
window program beside it, and the registry is read back with `reg export`.
"""
import os
import re
import shutil
import subprocess
import time

import pytest

from conftest import Qvl

CLASSES = "HKEY_CURRENT_USER\\Software\\Classes"


@pytest.fixture
def wine(qvl):
    if not qvl.wine:
        pytest.skip("Explorer registration exists only on Windows")
    return qvl


def copy_program(qvl, folder):
    folder.mkdir(parents=True)
    exe = folder / "qvl.exe"
    shutil.copy(qvl.exe, exe)
    (folder / "quorvelin.exe").write_bytes(b"MZ")
    return Qvl(str(exe), qvl.runner)


def export(qvl, key, tmp_path, name):
    """The key's export; Wine's reg now and then writes nothing on a loaded
    machine, so an empty export is taken again before the test relies on it."""
    out = tmp_path / name
    for _ in range(3):
        r = subprocess.run([qvl.runner, "reg", "export", key, str(out), "/y"], check=False, capture_output=True)
        if r.returncode == 0 and out.exists() and out.stat().st_size > 0:
            return out.read_bytes()
    raise AssertionError(f"reg export {key} failed: rc {r.returncode}, {r.stderr!r}")


def created_keys(data):
    """The Backup record's CreatedKeys, decoded from the export's hex(7) form."""
    text = data.decode("utf-16")
    section = text.split("[HKEY_CURRENT_USER\\Software\\quorvelin\\Backup]", 1)[1].split("\r\n[", 1)[0]
    raw = section.split('"CreatedKeys"=hex(7):', 1)[1].split("\r\n\"", 1)[0]
    hexbytes = bytes(int(h, 16) for h in re.findall(r"[0-9a-f]{2}", raw))
    return [k for k in hexbytes.decode("utf-16-le").split("\0") if k]


def keys_in(data):
    text = data.decode("utf-16")
    return set(re.findall(r"^\[([^\]]+)\]", text, re.M))


@pytest.mark.parametrize("exts", [None, ""])
def test_register_and_unregister_leave_the_user_as_before(wine, tmp_path, exts):
    prog = copy_program(wine, tmp_path / "with blank" / "A")
    before = export(wine, "HKCU\\Software", tmp_path, "before.reg")
    machine = export(wine, "HKLM\\Software", tmp_path, "machine.reg")
    assert before
    args = ["shell", "register"] + ([] if exts is None else ["-ext", exts])
    for _ in range(2):  # registering twice leaves one registration
        r = prog.run(*args, cwd=tmp_path)
        assert r.rc == 0, r
    exe = "Z:" + str(tmp_path / "with blank" / "A" / "quorvelin.exe").replace("/", "\\")
    assert f"  실행 파일: {exe}\n" in r.out

    during = export(wine, "HKCU\\Software", tmp_path, "during.reg")
    classes = during.decode("utf-16")
    verb = CLASSES + "\\*\\shell\\quorvelin.compress\\command"
    assert f"[{verb}]" in classes
    quoted = exe.replace("\\", "\\\\")
    assert f'@="\\"{quoted}\\" --shell-compress -- \\"%1\\""' in classes
    appeared = keys_in(during) - keys_in(before)
    record_keys = {"HKEY_CURRENT_USER\\Software\\quorvelin\\Backup"}
    if exts == "":
        record_keys.add("HKEY_CURRENT_USER\\Software\\quorvelin")
    listed = {"HKEY_CURRENT_USER\\" + k for k in created_keys(during)}
    assert listed == appeared - record_keys
    if exts is None:
        assert f"[{CLASSES}\\quorvelin.tzst\\shell\\open\\command]" in classes
        assert "HKEY_CURRENT_USER\\Software\\quorvelin\\Capabilities\\FileAssociations" in appeared
    else:
        assert "quorvelin.zip" not in classes
    status = prog.run("shell", "status", cwd=tmp_path)
    assert status.rc == 0 and "등록되어 있습니다." in status.out, status

    r = prog.run("shell", "unregister", cwd=tmp_path)
    assert r.rc == 0 and r.out == "등록을 되돌렸습니다. 우리가 만든 것만 지웠습니다.\n", r
    assert export(wine, "HKCU\\Software", tmp_path, "after.reg") == before
    assert export(wine, "HKLM\\Software", tmp_path, "machine-after.reg") == machine


def test_another_folders_copy_deletes_nothing(wine, tmp_path):
    a = copy_program(wine, tmp_path / "copy A")
    b = copy_program(wine, tmp_path / "copy B")
    before = export(wine, "HKCU\\Software", tmp_path, "before.reg")
    assert a.run("shell", "register", cwd=tmp_path).rc == 0
    registered = export(wine, "HKCU\\Software", tmp_path, "registered.reg")

    r = b.run("shell", "unregister", cwd=tmp_path)
    assert r.rc == 0, r
    assert r.out.startswith("아무것도 지우지 않았습니다.\n"), r
    assert "qvl shell unregister -any" in r.out
    assert export(wine, "HKCU\\Software", tmp_path, "still.reg") == registered

    r = b.run("shell", "unregister", "-any", cwd=tmp_path)
    assert r.rc == 0 and "등록을 되돌렸습니다." in r.out, r
    assert export(wine, "HKCU\\Software", tmp_path, "after.reg") == before


def test_defaults_without_a_settings_handler(wine, tmp_path):
    prog = copy_program(wine, tmp_path / "with blank")
    r = prog.run("shell", "defaults", cwd=tmp_path)
    assert r.rc == 7 and r.err.startswith("'기본 앱' 목록에 아직 올라가 있지 않습니다.\n"), r
    assert prog.run("shell", "register", cwd=tmp_path).rc == 0
    try:
        r = prog.run("shell", "defaults", cwd=tmp_path)
        # Wine has no handler for ms-settings: the shell answers code 31.
        assert r.rc == 7, r
        assert r.err == ("'기본 앱' 화면을 열지 못했습니다: 이 확장자에 연결된 프로그램이 없습니다\n"
                         "  설정 앱에서 직접 여실 수 있습니다: 앱 > 기본 앱 > 다온함\n"), r
    finally:
        assert prog.run("shell", "unregister", cwd=tmp_path).rc == 0


def wine_env():
    """The environment wine-run.sh gives its programs, with Wine's shell
    channel traced."""
    cache = os.environ.get("QV_CACHE", os.path.expanduser("~/.cache/quorvelin"))
    return dict(os.environ, WINEPREFIX=os.environ.get("WINEPREFIX", cache + "/wineprefix"), WINEARCH="win64",
                WINEDEBUG="trace+shell", WINEDLLOVERRIDES="mscoree,mshtml=")


def traced(prog, *args, cwd):
    """Runs the program with Wine's shell calls traced; the SHChangeNotify
    lines it logged."""
    p = subprocess.run(["wine", prog.exe] + list(args), cwd=cwd, env=wine_env(), capture_output=True, timeout=600)
    err = p.stderr.decode("utf-8", "replace")
    return p.returncode, [l for l in err.splitlines() if "SHChangeNotify (" in l]


def test_explorer_is_told_only_when_something_changed(wine, tmp_path):
    prog = copy_program(wine, tmp_path / "with blank")
    told = "trace:shell:SHChangeNotify (0x08000000,0x00000000,0000000000000000,0000000000000000)"
    rc, calls = traced(prog, "shell", "register", cwd=tmp_path)
    assert rc == 0 and len(calls) == 1 and calls[0].endswith(told), calls
    rc, calls = traced(prog, "shell", "unregister", cwd=tmp_path)
    assert rc == 0 and len(calls) == 1 and calls[0].endswith(told), calls
    rc, calls = traced(prog, "shell", "unregister", cwd=tmp_path)
    assert rc == 0 and calls == [], calls


@pytest.fixture
def helper(wine):
    path = os.environ.get("QVL_SHELL_HELPER")
    if not path:
        pytest.fail("QVL_SHELL_HELPER must name the test helper in the Windows build")
    return path


def test_failed_register_changes_nothing(wine, helper, tmp_path):
    prog = copy_program(wine, tmp_path / "with blank")
    before = export(wine, "HKCU\\Software", tmp_path, "before.reg")
    # No lasting key can be made under a volatile one: the capabilities fail.
    subprocess.run([wine.runner, helper, "volatile", "Software\\quorvelin"], check=True, capture_output=True)
    try:
        with_volatile = export(wine, "HKCU\\Software", tmp_path, "volatile.reg")
        r = prog.run("shell", "register", cwd=tmp_path)
        assert r.rc == 7 and r.err.startswith("등록하지 못했습니다: 레지스트리 키 "), r
        assert export(wine, "HKCU\\Software", tmp_path, "after.reg") == with_volatile
    finally:
        subprocess.run([wine.runner, "reg", "delete", "HKCU\\Software\\quorvelin", "/f"], capture_output=True)
    assert export(wine, "HKCU\\Software", tmp_path, "clean.reg") == before


def test_defaults_opens_the_settings_page(wine, helper, tmp_path):
    prog = copy_program(wine, tmp_path / "with blank")
    record = tmp_path / "opened.txt"
    handler = "HKCR\\ms-settings"
    win_helper = "Z:" + helper.replace("/", "\\")
    win_record = "Z:" + str(record).replace("/", "\\")
    reg = [wine.runner, "reg"]
    subprocess.run(reg + ["add", handler, "/v", "URL Protocol", "/d", "", "/f"], check=True, capture_output=True)
    subprocess.run(reg + ["add", handler + "\\shell\\open\\command", "/ve", "/d",
                          f'"{win_helper}" record "{win_record}" "%1"', "/f"], check=True, capture_output=True)
    try:
        assert prog.run("shell", "register", cwd=tmp_path).rc == 0
        r = prog.run("shell", "defaults", cwd=tmp_path)
        assert r.rc == 0 and r.out.startswith("Windows 의 '기본 앱' 화면을 열었습니다.\n"), r
        for _ in range(100):  # the shell starts the handler and does not wait for it
            if record.exists() and record.stat().st_size > 0:
                break
            time.sleep(0.1)
        assert record.read_text(encoding="utf-8") == "ms-settings:defaultapps?registeredAppUser=quorvelin"
    finally:
        prog.run("shell", "unregister", cwd=tmp_path)
        subprocess.run(reg + ["delete", handler, "/f"], capture_output=True)
