"""Damaged TAR archives, compressed streams and ZIP directories: qvl l, t and
x report the damage and keep what was read before it, never pass the
archive as sound.

The archives are made by the Debian tools at test time and damaged here."""
import io
import os
import random
import resource
import struct
import subprocess
import tarfile
import zipfile
import zlib

import pytest

from conftest import extracted, sh, tool
from jsonl import as_dict, records
from zip_bytes import central_records, end_record

NAMES = ["a", "b", "c", "d", "e"]
DAMAGED = "archive: 손상된 아카이브: "


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def headers(tar):
    """The offsets of the member headers of a ustar archive."""
    out, at = [], 0
    while at + 512 <= len(tar) and tar[at : at + 512].strip(b"\0"):
        out.append(at)
        size = int(tar[at + 124 : at + 136].strip(b"\0 ") or b"0", 8)
        at += 512 + (size + 511) // 512 * 512
    return out


def flipped(data, at, mask=0x01):
    data = bytearray(data)
    data[at] ^= mask
    return bytes(data)


def five_members(work, size):
    """Five files of incompressible bytes (a compressed copy cuts where the
    tar does) and their ustar archive, whose headers stand at known places."""
    src = work / "src"
    src.mkdir(exist_ok=True)
    files = {}
    for i, name in enumerate(NAMES):
        files[name] = noise(size, i)
        (src / name).write_bytes(files[name])
    sh(tool("tar"), "--format=ustar", "-cf", "../five.tar", *NAMES, cwd=src)
    return files, (work / "five.tar").read_bytes()


def compress(work, data, command, out):
    (work / "plain.bin").write_bytes(data)
    with open(work / out, "wb") as f:
        subprocess.run([tool(command[0]), *command[1:], "-c", str(work / "plain.bin")], check=True, stdout=f)
    return (work / out).read_bytes()


def listed(qvl, work, name):
    r = qvl.run("l", "--json", name, cwd=work)
    return r, [as_dict(x)["path"] for x in records(r.out)]


# A header that fails its check, its size leading to the next sound header:
# the walk goes on there. Its member is listed under what its block says and
# fails (nothing confirms its data), the damage names its offset, and x keeps
# every other member.
@pytest.mark.parametrize(
    "name,damaged_header,compressor",
    [
        ("five.tar", 0, None),
        ("five.tar", 2, None),
        ("five.tar", 4, None),
        ("five.tar.gz", 2, ["gzip", "-n"]),
        ("five.tar.zst", 2, ["zstd", "-q"]),
        ("five.tar.bz2", 2, ["bzip2"]),
        ("five.tar.xz", 2, ["xz"]),
        ("five.tar.lz4", 2, ["lz4", "-q"]),
        ("five.tar.br", 2, ["brotli"]),
    ],
    ids=["first header", "third header", "last header", "tar.gz", "tar.zst", "tar.bz2", "tar.xz", "tar.lz4", "tar.br"],
)
def test_a_damaged_header_fails_its_member_and_the_walk_goes_on(qvl, tmp_path, name, damaged_header, compressor):
    files, tar = five_members(tmp_path, 3000)
    at = headers(tar)[damaged_header]
    # The checksum field of a plain tar; a byte of the name inside a stream.
    if compressor is None:
        (tmp_path / name).write_bytes(flipped(tar, at + 148))
        bad_name = NAMES[damaged_header]
    else:
        damaged = flipped(tar, at + 3, 0x40)
        compress(tmp_path, damaged, compressor, name)
        bad_name = damaged[at : at + 100].split(b"\0")[0].decode("latin-1")
    others = [n for i, n in enumerate(NAMES) if i != damaged_header]
    where = f"{at} 바이트 위치의 tar 헤더를 읽을 수 없다 (tar: 헤더 체크섬이 맞지 않다)"

    r, paths = listed(qvl, tmp_path, name)
    assert r.rc == 5 and len(paths) == 5, r
    assert [p for i, p in enumerate(paths) if i != damaged_header] == others
    assert r.err.startswith(f"{name}: {DAMAGED}{where}"), r
    text = qvl.run("l", name, cwd=tmp_path)
    assert text.rc == 5 and text.out.splitlines()[-1].startswith("5개 항목")

    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == 5, r
    assert "  전체 해제 검증: 항목 5개" in r.out and r.out.endswith("  실패 1개\n"), r
    r = qvl.run("t", "--json", name, cwd=tmp_path)
    recs = [as_dict(x) for x in records(r.out)]
    assert (recs[-1]["status"], recs[-1]["ok"], recs[-1]["failed"]) == ("partial", 4, 1)

    r, left = extracted(qvl, tmp_path, name)
    assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, r
    assert left == {n: files[n] for n in others}
    r, left = extracted(qvl, tmp_path, name, "--on-error=abort")
    assert r.rc == 5 and f"{at} 바이트 위치의 헤더가 손상돼" in r.err, r
    assert all(files[n] == b for n, b in left.items())


