"""add and delete copy every kept ZIP member as the old archive stored it:
its compressed bytes, method, CRC-32, sizes, flags, name bytes and extra
fields come out unchanged (read here by parsing the local headers, beside
Python's zipfile), whoever made the archive, and the usual tools accept the
result."""
import struct
import subprocess
import zipfile

import pytest

from conftest import sh, tool

STUB = b"MZ" + b"\x90" * 4094  # stands for a self-extractor's program
ODD_NAMES = ["a/../b.txt", "a:b.txt", "tab\there.txt", "new\nline.txt"]


@pytest.fixture
def work(tmp_path):
    t = tmp_path / "tree"
    (t / "sub").mkdir(parents=True)
    (t / "a.txt").write_text("hello\n")
    (t / "sub" / "b.txt").write_text("".join(f"{i}\n" for i in range(3000)))
    (t / "sub" / "noise.bin").write_bytes(bytes((i * 7919 + i // 13) % 251 for i in range(70000)))
    (t / "gone.txt").write_text("to be deleted\n")
    (tmp_path / "new.txt").write_text("new\n")
    return tmp_path


def without_zip64(extra):
    """The extra area without its ZIP64 field, which a rewrite makes anew."""
    out, at = b"", 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, at)
        if kind != 0x0001:
            out += extra[at:at + 4 + size]
        at += 4 + size
    return out + extra[at:]


def raw_members(path):
    """Every member as stored, by its name bytes in the local header."""
    data = path.read_bytes()
    out = {}
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            at = i.header_offset
            sig, _, _, _, _, _, _, _, _, n, m = struct.unpack_from("<IHHHHHIIIHH", data, at)
            assert sig == 0x04034B50, i.filename
            name = data[at + 30:at + 30 + n]
            start = at + 30 + n + m
            out[name] = dict(method=i.compress_type, crc=i.CRC, comp=i.compress_size, size=i.file_size,
                             flags=i.flag_bits & ~0x0008, central_extra=without_zip64(i.extra),
                             local_extra=without_zip64(data[at + 30 + n:start]),
                             data=data[start:start + i.compress_size])
    return out


def zip_tree(work, *flags):
    sh(tool("zip"), "-qr", *flags, "x.zip", "tree", cwd=work)


def zip_stream(work):
    # Written to a pipe, zip cannot seek back: every member has a data descriptor.
    with open(work / "x.zip", "wb") as out:
        subprocess.run([tool("zip"), "-qr", "-", "tree"], cwd=work, stdout=out, check=True)


def seven(work, method):
    sh(tool("7zz"), "a", "-tzip", "-bd", f"-mm={method}", "x.zip", "tree", cwd=work)


class Unseekable:
    """A file zipfile cannot seek in, so that it writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def python_zip(work, prefix=b""):
    with open(work / "x.zip", "wb") as f:
        f.write(prefix)
        with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
            for p in sorted((work / "tree").rglob("*")):
                z.write(p, str(p.relative_to(work)))
            for n in ODD_NAMES:
                z.writestr(n, f"named {n!r}\n" * 50)
            z.writestr(zipfile.ZipInfo("stored.txt"), "kept as stored\n", zipfile.ZIP_STORED)


def sfx(work):
    zip_tree(work)
    (work / "x.zip").write_bytes(STUB + (work / "x.zip").read_bytes())
    sh(tool("zip"), "-qA", "x.zip", cwd=work)


MAKERS = {
    "zip -r": lambda w: zip_tree(w),
    "zip -fz (ZIP64)": lambda w: zip_tree(w, "-fz"),
    "zip to a pipe (data descriptors)": zip_stream,
    "7zz deflate": lambda w: seven(w, "Deflate"),
    "7zz bzip2": lambda w: seven(w, "BZip2"),
    "Python zipfile (descriptors, odd names)": python_zip,
    "Python zipfile behind a stub": lambda w: python_zip(w, STUB),
    "self-extractor": sfx,
}


@pytest.mark.parametrize("maker", MAKERS)
def test_kept_members_are_copied_as_stored(qvl, work, maker):
    MAKERS[maker](work)
    before = raw_members(work / "x.zip")
    assert b"tree/gone.txt" in before

    r = qvl.run("a", "x.zip", "--", "new.txt", cwd=work)
    assert r.rc == 0, r
    after_add = raw_members(work / "x.zip")
    assert set(after_add) == set(before) | {b"new.txt"}
    r = qvl.run("d", "x.zip", "--", "tree/gone.txt", cwd=work)
    assert r.rc == 0, r
    after = raw_members(work / "x.zip")

    del after_add[b"new.txt"], after[b"new.txt"], before[b"tree/gone.txt"]
    assert {k: v for k, v in after_add.items() if k != b"tree/gone.txt"} == before
    assert after == before
    if maker == "self-extractor":
        assert (work / "x.zip").read_bytes().startswith(STUB)

    sh(tool("7zz"), "t", "-bd", "x.zip", cwd=work)
    sh(tool("bsdtar"), "-tf", "x.zip", cwd=work)
    if "odd names" not in maker:  # unzip's test refuses "../" in a name
        sh(tool("unzip"), "-tq", "x.zip", cwd=work)
    else:
        for n in ODD_NAMES:
            assert n.encode() in after


def stored_zip(members):
    """An archive of hand-made records: (name, method, flags, extra, data)."""
    local, central = b"", b""
    for name, method, flags, extra, data in members:
        crc = zipfile.crc32(data) if method == 0 else 0
        fields = struct.pack("<HHHHHIIIHH", 20, flags, method, 0, 0x5A21, crc, len(data), len(data), len(name),
                             len(extra))
        central += struct.pack("<IH", 0x02014B50, 0x031E) + fields + struct.pack(
            "<HHHII", 0, 0, 0, 0o40755 << 16 | 0x10 if name.endswith(b"/") else 0o100644 << 16,
            len(local)) + name + extra
        local += struct.pack("<I", 0x04034B50) + fields + name + extra + data
    return local + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                                         len(local), 0)


AES_EXTRA = struct.pack("<HHHH", 0x9901, 7, 2, 0x4541) + bytes([3]) + struct.pack("<H", 0)


def test_a_kept_directory_marked_aes_stays_as_it_was(qvl, work):
    (work / "x.zip").write_bytes(stored_zip([
        (b"locked/", 99, 0x0001, AES_EXTRA, b""),
        (b"plain.txt", 0, 0, b"", b"plain\n"),
    ]))
    before = raw_members(work / "x.zip")
    r = qvl.run("a", "x.zip", "--", "new.txt", cwd=work)
    assert r.rc == 0, r
    after = raw_members(work / "x.zip")
    del after[b"new.txt"]
    assert after == before
    assert after[b"locked/"]["method"] == 99 and after[b"locked/"]["flags"] & 1


def mixed_zipcrypto(work):
    sh(tool("zip"), "-q", "x.zip", "tree/a.txt", "tree/gone.txt", cwd=work)
    sh(tool("zip"), "-q", "-P", "pw", "x.zip", "tree/sub/b.txt", cwd=work)
    return ["tree/sub/b.txt"]


def mixed_seven(*flags):
    def make(work):
        sh(tool("7zz"), "a", "-tzip", "-bd", "x.zip", "tree/a.txt", "tree/gone.txt", cwd=work)
        sh(tool("7zz"), "a", "-tzip", "-bd", *flags, "x.zip", "tree/sub", cwd=work)
        return ["tree/sub/b.txt", "tree/sub/noise.bin"]
    return make


def mixed_unknown_method(work):
    (work / "x.zip").write_bytes(stored_zip([
        (b"tree/a.txt", 0, 0, b"", b"hello\n"),
        (b"tree/gone.txt", 0, 0, b"", b"to be deleted\n"),
        (b"sound.wv", 97, 0, b"", b"not really wavpack"),
    ]))
    return ["sound.wv"]


MIXED = {
    "ZipCrypto beside plain (zip -P)": mixed_zipcrypto,
    "AES-256 beside plain (7zz)": mixed_seven("-ppw", "-mem=AES256"),
    "ZipCrypto deflate64 beside plain (7zz)": mixed_seven("-ppw", "-mem=ZipCrypto", "-mm=Deflate64"),
    "Deflate64 beside plain (7zz)": mixed_seven("-mm=Deflate64"),
    "PPMd beside plain (7zz)": mixed_seven("-mm=PPMd"),
    "a method no program here knows (97)": mixed_unknown_method,
}


# A member this program cannot decode (encrypted, or a method without a
# decoder) is copied as stored like any other; the read-back test names it
# instead of failing the update, and 7-Zip with the password accepts the
# result.
@pytest.mark.parametrize("maker", MIXED)
def test_members_this_program_cannot_decode_are_kept_as_stored(qvl, work, maker):
    undecodable = MIXED[maker](work)
    before = raw_members(work / "x.zip")

    r = qvl.run("a", "x.zip", "--", "new.txt", cwd=work)
    assert r.rc == 0, r
    after_add = raw_members(work / "x.zip")
    r = qvl.run("d", "x.zip", "--", "tree/gone.txt", cwd=work)
    assert r.rc == 0, r
    after = raw_members(work / "x.zip")
    for name in undecodable:
        assert repr(name).strip("'") in r.out or f'"{name}"' in r.out, r

    assert set(after_add) == set(before) | {b"new.txt"}
    del after_add[b"new.txt"], after[b"new.txt"], before[b"tree/gone.txt"]
    assert {k: v for k, v in after_add.items() if k != b"tree/gone.txt"} == before
    assert after == before
    if maker != "a method no program here knows (97)":
        sh(tool("7zz"), "t", "-bd", "-ppw", "x.zip", cwd=work)
    if "ZipCrypto" in maker:
        sh(tool("unzip"), "-tq", "-P", "pw", "x.zip", cwd=work)
