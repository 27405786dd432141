"""A member that declares far more data than its archive holds (1 TiB in a
few kilobytes): it is damaged where it is listed, and only it fails; the
sound member beside it is extracted, and the free-space check does not
refuse the run for bytes that cannot come from the archive.

The archives are made with Python's tarfile and zipfile and their size
fields patched here."""
import gzip
import io
import struct
import tarfile
import zipfile

import pytest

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
    return bytes(data)


CASES = [
    pytest.param("big.tar", tar_of_1_tib, id="tar"),
    pytest.param("big.tar.gz", lambda: gzip.compress(tar_of_1_tib(), mtime=0), id="tar.gz"),
    pytest.param("big.zip", zip_of_1_tib, id="zip"),
]


def extracted(qvl, work, name, *flags):
    out = work / f"out{len(list(work.glob('out*')))}"
    r = qvl.run("x", "--here", "-o", out.name, *flags, name, cwd=work)
    left = {p.name: p.read_bytes() for p in out.iterdir()} if out.exists() else {}
    return r, left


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
