"""A member that declares far more data than its archive holds (1 TiB in a
few kilobytes), or than its method can give from its stored bytes: it is
damaged where it is listed, and only it fails; the sound member beside it
is extracted, and the free-space check does not refuse the run for bytes
that cannot come from the archive.

The archives are made with Python's tarfile and zipfile and their size
fields patched here."""
import gzip
import io
import random
import struct
import tarfile
import zipfile

import pytest

from conftest import extracted
from jsonl import as_dict, records

TIB = 1 << 40
SOUND = b"sound\n"
DAMAGED = "archive: 손상된 아카이브: "


def tar_of_1_tib():
    """ok.txt, then big.bin whose 600 bytes are declared as 1 TiB in a
    base-256 size field."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, data in (("ok.txt", SOUND), ("big.bin", b"x" * 600)):
            info = tarfile.TarInfo(name)
            info.size, info.mtime = len(data), 1700000000
            t.addfile(info, io.BytesIO(data))
    tar = bytearray(buf.getvalue())
    at = 1024  # ok.txt's header and its one block of data come first
    assert tar[at : at + 7] == b"big.bin"
    tar[at + 124 : at + 136] = b"\x80" + TIB.to_bytes(11, "big")
    tar[at + 148 : at + 156] = b" " * 8
    tar[at + 148 : at + 156] = b"%06o\0 " % sum(tar[at : at + 512])
    return bytes(tar)


def zip_of_1_tib():
    """ok.txt, then a stored ZIP64 big.bin whose 500 bytes both of its
    headers declare as 1 TiB."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo("ok.txt", (2023, 11, 14, 0, 0, 0)), SOUND)
        with z.open(zipfile.ZipInfo("big.bin", (2023, 11, 14, 0, 0, 0)), "w", force_zip64=True) as w:
            w.write(b"x" * 500)
        big = z.getinfo("big.bin")
        big.file_size = big.compress_size = TIB  # the central directory's ZIP64 record
    data = bytearray(buf.getvalue())
    local = data.index(b"PK\x03\x04", 1)
    name_len = struct.unpack_from("<H", data, local + 26)[0]
    extra = local + 30 + name_len
    assert struct.unpack_from("<HH", data, extra) == (1, 16)
    struct.pack_into("<QQ", data, extra + 4, TIB, TIB)
    # The ZIP64 field counts only where the header's own sizes defer to it.
    struct.pack_into("<II", data, local + 18, 0xFFFFFFFF, 0xFFFFFFFF)
    return bytes(data)


CASES = [
    pytest.param("big.tar", tar_of_1_tib, id="tar"),
    pytest.param("big.tar.gz", lambda: gzip.compress(tar_of_1_tib(), mtime=0), id="tar.gz"),
    pytest.param("big.zip", zip_of_1_tib, id="zip"),
]


@pytest.mark.parametrize("name,make", CASES)
def test_a_1_tib_member_fails_alone(qvl, tmp_path, name, make):
    (tmp_path / name).write_bytes(make())

    r = qvl.run("l", "--json", name, cwd=tmp_path)
    sizes = {as_dict(x)["path"]: as_dict(x)["size"] for x in records(r.out)}
    assert (r.rc, sizes) == (5, {"ok.txt": len(SOUND), "big.bin": TIB}), r
    assert r.err.startswith(f"{name}: {DAMAGED}") and "big.bin" in r.err, r

    assert qvl.run("t", name, cwd=tmp_path).rc == 5

    r, left = extracted(qvl, tmp_path, name)
    assert r.rc == 1 and "  파일 1개" in r.out and "  건너뜀 0개, 실패 1개" in r.out, r
    assert left == {"ok.txt": SOUND}
    errors = [l for l in r.err.splitlines() if l.startswith("  오류  ")]
    assert len(errors) == 1 and errors[0].startswith("  오류  big.bin: ") and DAMAGED in errors[0], r
    assert "디스크 공간 부족" not in r.err, r

    r, left = extracted(qvl, tmp_path, name, "--on-error=abort")
    assert (r.rc, left) == (5, {}), r
    assert "디스크 공간 부족" not in r.err, r


def zip_claiming_1_tib(*members):
    """ok.txt, then each (name, method, data) member with both of its ZIP64
    fields (local and central) declaring 1 TiB for the bytes it stores."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(zipfile.ZipInfo("ok.txt", (2023, 11, 14, 0, 0, 0)), SOUND)
        for name, method, data in members:
            info = zipfile.ZipInfo(name, (2023, 11, 14, 0, 0, 0))
            info.compress_type = method
            with z.open(info, "w", force_zip64=True) as w:
                w.write(data)
            z.getinfo(name).file_size = TIB  # the central directory's ZIP64 record
    out = bytearray(buf.getvalue())
    at = 0
    for name, _, _ in members:
        at = out.index(b"PK\x03\x04", at + 1)
        name_len = struct.unpack_from("<H", out, at + 26)[0]
        assert out[at + 30 : at + 30 + name_len] == name.encode()
        extra = at + 30 + name_len
        assert struct.unpack_from("<HH", out, extra) == (1, 16)
        struct.pack_into("<Q", out, extra + 4, TIB)
        # The ZIP64 field counts only where the header's own sizes defer to it.
        struct.pack_into("<II", out, at + 18, 0xFFFFFFFF, 0xFFFFFFFF)
    return bytes(out)


def text_of(n, seed):
    """n bytes of short random words, which deflate to about half their size."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
    return b" ".join(rng.choice(words) for _ in range(n // 5))[:n]


STORED = ("stored.bin", zipfile.ZIP_STORED, b"x" * 500)
DEFLATED = ("deflated.bin", zipfile.ZIP_DEFLATED, text_of(12000, 1))
DEFLATED_2 = ("deflated2.bin", zipfile.ZIP_DEFLATED, text_of(12000, 2))


@pytest.mark.parametrize(
    "members",
    [
        pytest.param([STORED], id="stored 500 bytes as 1 TiB"),
        pytest.param([DEFLATED], id="deflated as 1 TiB"),
        pytest.param([DEFLATED, DEFLATED_2], id="two deflated as 1 TiB"),
        pytest.param([STORED, DEFLATED], id="stored and deflated as 1 TiB"),
    ],
)
def test_a_size_its_method_cannot_give_fails_alone(qvl, tmp_path, members):
    name = "claims.zip"
    (tmp_path / name).write_bytes(zip_claiming_1_tib(*members))
    names = [m[0] for m in members]

    r = qvl.run("l", "--json", name, cwd=tmp_path)
    sizes = {as_dict(x)["path"]: as_dict(x)["size"] for x in records(r.out)}
    assert (r.rc, sizes) == (5, {"ok.txt": len(SOUND), **{n: TIB for n in names}}), r
    assert r.err.startswith(f"{name}: {DAMAGED}") and names[0] in r.err and "많아야" in r.err, r

    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == 5, r

    r, left = extracted(qvl, tmp_path, name)
    assert r.rc == 1 and "  파일 1개" in r.out and f"  건너뜀 0개, 실패 {len(names)}개" in r.out, r
    assert left == {"ok.txt": SOUND}
    errors = sorted(l for l in r.err.splitlines() if l.startswith("  오류  "))
    assert len(errors) == len(names), r
    for line, n in zip(errors, sorted(names)):
        assert line.startswith(f"  오류  {n}: ") and DAMAGED in line and "많아야" in line, r
    assert "디스크 공간 부족" not in r.err, r

    r, left = extracted(qvl, tmp_path, name, "--on-error=abort")
    assert (r.rc, left) == (5, {}), r
    assert "디스크 공간 부족" not in r.err, r