def cut_inside_second(tar, packed, decoded_length):
    """Where to cut `packed` so that what decodes of it ends inside the
    second member's data."""
    second = headers(tar)[1] + 512
    cut = len(packed) * (second + 150000) // len(tar)
    got = decoded_length(packed[:cut])
    assert second < got < second + 300000, (second, got)
    return cut


def gunzipped(data):
    return len(zlib.decompressobj(31).decompress(data))


def unzstded(data):
    p = subprocess.run([tool("zstd"), "-dc"], input=data, capture_output=True)
    return len(p.stdout)


# A tar cut inside its second member: the second is the one failure (kept
# with --keep-broken), and the first stays. A cut changes no byte before it:
# in a compressed tar it took the check that covers both (one gzip member,
# one zstd frame), but a was decoded whole before it. There the cut is also
# the archive's damage, told on its own, and a is told as one no check
# covers.
@pytest.mark.parametrize(
    "name,command,decoded_length",
    [
        ("five.tar", None, None),
        ("five.tar.gz", ["gzip", "-n"], gunzipped),
        ("five.tar.zst", ["zstd", "-q"], unzstded),
    ],
)
def test_a_tar_cut_inside_its_second_member(qvl, tmp_path, name, command, decoded_length):
    files, tar = five_members(tmp_path, 300000)
    if command is None:
        cut = headers(tar)[1] + 512 + 150000
        (tmp_path / name).write_bytes(tar[:cut])
    else:
        packed = compress(tmp_path, tar, command, name)
        (tmp_path / name).write_bytes(packed[: cut_inside_second(tar, packed, decoded_length)])
    plain = command is None
    cut = f"압축 스트림이 {(tmp_path / name).stat().st_size} 바이트 위치에서 잘렸다"

    r, paths = listed(qvl, tmp_path, name)
    assert (r.rc, paths) == (5, ["a", "b"]), r
    assert r.err.startswith(f'{name}: {DAMAGED}"b" 의 데이터를 ') and "바이트 위치까지만 읽을 수 있다" in r.err
    assert plain or cut in r.err, r

    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == 5, r
    failed = 1 if plain else 2
    assert f"  전체 해제 검증: 항목 {failed + 1}개" in r.out and r.out.endswith(f"  실패 {failed}개\n"), r
    errors = [l for l in r.err.splitlines() if l.startswith("  오류  ")]
    assert len(errors) == failed, r
    if plain:
        assert errors[0].startswith(f"  오류  b: archive: b: read: {DAMAGED}크기 불일치"), r
    else:
        assert errors[0].startswith(f"  오류  b: archive: b: read: {DAMAGED}압축 스트림이 "), r
        assert errors[1].startswith(f"  오류  {name}: {DAMAGED}") and cut in errors[1], r
        size = (tmp_path / name).stat().st_size
        assert f"  참고  a: 압축 스트림이 {size} 바이트 위치에서 잘려 이 항목을 덮는 검사가 없다" in r.err, r
        assert "  검사로 확인하지 못한 파일 1개 " in r.out, r

    r, left = extracted(qvl, tmp_path, name)
    assert r.rc == 1 and "  파일 1개" in r.out and f"  건너뜀 0개, 실패 {failed}개" in r.out, r
    assert left == {"a": files["a"]}
    r, left = extracted(qvl, tmp_path, name, "--keep-broken")
    assert r.rc == 1, r
    assert left.keys() == {"a", "b"} and left["a"] == files["a"]
    assert 0 < len(left["b"]) < len(files["b"]) and files["b"].startswith(left["b"])
    r, left = extracted(qvl, tmp_path, name, "--on-error=abort")
    assert (r.rc, left) == (5, {}), r


