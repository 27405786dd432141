"""ISO images whose two trees list their files differently, as sound images
do: a file hidden from the Rock Ridge tree comes out of the Joliet tree
under its Joliet name, and names that Joliet could not hold apart, which the
writer numbered there, are the same files. A Rock Ridge name no such
renaming explains is still damage."""
import pytest

from conftest import files_under, listed, sh, tool
from jsonl import as_dict, records

DAMAGED = "archive: 손상된 아카이브: "

# Each case: files whose names a writer makes alike in Joliet (the last
# ones share their first 64 characters), with bytes of their own, and the
# one whose name the extraction refuses (a colon names a Windows stream).
ALIKE = {
    "a semicolon replaced": (["report;v1.txt", "report_v1.txt"], None),
    "a colon replaced": (["12:30 meeting.txt", "12_30 meeting.txt"], "12:30 meeting.txt"),
    "a question mark replaced": (["why?.txt", "why_.txt"], None),
    "an asterisk replaced": (["star*.txt", "star_.txt"], None),
    "long names sharing their start": (["L" * 70 + "a.txt", "L" * 70 + "b.txt"], None),
}


def xorriso_image(work, names, joliet_long):
    src = work / "src"
    src.mkdir()
    files = {}
    for i, name in enumerate(names):
        data = f"file {i}\n".encode() * (i + 1)
        (src / name).write_bytes(data)
        files[name] = data
    long_flag = ["-joliet-long"] if joliet_long else []
    sh(tool("xorriso"), "-as", "mkisofs", "-quiet", "-J", "-R", *long_flag, "-o", "s.iso", "src", cwd=work)
    return files


@pytest.mark.parametrize("joliet_long", [False, True], ids=["joliet", "joliet-long"])
@pytest.mark.parametrize("case", ALIKE)
def test_names_joliet_numbered_apart_are_the_same_files(qvl, tmp_path, case, joliet_long):
    names, refused = ALIKE[case]
    files = xorriso_image(tmp_path, names, joliet_long)
    l, paths = listed(qvl, tmp_path, "s.iso")
    assert l.rc == 0 and paths == sorted(files), l
    t = qvl.run("t", "s.iso", cwd=tmp_path)
    assert t.rc == 0, t
    # Where the extraction's name rules make one Rock Ridge name into the
    # other, the second file is written beside the first.
    x = qvl.run("x", "--json", "--here", "--on-conflict=rename", "-o", "out", "s.iso", cwd=tmp_path)
    skipped = {e["path"]: e["error"] for e in map(as_dict, records(x.out)) if e.get("status") == "skip"}
    if refused:
        assert x.rc == 1 and list(skipped) == [refused] and "대체 데이터 스트림" in skipped[refused], x
    else:
        assert x.rc == 0 and not skipped, x
    # Every other file, with the bytes bsdtar (which reads the Rock Ridge
    # tree) gives.
    (tmp_path / "bsd").mkdir()
    sh(tool("bsdtar"), "-xf", "s.iso", "-C", "bsd", cwd=tmp_path)
    given = sorted(data for name, data in files.items() if name != refused)
    assert sorted(files_under(tmp_path / "out").values()) == given
    assert sorted(files_under(tmp_path / "bsd").values()) == sorted(files.values())


def test_a_rock_ridge_name_no_renaming_explains_is_damage(qvl, tmp_path):
    xorriso_image(tmp_path, ALIKE["a semicolon replaced"][0], False)
    data = (tmp_path / "s.iso").read_bytes()
    # The Rock Ridge name of report_v1.txt (the primary tree keeps capitals,
    # Joliet two bytes a character): one byte flipped.
    assert data.count(b"report_v1.txt") == 1
    (tmp_path / "f.iso").write_bytes(data.replace(b"report_v1.txt", b"report_w1.txt"))
    t = qvl.run("t", "f.iso", cwd=tmp_path)
    assert t.rc == 5 and DAMAGED in t.err, t
    assert "Rock Ridge 트리 레코드와 Joliet 트리 레코드가 다르다 (이름 \"report_w1.txt\" / " in t.err, t.err
    # The number Joliet gave the other file is no longer explained by a
    # name made alike: nothing tells which of the two names was damaged.
    assert '(이름 "report;v1.txt" / "report_v1' in t.err, t.err
    x = qvl.run("x", "--here", "-o", "out", "f.iso", cwd=tmp_path)
    assert x.rc == 1 and files_under(tmp_path / "out") == {}, x


def test_a_file_hidden_from_the_rock_ridge_tree_comes_out_under_its_joliet_name(qvl, tmp_path):
    src = tmp_path / "src"
    (src / "d").mkdir(parents=True)
    (src / "kept.txt").write_bytes(b"kept\n" * 10)
    (src / "f").write_bytes(b"hidden from the primary tree\n" * 100)
    (src / "d" / "inner.txt").write_bytes(b"inside a hidden folder\n")
    sh(tool("genisoimage"), "-quiet", "-J", "-R", "-hide", "f", "-hide", "d", "-o", "h.iso", "src", cwd=tmp_path)
    want = files_under(src)

    l, paths = listed(qvl, tmp_path, "h.iso")
    assert l.rc == 0 and paths == ["d", "d/inner.txt", "f", "kept.txt"], l
    t = qvl.run("t", "h.iso", cwd=tmp_path)
    assert t.rc == 0, t
    x = qvl.run("x", "--here", "-o", "out", "h.iso", cwd=tmp_path)
    assert x.rc == 0, x
    assert files_under(tmp_path / "out") == want
    # 7zz reads the Joliet tree, which lists them all.
    sh(tool("7zz"), "x", "-y", "-oseven", "h.iso", cwd=tmp_path)
    assert files_under(tmp_path / "seven") == want
