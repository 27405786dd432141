"""Input names that an archive cannot or should not hold as they are: a
control character skips that input with its reason, like any other unusable
input; bytes that are no UTF-8 are stored unmarked, so other readers open
the archive."""
import os
import subprocess
import zipfile

import pytest

from conftest import tool


@pytest.fixture
def work(qvl, tmp_path):
    if qvl.wine:
        pytest.skip("Windows names hold no control characters and no bytes outside UTF-16")
    t = tmp_path / "tree"
    t.mkdir()
    (t / "ok.txt").write_text("ok\n")
    (tmp_path / "more.txt").write_text("more\n")
    return tmp_path


@pytest.mark.parametrize("bad", ["tab\there.txt", "line\nbreak.txt", "bell\x07.txt"])
def test_a_control_character_skips_only_that_input(qvl, work, bad):
    (work / "tree" / bad).write_text("x\n")
    (work / bad).write_text("x\n")
    r = qvl.run("c", "out.zip", "--", "tree", bad, cwd=work)
    assert r.rc == 1, r
    assert "제어문자" in r.err, r
    with zipfile.ZipFile(work / "out.zip") as z:
        assert z.namelist() == ["tree/", "tree/ok.txt"]
    r = qvl.run("a", "out.zip", "--", "more.txt", bad, cwd=work)
    assert r.rc == 1, r
    with zipfile.ZipFile(work / "out.zip") as z:
        assert sorted(z.namelist()) == ["more.txt", "tree/", "tree/ok.txt"]


def test_names_that_are_no_utf8_are_stored_unmarked(qvl, work):
    name = os.fsdecode(b"\xff\xfe.txt")
    (work / "tree" / name).write_text("raw\n")
    r = qvl.run("c", "out.zip", "--", "tree", cwd=work)
    assert r.rc == 0, r
    with zipfile.ZipFile(work / "out.zip") as z:
        raw = [i for i in z.infolist() if i.filename.endswith(".txt") and i.filename != "tree/ok.txt"]
        assert len(raw) == 1 and raw[0].flag_bits & 0x800 == 0
        assert z.read(raw[0]) == b"raw\n"
    listed = subprocess.run([tool("bsdtar"), "-tf", "out.zip"], cwd=work, capture_output=True, check=True).stdout
    # bsdtar lists it (in its own escapes) instead of skipping it.
    assert listed.splitlines() == [b"tree/", b"tree/ok.txt", b"tree/\\377\\376.txt"]
