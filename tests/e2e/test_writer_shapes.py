"""Shapes that real writers make, read as their writer meant them. Every
archive is made here by its writer; 7zz, unzip and zstd reading the same
file are the oracle."""
import os
import shlex

import pytest

from conftest import extracted, files_under, listed, sh, tool
from jsonl import as_dict, records

PAYLOAD = b"payload\n"


@pytest.mark.parametrize("archive,name", [("nn.zip", "nn"), ("backup.tar.zip", "backup.tar")])
def test_a_nameless_zip_member_takes_the_archive_name(qvl, tmp_path, archive, name):
    sh("sh", "-c", f"printf 'payload\\n' | {shlex.quote(tool('7zz'))} a -tzip -si {archive}", cwd=tmp_path)
    theirs = tmp_path / "theirs"
    sh(tool("7zz"), "x", f"-o{theirs.name}", archive, cwd=tmp_path)
    assert files_under(theirs) == {name: PAYLOAD}

    r, paths = listed(qvl, tmp_path, archive)
    assert (r.rc, paths) == (0, [name]), r
    r = qvl.run("t", archive, cwd=tmp_path)
    assert r.rc == 0, r
    r, written = extracted(qvl, tmp_path, archive)
    assert (r.rc, written) == (0, {name: PAYLOAD}), r


def test_a_cabinet_path_past_256_bytes_is_read_as_written(qvl, tmp_path):
    # Three folders of 100 letters: a path of 316 bytes, each element within
    # what the file system takes.
    long_path = "/".join(["d" * 100] * 3) + "/long-file.txt"
    src = tmp_path / "src"
    (src / os.path.dirname(long_path)).mkdir(parents=True)
    (src / long_path).write_bytes(b"long\n")
    (src / "ok.txt").write_bytes(b"ok\n")
    sh(tool("gcab"), "-c", tmp_path / "lp.cab", "ok.txt", long_path, cwd=src)
    want = {"ok.txt": b"ok\n", long_path: b"long\n"}
    theirs = tmp_path / "theirs"
    sh(tool("7zz"), "x", f"-o{theirs.name}", "lp.cab", cwd=tmp_path)
    assert files_under(theirs) == want

    r, paths = listed(qvl, tmp_path, "lp.cab")
    assert (r.rc, paths) == (0, sorted(want)), r
    r = qvl.run("t", "lp.cab", cwd=tmp_path)
    assert r.rc == 0, r
    r, written = extracted(qvl, tmp_path, "lp.cab")
    assert (r.rc, written) == (0, want), r


# Past 2^31 seconds the extended-timestamp field's times read as unsigned,
# as unzip and 7zz read them.
TIMES = {
    "2001.txt": "2001-09-09 01:46:40",
    "2038.txt": "2038-06-01 00:00:00",
    "2100.txt": "2100-01-01 00:00:00",
}


def test_zip_times_from_2038_on(qvl, tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    for name, when in TIMES.items():
        (src / name).write_bytes(name.encode())
        sh("touch", "-d", f"{when} UTC", name, cwd=src)
    want = {name: (src / name).stat().st_mtime for name in TIMES}
    assert want["2038.txt"] > 2**31, "past the signed range"
    sh(tool("zip"), "-q", "../t.zip", *TIMES, cwd=src)
    sh(tool("unzip"), "-q", "t.zip", "-d", "theirs", cwd=tmp_path)
    assert {n: (tmp_path / "theirs" / n).stat().st_mtime for n in TIMES} == want

    r, written = extracted(qvl, tmp_path, "t.zip")
    assert r.rc == 0, r
    assert {n: (tmp_path / "out0" / n).stat().st_mtime for n in written} == want


def test_a_zstd_stream_opening_with_a_skippable_frame_is_known_by_its_bytes(qvl, tmp_path):
    data = b"".join(b"%d\n" % i for i in range(20000))
    (tmp_path / "nums.txt").write_bytes(data)
    sh(tool("pzstd"), "-q", "-p", "2", "nums.txt", "-o", "nums.zst", cwd=tmp_path)
    packed = (tmp_path / "nums.zst").read_bytes()
    assert packed[:4] == b"\x50\x2a\x4d\x18", "pzstd no longer opens with a skippable frame: the case is gone"
    # A name that says nothing: only the bytes tell what it is.
    (tmp_path / "nums.blob").write_bytes(packed)
    sh(tool("zstd"), "-q", "-t", "nums.zst", cwd=tmp_path)

    r = qvl.run("l", "--json", "nums.blob", cwd=tmp_path)
    assert r.rc == 0 and [as_dict(x)["codec"] for x in records(r.out)] == ["zstd"], r
    r = qvl.run("t", "nums.blob", cwd=tmp_path)
    assert r.rc == 0, r
    r, written = extracted(qvl, tmp_path, "nums.blob")
    assert (r.rc, list(written.values())) == (0, [data]), r
