"""What a ZIP records twice, in archives Info-ZIP zip and Python's zipfile
made: the fields a directory record and its local header both hold (method,
encryption, CRC-32, sizes) and directory records repeated whole.

Copies that disagree are damage (t 5, x 1); the member's data decides which
copy is right, so a member comes out with its own bytes whichever copy was
damaged, and fails when its data matches neither. Records repeated byte for
byte are one member each; records that lead to one local header and differ
otherwise are not."""
import random
import struct
import zipfile

import pytest

from conftest import files_under
from zip_bytes import Unseekable, central_records, end_record, made_by_zip

DAMAGED = "archive: 손상된 아카이브: "

FILES = {
    "m0.txt": b"the member before\n" * 40,
    "m1.txt": b"the member whose copies disagree, text that deflates well\n" * 60,
    # Noise, which zip stores: a length in m1.txt's record a sector too long
    # runs over its local header, not past the directory.
    "m2.bin": random.Random(2).randbytes(1500),
}


@pytest.fixture(scope="module")
def three(tmp_path_factory):
    return made_by_zip(tmp_path_factory.mktemp("three"), FILES, "-X")


def record_of(data, name):
    """The directory record of `name` and the offset of its local header."""
    for at in central_records(data):
        n, = struct.unpack("<H", data[at + 28 : at + 30])
        if data[at + 46 : at + 46 + n] == name:
            return at, struct.unpack("<I", data[at + 42 : at + 46])[0]
    raise KeyError(name)


# Where each field lies in a local header; a directory record holds the
# same fields two bytes further on.
FIELDS = {"flags": 6, "method": 8, "crc": 14, "compressed size": 18, "size": 22}


def damaged(data, copy, damage):
    b = bytearray(data)
    record, local = record_of(data, b"m1.txt")
    base = local if copy == "local header" else record + 2
    at = lambda field: base + FIELDS[field]
    u32 = lambda field: struct.unpack("<I", b[at(field) : at(field) + 4])[0]
    if damage == "CRC-32 bytes swapped":
        p = at("crc")
        b[p], b[p + 1] = b[p + 1], b[p]
    elif damage == "method deflate to store":
        struct.pack_into("<H", b, at("method"), 0)
    elif damage.startswith("compressed size"):
        struct.pack_into("<I", b, at("compressed size"), u32("compressed size") + int(damage.split()[-1]))
    elif damage.startswith("size"):
        struct.pack_into("<I", b, at("size"), u32("size") + int(damage.split()[-1]))
    else:
        assert damage == "encryption flag set"
        b[at("flags")] |= 1
    return bytes(b)


DAMAGES = ["CRC-32 bytes swapped", "method deflate to store", "compressed size +1", "compressed size -1",
           "compressed size +512", "size +1", "size -7", "encryption flag set"]


@pytest.mark.parametrize("copy", ["local header", "directory"])
@pytest.mark.parametrize("damage", DAMAGES)
def test_the_data_decides_which_copy_is_right(qvl, tmp_path, three, copy, damage):
    (tmp_path / "d.zip").write_bytes(damaged(three, copy, damage))
    t = qvl.run("t", "d.zip", cwd=tmp_path)
    assert t.rc == 5 and f"{DAMAGED}항목 \"m1.txt\"" in t.err, t
    x = qvl.run("x", "--here", "-o", "out", "d.zip", cwd=tmp_path)
    assert x.rc == 1, x
    assert files_under(tmp_path / "out") == FILES