def test_a_tar_gz_whose_trailer_fails_its_check(qvl, tmp_path):
    files, tar = five_members(tmp_path, 3000)
    packed = compress(tmp_path, tar, ["gzip", "-n"], "five.tar.gz")
    (tmp_path / "five.tar.gz").write_bytes(flipped(packed, len(packed) - 6))  # the CRC-32
    failure = f"five.tar.gz: {DAMAGED}압축 스트림의 끝을 확인하지 못했다: gzip: 체크섬이 맞지 않다"
    r, paths = listed(qvl, tmp_path, "five.tar.gz")
    assert (r.rc, paths, r.err) == (5, NAMES, failure + "\n"), r
    # The CRC covers every member: none passes, none is written.
    r = qvl.run("t", "five.tar.gz", cwd=tmp_path)
    assert r.rc == 5 and r.out.endswith("  실패 6개\n") and f"  오류  {failure}\n" in r.err, r
    r, left = extracted(qvl, tmp_path, "five.tar.gz")
    assert r.rc == 1 and left == {}, r
    # Kept, every member is written, each failed by name: only the CRC
    # changed, so each holds its own bytes.
    r, left = extracted(qvl, tmp_path, "five.tar.gz", "--keep-broken")
    assert r.rc == 1 and left == files, (r, sorted(left))
    assert all(f"  오류  {p}: " in r.err for p in files), r


SINGLE = [
    # extension, the tool's command, where damage at the start goes and what
    # that byte becomes
    ("gz", ["gzip", "-n"], 3, lambda b: b ^ 0x02),  # a header CRC the header does not hold
    ("zst", ["zstd", "-q"], 4, lambda b: b ^ 0x08),  # a reserved bit of the frame header
    ("xz", ["xz"], 8, lambda b: b ^ 0x01),  # the stream header's CRC-32
    ("lz4", ["lz4", "-q"], 4, lambda b: b ^ 0xC0),  # the frame's version
    # A window smaller than the data: the decoder hands out what it decoded
    # before it meets damage further on.
    ("br", ["brotli", "-w", "16"], 0, lambda b: 0x11),  # a window size that does not exist
    ("bz2", ["bzip2"], 4, lambda b: b ^ 0xFF),  # the first block's magic
]


def text_data():
    r = random.Random(3)
    words = ["alpha", "beta", "gamma", "파일", "압축", "zeta"]
    return "".join(r.choice(words) + (" " if r.random() < 0.9 else "\n") for _ in range(60000)).encode()


def refused_by_tool(command, path):
    return subprocess.run([tool(command[0]), "-t", str(path)], capture_output=True).returncode != 0


# A single stream damaged at its start fails to open as damaged (5); damage
# in the middle fails its one member: t says 5, x is partial (1).
@pytest.mark.parametrize("ext,command,at,change", SINGLE, ids=[s[0] for s in SINGLE])
def test_damaged_single_streams(qvl, tmp_path, ext, command, at, change):
    data = text_data()
    packed = compress(tmp_path, data, command, "good." + ext)
    name = "data." + ext

    head = bytearray(packed)
    head[at] = change(head[at])
    (tmp_path / name).write_bytes(bytes(head))
    assert refused_by_tool(command, tmp_path / name)
    for word in ("l", "t", "x"):
        r = qvl.run(word, name, cwd=tmp_path)
        assert r.rc == 5 and r.err.startswith(f"{name}: "), (word, r)

    # Brotli has no checksum: a changed byte may decode to other data that
    # nothing can tell apart, so the middle damage is one its decoder sees.
    middle = len(packed) // 2
    while not refused_by_tool(command, tmp_path / name) or middle == len(packed) // 2:
        middle += 1
        (tmp_path / name).write_bytes(flipped(packed, middle, 0x21))
    # Where only decoding finds a stream's end (gzip, bzip2, brotli), the
    # listing decodes and so meets the damage; zstd, LZ4 and xz list from
    # their block headers or index, which the damage missed.
    r, paths = listed(qvl, tmp_path, name)
    assert (r.rc, paths) == (5 if ext in ("gz", "bz2", "br") else 0, ["data"]), r
    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == 5 and r.out.endswith("  실패 1개\n"), r
    r, left = extracted(qvl, tmp_path, name)
    assert (r.rc, left) == (1, {}), r


