"""Each member of an archive ends as a file of its own.

A name stored twice (`tar -r` appending a changed copy, Python's zipfile
writing a name again) comes out as its later copy, as GNU tar, bsdtar and
7-Zip give it, on both roads and run after run; `l` still lists both.
Members whose different names become one file here (characters the name
rules replace, case folded under Windows, a short alias of a file or of a
folder under Windows) each get a file: the second a numbered name with a
note, under every conflict policy, which is about files the user had. Under
Wine the folder is one whose names fold and have short aliases."""
import io
import os
import tarfile
import warnings
import zipfile

import pytest

from conftest import files_under, sh, tar_bytes, tool
from jsonl import as_dict, records

POLICIES = ("skip", "overwrite", "rename", "newer", "ask")


def entries_of(r):
    return [d for d in map(as_dict, records(r.out)) if d["event"] == "entry"]


def done_of(r):
    return [d for d in map(as_dict, records(r.out)) if d["event"] == "done"][0]


def unpack(qvl, work, archive, out, *flags):
    r = qvl.run("x", "--json", "--here", "-o", out, *flags, archive, cwd=work)
    return r, files_under(work / out)


def zip_twice(path, members):
    """A ZIP of (name, bytes) in order, a name written as often as given."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of the duplicate name
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members:
                z.writestr(name, data)


def test_tar_r_and_zipfile_copies_give_the_later_one(qvl, tmp_path):
    (tmp_path / "f.txt").write_bytes(b"old\n")
    sh(tool("tar"), "-cf", "r.tar", "f.txt", cwd=tmp_path)
    (tmp_path / "f.txt").write_bytes(b"newer copy\n")
    sh(tool("tar"), "-rf", "r.tar", "f.txt", cwd=tmp_path)
    sh(tool("gzip"), "-k", "r.tar", cwd=tmp_path)
    zip_twice(tmp_path / "z.zip", [("f.txt", b"old\n"), ("f.txt", b"newer copy\n")])
    for archive in ("r.tar", "r.tar.gz", "z.zip"):
        r = qvl.run("l", "--json", archive, cwd=tmp_path)
        assert [d["path"] for d in map(as_dict, records(r.out))] == ["f.txt", "f.txt"], r
        out = "out-" + archive.replace(".", "-")
        r, files = unpack(qvl, tmp_path, archive, out)
        assert r.rc == 0, (archive, r)
        assert files == {"f.txt": b"newer copy\n"}, archive
        later = entries_of(r)[-1]
        assert later["status"] == "ok" and later["dest"] == "f.txt", later
        # Under rename every copy is kept, the later one numbered.
        r, files = unpack(qvl, tmp_path, archive, out + "-renamed", "--on-conflict=rename")
        assert r.rc == 0, (archive, r)
        assert files == {"f.txt": b"old\n", "f (2).txt": b"newer copy\n"}, archive


def test_copies_on_workers_come_out_as_the_later_one_every_run(qvl, tmp_path):
    # The first copies are large and the later ones small: a worker that
    # raced would finish the later copy first.
    members = [(f"d{i % 4}/n{i}.bin", bytes([i]) * 200_000) for i in range(24)]
    members += [(f"d{i % 4}/n{i}.bin", b"later %d" % i) for i in range(24)]
    zip_twice(tmp_path / "w.zip", members)
    want = {f"d{i % 4}/n{i}.bin": b"later %d" % i for i in range(24)}
    for run in range(3):
        r, files = unpack(qvl, tmp_path, "w.zip", f"out{run}", "--threads=4")
        assert r.rc == 0, r
        assert done_of(r)["workers"] > 1, r
        assert files == want, run


@pytest.mark.parametrize("policy", ("skip", "overwrite"))
@pytest.mark.parametrize(
    "first,second",
    [
        (("a*1.txt", b"star"), ("a_1.txt", b"real")),
        (("a_1.txt", b"real"), ("a*1.txt", b"star")),
        (("dot.", b"dot"), ("dot_", b"real")),
    ],
)
def test_a_name_the_rules_rewrite_never_takes_another_members_file(qvl, tmp_path, policy, first, second):
    (tmp_path / "n.tar").write_bytes(tar_bytes(dict([first, second])))
    zip_twice(tmp_path / "n.zip", [first, second])
    numbered = "a_1 (2).txt" if first[0] != "dot." else "dot_ (2)"
    kept = "a_1.txt" if first[0] != "dot." else "dot_"
    for archive in ("n.tar", "n.zip"):
        r, files = unpack(qvl, tmp_path, archive, f"out-{archive}", f"--on-conflict={policy}")
        assert r.rc == 0, (archive, r)
        assert files == {kept: first[1], numbered: second[1]}, archive
        ev = {d["path"]: d for d in entries_of(r)}[second[0]]
        assert ev["status"] == "ok" and ev["dest"] == numbered, ev
    # Without JSON the note says why and where.
    r = qvl.run("x", "--here", "-o", "out-text", f"--on-conflict={policy}", "n.tar", cwd=tmp_path)
    assert r.rc == 0, r
    assert f'"{first[0]}" 와 "{second[0]}" — `{numbered}` 로 풉니다' in r.err, r


@pytest.mark.parametrize("policy", POLICIES)
def test_case_twins_and_a_short_alias_each_get_a_file(qvl, tmp_path, policy):
    members = {"Readme.txt": b"mixed\n", "README.TXT": b"upper\n", "longfilename.txt": b"long\n"}
    # Wine's short names of longfilename.txt and of the folder.
    members["LONG~LMQ.TXT"] = b"short\n"
    members["Program Files Long/a.txt"] = b"folder\n"
    members["PROG~MPG/a.txt"] = b"alias\n"
    (tmp_path / "c.tar").write_bytes(tar_bytes(members))
    r, files = unpack(qvl, tmp_path, "c.tar", "out", f"--on-conflict={policy}")
    assert r.rc == 0, r
    if not qvl.wine:
        # A file system that keeps case and has no short names holds all four.
        assert files == members
        return
    assert files == {
        "Readme.txt": b"mixed\n",
        "README (2).TXT": b"upper\n",
        "longfilename.txt": b"long\n",
        "LONG~LMQ (2).TXT": b"short\n",
        "Program Files Long/a.txt": b"folder\n",
        "PROG~MPG (2)/a.txt": b"alias\n",
    }
    entries = {d["path"]: d for d in entries_of(r)}
    assert entries["README.TXT"]["dest"] == "README (2).TXT"
    assert entries["LONG~LMQ.TXT"]["dest"] == "LONG~LMQ (2).TXT"
    assert entries["PROG~MPG/a.txt"]["dest"] == "PROG~MPG (2)/a.txt"


@pytest.mark.parametrize("policy,want,rc", [
    ("skip", {"readme.txt": b"mine\n"}, 1),
    ("overwrite", {"readme.txt": b"mixed\n", "README (2).TXT": b"upper\n"}, 0),
    ("rename", {"readme.txt": b"mine\n", "Readme (2).txt": b"mixed\n", "README (3).TXT": b"upper\n"}, 0),
])
def test_the_users_own_file_stays_the_policys(qvl, tmp_path, policy, want, rc):
    (tmp_path / "c.tar").write_bytes(tar_bytes({"Readme.txt": b"mixed\n", "README.TXT": b"upper\n"}))
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "readme.txt").write_bytes(b"mine\n")
    r, files = unpack(qvl, tmp_path, "c.tar", "out", f"--on-conflict={policy}")
    if not qvl.wine:
        # Each member has a name of its own here; the user's file is neither.
        assert r.rc == 0, r
        assert files == {"readme.txt": b"mine\n", "Readme.txt": b"mixed\n", "README.TXT": b"upper\n"}
        return
    assert r.rc == rc, r
    assert {k.lower() if k.lower() == "readme.txt" else k: v for k, v in files.items()} == want


def test_rename_numbers_ten_thousand_copies_of_one_name(qvl, tmp_path):
    if qvl.wine:
        pytest.skip("ten thousand files are the native run's: the numbering is the same code")
    n = 10_003
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for _ in range(n):
            t.addfile(tarfile.TarInfo("f.txt"))
    (tmp_path / "many.tar").write_bytes(out.getvalue())
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "f.txt").write_bytes(b"mine")
    r = qvl.run("x", "--json", "--here", "-o", "out", "--on-conflict=rename", "many.tar", cwd=tmp_path)
    assert r.rc == 0, r.err
    names = set(os.listdir(tmp_path / "out"))
    assert names == {"f.txt"} | {f"f ({k}).txt" for k in range(2, n + 2)}
    dests = [d["dest"] for d in entries_of(r)]
    assert dests == [f"f ({k}).txt" for k in range(2, n + 2)]
