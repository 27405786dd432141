"""ZIP archives made by zip and Python's zipfile, damaged in one place: an end
record whose counts or directory size disagree with the directory, a hole
over the start of the directory, a chunk cut from the start, deleted or
repeated inside a member, a split set one of whose pieces lost a chunk. One
damaged place never costs the whole archive: l lists what was read and exits
5, t exits 5, x writes every member that is whole, with its own bytes, and
exits 1 (0 where every member is whole); the damage is named.

The archives are made at test time."""
import base64
import random
import struct
import zipfile

import pytest

from conftest import extracted, listed, sh, tool
from zip_bytes import central_records, end_record

DAMAGED = "archive: 손상된 아카이브: "
CHUNK = 4096


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def expect(qvl, work, name, members, listing, whole, message, told=False):
    """l lists `listing` and names the damage, t fails, x writes exactly the
    `whole` members, each with its original bytes. `told`: the damage is
    that of the one member that fails, and is reported as that member's."""
    r, paths = listed(qvl, work, name)
    assert (r.rc, paths) == (5, sorted(listing)), r
    assert r.err.startswith(f"{name}: {DAMAGED}") and message in r.err, r
    failed = sorted(set(listing) - set(whole))
    r = qvl.run("t", name, cwd=work)
    assert r.rc == 5 and (told or message in r.err), r
    assert all(f"오류  {n}: " in r.err for n in failed), r
    r, left = extracted(qvl, work, name)
    assert r.rc == 1 and f"  건너뜀 0개, 실패 {len(failed) + (0 if told else 1)}개" in r.out, r
    assert left == {n: members[n] for n in whole}, sorted(left)


def make_zip(src, name, members, *flags):
    for n, data in members.items():
        (src / n).write_bytes(data)
    sh(tool("zip"), "-q", *flags, name, *members, cwd=src)
    return (src / name).read_bytes()


def header_offsets(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: i.header_offset for i in z.infolist()}


# --- The end record's counts and directory size ----------------------------

FIVE = {f"f{i}.txt": f"file {i}\n".encode() * (50 + i) for i in range(5)}


@pytest.mark.parametrize(
    "damage",
    ["count one short", "count bytes swapped", "directory size one record short"],
)
def test_end_record_values_that_disagree_with_the_directory(qvl, tmp_path, damage):
    data = bytearray(make_zip(tmp_path, "five.zip", FIVE))
    at, count, size, offset = end_record(data)
    first = 46 + struct.unpack("<HHH", data[offset + 28 : offset + 34])[0] + sum(
        struct.unpack("<HH", data[offset + 30 : offset + 34]))
    if damage == "count one short":
        struct.pack_into("<HH", data, at + 8, count - 1, count - 1)
        message = f"끝 레코드는 항목이 {count - 1}개라는데 중앙 디렉터리에는 {count}개가 있다"
    elif damage == "count bytes swapped":
        data[at + 9], data[at + 10] = data[at + 10], data[at + 9]
        message = f"끝 레코드는 항목이 0개라는데 중앙 디렉터리에는 {count}개가 있다"
    else:
        struct.pack_into("<I", data, at + 12, size - first)
        message = f"{offset} 바이트 위치의 중앙 디렉터리({size} 바이트)가 끝 레코드의 값(오프셋 {offset}, 크기 {size - first})과 다르다"
    (tmp_path / "bent.zip").write_bytes(data)
    r, paths = listed(qvl, tmp_path, "bent.zip")
    assert (r.rc, paths) == (5, sorted(FIVE)), r
    assert r.err.startswith(f"bent.zip: {DAMAGED}{message}"), r
    r = qvl.run("t", "bent.zip", cwd=tmp_path)
    assert r.rc == 5 and message in r.err, r
    # Every member is whole; the damage is the run's one failure.
    r, left = extracted(qvl, tmp_path, "bent.zip")
    assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, r
    assert left == FIVE


# --- A hole over the start of the directory --------------------------------

THIRTY = {f"m{i:02}.bin": noise(6000, 100 + i) for i in range(30)}


def test_a_hole_over_the_last_member_and_the_first_directory_record(qvl, tmp_path):
    data = make_zip(tmp_path, "thirty.zip", THIRTY, "-0")
    _, _, _, offset = end_record(data)
    (tmp_path / "hole.zip").write_bytes(data[: offset + 20 - CHUNK] + data[offset + 20 :])
    # The first record went with the hole, the last member's tail too: the
    # first member comes from its local header, named.
    names = sorted(THIRTY)
    expect(qvl, tmp_path, "hole.zip", THIRTY, names, names[:-1],
           '중앙 디렉터리 레코드가 없는 항목 1개를 로컬 헤더에서 찾았다 (처음은 "m00.bin")')


