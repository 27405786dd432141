"""Tars as their writers leave them: where the archive ends, and the header
types GNU tar, Solaris tar and pax writers give, read the way GNU tar and
bsdtar read them.

The end marker ends the archive: what stands after it (a second tar run on
with `cat`, what a longer tar written over without truncating left, bytes a
writer did not clear in its last record) is never a member; a sound header
there is told once, as a note, and refuses an update, naming the place.
GNU dump-dirs are folders, a GNU continuation fails, named, and a pax size
that disagrees with the block's fails its member."""
import io
import subprocess
import tarfile

import pytest

from conftest import files_under, sh, tool
from jsonl import as_dict, records

AFTER_END = "끝 표시에서 tar 가 끝난다"


def run_t(qvl, work, name):
    """t --json: its exit code, each member's status by path, and the notes."""
    t = qvl.run("t", "--json", name, cwd=work)
    events = list(map(as_dict, records(t.out)))
    status = {e["path"]: e["status"] for e in events if e.get("event") == "entry" and e.get("path") != name}
    [done] = [e for e in events if e.get("event") == "done"]
    return t.rc, status, done.get("notes", [])


def gnu_extract(work, name):
    out = work / "gnu"
    out.mkdir()
    subprocess.run([tool("tar"), "-xf", str(work / name)], cwd=out, capture_output=True)
    return files_under(out)


def stale_tail(work):
    """A shorter ustar written over a longer one, without truncating it,
    by a writer that pads to no record: the longer one's a.txt header
    stands right after the shorter one's end marker."""
    for folder, files in (("old", {"p.txt": b"p\n", "q.txt": b"q\n", "a.txt": b"OLD a v1\n"}),
                          ("new", {"a.txt": b"NEW a v2\n"})):
        (work / folder).mkdir()
        for n, data in files.items():
            (work / folder / n).write_bytes(data)
    sh(tool("tar"), "--format=ustar", "-b1", "-cf", "t.tar", "-C", "old", "p.txt", "q.txt", "a.txt", cwd=work)
    sh(tool("tar"), "--format=ustar", "-b1", "-cf", "new.tar", "-C", "new", "a.txt", cwd=work)
    data = bytearray((work / "t.tar").read_bytes())
    new = (work / "new.tar").read_bytes()
    data[: len(new)] = new
    (work / "t.tar").write_bytes(bytes(data))
    return "t.tar"


def joined_after_zeros(work):
    """`cat` of two tars, the first's only member ending in a zero block."""
    (work / "disk.img").write_bytes(bytes(range(256)) * 4 + bytes(1024))
    (work / "s.txt").write_bytes(b"second\n")
    sh(tool("tar"), "-cf", "first.tar", "disk.img", cwd=work)
    sh(tool("tar"), "-cf", "second.tar", "s.txt", cwd=work)
    (work / "t.tar").write_bytes((work / "first.tar").read_bytes() + (work / "second.tar").read_bytes())
    (work / "disk.img").unlink()
    return "t.tar"


def lone_zero(work):
    """One zero block, then a block whose last byte is a line feed: what a
    writer that ends with a single zero block leaves in its record."""
    (work / "d").mkdir()
    (work / "d" / "NOTICE.txt").write_bytes(b"notice\n")
    sh(tool("tar"), "--format=ustar", "-b4", "-cf", "t.tar", "d/NOTICE.txt", cwd=work)
    data = bytearray((work / "t.tar").read_bytes())
    data[2047] = 0x0A
    (work / "t.tar").write_bytes(bytes(data))
    return "t.tar"


# (recipe, make, the members t and x give whole with their bytes, whether a
# note tells of a header after the end, where the refused update names)
ENDS = [
    ("stale bytes after the end", stale_tail, {"a.txt": b"NEW a v2\n"}, True, "1024 바이트 위치의 끝 표시 뒤 2048"),
    ("two tars run together, the first ending in zeros", joined_after_zeros,
     {"disk.img": bytes(range(256)) * 4 + bytes(1024)}, True, "2560 바이트 위치의 끝 표시 뒤 10240"),
    ("a lone zero block before other bytes", lone_zero, {"d/NOTICE.txt": b"notice\n"}, False, None),
]


@pytest.mark.parametrize("recipe,make,whole,noted,refused", ENDS, ids=[r[0] for r in ENDS])
def test_the_archive_ends_at_its_end_marker(qvl, tmp_path, recipe, make, whole, noted, refused):
    name = make(tmp_path)
    rc, status, notes = run_t(qvl, tmp_path, name)
    assert rc == 0 and status == {p: "ok" for p in whole}, (rc, status)
    assert [AFTER_END in n for n in notes] == ([True] if noted else []), notes
    x = qvl.run("x", "--here", "-o", "out", "--on-conflict=overwrite", name, cwd=tmp_path)
    assert x.rc == 0, x
    assert files_under(tmp_path / "out") == whole
    assert gnu_extract(tmp_path, name) == whole
    if refused is None:
        return
    before = (tmp_path / name).read_bytes()
    (tmp_path / "extra.txt").write_bytes(b"extra\n")
    for args in (("a", name, "--", "extra.txt"), ("d", name, "--", next(iter(whole)))):
        r = qvl.run(*args, cwd=tmp_path)
        assert r.rc == 4 and refused in r.err, r
        assert (tmp_path / name).read_bytes() == before


