"""Members found from their local headers where the directory lost records
are only the archive's own: never another archive placed before it, never
an older copy of a listed name that an update left behind, never a member
whose end only its own descriptor vouches for, and never the targets of
directory records planted in a member's data. Archives that carry foreign
bytes by design (a program before the archive, a signing block before the
directory) stay whole and sound.

The archives are made at test time by zip and Python, and bent here."""
import io
import random
import struct
import zipfile
import zlib

import pytest

from conftest import extracted, listed, sh, tool
from zip_bytes import central_records, end_record

DAMAGED = "archive: 손상된 아카이브: "


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def count_raised(data, by=1):
    """The end record's two counts raised by `by`: records the directory
    no longer holds."""
    b = bytearray(data)
    at, count, _, _ = end_record(b)
    struct.pack_into("<HH", b, at + 8, count + by, count + by)
    return bytes(b)


def local(name, data, flags=0, sizes=True):
    n = name.encode()
    crc, length = (zlib.crc32(data), len(data)) if sizes else (0, 0)
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0, 0x21, crc, length, length, len(n), 0) + n


def central(name, data, offset):
    n = name.encode()
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                       len(data), len(n), 0, 0, 0, 0, 0, offset) + n


def descriptor(data):
    return struct.pack("<IIII", 0x08074B50, zlib.crc32(data), len(data), len(data))


def stored(members, before=b""):
    """Stored members after `before`, each a local header and its data: the
    bytes and each member's offset."""
    body, offsets = before, []
    for name, data in members:
        offsets.append(len(body))
        body += local(name, data) + data
    return body, offsets


def end(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def expect_only(qvl, work, name, members, message):
    """l lists exactly `members` and names the damage; x writes exactly
    them, each with its own bytes."""
    r, paths = listed(qvl, work, name)
    assert (r.rc, paths) == (5, sorted(members)), r
    assert r.err.startswith(f"{name}: {DAMAGED}") and message in r.err, r
    r = qvl.run("t", name, cwd=work)
    assert r.rc == 5 and message in r.err, r
    r, left = extracted(qvl, work, name)
    assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, r
    assert left == {n: d for n, d in members.items() if not n.endswith("/")}, sorted(left)


REAL = {f"r/f{i}.bin": noise(3000, i) for i in range(3)}
STUB = {"s/stub1.txt": b"stub1\n", "s/stub2.txt": b"stub2\n"}


def make_zip(work, name, members, *flags):
    for n, data in members.items():
        (work / n).parent.mkdir(parents=True, exist_ok=True)
        (work / n).write_bytes(data)
    sh(tool("zip"), "-q", *flags, name, *members, cwd=work)
    return (work / name).read_bytes()


def joined(work, before):
    """`before` and a ZIP of REAL, offsets adjusted by zip -A."""
    real = make_zip(work, "real.zip", REAL)
    (work / "j.zip").write_bytes(before + real)
    sh(tool("zip"), "-qA", "j.zip", cwd=work)
    return (work / "j.zip").read_bytes()


# A ZIP placed before the archive has its own directory and end record: the
# walk of its local headers ends there, not at this archive's, so none of
# its members is this archive's, though no record covers their bytes.
def test_members_of_a_zip_placed_before_are_not_the_archives(qvl, tmp_path):
    stub = make_zip(tmp_path, "stub.zip", STUB)
    (tmp_path / "a.zip").write_bytes(count_raised(joined(tmp_path, stub)))
    expect_only(qvl, tmp_path, "a.zip", REAL, "항목 4개 중 3개만 있다")


# An update in place leaves the old copy of a member in bytes no record
# covers: the listed copy wins, the old one is named in the damage and
# never written, whatever --on-conflict says.
def test_an_older_copy_of_a_listed_name_is_named_not_written(qvl, tmp_path):
    old, new, other = b"O" * 600, b"N" * 720, noise(100, 9)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z, pytest.warns(UserWarning):
        for name, data in (("doc.txt", old), ("a.txt", other), ("doc.txt", new)):
            z.writestr(name, data)
    data = out.getvalue()
    at, count, size, offset = end_record(data)
    records = central_records(data)
    # The old copy's record goes; the count still says three.
    first = records[1] - records[0]
    bent = data[:offset] + data[records[1] : at] + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count,
                                                              size - first, offset, 0)
    (tmp_path / "b.zip").write_bytes(bent)
    message = '디렉터리에 있는 이름의 로컬 헤더 1개는 갱신이 남긴 옛 사본으로 보고 넣지 않았다 (처음은 0 바이트 위치의 "doc.txt")'
    expect_only(qvl, tmp_path, "b.zip", {"a.txt": other, "doc.txt": new}, message)
    r, left = extracted(qvl, tmp_path, "b.zip", "--on-conflict=overwrite")
    assert r.rc == 1 and left == {"a.txt": other, "doc.txt": new}, r


