"""add and delete find the member a name means as the file system finds a
file: the member spelt as given first; on Windows, where names fold case,
otherwise the one member that differs only in case, and where several do and
none is spelt as given, the run is refused, naming them, and the archive
stays as it was. Elsewhere another case is another member. A dry run names
the members the run would drop."""
import io
import tarfile

import pytest

THREE = {"Readme.txt": b"1\n", "README.TXT": b"2\n", "readme.txt": b"3\n", "keep.md": b"k\n"}
TWO = {"Readme.txt": b"1\n", "README.TXT": b"2\n", "keep.md": b"k\n"}
ONE = {"README.TXT": b"2\n", "keep.md": b"k\n"}


def make_tar(path, members):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def members(path):
    with tarfile.open(path) as t:
        return {m.name: t.extractfile(m).read() for m in t.getmembers()}


@pytest.fixture
def work(tmp_path):
    (tmp_path / "readme.txt").write_text("new\n")
    return tmp_path


def dry_run_names(out):
    """The quoted names a dry run lists below its counts."""
    return [line.strip().strip('"') for line in out.splitlines()[2:] if line.startswith("    ")]


def test_an_update_of_one_spelling_among_three_drops_only_that_one(qvl, work):
    make_tar(work / "x.tar", THREE)
    r = qvl.run("a", "--dry-run", "x.tar", "--", "readme.txt", cwd=work)
    assert r.rc == 0, r
    assert "교체 1개" in r.out and dry_run_names(r.out) == ["readme.txt"], r
    r = qvl.run("a", "x.tar", "--", "readme.txt", cwd=work)
    assert r.rc == 0, r
    assert "교체 1개" in r.out, r
    assert members(work / "x.tar") == dict(THREE, **{"readme.txt": b"new\n"})

    r = qvl.run("d", "--dry-run", "x.tar", "--", "README.TXT", cwd=work)
    assert r.rc == 0, r
    assert "지움 1개" in r.out and dry_run_names(r.out) == ["README.TXT"], r
    r = qvl.run("d", "x.tar", "--", "README.TXT", cwd=work)
    assert r.rc == 0, r
    assert members(work / "x.tar") == {"Readme.txt": b"1\n", "readme.txt": b"new\n", "keep.md": b"k\n"}


@pytest.mark.parametrize("command", ["a", "d"])
def test_two_spellings_and_none_as_given(qvl, work, command):
    make_tar(work / "x.tar", TWO)
    before = (work / "x.tar").read_bytes()
    r = qvl.run(command, "x.tar", "--", "readme.txt", cwd=work)
    if qvl.wine:
        assert r.rc == 3, r
        assert "대소문자만 다른 항목이 아카이브에 여럿이라" in r.err, r
        assert '"Readme.txt"' in r.err and '"README.TXT"' in r.err, r
        assert (work / "x.tar").read_bytes() == before
    elif command == "a":
        assert r.rc == 0 and "교체 0개" in r.out, r
        assert members(work / "x.tar") == dict(TWO, **{"readme.txt": b"new\n"})
    else:
        assert r.rc == 3 and "지울 것을 찾지 못했다" in r.err, r
        assert (work / "x.tar").read_bytes() == before


@pytest.mark.parametrize("command", ["a", "d"])
def test_one_member_of_another_case(qvl, work, command):
    make_tar(work / "x.tar", ONE)
    r = qvl.run(command, "x.tar", "--", "readme.txt", cwd=work)
    if qvl.wine:
        assert r.rc == 0, r
        assert members(work / "x.tar") == (
            {"keep.md": b"k\n", "readme.txt": b"new\n"} if command == "a" else {"keep.md": b"k\n"})
    elif command == "a":
        assert r.rc == 0, r
        assert members(work / "x.tar") == dict(ONE, **{"readme.txt": b"new\n"})
    else:
        assert r.rc == 3, r
