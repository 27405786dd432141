"""ZIP archives damaged where one thing agreeing is not enough: a cut archive
whose last member is a stored ZIP (its end record is the only one left), a
name that the directory and the local header give differently, one damaged
directory record among twenty, end records whose disk number or place lies,
and a member that only an extraction allowed to decode a bomb may walk past.

Each row gives what l, t and x must do and the members x must leave, each
with its own bytes; the damage is told, never passed as sound."""
import io
import struct
import subprocess
import zipfile
import zlib

import pytest

from conftest import files_under, sh, tool
from jsonl import as_dict, records
from zip_bytes import Unseekable, central_records, end_record

DAMAGED = "archive: 손상된 아카이브: "


def local_header(name, flags=0, crc=0, comp=0, size=0):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0, 0x5A21, crc, comp, size, len(name), 0) + name


def central_header(name, offset, flags=0, crc=0, comp=0, size=0):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 0, 0, 0x5A21, crc, comp, size, len(name),
                       0, 0, 0, 0, 0, offset) + name


def stored_zip(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


FIRST = b"the first member, whose sizes its local header gives\n" * 20
INNER = stored_zip({"inner.txt": b"a member of the stored ZIP\n" * 30})


def outer_with_a_streamed_inner_zip():
    """first.txt stored with its sizes, then inner.zip stored as a stream
    (flag 0x8, CRC-32 and sizes 0 in its local header); also where inner.zip's
    descriptor starts."""
    crc = zlib.crc32(FIRST)
    first = local_header(b"first.txt", 0, crc, len(FIRST), len(FIRST)) + FIRST
    inner_at = len(first)
    body = first + local_header(b"inner.zip", 0x8) + INNER
    descriptor_at = len(body)
    icrc = zlib.crc32(INNER)
    body += struct.pack("<IIII", 0x08074B50, icrc, len(INNER), len(INNER))
    cd = central_header(b"first.txt", 0, 0, crc, len(FIRST), len(FIRST))
    cd += central_header(b"inner.zip", inner_at, 0x8, icrc, len(INNER), len(INNER))
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(cd), len(body), 0)
    return body + cd + end, descriptor_at


def run_all(qvl, work, name, *x_flags):
    """l --json, t and x of name: the three results and the files x left."""
    listing = qvl.run("l", "--json", name, cwd=work)
    paths = sorted(as_dict(r)["path"] for r in records(listing.out))
    test = qvl.run("t", name, cwd=work)
    out = work / f"out{len(list(work.glob('out*')))}"
    extract = qvl.run("x", "--here", "-o", out.name, *x_flags, name, cwd=work)
    return listing, paths, test, extract, files_under(out)


@pytest.mark.parametrize("cut", ["after the inner end record", "5 bytes into the descriptor"])
def test_a_cut_archive_is_not_read_as_the_stored_zip_inside_it(qvl, tmp_path, cut):
    data, descriptor_at = outer_with_a_streamed_inner_zip()
    broken = data[: descriptor_at + (5 if cut.startswith("5") else 0)]
    (tmp_path / "cut.zip").write_bytes(broken)
    listing, paths, test, extract, left = run_all(qvl, tmp_path, "cut.zip")
    assert (listing.rc, paths) == (5, ["first.txt"]), listing
    assert "항목 \"inner.zip\"" in listing.err and "EOCD" in listing.err, listing
    assert test.rc == 5, test
    assert extract.rc == 1 and left == {"first.txt": FIRST}, extract

    (tmp_path / "new.txt").write_bytes(b"new\n")
    r = qvl.run("a", "cut.zip", "--", "new.txt", cwd=tmp_path)
    assert r.rc == 5 and "손상된 아카이브는 갱신하지 않는다" in r.err, r
    assert (tmp_path / "cut.zip").read_bytes() == broken


def tool_zip(work, files, *flags):
    src = work / "src"
    for name, data in files.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_bytes(data)
    sh(tool("zip"), "-q", "-X", *flags, "../made.zip", *sorted(files), cwd=src)
    return (work / "made.zip").read_bytes()


def test_a_name_the_directory_gives_otherwise_than_the_local_header_is_damage(qvl, tmp_path):
    files = {"a.txt": b"a\n" * 100, "sub/c.txt": b"c\n" * 100}
    data = bytearray(tool_zip(tmp_path, files, "-r"))
    record = central_records(bytes(data))[1]
    assert data[record + 46 : record + 55] == b"sub/c.txt"
    data[record + 46 + 6] ^= 0x40  # sub/c.txt -> sub/c.4xt
    (tmp_path / "n.zip").write_bytes(bytes(data))
    r = qvl.run("t", "n.zip", cwd=tmp_path)
    assert r.rc == 5 and "sub/c.4xt" in r.err and "sub/c.txt" in r.err, r
    out = tmp_path / "out"
    r = qvl.run("x", "--here", "-o", "out", "n.zip", cwd=tmp_path)
    # Its CRC-32 still vouches for the data: it comes out, under the
    # directory's name, and the run does not pass as sound.
    assert r.rc == 1, r
    assert files_under(out) == {"a.txt": files["a.txt"], "sub/c.4xt": files["sub/c.txt"]}


