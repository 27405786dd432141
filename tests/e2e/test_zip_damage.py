"""ZIP archives damaged at or before their central directory: a record
overrunning it, an end record whose size or offset is wrong, a download cut
before the directory, a member claiming more data than the archive holds.
qvl l lists what was read and exits 5, t exits 5, x keeps the sound members
and exits 1; the damage is reported, never passed as sound.

The archives are made by the usual tools at test time and damaged here."""
import io
import os
import random
import struct
import subprocess
import zipfile
import zlib

import pytest

from conftest import extracted, listed, sh, tool
from zip_bytes import Unseekable, _zip64_sizes, central_records, end_record

DAMAGED = "archive: 손상된 아카이브: "


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def patched(data, at, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)


TWENTY = {f"f{i:02}.bin": noise(1000 + 37 * i, i) for i in range(20)}


@pytest.fixture(scope="module")
def twenty_stored(tmp_path_factory):
    src = tmp_path_factory.mktemp("twenty")
    for name, data in TWENTY.items():
        (src / name).write_bytes(data)
    sh(tool("zip"), "-q", "-0", "twenty.zip", *TWENTY, cwd=src)
    return (src / "twenty.zip").read_bytes()


def damaged_directory(data, damage):
    at, _, size, offset = end_record(data)
    last = central_records(data)[-1]
    if damage == "last record overrunning":
        return patched(data, last + 28, "<H", 2000)
    if damage == "last signature":
        return patched(data, last, "<I", 0x02014B51)
    if damage == "size 60 smaller":
        return patched(data, at + 12, "<I", size - 60)
    if damage == "size 100 larger":
        return patched(data, at + 12, "<I", size + 100)
    if damage == "offset 40 lower":
        return patched(data, at + 16, "<I", offset - 40)
    assert damage == "offset 40 higher"
    return patched(data, at + 16, "<I", offset + 40)


# Every member is listed and extracted: those of the records read before a
# bad one, and the one after it from its local header, or all of them from
# the directory when only the end record's values are wrong. The damage
# names the bad record, or the directory's offset.
@pytest.mark.parametrize(
    "damage,bad_record",
    [
        ("last record overrunning", True),
        ("last signature", True),
        ("size 60 smaller", False),
        ("size 100 larger", False),
        ("offset 40 lower", False),
        ("offset 40 higher", False),
    ],
)
def test_damage_at_the_central_directory_keeps_every_member(qvl, tmp_path, twenty_stored, damage, bad_record):
    broken = damaged_directory(twenty_stored, damage)
    (tmp_path / "d.zip").write_bytes(broken)
    names = sorted(TWENTY)
    if bad_record:
        where = f"{central_records(twenty_stored)[-1]} 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다"
    else:
        where = f"{end_record(twenty_stored)[3]} 바이트 위치의 중앙 디렉터리"

    r, paths = listed(qvl, tmp_path, "d.zip")
    assert (r.rc, paths) == (5, names), r
    assert r.err.startswith(f"d.zip: {DAMAGED}{where}"), r
    r = qvl.run("t", "d.zip", cwd=tmp_path)
    assert r.rc == 5 and f"오류  d.zip: {DAMAGED}{where}" in r.err, r
    r, left = extracted(qvl, tmp_path, "d.zip")
    assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, r
    assert left == {n: TWENTY[n] for n in names}
    r, left = extracted(qvl, tmp_path, "d.zip", "--on-error=abort")
    assert r.rc == 5 and left == {}, r

    (tmp_path / "new.txt").write_bytes(b"new\n")
    r = qvl.run("a", "d.zip", "--", "new.txt", cwd=tmp_path)
    assert r.rc == 5 and "손상된 아카이브는 갱신하지 않는다" in r.err, r
    assert (tmp_path / "d.zip").read_bytes() == broken


MANY = 70000


