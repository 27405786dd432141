"""ZIP archives cut before their end records, whose members only the walk of
their local headers finds, made to mislead it: stored data that begins with
zeros (twelve of them read as an empty member's data descriptor), data that
holds a descriptor of its own first bytes and a local header's signature,
encrypted members, bzip2 and LZMA members that end where their codec says,
and a member that decodes to far more than a bomb guard allows.

Every member that lies whole before the cut is listed, tested and extracted
with its own bytes; the cut is the damage (l 5, t 5, x 1)."""
import random
import struct
import zipfile
import zlib

import pytest

from conftest import files_under
from jsonl import as_dict, records
from zip_bytes import Unseekable, end_record, made_by_zip



def noise(size, seed):
    return random.Random(seed).randbytes(size)


def streamed(files, method):
    target = Unseekable()
    with zipfile.ZipFile(target, "w", method) as z:
        for name, data in files.items():
            with z.open(name, "w") as f:
                f.write(data)
    return bytes(target.buf)


IMAGE = {"image.bin": bytes(32 * 1024) + noise(5000, 1), "notes.txt": b"notes\n" * 300}


def trap():
    head = noise(350, 2)
    data = head + struct.pack("<IIII", 0x08074B50, zlib.crc32(head), 350, 350) + b"PK\x03\x04"
    return data + noise(810 - len(data), 3)


TRAP = {"trap.bin": trap(), "z.txt": b"after the trap\n" * 20}
TEXTS = {f"t{i}.txt": (f"text {i}\n" * (200 + 50 * i)).encode() + noise(300, i) for i in range(8)}


def cut_at_directory(data, extra=0):
    return data[: end_record(data)[3] + extra]


CASES = {
    "stored data beginning with zeros, cut 10 bytes into the directory": (
        IMAGE, lambda work: cut_at_directory(streamed(IMAGE, zipfile.ZIP_STORED), 10), {}),
    "a descriptor and a signature inside stored data": (
        TRAP, lambda work: cut_at_directory(made_by_zip(work, TRAP, "-0", pipe=True)), {}),
    "ZipCrypto members": (
        TEXTS, lambda work: cut_at_directory(made_by_zip(work, TEXTS, "-P", "secret")),
        {"QUORVELIN_PASSWORD": "secret"}),
    "bzip2 members with descriptors": (
        TEXTS, lambda work: cut_at_directory(streamed(TEXTS, zipfile.ZIP_BZIP2)), {}),
    "LZMA members with descriptors": (
        TEXTS, lambda work: cut_at_directory(streamed(TEXTS, zipfile.ZIP_LZMA)), {}),
}


def extracted(qvl, work, name, env):
    out = work / "out"
    r = qvl.run("x", "--here", "-o", out.name, name, cwd=work, env=env)
    return r, files_under(out)


@pytest.mark.parametrize("case", CASES)
def test_every_whole_member_comes_out_with_its_own_bytes(qvl, tmp_path, case):
    files, make, env = CASES[case]
    (tmp_path / "cut.zip").write_bytes(make(tmp_path))
    r = qvl.run("l", "--json", "cut.zip", cwd=tmp_path, env=env)
    assert r.rc == 5 and "EOCD 를 찾을 수 없다" in r.err, r
    assert {as_dict(x)["path"]: as_dict(x)["size"] for x in records(r.out)} == {n: len(d) for n, d in files.items()}
    r = qvl.run("t", "cut.zip", cwd=tmp_path, env=env)
    assert r.rc == 5, r
    r, left = extracted(qvl, tmp_path, "cut.zip", env)
    assert r.rc == 1, r
    assert left == files


def bomb_member(size_mib):
    """A deflated member of size_mib MiB of zeros with a descriptor, built
    from one fully flushed piece repeated: the same bytes each time."""
    piece = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    assert first == again
    data = first * size_mib + c.flush()
    # The walk never gets as far as the descriptor, so its CRC-32 is left 0
    # rather than computed over gigabytes.
    crc = 0
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0008, 8, 0, 0x5A21, 0, 0, 0, 8, 0) + b"zero.bin"
    return header + data + struct.pack("<IIII", 0x08074B50, crc, len(data), (size_mib << 20) & 0xFFFFFFFF)


# Finding where a member ends costs no more than extracting it may: the walk
# stops at the member that decodes past the bomb guard's ratio and says so.
def test_a_member_past_the_bomb_ratio_ends_the_walk(qvl, tmp_path):
    small = {"a.txt": b"before the bomb\n"}
    head = streamed(small, zipfile.ZIP_STORED)
    head = head[: end_record(head)[3]]
    (tmp_path / "bomb.zip").write_bytes(head + bomb_member(3 * 1024))
    r = qvl.run("l", "--json", "bomb.zip", cwd=tmp_path)
    assert r.rc == 5 and "압축비 상한(200:1)을 넘었다" in r.err, r
    assert [as_dict(x)["path"] for x in records(r.out)] == ["a.txt"]
    r, left = extracted(qvl, tmp_path, "bomb.zip", None)
    assert r.rc == 1 and left == small, r