def huge_sparse_tar():
    """A pax tar of a few KB whose sparse member declares 4 TiB: seven stored
    bytes, at the start and at the end (sparse format 1.0, the map first in
    the data)."""
    size = 4 << 40
    body = f"2\n0\n3\n{size - 4}\n4\n".encode().ljust(512, b"\0") + b"abcWXYZ"
    info = tarfile.TarInfo("GNUSparseFile.0/huge.img")
    info.size = len(body)
    info.pax_headers = {
        "GNU.sparse.major": "1",
        "GNU.sparse.minor": "0",
        "GNU.sparse.name": "huge.img",
        "GNU.sparse.realsize": str(size),
    }
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as t:
        t.addfile(info, io.BytesIO(body))
    return out.getvalue()


def cpu_timed(qvl, *args, cwd):
    """The run and the processor seconds it took: unlike its wall time, that
    does not grow when the machine is busy."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = qvl.run(*args, cwd=cwd)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def test_testing_a_huge_sparse_member_costs_its_stored_bytes(qvl, tmp_path):
    (tmp_path / "huge.tar").write_bytes(huge_sparse_tar())
    (tmp_path / "small.tar").write_bytes(tarfile_of_one(tmp_path))
    baseline, base_cpu = cpu_timed(qvl, "t", "small.tar", cwd=tmp_path)
    assert baseline.rc == 0, baseline
    r, cpu = cpu_timed(qvl, "t", "--json", "huge.tar", cwd=tmp_path)
    assert r.rc == 0, r
    done = as_dict(records(r.out)[-1])
    assert (done["status"], done["ok"], done["bytes"]) == ("ok", 1, 4 << 40)
    # Producing the holes' zeros took processor minutes; the start of the
    # program (slow under Wine) is what the small archive's test measures.
    print(f"qvl t of a 4 TiB sparse member: {cpu:.3f} CPU-s (a one-member tar: {base_cpu:.3f} CPU-s)")
    assert cpu < base_cpu + 5.0


def test_sizes_summing_past_the_range_saturate(qvl, tmp_path):
    """Two sparse members of 2^63-1 bytes each, one stored byte apiece: the
    totals of l and t stop at the largest number instead of wrapping."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as t:
        for name in ("a", "b"):
            info = tarfile.TarInfo(f"GNUSparseFile.0/{name}")
            info.size = 1
            info.pax_headers = {"GNU.sparse.map": "0,1", "GNU.sparse.name": name, "GNU.sparse.size": str(2**63 - 1)}
            t.addfile(info, io.BytesIO(b"x"))
    (tmp_path / "sum.tar").write_bytes(out.getvalue())
    r = qvl.run("l", "sum.tar", cwd=tmp_path)
    assert r.rc == 0 and r.out.splitlines()[-1].startswith("2개 항목 (파일 2, 폴더 0) 9,223,372,036,854,775,807 "), r
    r = qvl.run("t", "--json", "sum.tar", cwd=tmp_path)
    done = as_dict(records(r.out)[-1])
    assert (r.rc, done["status"], done["bytes"]) == (0, "ok", 2**63 - 1), r


def tarfile_of_one(work):
    (work / "one.txt").write_bytes(b"one\n")
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as t:
        t.add(work / "one.txt", arcname="one.txt")
    return out.getvalue()


ZIP_NAMES = [f"member-{i:02d}-of-13.txt" for i in range(1, 14)]


def thirteen_zip():
    files = {name: noise(300, i) for i, name in enumerate(ZIP_NAMES)}
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return files, out.getvalue()


def zeroed(data, at, n):
    return data[:at] + bytes(n) + data[at + n :]


def count_raised(data):
    at, count, _, _ = end_record(data)
    return data[: at + 8] + struct.pack("<HH", count + 1, count + 1) + data[at + 12 :]


