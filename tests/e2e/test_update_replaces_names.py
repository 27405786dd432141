"""add replaces an old member only by an entry of the same name that the
walk of the inputs gives: a folder added again keeps the old members it no
longer holds, as zip -r and 7zz a do. Kept stored ZIP members keep the
version their headers stored. A new input that gives fewer bytes than its
size said is taken back from a plain tar."""
import os
import struct
import tarfile
import zipfile

import pytest

from conftest import sh, tool

OLD = ["a.txt", "d/", "d/c.txt", "d/e/", "d/e/f.txt"]


def make_old(work, kind):
    src = work / "src"
    (src / "d" / "e").mkdir(parents=True)
    (src / "a.txt").write_text("a\n")
    (src / "d" / "c.txt").write_text("c\n")
    (src / "d" / "e" / "f.txt").write_text("f\n")
    if kind == "zip":
        sh(tool("zip"), "-qr", work / "x.zip", "a.txt", "d", cwd=src)
        return "x.zip"
    name = "x." + kind
    sh(tool("tar"), "-caf", work / name, "a.txt", "d", cwd=src)
    return name


def names(path):
    if str(path).endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            return sorted(z.namelist())
    with tarfile.open(path) as t:
        return sorted(m.name + ("/" if m.isdir() else "") for m in t.getmembers())


def data(path, name):
    if str(path).endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            return z.read(name)
    with tarfile.open(path) as t:
        return t.extractfile(name).read()


@pytest.mark.parametrize("kind", ["zip", "tar", "tar.gz"])
def test_adding_a_folder_again_keeps_what_it_no_longer_holds(qvl, tmp_path, kind):
    name = make_old(tmp_path, kind)
    (tmp_path / "st" / "d").mkdir(parents=True)
    (tmp_path / "st" / "d" / "new.txt").write_text("new\n")
    r = qvl.run("a", name, "--base-dir=st", "--", "st/d", cwd=tmp_path)
    assert r.rc == 0, r
    assert "교체 1개" in r.out, r
    assert names(tmp_path / name) == sorted(OLD + ["d/new.txt"])
    assert data(tmp_path / name, "d/e/f.txt") == b"f\n"
    lister = ["unzip", "-Z1"] if kind == "zip" else ["tar", "-tf"]
    listed = os.popen(" ".join(lister + [str(tmp_path / name)])).read().split()
    assert sorted(listed) == sorted(OLD + ["d/new.txt"])
    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == 0, r


@pytest.mark.parametrize("kind", ["zip", "tar"])
def test_a_file_in_place_of_a_folder_is_refused_and_drops_nothing(qvl, tmp_path, kind):
    name = make_old(tmp_path, kind)
    before = (tmp_path / name).read_bytes()
    (tmp_path / "st").mkdir()
    (tmp_path / "st" / "d").write_text("now a file\n")
    r = qvl.run("a", name, "--base-dir=st", "--", "st/d", cwd=tmp_path)
    assert r.rc == 3, r
    assert '"d/c.txt"' in r.err and '"d/e/f.txt"' in r.err, r
    assert (tmp_path / name).read_bytes() == before


def versions_needed(path):
    """name -> (local, central) version needed, read from the headers."""
    out = {}
    raw = path.read_bytes()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            local = raw[info.header_offset:info.header_offset + 30]
            assert local[:4] == b"PK\x03\x04"
            out[info.filename] = (struct.unpack("<H", local[4:6])[0], info.extract_version)
    return out


@pytest.mark.parametrize("flags", [[], ["-fz"]], ids=["plain", "zip64"])
def test_kept_zip_members_keep_their_version_needed(qvl, tmp_path, flags):
    src = tmp_path / "src"
    (src / "d").mkdir(parents=True)
    (src / "stored.txt").write_text("")
    (src / "d" / "packed.txt").write_text("packed " * 500)
    sh(tool("zip"), "-qr", *flags, tmp_path / "x.zip", "stored.txt", "d", cwd=src)
    before = versions_needed(tmp_path / "x.zip")
    # Info-ZIP states 10 for stored and folder members; with -fz a folder's
    # local header says 45 where its central one says 10.
    assert before["d/"] == ((45, 10) if flags else (10, 10))
    (tmp_path / "new.txt").write_text("new\n")
    r = qvl.run("a", "x.zip", "--", "new.txt", cwd=tmp_path)
    assert r.rc == 0, r
    after = versions_needed(tmp_path / "x.zip")
    assert {k: v for k, v in after.items() if k != "new.txt"} == before
    sh(tool("unzip"), "-tq", "x.zip", cwd=tmp_path)


SYS_FILE = "/sys/kernel/mm/transparent_hugepage/enabled"


def test_a_new_input_that_gives_less_than_its_size_is_taken_back(qvl, tmp_path):
    if not os.path.isfile(SYS_FILE) or os.path.getsize(SYS_FILE) <= len(open(SYS_FILE, "rb").read()):
        pytest.skip(f"no kernel settings file here whose size says more than it gives ({SYS_FILE})")
    (tmp_path / "st").mkdir()
    os.symlink(SYS_FILE, tmp_path / "st" / "sysf")
    (tmp_path / "st" / "ok.txt").write_text("ok\n")
    r = qvl.run("c", "--no-test", "out.tar", "--", "st/sysf", "st/ok.txt", cwd=tmp_path)
    assert r.rc == 1, r
    assert "넣지 않았다" in r.out + r.err, r
    assert names(tmp_path / "out.tar") == ["ok.txt"]
    r = qvl.run("t", "out.tar", cwd=tmp_path)
    assert r.rc == 0, r
