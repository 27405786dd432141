"""Sparse tar members come out as sparse files: a 1 TiB file with a few
bytes of data (pax format) and 2 GiB ones (GNU format), plain and gzipped,
are extracted with exit 0 at their full size, their data where it belongs,
their modification time whether they end in data or in a hole, the small
file beside them whole, and only kilobytes taken on the disk; the
free-space check and the bomb ratio count what the archive stores.

The archives are made here by GNU tar from files made sparse with
truncate."""
import gzip
import os

import pytest

from conftest import sh, tool
from jsonl import as_dict, records

SMALL = "작은 파일\n".encode() * 50

TIB = 1 << 40
GIB = 1 << 30

# (tar format, name, size, {offset: bytes written there}): the rest is holes.
SPARSE = {
    "pax": ("pax", "big.img", TIB, {0: b"hello", 512 * GIB + 3: b"middle"}),
    "gnu": ("gnu", "img2.bin", 2 * GIB, {0: b"start", GIB: b"one GiB in", 2 * GIB - 4: b"end!"}),
    "gnu ending in a hole": ("gnu", "img3.bin", 2 * GIB, {GIB: b"one GiB in"}),
}

# 2001-09-09 01:46:40 UTC, set on every source file.
MTIME = 1_000_000_000


def make_sparse(path, size, data):
    with open(path, "wb") as f:
        f.truncate(size)
        for at, chunk in data.items():
            f.seek(at)
            f.write(chunk)


def sparse_tar(work, case, gz):
    fmt, name, size, data = SPARSE[case]
    src = work / "src"
    src.mkdir()
    make_sparse(src / name, size, data)
    (src / "small.txt").write_bytes(SMALL)
    for f in (name, "small.txt"):
        os.utime(src / f, (MTIME, MTIME))
    archive = f"sparse-{fmt}.tar"
    sh(tool("tar"), "--sparse", f"--format={fmt}", "-cf", work / archive, name, "small.txt", cwd=src)
    (src / name).unlink()
    if gz:
        packed = gzip.compress((work / archive).read_bytes(), compresslevel=6, mtime=0)
        (work / archive).unlink()
        archive += ".gz"
        (work / archive).write_bytes(packed)
    assert (work / archive).stat().st_size < 64 << 10
    return archive


def holes_kept(work):
    """Whether a file of this folder keeps a hole off the disk."""
    probe = work / "probe"
    with open(probe, "wb") as f:
        f.truncate(64 << 20)
    kept = probe.stat().st_blocks * 512 < 1 << 20
    probe.unlink()
    return kept


CASES = [pytest.param(case, gz, id=f"{case}{'.gz' if gz else ''}") for case in SPARSE for gz in (False, True)]


@pytest.mark.parametrize("case,gz", CASES)
def test_a_sparse_member_is_extracted_with_its_holes(qvl, tmp_path, case, gz):
    if qvl.wine:
        # Wine refuses qvl.exe's question about the volume ("Read access
        # denied for device Z:"), so no drive there keeps holes: the member
        # counts at its logical size, and 1 TiB does not fit. What Wine
        # answers says nothing of NTFS.
        pytest.skip("Wine does not say whether its drives keep sparse files")
    if not holes_kept(tmp_path):
        pytest.skip("the test folder's file system fills holes, so no sparse file can stay small here")
    _, name, size, data = SPARSE[case]
    archive = sparse_tar(tmp_path, case, gz)

    r = qvl.run("l", "--json", archive, cwd=tmp_path)
    sizes = {as_dict(x)["path"]: as_dict(x)["size"] for x in records(r.out)}
    assert (r.rc, sizes) == (0, {name: size, "small.txt": len(SMALL)}), r

    r = qvl.run("x", "--here", "-o", "out", archive, cwd=tmp_path)
    assert r.rc == 0, r
    out = tmp_path / "out"
    assert sorted(p.name for p in out.iterdir()) == sorted([name, "small.txt"])
    assert (out / "small.txt").read_bytes() == SMALL
    big = out / name
    st = big.stat()
    assert st.st_size == size
    assert st.st_blocks * 512 < 1 << 20, f"{st.st_blocks * 512} bytes on disk"
    assert (st.st_mtime, (out / "small.txt").stat().st_mtime) == (MTIME, MTIME)
    with open(big, "rb") as f:
        for at, chunk in data.items():
            f.seek(at)
            assert f.read(len(chunk)) == chunk, at
            # The holes around the data read as zeros.
            f.seek(max(at - 4096, 0))
            before = f.read(min(at, 4096))
            assert before == bytes(len(before)), at
        f.seek(size - 4096)
        tail = f.read()
        end = max((at + len(c) for at, c in data.items()), default=0)
        assert tail == bytes(len(tail)) or end == size, "a hole at the end reads as zeros"

    # Written again over the first copy, through a temporary sibling.
    r = qvl.run("x", "--here", "-o", "out", "--on-conflict=overwrite", archive, cwd=tmp_path)
    assert r.rc == 0, r
    st = big.stat()
    assert (st.st_size, st.st_blocks * 512 < 1 << 20, st.st_mtime) == (size, True, MTIME)
    assert sorted(p.name for p in out.iterdir()) == sorted([name, "small.txt"])
