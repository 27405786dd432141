"""An update never drops members it was not asked to: a file given where the
archive keeps a folder with members, or a folder where it keeps a file, is
refused before anything is written (as two inputs under one name are), and
names meet the old members as the file system finds files: on Windows
whatever their case, elsewhere byte for byte."""
import zipfile

import pytest

from conftest import sh, tool

FOLDER_MEMBERS = ["a/", "a/deeper/", "a/deeper/w", "a/z"]


def members(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: (b"" if i.is_dir() else z.read(i)) for i in z.infolist()}


@pytest.fixture
def kinds(tmp_path):
    src = tmp_path / "src"
    (src / "a" / "deeper").mkdir(parents=True)
    (src / "a" / "deeper" / "w").write_text("w\n")
    (src / "a" / "z").write_text("z\n")
    (src / "other.txt").write_text("other\n")
    sh(tool("zip"), "-qr", "../folder.zip", "a", "other.txt", cwd=src)
    (tmp_path / "plain").mkdir()
    (tmp_path / "plain" / "a").write_text("old file a\n")
    (tmp_path / "plain" / "other.txt").write_text("other\n")
    sh(tool("zip"), "-q", "../file.zip", "a", "other.txt", cwd=tmp_path / "plain")
    (tmp_path / "x").mkdir()
    (tmp_path / "x" / "a").write_text("new file a\n")
    (tmp_path / "y" / "a").mkdir(parents=True)
    (tmp_path / "y" / "a" / "in.txt").write_text("in\n")
    return tmp_path


@pytest.mark.parametrize(
    "archive,given,kind,named",
    [
        ("folder.zip", "x/a", "파일", FOLDER_MEMBERS),
        ("file.zip", "y/a", "폴더", ["a"]),
    ],
)
@pytest.mark.parametrize("flags", [[], ["--dry-run"], ["--json"]])
def test_an_input_of_the_other_kind_is_refused_and_names_what_it_would_drop(qvl, kinds, archive, given, kind, named,
                                                                            flags):
    before = (kinds / archive).read_bytes()
    r = qvl.run("a", *flags, archive, "--", given, cwd=kinds)
    assert r.rc == 3, r
    assert "입력과 아카이브에 남길 항목이 같은 이름에서 파일과 폴더로 갈린다" in r.err, r
    line = r.err.splitlines()[-1]
    assert f"({kind})" in line and given.replace("/", "\\" if qvl.wine else "/") in line.replace("\\\\", "\\"), r
    for name in named:
        assert f'"{name}"' in line, r
    assert (kinds / archive).read_bytes() == before
    assert not [p for p in kinds.iterdir() if "tmp" in p.name]


@pytest.mark.parametrize(
    "archive,given,want",
    [
        ("file.zip", "x/a", {"a": b"new file a\n", "other.txt": b"other\n"}),
        ("folder.zip", "y/a", dict.fromkeys(FOLDER_MEMBERS, None) | {"a/in.txt": b"in\n", "other.txt": b"other\n"}),
    ],
)
def test_a_file_replaces_a_file_and_a_folder_merges_with_a_folder(qvl, kinds, archive, given, want):
    r = qvl.run("a", archive, "--", given, cwd=kinds)
    assert r.rc == 0, r
    got = members(kinds / archive)
    assert sorted(got) == sorted(want)
    for name, data in want.items():
        if data is not None:
            assert got[name] == data


@pytest.fixture
def cased(tmp_path):
    (tmp_path / "upd.txt").write_text("old\n")
    sh(tool("zip"), "-q", "k.zip", "upd.txt", cwd=tmp_path)
    (tmp_path / "upd.txt").write_text("changed\n")
    (tmp_path / "new.txt").write_text("new\n")
    return tmp_path


def test_a_name_typed_in_another_case(qvl, cased):
    if not qvl.wine:
        # Here another case is another file, and another member.
        (cased / "UPD.TXT").write_text("upper\n")
    r = qvl.run("a", "k.zip", "--", "UPD.TXT", cwd=cased)
    assert r.rc == 0, r
    if qvl.wine:
        assert members(cased / "k.zip") == {"upd.txt": b"changed\n"}
    else:
        assert members(cased / "k.zip") == {"upd.txt": b"old\n", "UPD.TXT": b"upper\n"}


def test_one_file_typed_three_ways_is_one_member(qvl, cased):
    if not qvl.wine:
        pytest.skip("one file under three names is a Windows matter")
    r = qvl.run("a", "k.zip", "--", "new.txt", ".\\new.txt", "NEW.TXT", cwd=cased)
    assert r.rc == 0, r
    assert members(cased / "k.zip") == {"upd.txt": b"old\n", "new.txt": b"new\n"}
