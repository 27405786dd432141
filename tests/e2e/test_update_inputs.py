"""What goes into a created or updated archive: one member for each name
(the same file given twice is taken once; two files under one name refuse
the run before anything is written, the dry run alike), and never the
archive itself, whatever link reaches it. Other tools check the result:
they refuse or ask about names that repeat."""
import os
import subprocess
import tarfile
import zipfile

import pytest

from conftest import tool


def names(path):
    """The member names, a folder's with its "/"."""
    if path.suffix == ".zip":
        with zipfile.ZipFile(path) as z:
            return sorted(z.namelist())
    with tarfile.open(path) as t:
        return sorted(m.name + ("/" if m.isdir() else "") for m in t.getmembers())


def others_extract(path, into):
    """Tools that refuse or ask about names that repeat take the archive."""
    if path.suffix == ".zip":
        subprocess.run(["unzip", "-tq", str(path)], check=True, capture_output=True)
    subprocess.run([tool("7zz"), "x", "-o" + str(into), str(path)], check=True, capture_output=True,
                   stdin=subprocess.DEVNULL)


@pytest.fixture
def work(tmp_path):
    for folder, text in (("x", "x\n"), ("y", "y\n"), ("in", "in\n")):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "f.txt").write_text(text)
    (tmp_path / "in" / "new.txt").write_text("new\n")
    (tmp_path / "in" / "old.txt").write_text("newer old\n")
    (tmp_path / "old.txt").write_text("old\n")
    return tmp_path


@pytest.mark.parametrize("name", ["d.zip", "d.tar.gz"])
def test_two_files_under_one_name_refuse_creation_before_anything_is_written(qvl, work, name):
    for dry in ([], ["--dry-run"]):
        r = qvl.run("c", *dry, name, "--", "x/f.txt", "y/f.txt", cwd=work)
        assert r.rc == 3, r
        assert "두 입력이 아카이브에서 같은 이름이 된다" in r.err, r
        # Under Wine the paths are the program's own, quoted: "Z:\\tmp\\...".
        for folder in ("x", "y"):
            assert any(f"{work.name}{s}{folder}{s}f.txt" in r.err for s in ("/", "\\\\")), r
        assert sorted(p.name for p in work.iterdir()) == ["in", "old.txt", "x", "y"]


@pytest.mark.parametrize("name", ["d.zip", "d.tar"])
def test_two_files_under_one_name_leave_the_archive_as_it_was(qvl, work, name):
    assert qvl.run("c", name, "--", "old.txt", cwd=work).rc == 0
    before = (work / name).read_bytes()
    for dry in ([], ["--dry-run"]):
        r = qvl.run("a", *dry, name, "--", "in/old.txt", "old.txt", cwd=work)
        assert r.rc == 3, r
        assert "두 입력이 아카이브에서 같은 이름이 된다" in r.err, r
        assert (work / name).read_bytes() == before


@pytest.mark.parametrize("name", ["d.zip", "d.tar"])
def test_the_same_file_twice_is_one_member(qvl, work, name):
    r = qvl.run("c", name, "--", "x/f.txt", "x/./f.txt", "x", "x/", cwd=work)
    assert r.rc == 0, r
    assert names(work / name) == ["f.txt", "x/", "x/f.txt"]
    others_extract(work / name, work / "made")

    assert qvl.run("c", "--yes", name, "--", "old.txt", cwd=work).rc == 0
    args = ["--", "in/new.txt", "in/new.txt", "in/old.txt", "in/./old.txt"]
    dry = qvl.run("a", "--dry-run", name, *args, cwd=work)
    assert dry.rc == 0, dry
    assert "교체 1개" in dry.out, dry
    r = qvl.run("a", name, *args, cwd=work)
    assert r.rc == 0, r
    assert "새로 담음 2개" in r.out and "교체 1개" in r.out, r
    assert names(work / name) == ["new.txt", "old.txt"]
    others_extract(work / name, work / "updated")


@pytest.mark.parametrize("link", ["hard", "symbolic"])
@pytest.mark.parametrize("name", ["a.zip", "a.tar.gz"])
def test_the_archive_reached_through_a_link_is_never_an_input(qvl, work, name, link):
    if qvl.wine and link == "symbolic":
        pytest.skip("symbolic links need privileges on Windows")
    assert qvl.run("c", name, "--", "old.txt", cwd=work).rc == 0
    before = (work / name).read_bytes()
    (work / "links").mkdir()
    make = os.link if link == "hard" else os.symlink
    make(work / name, work / "alias")
    make(work / name, work / "links" / "inside")

    # Skipped inputs make the run partial, as the archive's own path does.
    r = qvl.run("a", name, "--", "alias", "links", "in/new.txt", cwd=work)
    assert r.rc == 1, r
    assert r.err.count("지금 만드는 아카이브 자신은 넣지 않는다") == 2, r
    assert names(work / name) == ["links/", "new.txt", "old.txt"]
    assert len((work / name).read_bytes()) < len(before) + 400

    # Overwriting: the file about to be replaced is the archive too. The
    # update left a hard link on the old file, so it is made again.
    (work / "alias").unlink()
    make(work / name, work / "alias")
    r = qvl.run("c", "--yes", name, "--", "alias", "in/new.txt", cwd=work)
    assert r.rc == 1, r
    assert "지금 만드는 아카이브 자신은 넣지 않는다" in r.err, r
    assert names(work / name) == ["new.txt"]