TWENTY = {f"f{i:02}.txt": (f"member {i}\n" * (40 + 13 * i)).encode() for i in range(20)}


@pytest.fixture(scope="module")
def twenty(tmp_path_factory):
    return tool_zip(tmp_path_factory.mktemp("twenty"), TWENTY)


def patched(data, at, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)


def directory_damage(data, damage):
    records = central_records(data)
    at = end_record(data)[0]
    fifth = records[4]
    offsets = [struct.unpack("<I", data[r + 42 : r + 46])[0] for r in records]
    if damage == "5th record's signature":
        return patched(data, fifth, "<I", 0x02014B51)
    if damage == "1st record's signature":
        return patched(data, records[0], "<I", 0x02014B51)
    if damage == "f05's offset one bit lower":
        return patched(data, records[5] + 42, "<I", offsets[5] ^ 0x10)
    if damage == "f05's offset at f06's header":
        return patched(data, records[5] + 42, "<I", offsets[6])
    if damage == "f05's offset at f04's header":
        return patched(data, records[5] + 42, "<I", offsets[4])
    assert damage == "this disk 0xFF"
    b = bytearray(data)
    b[at + 4] = 0xFF
    return bytes(b)


# (damage, the member that fails, what the damage names)
DIRECTORY_CASES = [
    ("5th record's signature", None, "중앙 디렉터리 항목을 읽을 수 없다"),
    ("1st record's signature", None, "중앙 디렉터리 항목을 읽을 수 없다"),
    ("f05's offset one bit lower", "f05.txt", "f05.txt"),
    ("f05's offset at f06's header", "f05.txt", "f05.txt"),
    ("f05's offset at f04's header", "f05.txt", "f05.txt"),
    ("this disk 0xFF", None, "디스크 255"),
]


@pytest.mark.parametrize("damage,fails,named", DIRECTORY_CASES, ids=[c[0] for c in DIRECTORY_CASES])
def test_one_damaged_directory_value_costs_no_other_member(qvl, tmp_path, twenty, damage, fails, named):
    (tmp_path / "d.zip").write_bytes(directory_damage(twenty, damage))
    listing, paths, test, extract, left = run_all(qvl, tmp_path, "d.zip")
    assert (listing.rc, paths) == (5, sorted(TWENTY)), listing
    assert listing.err.startswith(f"d.zip: {DAMAGED}") and named in listing.err, listing
    assert test.rc == 5, test
    assert extract.rc == 1, extract
    assert left == {n: d for n, d in TWENTY.items() if n != fails}


SIX = {f"s{i}.txt": (f"six {i}\n" * (30 + i)).encode() for i in range(6)}


def test_an_end_record_signature_in_the_comment_of_a_cut_archive(qvl, tmp_path):
    data = tool_zip(tmp_path, SIX)
    comment = b"PK\x05\x06 is the end record's signature; this comment holds it" + b"." * 40
    at = end_record(data)[0]
    data = patched(data, at + 20, "<H", len(comment)) + comment
    (tmp_path / "c.zip").write_bytes(data[:-10])
    listing, paths, test, extract, left = run_all(qvl, tmp_path, "c.zip")
    assert (listing.rc, paths) == (5, sorted(SIX)), listing
    assert "주석" in listing.err, listing
    assert test.rc == 5, test
    assert extract.rc == 1 and left == SIX, extract


def zeros_deflated(mib):
    """mib MiB of zeros as raw deflate, from one fully flushed piece
    repeated, and its CRC-32."""
    piece = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    assert first == again
    crc = 0
    for _ in range(mib):
        crc = zlib.crc32(piece, crc)
    return first * mib + c.flush(), crc


def streamed_member(name, method, stored, crc, size):
    header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x8, method, 0, 0x5A21, 0, 0, 0, len(name), 0) + name
    return header + stored + struct.pack("<IIII", 0x08074B50, crc, len(stored), size)


def test_the_end_search_takes_the_runs_limits(qvl, tmp_path):
    mib = 200
    zeros, crc = zeros_deflated(mib)
    small, tail = b"small\n", b"tail\n" * 10
    data = streamed_member(b"small.txt", 0, small, zlib.crc32(small), len(small))
    data += streamed_member(b"zeros.bin", 8, zeros, crc, (mib << 20) & 0xFFFFFFFF)
    data += streamed_member(b"tail.txt", 0, tail, zlib.crc32(tail), len(tail))
    (tmp_path / "s.zip").write_bytes(data)

    r = qvl.run("x", "--here", "-o", "guarded", "s.zip", cwd=tmp_path)
    assert r.rc == 1 and "압축비 상한(200:1)" in (r.out + r.err), r
    assert files_under(tmp_path / "guarded") == {"small.txt": small}

    r = qvl.run("x", "--here", "-o", "allowed", "--allow-bomb", "s.zip", cwd=tmp_path)
    assert r.rc == 1, r
    left = {n: d for n, d in files_under(tmp_path / "allowed").items() if n != "zeros.bin"}
    assert left == {"small.txt": small, "tail.txt": tail}
    assert (tmp_path / "allowed" / "zeros.bin").stat().st_size == mib << 20