def many_members_one_record_short():
    """70,000 one-byte members as Python writes them, with the ZIP64 end
    records left out (the 16-bit count wraps, as some writers leave it) and
    the directory size one record short."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for i in range(MANY):
            z.writestr(f"d{i // 1000}/{i}", b"x")
    data = out.getvalue()
    _, _, size, offset = end_record(data)
    cd_end = offset + size
    assert data[cd_end : cd_end + 4] == b"PK\x06\x06"
    n, m, k = struct.unpack("<HHH", data[offset + 28 : offset + 34])
    short = size - (46 + n + m + k)
    eocd = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, MANY % 65536, MANY % 65536, short, offset, 0)
    return data[:cd_end] + eocd, offset


def test_a_wrapped_count_and_a_directory_size_one_record_short(qvl, tmp_path):
    data, offset = many_members_one_record_short()
    (tmp_path / "many.zip").write_bytes(data)
    r = qvl.run("l", "many.zip", cwd=tmp_path)
    assert r.rc == 5 and r.out.splitlines()[-1].startswith(f"{MANY:,}개 항목"), r
    assert r.err.startswith(f"many.zip: {DAMAGED}{offset} 바이트 위치의 중앙 디렉터리"), r
    r = qvl.run("x", "--here", "-o", "out", "many.zip", cwd=tmp_path)
    assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, r
    assert sum(len(names) for _, _, names in os.walk(tmp_path / "out")) == MANY


# --- Cut before the central directory ---------------------------------------

FILES = {f"m{i}.txt": (f"member {i}\n" * (300 + 97 * i)).encode() + noise(700 + 53 * i, i) for i in range(10)}



def python_zip(method, zip64=False, unseekable=False):
    target = Unseekable() if unseekable else io.BytesIO()
    with zipfile.ZipFile(target, "w", method) as z:
        for name, data in FILES.items():
            with z.open(name, "w", force_zip64=zip64) as f:
                f.write(data)
    return bytes(target.buf) if unseekable else target.getvalue()


def tool_zip(work, *command, stdout=False):
    src = work / "src"
    src.mkdir(exist_ok=True)
    for name, data in FILES.items():
        (src / name).write_bytes(data)
    if stdout:
        # zip writing to a pipe cannot go back: data descriptors.
        p = subprocess.run([tool(command[0]), *command[1:], *FILES], cwd=src, check=True, capture_output=True)
        return p.stdout
    sh(tool(command[0]), *command[1:], "../made.zip", *FILES, cwd=src)
    made = (work / "made.zip").read_bytes()
    (work / "made.zip").unlink()
    return made


ARCHIVERS = {
    "zip deflated": lambda work: tool_zip(work, "zip", "-q"),
    "zip stored": lambda work: tool_zip(work, "zip", "-q", "-0"),
    "zip to a pipe": lambda work: tool_zip(work, "zip", "-q", "-", stdout=True),
    "zip -0 to a pipe": lambda work: tool_zip(work, "zip", "-q", "-0", "-", stdout=True),
    "7zz": lambda work: tool_zip(work, "7zz", "a", "-tzip", "-bso0", "-bsp0"),
    "python stored": lambda work: python_zip(zipfile.ZIP_STORED),
    "python deflated": lambda work: python_zip(zipfile.ZIP_DEFLATED),
    "python descriptors": lambda work: python_zip(zipfile.ZIP_DEFLATED, unseekable=True),
    "python stored descriptors": lambda work: python_zip(zipfile.ZIP_STORED, unseekable=True),
    "python zip64": lambda work: python_zip(zipfile.ZIP_DEFLATED, zip64=True),
    "python zip64 descriptors": lambda work: python_zip(zipfile.ZIP_STORED, zip64=True, unseekable=True),
}


def whole_before(data, cut):
    """The members whose header, data and descriptor lie wholly before cut."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
        ends = [i.header_offset for i in infos[1:]] + [end_record(data)[3]]
    return sorted(i.filename for i, end in zip(infos, ends) if end <= cut)