def flipped_data(data):
    """m1.txt with one bit of its deflated data flipped: a stream that still
    decodes, to other bytes."""
    b = bytearray(data)
    _, local = record_of(data, b"m1.txt")
    n, m = struct.unpack("<HH", b[local + 26 : local + 30])
    comp, = struct.unpack("<I", b[local + 18 : local + 22])
    b[local + 30 + n + m + comp // 2] ^= 0x10
    return bytes(b)


@pytest.mark.parametrize("copy", [None, "local header", "directory"])
@pytest.mark.parametrize("damage", ["CRC-32 bytes swapped", "method deflate to store", "size +1"])
def test_data_neither_copy_confirms_fails(qvl, tmp_path, three, copy, damage):
    data = flipped_data(three)
    if copy:
        data = damaged(data, copy, damage)
    (tmp_path / "d.zip").write_bytes(data)
    t = qvl.run("t", "d.zip", cwd=tmp_path)
    assert t.rc == 5 and "오류  m1.txt: archive: m1.txt: " in t.err, t
    x = qvl.run("x", "--here", "-o", "out", "d.zip", cwd=tmp_path)
    assert x.rc == 1, x
    left = files_under(tmp_path / "out")
    assert left == {n: d for n, d in FILES.items() if n != "m1.txt"}, x


def streamed_by_python(files):
    target = Unseekable()
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            with z.open(name, "w") as f:
                f.write(data)
    return bytes(target.buf)


# Archives whose copies agree as their writers mean them: zeros before a data
# descriptor, a pipe's descriptors after sizes the header already holds,
# ZipCrypto, ZIP64 fields in the local headers.
SOUND = {
    "zip to a pipe": lambda work: made_by_zip(work, FILES, "-X", pipe=True),
    "zip -e": lambda work: made_by_zip(work, FILES, "-X", "-P", "secret"),
    # The DOS time in each local header's CRC-32 field, the CRC-32 in the
    # descriptor.
    "zip -e to a pipe": lambda work: made_by_zip(work, FILES, "-P", "secret", pipe=True),
    "zip -fz": lambda work: made_by_zip(work, FILES, "-X", "-fz"),
    "zipfile streamed": lambda work: streamed_by_python(FILES),
}


@pytest.mark.parametrize("maker", SOUND, ids=list(SOUND))
def test_copies_that_agree_pass_as_sound(qvl, tmp_path, maker):
    (tmp_path / "s.zip").write_bytes(SOUND[maker](tmp_path))
    env = {"QUORVELIN_PASSWORD": "secret"} if maker.startswith("zip -e") else None
    t = qvl.run("t", "s.zip", cwd=tmp_path, env=env)
    assert t.rc == 0, t
    x = qvl.run("x", "--here", "-o", "out", "s.zip", cwd=tmp_path, env=env)
    assert x.rc == 0 and files_under(tmp_path / "out") == FILES, x


FORTY = {f"f{i:02}.bin": (f"stored member {i}\n" * (20 + i)).encode() for i in range(40)}


@pytest.fixture(scope="module")
def forty(tmp_path_factory):
    return made_by_zip(tmp_path_factory.mktemp("forty"), FORTY, "-X", "-0")


def with_repeated_records(data, first, last, edit=None, end_untouched=False):
    """data with directory records first..last written once more after last
    (the last of them edited by edit), the end record counting them unless
    end_untouched."""
    at, count, size, offset = end_record(data)
    records = central_records(data) + [offset + size]
    again = bytearray(data[records[first] : records[last + 1]])
    if edit:
        edit(again, records[last] - records[first])
    cd = data[offset : records[last + 1]] + bytes(again) + data[records[last + 1] : offset + size]
    end = bytearray(data[at:])
    repeated = last - first + 1
    if not end_untouched:
        struct.pack_into("<HHI", end, 8, count + repeated, count + repeated, len(cd))
    return data[:offset] + cd + bytes(end)


# With the end record untouched, the records from its offset still reach
# it: they are the directory, though a place measured back by its size
# would start at the repetition.
@pytest.mark.parametrize("end_untouched", [False, True], ids=["end record counting them", "end record untouched"])
def test_records_repeated_byte_for_byte_are_one_member_each(qvl, tmp_path, forty, end_untouched):
    (tmp_path / "r.zip").write_bytes(with_repeated_records(forty, 10, 19, end_untouched=end_untouched))
    listing = qvl.run("l", "r.zip", cwd=tmp_path)
    assert listing.rc == 5 and "항목 \"f10.bin\" 의 레코드가 똑같이 되풀이된다" in listing.err, listing
    assert listing.out.splitlines()[-1].startswith("40개 항목"), listing
    t = qvl.run("t", "r.zip", cwd=tmp_path)
    assert t.rc == 5 and "되풀이된 레코드 10개" in t.err, t
    x = qvl.run("x", "--here", "-o", "out", "r.zip", cwd=tmp_path)
    assert x.rc == 1 and files_under(tmp_path / "out") == FORTY, x


def renamed(record, at):
    """f19.bin -> f19.bim in the repeated record at `at`."""
    n, = struct.unpack("<H", record[at + 28 : at + 30])
    record[at + 46 + n - 1] ^= 0x03


def retimed(record, at):
    """Another modification time in the repeated record at `at`."""
    record[at + 12] ^= 0x01


def test_records_that_share_a_header_and_differ_are_refused(qvl, tmp_path, forty):
    (tmp_path / "r.zip").write_bytes(with_repeated_records(forty, 10, 19, retimed))
    t = qvl.run("t", "r.zip", cwd=tmp_path)
    assert t.rc == 5 and f"{DAMAGED}항목 \"f19.bin\" 와 \"f19.bin\" 가 같은 로컬 헤더를 가리킨다" in t.err, t
    x = qvl.run("x", "--here", "-o", "out", "r.zip", cwd=tmp_path)
    assert x.rc == 5 and files_under(tmp_path / "out") == {}, x


def test_a_repeated_record_under_another_name_fails_alone(qvl, tmp_path, forty):
    (tmp_path / "r.zip").write_bytes(with_repeated_records(forty, 10, 19, renamed))
    t = qvl.run("t", "r.zip", cwd=tmp_path)
    assert t.rc == 5 and "오류  f19.bim: " in t.err, t
    x = qvl.run("x", "--here", "-o", "out", "r.zip", cwd=tmp_path)
    assert x.rc == 1 and files_under(tmp_path / "out") == FORTY, x
