"""Damaged archives whose recovery searches try many candidates: what is
recovered and how the damage is named, at a size small enough to read in a
moment. The same inputs, made large, are timed by bench/run_recovery.sh."""
import struct
import zlib

import pytest

from conftest import extracted, listed
from lopsided_inputs import cab_gaps, rar5_damaged_headers, zip_deferred_sizes, zip_descriptor_pairs, zip_many_ends

DAMAGED = "archive: 손상된 아카이브: "
SKIPPED = "RAR5 헤더 (오프셋 {0}): 헤더 CRC 가 맞지 않는다: 다음 헤더까지 33 바이트를 건너뛰었다 (오프셋 {0}–{1})"

CASES = [
    # the lost member ends at its own descriptor, past every forged one
    ("pairs.zip", zip_descriptor_pairs(12), [f"e{i:06d}" for i in range(12)] + ["lost.bin"],
     "1934 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 13개 중 12개만 있다 — 중앙 디렉터리 레코드가 없는 항목 1개를 "
     "로컬 헤더에서 찾았다 (처음은 \"lost.bin\")"),
    # no descriptor to end the member whose record was lost: nothing found
    ("deferred.zip", zip_deferred_sizes(12), [f"m{i:06d}" for i in range(12) if i != 6],
     "2227 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 12개 중 11개만 있다"),
    ("ends.zip", zip_many_ends(12), [f"s{i:06d}.txt" for i in range(12)],
     "1502 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 시그니처가 없다 (352 바이트가 남았다)"),
    # each third header is lost, and the search finds the one after it
    ("headers.rar", rar5_damaged_headers(12), [f"r{i:06d}" for i in range(12) if i % 3 != 2],
     "; ".join(SKIPPED.format(82 + 99 * k, 115 + 99 * k) for k in range(4))),
]


@pytest.mark.parametrize("name,data,members,damage", CASES, ids=[c[0] for c in CASES])
def test_what_a_search_over_many_candidates_recovers(qvl, tmp_path, name, data, members, damage):
    (tmp_path / name).write_bytes(data)
    r, paths = listed(qvl, tmp_path, name)
    assert (r.rc, paths) == (5, sorted(members)), r
    assert r.err == f"{name}: {DAMAGED}{damage}\n", r
    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == 5 and f"{DAMAGED}{damage}" in r.err, r
    r, left = extracted(qvl, tmp_path, name)
    assert r.rc == 1 and sorted(left) == sorted(members), r


def test_the_lost_member_is_read_to_its_own_descriptor(qvl, tmp_path):
    data = zip_descriptor_pairs(12)
    (tmp_path / "pairs.zip").write_bytes(data)
    # The first listed member follows the lost one's descriptor.
    end = data.rindex(b"PK\x05\x06")
    first_record = struct.unpack("<I", data[end + 16:end + 20])[0]
    after = struct.unpack("<I", data[first_record + 42:first_record + 46])[0]
    _, crc, length, _ = struct.unpack("<IIII", data[after - 16:after])
    _, left = extracted(qvl, tmp_path, "pairs.zip")
    assert (len(left["lost.bin"]), zlib.crc32(left["lost.bin"])) == (length, crc)


def test_each_file_beside_a_hole_names_the_hole_it_touches(qvl, tmp_path):
    (tmp_path / "gaps.cab").write_bytes(cab_gaps(12))
    r = qvl.run("t", "gaps.cab", cwd=tmp_path)
    assert r.rc == 5, r
    # every other file is a byte short: its end touches the hole after it,
    # and the next file's start touches the same hole
    for i in range(1, 12):
        hole = 16 * ((i + 1) // 2) - 1
        at = f"{8 * i}..{8 * i + 8 - i % 2}"
        line = f"f{i:06d}.txt 의 자리({at})가 폴더 0 에서 어느 파일도 덮지 않는 바이트({hole}..{hole + 1})에 닿는다"
        assert line in r.err + r.out, (i, r)
    assert "f000000.txt 의 자리" not in r.err + r.out, r