# The hole takes the directory's first two records, the last member and the
# tail of the one before (zip stores m8 and m9 last, after m29): the two
# members whose records are gone come from their local headers, named.
def test_a_hole_over_the_first_two_directory_records(qvl, tmp_path):
    members = {n: noise(2000, 300 + int(n[1:-4])) for n in sorted(f"m{i}.txt" for i in range(30))}
    data = make_zip(tmp_path, "lost.zip", members, "-0")
    names = sorted(members)
    assert names[:2] == ["m0.txt", "m1.txt"] and names[-2:] == ["m8.txt", "m9.txt"]
    third = central_records(data)[2]
    (tmp_path / "hole.zip").write_bytes(data[: third - CHUNK] + data[third:])
    expect(qvl, tmp_path, "hole.zip", members, names, names[:-2],
           '중앙 디렉터리 레코드가 없는 항목 2개를 로컬 헤더에서 찾았다 (처음은 "m0.txt")')


# --- Chunks cut, deleted or repeated before members ------------------------

# Text that deflates to about three quarters: the first 4 KiB hold a member
# or two.
EIGHT = {f"g{i}.txt": base64.encodebytes(noise(2500, 400 + i)) for i in range(8)}
TEN = {f"h{i}.bin": noise(6000, 200 + i) for i in range(10)}


def test_the_first_4k_cut_from_a_deflated_archive(qvl, tmp_path):
    data = make_zip(tmp_path, "eight.zip", EIGHT)
    offsets = header_offsets(tmp_path / "eight.zip")
    (tmp_path / "cut.zip").write_bytes(data[CHUNK:])
    whole = sorted(n for n, at in offsets.items() if at >= CHUNK)
    assert 0 < len(whole) < len(EIGHT)
    expect(qvl, tmp_path, "cut.zip", EIGHT, sorted(EIGHT), whole, "로컬 헤더를 기록된 자리에서 옮겨진 곳에서 찾았다")


@pytest.mark.parametrize("damage", ["deleted", "repeated"])
def test_4k_deleted_or_repeated_inside_a_stored_members_data(qvl, tmp_path, damage):
    data = make_zip(tmp_path, "ten.zip", TEN, "-0")
    at = header_offsets(tmp_path / "ten.zip")["h2.bin"] + 30 + len("h2.bin") + 500
    if damage == "deleted":
        data = data[:at] + data[at + CHUNK :]
    else:
        data = data[:at] + data[at - CHUNK : at] + data[at:]
    (tmp_path / "shift.zip").write_bytes(data)
    whole = sorted(n for n in TEN if n != "h2.bin")
    expect(qvl, tmp_path, "shift.zip", TEN, sorted(TEN), whole, "로컬 헤더를 기록된 자리에서 옮겨진 곳에서 찾았다")
    r = qvl.run("t", "shift.zip", cwd=tmp_path)
    assert "h2.bin" in r.err, r


# --- A split set with a shift in one piece ---------------------------------

TWELVE = {f"s{i:02}.bin": noise(15000, 300 + i) for i in range(12)}


def test_a_split_set_whose_first_piece_lost_4k_inside_a_member(qvl, tmp_path):
    make_zip(tmp_path, "o.zip", TWELVE, "-0", "-s", "64k")
    first = (tmp_path / "o.z01").read_bytes()
    last = first.rindex(b"PK\x03\x04")
    name = first[last + 30 : last + 30 + struct.unpack("<H", first[last + 26 : last + 28])[0]].decode()
    # The member whose header is the piece's last runs on into o.z02.
    assert last + 30 + len(name) + 15000 > len(first)
    at = last + 30 + len(name) + 200
    (tmp_path / "o.z01").write_bytes(first[:at] + first[at + CHUNK :])
    for n in TWELVE:
        (tmp_path / n).unlink()
    whole = sorted(n for n in TWELVE if n != name)
    expect(qvl, tmp_path, "o.zip", TWELVE, sorted(TWELVE), whole,
           f'항목 "{name}" 는 데이터 안에서 바이트가 빠져 데이터가 다음 항목의 로컬 헤더 위로 이어진다', told=True)
