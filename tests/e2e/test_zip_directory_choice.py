"""Which end record and which directory a damaged ZIP is read by: a stored
ZIP's own end record or directory never stands in for the archive's, and
ZIP64 end records that are lost cost no member. Every case is damage (l and
t exit 5, x keeps every sound member and exits 1), and every member written
has its original bytes.

The archives are made by zip and Python's zipfile at test time."""
import io
import os
import random
import struct
import zipfile

import pytest

from conftest import extracted, listed, sh, tool
from zip_bytes import end_record

DAMAGED = "archive: 손상된 아카이브: "


def expect_damaged(qvl, work, name, members, message):
    """l lists exactly `members`, t fails, x writes each with its own bytes."""
    r, paths = listed(qvl, work, name)
    assert (r.rc, paths) == (5, sorted(members)), r
    assert r.err.startswith(f"{name}: {DAMAGED}{message}"), r
    r = qvl.run("t", name, cwd=work)
    assert r.rc == 5 and f"오류  {name}: {DAMAGED}{message}" in r.err, r
    r, left = extracted(qvl, work, name)
    assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, r
    assert left == members


# --- A stored ZIP as the last member, the archive cut after it ------------

INNER = {f"INNER_{i}.txt": f"inner file {i}\n".encode() * (40 * i) for i in (1, 2, 3)}
OUTER = {"a.txt": b"alpha\n" * 200, "b.bin": random.Random(5).randbytes(6000)}


@pytest.fixture(scope="module")
def nested(tmp_path_factory):
    src = tmp_path_factory.mktemp("nested")
    for name, data in INNER.items():
        (src / name).write_bytes(data)
    sh(tool("zip"), "-q", "zzinner.zip", *INNER, cwd=src)
    for name, data in OUTER.items():
        (src / name).write_bytes(data)
    sh(tool("zip"), "-q", "-0", "nested.zip", "a.txt", "b.bin", "zzinner.zip", cwd=src)
    members = dict(OUTER, **{"zzinner.zip": (src / "zzinner.zip").read_bytes()})
    return (src / "nested.zip").read_bytes(), members


# The end record found is the stored ZIP's: the bytes it puts before "its"
# archive are the outer members, so the archive is read from its local
# headers, and the inner members are never taken for the archive's.
@pytest.mark.parametrize("cut", ["directory", "directory + 50", "end record"])
def test_a_cut_zip_whose_last_member_is_a_stored_zip(qvl, tmp_path, nested, cut):
    data, members = nested
    start_dir = end_record(data)[3]
    at = {"directory": start_dir, "directory + 50": start_dir + 50, "end record": len(data) - 10}[cut]
    (tmp_path / "cut.zip").write_bytes(data[:at])
    inner_start = data.index(members["zzinner.zip"])
    expect_damaged(
        qvl, tmp_path, "cut.zip", members, f'EOCD 가 가리키는 아카이브의 시작({inner_start} 바이트 위치)이 항목 "zzinner.zip" 안에 있다'
    )


# --- The end record's directory size pointing at a stored ZIP's directory --


def test_a_directory_size_that_points_at_a_stored_zips_directory(qvl, tmp_path):
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        for i in range(5):
            z.writestr(f"inner{i}.txt", f"inner member {i}\n" * 30)
    members = {"inner.zip": inner.getvalue(), "b.txt": b"bee\n" * 40}
    outer = io.BytesIO()
    with zipfile.ZipFile(outer, "w", zipfile.ZIP_STORED) as z:
        for name, data in members.items():
            z.writestr(name, data)
    data = bytearray(outer.getvalue())
    at, _, size, offset = end_record(data)
    inner_dir = data.index(b"PK\x01\x02")
    assert inner_dir < offset
    struct.pack_into("<I", data, at + 12, at - inner_dir)
    (tmp_path / "bent.zip").write_bytes(data)
    expect_damaged(
        qvl,
        tmp_path,
        "bent.zip",
        members,
        f"{offset} 바이트 위치의 중앙 디렉터리({size} 바이트)가 끝 레코드의 값(오프셋 {offset}, 크기 {at - inner_dir})과 다르다",
    )


# --- ZIP64 end records lost --------------------------------------------------

MANY = 70000


def test_a_zip64_end_record_with_a_broken_signature_loses_no_member(qvl, tmp_path):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for i in range(MANY):
            z.writestr(f"d{i // 1000}/{i}", b"" if i % 7 else str(i).encode())
    data = bytearray(out.getvalue())
    record = data.rindex(b"PK\x06\x06")
    data[record + 3] ^= 0x20
    (tmp_path / "many.zip").write_bytes(data)
    message = "ZIP64 EOCD 레코드를 찾을 수 없다"
    r = qvl.run("l", "many.zip", cwd=tmp_path)
    assert r.rc == 5 and r.out.splitlines()[-1].startswith(f"{MANY:,}개 항목"), r
    assert r.err.startswith(f"many.zip: {DAMAGED}{message}"), r
    r = qvl.run("t", "many.zip", cwd=tmp_path)
    assert r.rc == 5 and message in r.err, r
    r = qvl.run("x", "--here", "-o", "out", "many.zip", cwd=tmp_path)
    assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, r
    written = 0
    for root, _, names in os.walk(tmp_path / "out"):
        for n in names:
            i = int(n)
            assert open(os.path.join(root, n), "rb").read() == (b"" if i % 7 else n.encode()), n
            written += 1
    assert written == MANY


def test_all_ones_counts_without_zip64_records(qvl, tmp_path):
    members = {f"m{i}.txt": f"member {i}\n".encode() * (20 + i) for i in range(8)}
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)
    data = bytearray(out.getvalue())
    at = end_record(data)[0]
    struct.pack_into("<HH", data, at + 8, 0xFFFF, 0xFFFF)
    (tmp_path / "ones.zip").write_bytes(data)
    expect_damaged(qvl, tmp_path, "ones.zip", members, "ZIP64 locator 시그니처가 없다")