# A central directory cut short: the members of the records before the
# damage, and those after it read from their local headers, each confirmed
# by what follows it; the damage names where the directory stopped and how
# many members came from local headers. x keeps every member, and an update
# refuses the archive.
@pytest.mark.parametrize(
    "damage,stop",
    [("last signature", 12), ("last record zeroed", 12), ("middle record zeroed", 6), ("count raised", 13)],
)
def test_a_zip_directory_cut_short(qvl, tmp_path, damage, stop):
    files, data = thirteen_zip()
    records = central_records(data)
    cd_end = end_record(data)[0]
    if damage == "last signature":
        broken = flipped(data, records[12] + 3)
    elif damage == "last record zeroed":
        broken = zeroed(data, records[12], 64)
    elif damage == "middle record zeroed":
        broken = zeroed(data, records[6], 64)
    else:
        broken = count_raised(data)
    (tmp_path / "d.zip").write_bytes(broken)
    if damage == "count raised":
        where = f"{cd_end} 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 14개 중 13개만 있다"
    else:
        at = records[stop]
        where = (f"{at} 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: 시그니처가 없다 ({cd_end - at} 바이트가 남았다)"
                 f" — 그 뒤의 항목 {len(ZIP_NAMES) - stop}개는 로컬 헤더에서 읽었다")

    r, paths = listed(qvl, tmp_path, "d.zip")
    assert (r.rc, paths) == (5, ZIP_NAMES), r
    assert r.err == f"d.zip: {DAMAGED}{where}\n"

    r = qvl.run("t", "d.zip", cwd=tmp_path)
    assert r.rc == 5, r
    assert f"  전체 해제 검증: 항목 {len(ZIP_NAMES) + 1}개" in r.out and r.out.endswith("  실패 1개\n")
    assert f"  오류  d.zip: {DAMAGED}{where}\n" in r.err

    r, left = extracted(qvl, tmp_path, "d.zip")
    assert r.rc == 1 and "  건너뜀 0개, 실패 1개" in r.out, r
    assert left == files
    r, left = extracted(qvl, tmp_path, "d.zip", "--on-error=abort")
    assert r.rc == 5 and where in r.err, r
    assert left == {}

    (tmp_path / "new.txt").write_bytes(b"new\n")
    r = qvl.run("a", "d.zip", "--", "new.txt", cwd=tmp_path)
    assert r.rc == 5 and "손상된 아카이브는 갱신하지 않는다" in r.err, r
    assert (tmp_path / "d.zip").read_bytes() == broken
    assert sorted(p.name for p in tmp_path.iterdir() if p.is_file()) == ["d.zip", "new.txt"]


MANY = 65540


def many_empty_members(wrapped):
    """65,540 empty members as Python writes them (ZIP64 end records, the
    16-bit counts all-ones), or with the ZIP64 records left out and the
    16-bit count wrapped to 4, as some writers do."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for i in range(MANY):
            z.writestr(f"d{i // 1000}/{i}", b"")
    data = out.getvalue()
    at, count, size, offset = end_record(data)
    assert count == 0xFFFF and data[at - 20 : at - 16] == b"PK\x06\x07"
    if not wrapped:
        return data
    cd_end = offset + size
    assert data[cd_end : cd_end + 4] == b"PK\x06\x06"
    eocd = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, MANY % 65536, MANY % 65536, size, offset, 0)
    return data[:cd_end] + eocd


@pytest.mark.parametrize("wrapped", [False, True], ids=["zip64", "16-bit count wrapped"])
def test_more_than_65535_members_test_sound(qvl, tmp_path, wrapped):
    (tmp_path / "many.zip").write_bytes(many_empty_members(wrapped))
    r = qvl.run("l", "many.zip", cwd=tmp_path)
    assert r.rc == 0 and not r.err and r.out.splitlines()[-1].startswith(f"{MANY:,}개 항목"), r
    r = qvl.run("t", "many.zip", cwd=tmp_path)
    assert r.rc == 0 and "이상 없음" in r.out, r
    r = qvl.run("x", "--here", "-o", "out", "many.zip", cwd=tmp_path)
    assert r.rc == 0, r
    assert sum(len(names) for _, _, names in os.walk(tmp_path / "out")) == MANY