def test_a_gnu_incremental_dump_dir_is_a_folder(qvl, tmp_path):
    """GNU tar's -g dump: the folder's entry (type D) holds its listing."""
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "f.txt").write_bytes(b"hello\n")
    sh(tool("tar"), "--format=gnu", "-g", "snar", "-cf", "incr.tar", "d", cwd=tmp_path)
    l = qvl.run("l", "--json", "incr.tar", cwd=tmp_path)
    kinds = {as_dict(e)["path"]: as_dict(e)["isDir"] for e in records(l.out)}
    assert l.rc == 0 and kinds.get("d") is True, l.out
    rc, status, _ = run_t(qvl, tmp_path, "incr.tar")
    assert rc == 0, status
    x = qvl.run("x", "--here", "-o", "out", "incr.tar", cwd=tmp_path)
    assert x.rc == 0, x
    assert files_under(tmp_path / "out") == {"d/f.txt": b"hello\n"}
    assert (tmp_path / "out" / "d").is_dir()


def test_a_gnu_continuation_fails_named(qvl, tmp_path):
    """A volume of a GNU -M set that begins inside a file: that member is
    the file's end only, and fails, named; it is never written whole."""
    data = bytes(i * 7 % 251 for i in range(60000))
    (tmp_path / "f.bin").write_bytes(data)
    sh(tool("tar"), "-c", "-M", "-L", "40", "-f", "v1.tar", "-f", "v2.tar", "f.bin", cwd=tmp_path)
    rc, status, _ = run_t(qvl, tmp_path, "v2.tar")
    assert rc == 5 and status == {"f.bin": "error"}, (rc, status)
    t = qvl.run("t", "v2.tar", cwd=tmp_path)
    assert "이전 볼륨에서 이어지는 조각" in t.err, t
    x = qvl.run("x", "--here", "-o", "out", "v2.tar", cwd=tmp_path)
    assert x.rc == 1 and files_under(tmp_path / "out") == {}, x


def pax_with_size(size_written):
    """A pax tar of a.bin, b.bin and c.bin, each with a pax size record;
    b.bin's record then says `size_written`, its block's size field (under
    the checksum) still 12345."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as t:
        for n, size in (("a.bin", 100), ("b.bin", 12345), ("c.bin", 200)):
            info = tarfile.TarInfo(n)
            info.size, info.mtime = size, 1600000000
            info.pax_headers = {"size": str(size)}
            t.addfile(info, io.BytesIO(n[0].encode() * size))
    data = out.getvalue()
    return data.replace(b"size=12345\n", b"size=%d\n" % size_written, 1)


@pytest.mark.parametrize("size_written", [12344, 13345], ids=["one less", "a thousand more"])
def test_a_pax_size_must_agree_with_the_blocks(qvl, tmp_path, size_written):
    (tmp_path / "p.tar").write_bytes(pax_with_size(size_written))
    rc, status, _ = run_t(qvl, tmp_path, "p.tar")
    assert rc == 5 and status == {"a.bin": "ok", "b.bin": "error", "c.bin": "ok"}, (rc, status)
    l = qvl.run("l", "p.tar", cwd=tmp_path)
    assert l.rc == 5 and f"pax 레코드의 크기 {size_written} 와 헤더의 크기 12345 가 다르다" in l.err, l
    x = qvl.run("x", "--here", "-o", "out", "p.tar", cwd=tmp_path)
    assert files_under(tmp_path / "out") == {"a.bin": b"a" * 100, "c.bin": b"c" * 200}, x


def test_a_solaris_acl_is_no_member(qvl, tmp_path):
    """Solaris tar -p: an ACL entry (type A) before the file it belongs to."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        acl = b"user::rw-,group::r--,mask:r--,other:r--\0"
        for kind, data in ((b"A", acl), (tarfile.REGTYPE, b"real text")):
            info = tarfile.TarInfo("f.txt")
            info.type, info.size, info.mtime = kind, len(data), 1600000000
            t.addfile(info, io.BytesIO(data))
    (tmp_path / "s.tar").write_bytes(out.getvalue())
    rc, status, _ = run_t(qvl, tmp_path, "s.tar")
    assert rc == 0 and status == {"f.txt": "ok"}, (rc, status)
    x = qvl.run("x", "--here", "-o", "out", "s.tar", cwd=tmp_path)
    assert x.rc == 0 and files_under(tmp_path / "out") == {"f.txt": b"real text"}, x