def cut_through(data, cut):
    """The member whose data the cut goes through, where its local header
    tells that the data runs on to the cut: a stored length given there, or
    compressed data that ends itself. Stored data sized only by a descriptor
    could end anywhere before the cut: None then, as when the cut is
    elsewhere."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            at = info.header_offset
            flags, method = struct.unpack("<HH", data[at + 6 : at + 10])
            comp, size, n, m = struct.unpack("<IIHH", data[at + 18 : at + 30])
            start = at + 30 + n + m
            if start <= cut < start + info.compress_size:
                size, comp, _ = _zip64_sizes(data[at + 30 + n : start], [size, comp, 0])
                return info.filename if not flags & 8 or method != 0 or comp or size else None
    return None


# Every member that lies wholly before the cut is listed, tested and
# extracted; the missing directory is the damage. The member the cut goes
# through is listed too and fails, and --keep-broken keeps its bytes up to
# the cut.
@pytest.mark.parametrize("archiver", ARCHIVERS)
def test_a_zip_cut_before_its_directory_keeps_the_whole_members(qvl, tmp_path, archiver):
    data = ARCHIVERS[archiver](tmp_path)
    cd = end_record(data)[3]
    for cut in sorted({len(data) * p // 100 for p in (5, 20, 35, 60, 85)} | {cd - 1, cd}):
        if cut > cd:
            continue
        name = f"cut{cut}.zip"
        (tmp_path / name).write_bytes(data[:cut])
        want = whole_before(data, cut)
        through = cut_through(data, cut)
        r, paths = listed(qvl, tmp_path, name)
        assert (r.rc, paths) == (5, sorted(want + [through] if through else want)), (cut, r)
        assert "EOCD 를 찾을 수 없다" in r.err, r
        r = qvl.run("t", name, cwd=tmp_path)
        assert r.rc == 5, (cut, r)
        r, left = extracted(qvl, tmp_path, name)
        if want or through:
            assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, (cut, r)
        else:
            assert r.rc == 5, (cut, r)
        assert left == {n: FILES[n] for n in want}, cut
        if through:
            r, left = extracted(qvl, tmp_path, name, "--keep-broken")
            assert r.rc == 1 and {n: FILES[n] for n in want}.items() <= left.items(), (cut, r)
            assert FILES[through].startswith(left.get(through, b"")), cut


def test_an_intact_streamed_zip_reads_as_it_did(qvl, tmp_path):
    (tmp_path / "s.zip").write_bytes(tool_zip(tmp_path, "zip", "-q", "-", stdout=True))
    r, paths = listed(qvl, tmp_path, "s.zip")
    assert (r.rc, r.err, paths) == (0, "", sorted(FILES)), r
    r, left = extracted(qvl, tmp_path, "s.zip")
    assert r.rc == 0 and left == FILES, r


# --- A member claiming more data than the archive holds ---------------------


def local_header(name, data, crc, size, comp, extra=b""):
    return (
        struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, comp, size, len(name), len(extra))
        + name
        + extra
        + data
    )


def central_header(name, crc, size, comp, offset, extra=b""):
    return (
        struct.pack(
            "<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc, comp, size, len(name), len(extra), 0, 0, 0, 0, offset
        )
        + name
        + extra
    )


def tebibyte_member():
    """ok.txt, then a stored ZIP64 member declaring 1 TiB over 500 bytes."""
    ok, big, tib = b"ok\n", bytes(500), 1 << 40
    z64 = struct.pack("<HHQQ", 1, 16, tib, tib)
    first = local_header(b"ok.txt", ok, zlib.crc32(ok), len(ok), len(ok))
    body = first + local_header(b"big.bin", big, zlib.crc32(big), 0xFFFFFFFF, 0xFFFFFFFF, z64)
    cd = central_header(b"ok.txt", zlib.crc32(ok), len(ok), len(ok), 0) + central_header(
        b"big.bin", zlib.crc32(big), 0xFFFFFFFF, 0xFFFFFFFF, len(first), z64
    )
    return body + cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(cd), len(body), 0), len(first)


def test_a_stored_member_larger_than_the_archive_is_damage(qvl, tmp_path):
    data, at = tebibyte_member()
    assert len(data) < 1024
    (tmp_path / "t.zip").write_bytes(data)
    r, paths = listed(qvl, tmp_path, "t.zip")
    assert (r.rc, paths) == (5, ["big.bin", "ok.txt"]), r
    assert r.err.startswith(f't.zip: {DAMAGED}항목 "big.bin" 의 데이터(1099511627776 바이트)가 {at} 바이트 위치'), r
    r = qvl.run("t", "t.zip", cwd=tmp_path)
    assert r.rc == 5 and "big.bin" in r.err, r