ONE, TWO = b"one\n" * 50, b"two\n" * 60


# A lost streamed member whose data holds a descriptor of its own first 700
# bytes and then a local header: the walk from it ends at neither a listed
# member nor the directory, so neither it nor the header inside it counts
# until its true end is confirmed: the descriptor the next listed member
# follows.
def test_a_descriptor_forged_inside_a_lost_members_data(qvl, tmp_path):
    head = noise(700, 5)
    ghost = noise(975 - 700 - 16 - 39, 6)
    lost = head + descriptor(head) + local("ghost.txt", ghost) + ghost
    assert len(lost) == 975
    body, offsets = stored([("one.txt", ONE), ("two.txt", TWO)],
                           local("lost.bin", lost, flags=8, sizes=False) + lost + descriptor(lost))
    cd = central("one.txt", ONE, offsets[0]) + central("two.txt", TWO, offsets[1])
    (tmp_path / "c.zip").write_bytes(body + cd + end(3, len(cd), len(body)))
    expect_only(qvl, tmp_path, "c.zip", {"one.txt": ONE, "two.txt": TWO, "lost.bin": lost},
                '중앙 디렉터리 레코드가 없는 항목 1개를 로컬 헤더에서 찾았다 (처음은 "lost.bin")')


# Directory records planted at the end of the last stored member's data,
# right before the real directory, where the end record's offset points:
# records inside a member the directory lists are that member's data, so
# the real directory is read, measured back from the end record, and the
# planted record's target is no member.
@pytest.mark.parametrize("count", [3, 4])
def test_directory_records_planted_in_a_stored_members_data(qvl, tmp_path, count):
    pre, fake = noise(400, 7), b"planted\n" * 10
    body, offsets = stored([("one.txt", ONE), ("two.txt", TWO)])
    three_at = len(body)
    fake_at = three_at + 30 + len("three.bin") + len(pre)
    planted = central("evil.txt", fake, fake_at)
    three = pre + local("evil.txt", fake) + fake + planted
    body += local("three.bin", three) + three
    cd = b"".join(central(n, d, o) for n, d, o in
                  (("one.txt", ONE, offsets[0]), ("two.txt", TWO, offsets[1]), ("three.bin", three, three_at)))
    (tmp_path / "p.zip").write_bytes(body + cd + end(count, len(cd), len(body) - len(planted)))
    expect_only(qvl, tmp_path, "p.zip", {"one.txt": ONE, "two.txt": TWO, "three.bin": three},
                f"{len(body)} 바이트 위치의 중앙 디렉터리({len(cd)} 바이트)가 끝 레코드의 값")


def apk_signed(work):
    """A ZIP with a signing block between its last member and its directory,
    as Android's signer places it, the directory's offset moved past it."""
    data = make_zip(work, "apk.zip", REAL)
    at, _, size, offset = end_record(data)
    pair = struct.pack("<QI", 4 + 64, 0x7109871A) + noise(64, 11)
    block_size = len(pair) + 8 + 16
    block = struct.pack("<Q", block_size) + pair + struct.pack("<Q", block_size) + b"APK Sig Block 42"
    eocd = bytearray(data[at:])
    struct.pack_into("<I", eocd, 16, offset + len(block))
    return data[:offset] + block + data[offset:at] + bytes(eocd)


def elf_stub():
    with open(tool("true"), "rb") as f:
        return f.read()


SOUND = {
    "a ZIP before, zip -A": lambda work: joined(work, make_zip(work, "stub.zip", STUB)),
    "a program before, zip -A": lambda work: joined(work, elf_stub()),
    "bytes before, zip -A": lambda work: joined(work, noise(5000, 12)),
    "a program before, offsets as written": lambda work: elf_stub() + make_zip(work, "real.zip", REAL),
    "a script before a jar": lambda work: b"#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n" + make_zip(
        work, "app.jar", {"META-INF/MANIFEST.MF": b"Manifest-Version: 1.0\n", **REAL}),
    "an APK signing block": apk_signed,
}


# Archives that carry bytes not their own by design are whole and sound:
# listed as their directory gives them, tested and extracted without a word
# of damage.
@pytest.mark.parametrize("kind", SOUND)
def test_foreign_bytes_by_design_are_no_damage(qvl, tmp_path, kind):
    data = SOUND[kind](tmp_path)
    (tmp_path / "sound.zip").write_bytes(data)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        want = {i.filename: z.read(i) for i in z.infolist()}
    r, paths = listed(qvl, tmp_path, "sound.zip")
    assert (r.rc, paths, r.err) == (0, sorted(want), ""), r
    r = qvl.run("t", "sound.zip", cwd=tmp_path)
    assert r.rc == 0 and "이상 없음" in r.out and "손상" not in r.err, r
    r, left = extracted(qvl, tmp_path, "sound.zip")
    assert r.rc == 0 and left == {n: d for n, d in want.items() if not n.endswith("/")}, r
