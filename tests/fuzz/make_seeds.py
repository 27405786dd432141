#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets: small valid inputs of each
format, made here by Python's libraries (and the zstd, brotli and lz4 tools when
installed) so the repository holds no binary files. Each fuzz target's smoke run starts from them, so it reaches the
decoders' inner paths instead of failing on the first magic number.

Usage: make_seeds.py OUT_DIR  (writes OUT_DIR/<target>/<seed>)
"""
import binascii
import bz2
import gzip
import io
import itertools
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import tarfile
import tempfile
import zipfile
import zlib

TEXT = ("quorvelin seeds: the quick brown fox jumps over the lazy dog. " * 8).encode()
NAMES = ["문서/보고서.txt", "資料/一覧.txt", "plain/readme.txt"]


def zip_archive(compression, names=("a.txt", "dir/", "dir/b.txt"), utf8=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression=compression) as z:
        for n in names:
            if n.endswith("/"):
                z.writestr(zipfile.ZipInfo(n), b"")
            else:
                info = zipfile.ZipInfo(n, date_time=(2020, 1, 2, 3, 4, 6))
                info.compress_type = compression
                if not utf8:
                    info.flag_bits &= ~0x800
                z.writestr(info, TEXT)
    return buf.getvalue()


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def tool_compress(tool, args, data):
    """Compresses data with a command-line tool (installed by setup); None
    when the tool is missing."""
    path = shutil.which(tool)
    if path is None:
        return None
    return subprocess.run([path, *args], input=data, stdout=subprocess.PIPE, check=True).stdout


def zip_by_hand(members, directory=True):
    """A ZIP whose members each end in a data descriptor of the given form:
    members are (name, data, method, form) with method 0 (stored, sizes
    left out of the local header) or 8 (deflate) and form one of "signed",
    "bare" (no signature), "signed64" and "bare64" (ZIP64 sizes, announced
    by a ZIP64 field in the local header). Without its directory it ends
    where the directory would begin, as a cut download does."""
    body, central = b"", b""
    for name, data, method, form in members:
        name = name.encode()
        packed = raw_deflate(data) if method == 8 else data
        crc = zlib.crc32(data)
        wide = form.endswith("64")
        extra = struct.pack("<HHQQ", 1, 16, 0, 0) if wide else b""
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if wide else 20, 8, method, 0, 0x5021, 0, 0, 0,
                            len(name), len(extra)) + name + extra + packed
        body += b"PK\x07\x08" if form.startswith("signed") else b""
        body += struct.pack("<IQQ" if wide else "<III", crc, len(packed), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 8, method, 0, 0x5021, crc, len(packed),
                               len(data), len(name), 0, 0, 0, 0, 0, offset) + name
    if not directory:
        return body
    count = len(members)
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(body), 0)


def zip_recovery_seeds():
    """Inputs that make the reader find members without a sound directory:
    no end record (a cut download), every form of descriptor, members that
    hold descriptor-like bytes, and a stored ZIP inside a ZIP, whose own end
    record is the last one in a cut outer archive."""
    forms = ("signed", "bare", "signed64", "bare64")
    by_form = [(f"{form}_{m}.txt", TEXT[: 100 + 37 * i], m, form)
               for i, (form, m) in enumerate(itertools.product(forms, (0, 8)))]
    yield "zip_fuzz", "descriptors", b"\x00" + zip_by_hand(by_form)
    yield "zip_fuzz", "descriptors_no_directory", b"\x00" + zip_by_hand(by_form, directory=False)
    # Twelve zero bytes read as an empty descriptor; a descriptor of a
    # member's own first bytes, then a local header signature.
    head = TEXT[:200]
    fake = b"PK\x07\x08" + struct.pack("<III", zlib.crc32(head), len(head), len(head)) + b"PK\x03\x04"
    traps = [("zeros.bin", bytes(4096) + TEXT[:64], 0, "signed"), ("trap.bin", head + fake + TEXT[:100], 0, "signed"),
             ("after.txt", TEXT[:80], 8, "bare")]
    yield "zip_fuzz", "lookalikes", b"\x00" + zip_by_hand(traps)
    yield "zip_fuzz", "lookalikes_no_directory", b"\x0c" + zip_by_hand(traps, directory=False)
    inner = zip_archive(zipfile.ZIP_DEFLATED)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo("a.txt", (2020, 1, 2, 3, 4, 6)), TEXT)
        z.writestr(zipfile.ZipInfo("inner.zip", (2020, 1, 2, 3, 4, 6)), inner)
    nested = buf.getvalue()
    directory = struct.unpack("<I", nested[-6:-2])[0]
    yield "zip_fuzz", "stored_zip_inside", b"\x00" + nested
    yield "zip_fuzz", "stored_zip_inside_cut", b"\x00" + nested[: directory + 50]
    yield "zip_fuzz", "stored_zip_inside_no_directory", b"\x00" + nested[:directory]
    deflated_cut = zip_archive(zipfile.ZIP_DEFLATED)
    yield "zip_fuzz", "deflated_no_directory", b"\x00" + deflated_cut[: struct.unpack("<I", deflated_cut[-6:-2])[0]]


def seeds():
    stored = zip_archive(zipfile.ZIP_STORED)
    deflated = zip_archive(zipfile.ZIP_DEFLATED)
    zips = {
        "stored": stored,
        "deflated": deflated,
        "bzip2": zip_archive(zipfile.ZIP_BZIP2),
        "lzma": zip_archive(zipfile.ZIP_LZMA),
        "utf8_names": zip_archive(zipfile.ZIP_DEFLATED, names=NAMES, utf8=True),
    }
    # First byte: options (bit 0 password, bit 1 forced name encoding, bits
    # 2-3 read size).
    yield "zip_fuzz", "stored", b"\x00" + zips["stored"]
    yield "zip_fuzz", "deflated_small_reads", b"\x00" + zips["deflated"]
    yield "zip_fuzz", "deflated_big_reads", b"\x0c" + zips["deflated"]
    yield "zip_fuzz", "bzip2", b"\x04" + zips["bzip2"]
    yield "zip_fuzz", "lzma", b"\x08" + zips["lzma"]
    yield "zip_fuzz", "utf8_names_cp949", b"\x03" + zips["utf8_names"]

    # First byte: codec (low 7 bits mod 9, in the order store, deflate, gzip,
    # zstd, brotli, bzip2, lz4, lzma, xz) and read size (bits 4-6).
    streams = {
        0: TEXT,
        1: raw_deflate(TEXT),
        2: gzip.compress(TEXT, mtime=0),
        5: bz2.compress(TEXT),
        7: lzma.compress(TEXT, format=lzma.FORMAT_ALONE),
        8: lzma.compress(TEXT, format=lzma.FORMAT_XZ),
    }
    for pick, tool, args in ((3, "zstd", ["-q", "-c"]), (4, "brotli", ["-c"]), (6, "lz4", ["-q", "-c"])):
        data = tool_compress(tool, args, TEXT)
        if data is not None:
            streams[pick] = data
    for pick, data in sorted(streams.items()):
        for size_bits in (0x00, 0x30, 0x60):
            yield "codec_fuzz", f"codec{pick}_read{size_bits >> 4}", bytes([pick | size_bits]) + data

    # First byte: file name and stream or file; second: which readers refuse.
    for ctl, data, name in ((0, deflated, "zip"), (7, gzip.compress(TEXT, mtime=0), "gzip"),
                            (2, lzma.compress(TEXT), "xz"), (1, b"MZ" + b"\0" * 200 + stored, "sfx"),
                            (0x80, deflated, "zip_stream")):
        yield "detect_fuzz", name, bytes([ctl, 0]) + data

    # Names separated by NUL bytes, in the encodings that detection weighs.
    for enc in ("utf-8", "cp949", "shift_jis", "gb18030", "big5", "cp1252"):
        names = []
        for n in NAMES + ["Ünïcödé.txt"]:
            try:
                names.append(n.encode(enc))
            except UnicodeEncodeError:
                pass
        yield "textenc_fuzz", enc, b"\0".join(names)


def tar_archive(fmt):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        folder = tarfile.TarInfo("dir/")
        folder.type = tarfile.DIRTYPE
        t.addfile(folder)
        long_name = "dir/" + "long" * 30 + ".txt" if fmt != tarfile.USTAR_FORMAT else "dir/b.txt"
        for n in ("dir/a.txt", long_name):
            info = tarfile.TarInfo(n)
            info.size = len(TEXT)
            info.mtime = 1577934246
            t.addfile(info, io.BytesIO(TEXT))
        link = tarfile.TarInfo("dir/link")
        link.type = tarfile.LNKTYPE
        link.linkname = "dir/a.txt"
        t.addfile(link)
    return buf.getvalue()


def more_seeds():
    # First byte: bit 0 stream (else plain tar), bits 1-3 the stream format
    # (gzip, zstd, bzip2, xz, lz4, brotli, tar.gz, tar.zst), bit 4 cp949.
    for fmt, name in ((tarfile.USTAR_FORMAT, "ustar"), (tarfile.GNU_FORMAT, "gnu"),
                      (tarfile.PAX_FORMAT, "pax")):
        yield "tar_fuzz", name, b"\x00" + tar_archive(fmt)
    plain = tar_archive(tarfile.PAX_FORMAT)
    yield "tar_fuzz", "gzip_text", bytes([0x01]) + gzip.compress(TEXT, mtime=0)
    yield "tar_fuzz", "tar_gz", bytes([0x01 | (6 << 1)]) + gzip.compress(plain, mtime=0)
    yield "tar_fuzz", "bzip2_text", bytes([0x01 | (2 << 1)]) + bz2.compress(TEXT)
    yield "tar_fuzz", "xz_tar", bytes([0x01 | (3 << 1)]) + lzma.compress(plain)

    # First byte: bit 0 path style, bits 1-2 root, bits 3-4 options; then the
    # entry name.
    names = [b"a/b/c.txt", b"../../etc/passwd", b"C:\\Windows\\x", b"a/./b/../../..", b"con.txt",
             b"a:b/c", "문서/보고서.txt".encode(), b"//server/share/x", b"dir/ trailing. /x"]
    for i, name in enumerate(names):
        for ctl in (0x00, 0x01, 0x03, 0x05, 0x19):
            yield "safejoin_fuzz", f"name{i}_{ctl:02x}", bytes([ctl]) + name


def singleton_seeds():
    # One forwarded request per line, as the leader reads them.
    lines = [
        rb'{"v":1,"kind":"extract","here":true,"paths":["C:\\a.zip"]}',
        b'{"v":1,"kind":"compress","paths":["b","A","\u0130x"]}',
        r'{"v":1,"kind":"compress","dest":"D:\\","paths":["한글","ＡＢ","a"]}'.encode(),
        b'{"v":2,"kind":"extract","paths":[]}',
    ]
    yield "singleton_fuzz", "batch", b"\n".join(lines)
    for i, line in enumerate(lines):
        yield "singleton_fuzz", f"line{i}", line


def iso_seeds():
    """Small images from genisoimage (-no-pad), without the 32 KiB system
    area the ISO fuzz target puts back, and without trailing zeros."""
    tool = shutil.which("genisoimage")
    if tool is None:
        return
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        os.makedirs(os.path.join(src, "sub"))
        with open(os.path.join(src, "a.txt"), "wb") as f:
            f.write(TEXT[:100])
        with open(os.path.join(src, "sub", "한글 ファイル.txt"), "wb") as f:
            f.write(b"hangul and kana\n")
        with open(os.path.join(src, "boot.bin"), "wb") as f:
            f.write(bytes(range(256)) * 8)
        os.symlink("../a.txt", os.path.join(src, "sub", "link"))
        out = os.path.join(tmp, "seed.iso")
        for name, args in (("plain", []), ("rockridge", ["-R"]), ("joliet", ["-J"]),
                           ("rockridge_boot", ["-R", "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4"]),
                           ("joliet_rockridge", ["-R", "-J"])):
            subprocess.run([tool, "-quiet", "-no-pad", *args, "-o", out, src], check=True,
                           stderr=subprocess.DEVNULL)
            with open(out, "rb") as f:
                image = f.read()[16 * 2048:].rstrip(b"\0")
            yield "iso_fuzz", name, image


def sevenz_folder(data, switches):
    """The first folder's coders [(id, props)], packed streams and unpack
    sizes of a one-file archive 7zz makes with an uncompressed header; None
    without 7zz."""
    tool = shutil.which("7zz")
    if tool is None:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "in.bin"), "wb") as f:
            f.write(data)
        subprocess.run([tool, "a", "-mhc=off", *switches.split(), "out.7z", "in.bin"], cwd=tmp,
                       stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(tmp, "out.7z"), "rb") as f:
            arc = f.read()
    pos = [32 + int.from_bytes(arc[12:20], "little")]

    def byte():
        pos[0] += 1
        return arc[pos[0] - 1]

    def number():
        first, mask, value = byte(), 0x80, 0
        for i in range(8):
            if first & mask == 0:
                return value | ((first & (mask - 1)) << (8 * i))
            value |= byte() << (8 * i)
            mask >>= 1
        return value

    assert [byte(), byte(), byte()] == [1, 4, 6]
    pack_pos, num_pack = number(), number()
    assert byte() == 9
    sizes = [number() for _ in range(num_pack)]
    while byte() != 0:
        pass
    assert [byte(), byte(), number(), byte()] == [7, 11, 1, 0]
    coders, total_out, total_in = [], 0, 0
    for _ in range(number()):
        flags = byte()
        cid = int.from_bytes(bytes(byte() for _ in range(flags & 15)), "big")
        n_in, n_out = (number(), number()) if flags & 0x10 else (1, 1)
        props = bytes(byte() for _ in range(number())) if flags & 0x20 else b""
        coders.append((cid, props))
        total_in, total_out = total_in + n_in, total_out + n_out
    for _ in range(total_out - 1):
        number(), number()
    if total_in - (total_out - 1) > 1:
        for _ in range(total_in - (total_out - 1)):
            number()
    assert byte() == 12
    unpack = [number() for _ in range(total_out)]
    streams, at = [], 32 + pack_pos
    for size in sizes:
        streams.append(arc[at:at + size])
        at += size
    return coders, streams, unpack


def coder_seeds():
    exe = open(sys.executable, "rb").read()[:48 * 1024]
    text = TEXT * 4
    for order, mem in ((2, "1m"), (6, "1m"), (32, "1m")):
        folder = sevenz_folder(text, f"-m0=PPMd:o={order}:mem={mem}")
        if folder is None:
            break
        (_, props), = folder[0]
        # The fuzz target caps memory at 16 MiB; 7zz's 1 MiB model fits.
        yield "ppmd_fuzz", f"o{order}", props + len(text).to_bytes(3, "little") + b"\x00" + folder[1][0]
    folder = sevenz_folder(exe, "-m0=BCJ2 -m1=Copy -m2=Copy -m3=Copy -mb0:1 -mb0s1:2 -mb0s2:3")
    if folder is not None:
        coders, streams, unpack = folder
        # With these bindings 7zz packs main, the range-coded stream, call,
        # jump (its folder lists them so).
        main, rc, call, jump = streams
        head = len(exe).to_bytes(3, "little") + b"".join(len(s).to_bytes(2, "little") for s in (main, call, jump))
        if all(len(s) < 65536 for s in (main, call, jump)):
            yield "bcj2_fuzz", "exe", head + b"\x00" + main + call + jump + rc
    filters = (("BCJ", 0, 0), ("PPC", 1, 0), ("ARM", 2, 0), ("ARM64", 3, 0), ("SPARC", 4, 0), ("Delta:4", 5, 3))
    for name, index, prop in filters:
        folder = sevenz_folder(exe[:8192], f"-m0=Copy -mf={name}")
        if folder is None:
            break
        yield "filters_fuzz", name.replace(":", "_"), bytes([index, prop, 0]) + folder[1][0]


def sevenz_copy_archive():
    """A one-file 7z archive with stored data, written field by field."""
    def num(v):
        assert v < 0x80
        return bytes([v])
    data = b"hello 7z"
    name = "a.txt".encode("utf-16-le") + b"\0\0"
    header = (b"\x01\x04"
              + b"\x06" + num(0) + num(1) + b"\x09" + num(len(data)) + b"\x00"
              + b"\x07\x0b" + num(1) + b"\x00" + num(1) + b"\x01\x00" + b"\x0c" + num(len(data)) + b"\x00"
              + b"\x08\x0a\x01" + zlib.crc32(data).to_bytes(4, "little") + b"\x00"
              + b"\x00"
              + b"\x05" + num(1) + b"\x11" + num(1 + len(name)) + b"\x00" + name + b"\x00"
              + b"\x00")
    start = (len(data).to_bytes(8, "little") + len(header).to_bytes(8, "little")
             + zlib.crc32(header).to_bytes(4, "little"))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + zlib.crc32(start).to_bytes(4, "little") + start + data + header


def sevenz_seeds():
    # First byte: bit 0 password "12345678", bit 1 lower memory ceiling,
    # bit 2 members opened one by one.
    yield "sevenz_fuzz", "copy", b"\x00" + sevenz_copy_archive()
    yield "sevenz_fuzz", "copy_open", b"\x04" + sevenz_copy_archive()
    tool = shutil.which("7zz")
    if tool is not None:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            os.makedirs(os.path.join(src, "dir"))
            for i, n in enumerate(["a.txt", "dir/b.txt", "dir/empty"]):
                with open(os.path.join(src, n), "wb") as f:
                    f.write(TEXT[: 0 if n.endswith("empty") else 200 + 50 * i])
            cases = {"lzma": ["-m0=LZMA"], "lzma2": ["-m0=LZMA2"], "bzip2": ["-m0=BZip2"],
                     "deflate": ["-m0=Deflate"], "nonsolid": ["-m0=LZMA2", "-ms=off"],
                     "plainheader": ["-m0=LZMA", "-mhc=off"],
                     "aes": ["-m0=LZMA2", "-p12345678", "-mhc=off"],
                     "aes_names": ["-m0=LZMA2", "-p12345678", "-mhe=on"]}
            for name, args in cases.items():
                arc = os.path.join(tmp, name + ".7z")
                subprocess.run([tool, "a", "-bd", "-bso0", "-mtm=off", *args, arc, "."], cwd=src, check=True,
                               stdout=subprocess.DEVNULL, env=dict(os.environ, TZ="UTC"))
                with open(arc, "rb") as f:
                    ctl = b"\x01" if name.startswith("aes") else b"\x00"
                    yield "sevenz_fuzz", name, ctl + f.read()
    # The team's archives of methods 7zz does not write here.
    shared = "/work/shared/testdata/7z"
    for n in ("zstd.7z", "brotli.7z", "lz4.7z", "issue87.7z", "COMPRESS-492.7z"):
        if os.path.isfile(os.path.join(shared, n)):
            with open(os.path.join(shared, n), "rb") as f:
                yield "sevenz_fuzz", n[:-3], b"\x00" + f.read()
    # libarchive's samples, when the sample cache is there.
    samples = os.path.expanduser("~/.cache/quorvelin/samples/libarchive/libarchive/test")
    if os.path.isdir(samples):
        for n in sorted(os.listdir(samples)):
            if n.startswith("test_read_format_7zip_") and n.endswith(".7z.uu"):
                with open(os.path.join(samples, n), "rb") as f:
                    lines = f.read().splitlines()
                body = b"".join(binascii.a2b_uu(l) for l in lines[1:] if l.strip() and l.strip() != b"end")
                if len(body) <= 16384:
                    ctl = b"\x01" if "encryption" in n else b"\x00"
                    yield "sevenz_fuzz", n[len("test_read_format_7zip_"):-len(".7z.uu")], ctl + body
class LzxBits:
    """LZX bits: most significant first, in 16-bit little-endian words."""

    def __init__(self):
        self.out = bytearray()
        self.word = 0
        self.count = 0

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.word = (self.word << 1 | (value >> i) & 1) & 0xFFFF
            self.count += 1
            if self.count % 16 == 0:
                self.out += self.word.to_bytes(2, "little")
                self.word = 0

    def pad(self):
        while self.count % 16:
            self.put(0, 1)

    def head(self, kind, size):
        self.put(kind, 3)
        self.put(size >> 8, 16)
        self.put(size & 0xFF, 8)

    def flat_trees(self, main_symbols, main_len, align=False):
        """Every main symbol with main_len bits (symbol s coded as s), every
        length symbol with 8, sent as changes from lengths of 0."""
        if align:
            for _ in range(8):
                self.put(3, 3)
        for first, last in ((0, 256), (256, main_symbols)):
            for _ in range(20):
                self.put(5, 4)
            for _ in range(first, last):
                self.put(17 - main_len, 5)
        for _ in range(20):
            self.put(5, 4)
        for _ in range(249):
            self.put(17 - 8, 5)


def cab_blocks(bits, files, blocks):
    """lzx_cab_fuzz's input: window bits - 15, files - 1, then each block as
    its uncompressed count, its length and its bytes."""
    out = bytes([bits - 15, files - 1])
    for uncompressed, data in blocks:
        out += uncompressed.to_bytes(2, "little") + len(data).to_bytes(2, "little") + bytes(data)
    return out


def lzx_seeds():
    # Byte 0: window bits - 15; byte 1: frame sizes - 1; the sizes; the stream.
    def framed(bits, frames, stream):
        head = bytes([bits - 15, len(frames) - 1])
        return head + b"".join(n.to_bytes(2, "little") for n in frames) + bytes(stream)

    text = TEXT[:300]
    w = LzxBits()
    w.put(1, 1)  # call translation on
    w.put(0, 16)
    w.put(12000000 & 0xFFFF, 16)
    w.head(3, len(text))
    if w.count % 16 == 0:
        w.put(0, 16)
    w.pad()
    w.out += (1).to_bytes(4, "little") * 3 + text
    yield "lzx_fuzz", "uncompressed", framed(15, [100, 200], w.out)
    # The same as a cabinet folder: the first block ends after the header,
    # the three offsets and 100 bytes of data.
    yield "lzx_cab_fuzz", "uncompressed", cab_blocks(15, 2, [(100, w.out[:120]), (200, w.out[120:])])

    for bits, kind in ((15, 1), (16, 2), (21, 1)):
        slots = {15: 30, 16: 32, 21: 50}[bits]
        main_symbols = 256 + 8 * slots
        main_len = (main_symbols - 1).bit_length()
        w = LzxBits()
        w.put(0, 1)
        w.head(kind, len(text) + 40)
        w.flat_trees(main_symbols, main_len, align=kind == 2)
        for b in text:
            w.put(b, main_len)
        w.put(256 + 5 * 8 + 7, main_len)  # slot 5 (offsets 4 and 5), length 9 + 29
        w.put(29, 8)
        w.put(1, 1)  # offset 5: one extra bit, sent plainly in both block kinds
        w.put(256 + 0 * 8 + 0, main_len)  # repeat the offset, 2 bytes
        w.pad()
        yield "lzx_fuzz", f"verbatim_{bits}_{kind}", framed(bits, [len(text) + 40], w.out)
        yield "lzx_cab_fuzz", f"verbatim_{bits}_{kind}", cab_blocks(bits, 1, [(len(text) + 40, w.out)])


def cabinet(folders, files, prev=None, next_=None, reserve=None, set_id=0x1234):
    """A Microsoft Cabinet: folders are (type, [(data, ucount)]), files are
    (name, size, offset, folder index or continuation code)."""
    def block(data, ucount):
        sizes = struct.pack("<HH", len(data), ucount)
        return (cab_sum(sizes, cab_sum(data, 0)), sizes, data)

    flags = (1 if prev else 0) | (2 if next_ else 0) | (4 if reserve else 0)
    head = 36 + (4 + reserve[0] if reserve else 0)
    head += sum(len(n) + 2 for n in (prev, next_) if n)
    dres = reserve[2] if reserve else 0
    fres = reserve[1] if reserve else 0
    table = head + len(folders) * (8 + fres)
    entries = b"".join(struct.pack("<IIHHHH", size, off, idx, 0x5A8C, 0x6000, 0x20) + name + b"\0"
                       for name, size, off, idx in files)
    at = table + len(entries)
    folder_recs, data = b"", b""
    for kind, blocks in folders:
        folder_recs += struct.pack("<IHH", at, len(blocks), kind) + b"f" * fres
        for d, u in blocks:
            s, sizes, d = block(d, u)
            chunk = struct.pack("<I", s) + sizes + b"d" * dres + d
            data += chunk
            at += len(chunk)
    out = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, at, 0, table, 0, 3, 1, len(folders), len(files), flags, set_id, 0)
    if reserve:
        out += struct.pack("<HBB", *reserve) + b"h" * reserve[0]
    for n in (prev, next_):
        if n:
            out += n + b"\0\0"
    return out + folder_recs + entries + data


def cab_sum(b, seed):
    n = len(b) // 4 * 4
    for i in range(0, n, 4):
        seed ^= struct.unpack_from("<I", b, i)[0]
    rest = 0
    for c in b[n:]:
        rest = rest << 8 | c
    return seed ^ rest


def mszip_blocks(data):
    out, hist = [], b""
    for i in range(0, len(data), 32768):
        piece = data[i:i + 32768]
        c = zlib.compressobj(6, zlib.DEFLATED, -15, zdict=hist) if hist else zlib.compressobj(6, zlib.DEFLATED, -15)
        out.append((b"CK" + c.compress(piece) + c.flush(), len(piece)))
        hist = (hist + piece)[-32768:]
    return out


def cab_seeds():
    # First byte: bit 0 cp949 names, bits 1-2 the read size, bit 3 Stream only.
    text = TEXT * 66  # just above one 32 KiB block
    a, b = text[:1000], text[1000:]
    stored = [(text[i:i + 32768], len(text[i:i + 32768])) for i in range(0, len(text), 32768)]
    b_blocks = [(b[i:i + 32768], len(b[i:i + 32768])) for i in range(0, len(b), 32768)]
    two = [(b"a.txt", len(a), 0, 0), (b"dir\\b.txt", len(b), len(a), 0)]
    yield "cab_fuzz", "stored", b"\x00" + cabinet([(0, stored)], two)
    yield "cab_fuzz", "mszip", b"\x02" + cabinet([(1, mszip_blocks(text))], two)
    yield "cab_fuzz", "two_folders", b"\x0c" + cabinet(
        [(1, mszip_blocks(a)), (0, b_blocks)], [(b"a", len(a), 0, 0), (b"b", len(b), 0, 1), (b"a2", 10, 5, 0)])
    yield "cab_fuzz", "reserve", b"\x04" + cabinet([(0, [(a, len(a))])], [(b"r", len(a), 0, 0)], reserve=(8, 4, 2))
    names = [(n.encode("cp949", "replace"), 100, 0, 0) for n in ("문서.txt", "보고서.txt")]
    yield "cab_fuzz", "cp949", b"\x01" + cabinet([(0, [(a, len(a))])], names)
    # Parts of a set whose neighbours are not there: continued files and a
    # block split at the cabinet's end.
    yield "cab_fuzz", "set_middle", b"\x00" + cabinet(
        [(0, [(a[:300], 0)])], [(b"cont", 5000, 0, 0xFFFF), (b"tail", 10, 200, 0xFFFE)],
        prev=b"one.cab", next_=b"three.cab")
    yield "cab_fuzz", "methods", b"\x06" + cabinet(
        [(0x1503, [(a, len(a))]), (0x0702, [(a, len(a))]), (0x0004, [(a, len(a))])],
        [(b"lzx", 10, 0, 0), (b"qtm", 10, 0, 1), (b"odd", 10, 0, 2)])
class Rar5Stream:
    """Packed RAR 5 data with every code of a table the same length, so a
    symbol's code is its number (literals 9 bits, distances 7, low distance
    bits 4, repeat lengths 6)."""

    def __init__(self, algorithm=0):
        self.distances = 64 if algorithm == 0 else 80
        self.bits = []
        self.size = 0

    def put(self, value, n):
        self.bits.extend((value >> (n - 1 - i)) & 1 for i in range(n))

    def literals(self, data):
        for b in data:
            self.put(b, 9)
        self.size += len(data)

    def _length(self, length, table_bits, base):
        v = length - 2
        if v < 8:
            self.put(base + v, table_bits)
            return
        bits = v.bit_length() - 3
        self.put(base + 4 * (bits + 1) + ((v >> bits) & 3), table_bits)
        self.put(v & ((1 << bits) - 1), bits)

    def match(self, length, distance):
        bonus = (distance > 0x100) + (distance > 0x2000) + (distance > 0x40000)
        self._length(length - bonus, 9, 262)
        v = distance - 1
        if v < 4:
            self.put(v, 7)
        else:
            bits = v.bit_length() - 2
            self.put(2 * (bits + 1) + ((v >> bits) & 1), 7)
            extra = v & ((1 << bits) - 1)
            if bits >= 4:
                self.put(extra >> 4, bits - 4)
                self.put(extra & 15, 4)
            else:
                self.put(extra, bits)
        self.size += length

    def repeat(self, which, length):
        self.put(258 + which, 9)
        self._length(length, 6, 0)
        self.size += length

    def filter(self, kind, offset, length, channels=1):
        self.put(256, 9)
        for v in (offset, length):
            n = 1 if v < 0x100 else 2 if v < 0x10000 else 3
            self.put(n - 1, 2)
            for i in range(n):
                self.put((v >> (8 * i)) & 0xFF, 8)
        self.put(kind, 3)
        if kind == 0:
            self.put(channels - 1, 5)

    def finish(self):
        table = []
        for _ in range(20):
            table.extend((0, 1, 0, 1))  # level codes: 5 bits each
        for count, bits in ((306, 9), (self.distances, 7), (16, 4), (44, 6)):
            for _ in range(count):
                table.extend((bits >> (4 - i)) & 1 for i in range(5))
        allbits = table + self.bits
        body = bytearray((len(allbits) + 7) // 8)
        for i, b in enumerate(allbits):
            if b:
                body[i // 8] |= 0x80 >> (i % 8)
        nsize = 1 if len(body) < 0x100 else 2 if len(body) < 0x10000 else 3
        flags = 0x80 | 0x40 | ((nsize - 1) << 3) | ((len(allbits) - 1) % 8)
        size = len(body).to_bytes(nsize, "little")
        check = 0x5A ^ flags
        for b in size:
            check ^= b
        return bytes([flags, check]) + size + bytes(body)


def rar5_seeds():
    # First byte: bits 0-2 dictionary (128 KiB << n), bit 3 algorithm 1, bit 4
    # two solid members; bytes 1-3 each member's size; then the packed data.
    def seed(ctl, stream, members=1):
        packed = stream.finish()
        return bytes([ctl]) + stream.size.to_bytes(3, "little") + packed * members

    s = Rar5Stream()
    s.literals(TEXT[:64])
    s.match(40, 64)
    s.repeat(0, 10)
    s.put(257, 9)
    s.size += 10
    yield "rar5_unpack_fuzz", "matches", seed(0x00, s)
    for kind, name in ((0, "delta"), (1, "e8"), (2, "e8e9"), (3, "arm")):
        f = Rar5Stream()
        f.literals(b"head")
        f.filter(kind, 2, 24, 3)
        f.literals(bytes([0xE8, 0, 0x10, 0, 0, 0xE9, 1, 2, 3, 4, 0x10, 0, 0, 0xEB]) + TEXT[:16])
        yield "rar5_unpack_fuzz", "filter_" + name, seed(0x01, f)
    v1 = Rar5Stream(algorithm=1)
    v1.literals(TEXT[:32])
    v1.match(100, 30)
    yield "rar5_unpack_fuzz", "algorithm1", seed(0x08, v1)
    solid = Rar5Stream()
    solid.literals(TEXT[:48])
    solid.match(20, 48)
    yield "rar5_unpack_fuzz", "solid_pair", seed(0x10, solid, members=2)


def rar_seeds():
    # Stored RAR archives without their signature (the targets add it); the
    # first byte picks the reading options (see rar_fuzz_body.h).
    import struct

    def rar4_block(btype, flags, body):
        head = struct.pack("<BHH", btype, flags, 7 + len(body)) + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head

    def rar4_file(name, data, flags=0, host=2, attr=0x20, ext=b""):
        flags |= 0x8000 | (0x1000 if ext else 0)
        body = struct.pack("<IIBIIBBHI", len(data), len(data), host, zlib.crc32(data), 0x5A8F6105, 29, 0x30,
                           len(name), attr) + name + ext
        return rar4_block(0x74, flags, body) + data

    main4 = rar4_block(0x73, 0, b"\0" * 6)
    end4 = rar4_block(0x7B, 0, b"")
    plain4 = main4 + rar4_file(b"dir\\a.txt", b"hello") + rar4_file(b"b.bin", bytes(range(64)), host=3,
                                                                     attr=0o100644) + end4
    unicode4 = main4 + rar4_file(b"abc\0\x04\x10a\x16c", b"x", flags=0x200) + rar4_file(
        b"t", b"y", ext=struct.pack("<H", 0xB800) + b"\x87\xd6\x12" + struct.pack("<I", 0x5A8F6105)) + end4
    legacy4 = main4 + rar4_file(b"\x95\x5c\\\x95\x5c.txt", b"sjis") + rar4_file(b"\xc7\xd1.txt", b"k") + end4
    for ctl, name, body in ((0x00, "plain", plain4), (0x05, "plain_stream", plain4), (0x08, "unicode", unicode4),
                            (0x01, "legacy_cp949", legacy4)):
        yield "rar_fuzz", name, bytes([ctl]) + body

    def vint(v):
        out = bytearray()
        while True:
            b = v & 0x7F
            v >>= 7
            out.append(b | (0x80 if v else 0))
            if not v:
                return bytes(out)

    def rar5_header(htype, flags, fields, extra=b"", data=b""):
        if extra:
            flags |= 1
        if data:
            flags |= 2
        body = vint(htype) + vint(flags) + (vint(len(extra)) if extra else b"") + (
            vint(len(data)) if data else b"") + fields + extra
        sized = vint(len(body)) + body
        return struct.pack("<I", zlib.crc32(sized)) + sized + data

    def rar5_record(rtype, fields):
        rec = vint(rtype) + fields
        return vint(len(rec)) + rec

    def rar5_file(name, data, extras=b"", attr=0o100644, host=1, dir_=False, htype=2):
        fields = vint((1 if dir_ else 0) | 0x2 | 0x4) + vint(len(data)) + vint(attr) + struct.pack(
            "<II", 1750000000, zlib.crc32(data)) + vint(0) + vint(host) + vint(len(name)) + name
        return rar5_header(htype, 0, fields, extras, data)

    main5 = rar5_header(1, 0, vint(0))
    end5 = rar5_header(5, 0, vint(0))
    times = rar5_record(3, vint(0x13) + struct.pack("<II", 1700000000, 250))
    version = rar5_record(4, vint(0) + vint(2))
    link = rar5_record(5, vint(1) + vint(0) + vint(5) + b"a.txt")
    hard = rar5_record(5, vint(4) + vint(0) + vint(5) + b"a.txt")
    plain5 = main5 + rar5_file(b"a.txt", b"hello", times) + rar5_file(b"dir", b"", dir_=True, attr=0o40755) + \
        rar5_file(b"CMT", b"comment", htype=3) + rar5_file(b"ln", b"", link + version) + end5
    copies5 = main5 + rar5_file(b"a.txt", b"hello") + rar5_file(b"hard", b"", hard) + rar5_file(
        b"win.txt", b"w", attr=0x21, host=0) + end5
    for ctl, name, body in ((0x00, "plain", plain5), (0x04, "plain_stream", plain5), (0x08, "copies", copies5),
                            (0x02, "copies_password", copies5)):
        yield "rar5_fuzz", name, bytes([ctl]) + body


def listmodel_seeds():
    # Filter, folder, then names split at 0x00, as the target reads them.
    names = ["./", "./a.txt", "./sub/", "./sub/b.TXT", "x//y/./z.txt", "w\\v.txt", "A.txt", "a.txt", "ς", "σ", "ςa",
             "İ", "docs/", "docs/한글.txt"]
    body = "\0".join(names).encode()
    for name, head in (("glob", "*.txt\n"), ("deep", "a/*/*.txt\nsub"), ("substring", "txt\n"),
                       ("malformed", "[\ndocs")):
        yield "listmodel_fuzz", name, head.encode() + b"\n" * (head.count("\n") < 2) + body
    yield "listmodel_fuzz", "cp949", b"\n\n" + b"\xc7\xd1/\0\xc7\xd1/\xb1\xdb.txt\0a\\b"
class LegacyRarStream:
    """RAR 2.0 / 2.9 LZ streams where every table has one code length per
    alphabet, so each symbol is its number in a fixed width."""

    def __init__(self, v29):
        self.v29 = v29
        self.bits = []

    def put(self, value, n):
        self.bits.extend((value >> i) & 1 for i in reversed(range(n)))

    def tables(self):
        if self.v29:
            self.put(0, 2)
            for _ in range(20):
                self.put(5, 4)
            for count, length in ((299, 9), (60, 6), (17, 5), (28, 5)):
                for _ in range(count):
                    self.put(length, 5)
        else:
            self.put(0, 2)
            for _ in range(19):
                self.put(5, 4)
            for count, length in ((298, 9), (48, 6), (28, 5)):
                for _ in range(count):
                    self.put(length, 5)

    def literals(self, data):
        for b in data:
            self.put(b, 9)

    def match(self, length, distance):
        # Lengths 3..10 and distances 1..4 need no extra bits.
        self.put((271 if self.v29 else 270) + length - 3, 9)
        self.put(distance - 1, 6)

    def end(self):
        if self.v29:
            self.put(256, 9)
            self.put(0, 2)

    def finish(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def rar4_packed_members(path, limit=4096):
    """(unpack version, size, packed bytes) of each member of a RAR 1.5-4
    archive, the packed bytes cut at limit."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 7
    while pos + 7 <= len(data):
        btype = data[pos + 2]
        flags, head = struct.unpack_from("<HH", data, pos + 3)
        if head < 7:
            return
        add = struct.unpack_from("<I", data, pos + 7)[0] if flags & 0x8000 and pos + 11 <= len(data) else 0
        if btype == 0x74 and pos + 32 <= len(data):
            packed, unpacked = struct.unpack_from("<II", data, pos + 7)
            version = data[pos + 24]
            start = pos + head
            yield version, unpacked, data[start:start + min(packed, limit)]
        if btype == 0x7B:
            return
        pos += head + add


def rar_legacy_seeds():
    def seed(stream, size, split=False):
        return bytes([1 if split else 0]) + struct.pack("<I", size)[:3] + stream

    for v29, target in ((True, "rar29_unpack_fuzz"), (False, "rar20_unpack_fuzz")):
        s = LegacyRarStream(v29)
        s.tables()
        s.literals(TEXT[:40])
        s.match(8, 3)
        s.end()
        yield target, "lz", seed(s.finish(), 48)
    # Packed data cut from the RAR 2.0 and 2.9 test archives, where they lie
    # (found as the tests find them: beside the checkout, or the shared folder).
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    testdata = os.environ.get("QV_TESTDATA_DIR", "")
    for candidate in (os.path.join(repo, "..", "shared", "testdata"), "/work/shared/testdata"):
        if not testdata and os.path.isdir(candidate):
            testdata = candidate
    for name in ("v20_normal.rar", "v20_audio.rar", "v29_normal.rar", "v29_ppmd.rar", "v29_ppmd_to_lz.rar",
                 "v29_filter_e8.rar", "v29_filter_delta.rar", "v29_filter_rgb.rar", "v29_filter_audio.rar"):
        path = os.path.join(testdata, "rar", name)
        if not os.path.exists(path):
            continue
        for i, (version, size, packed) in enumerate(rar4_packed_members(path)):
            target = {20: "rar20_unpack_fuzz", 26: "rar20_unpack_fuzz", 29: "rar29_unpack_fuzz"}.get(version)
            if target and packed:
                yield target, "%s_%d" % (name[:-4], i), seed(packed, min(size, 0xFFFFFF))

def rar_crypt_seeds():
    # Encrypted RAR archives for the targets' encrypted mode (bit 1 of the
    # first byte): every key is the fuzz build's fixed one, all bytes 0x5A.
    import hashlib
    import struct
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    except ImportError:
        return

    def cbc(key, iv, data):
        data += b"\0" * (-len(data) % 16)
        e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
        return e.update(data) + e.finalize()

    k3, k5 = b"\x5a" * 16, b"\x5a" * 32

    def rar4_block(btype, flags, body):
        head = struct.pack("<BHH", btype, flags, 7 + len(body)) + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head

    def rar4_file(name, packed, size, crc, version, flags):
        body = struct.pack("<IIBIIBBHI", len(packed), size, 2, crc, 0x5A8F6105, version, 0x30, len(name), 0x20)
        return rar4_block(0x74, 0x8000 | 0x0004 | 0x0400 | flags, body + name + b"saltsalt")

    text = b"encrypted member, more than one block"
    aes_file = rar4_file(b"a.txt", cbc(k3, k3, text), len(text), zlib.crc32(text), 29, 0)
    old_file = rar4_file(b"b.txt", bytes(range(48)), 40, 0, 20, 0)
    data4 = rar4_block(0x73, 0, b"\0" * 6) + aes_file + cbc(k3, k3, text) + old_file + bytes(range(48))
    data4 += rar4_block(0x7B, 0, b"")
    hdr4 = rar4_block(0x73, 0x80, b"\0" * 6)
    for block in (aes_file, rar4_block(0x7B, 0, b"")):
        hdr4 += b"saltsalt" + cbc(k3, k3, block)
        if block is aes_file:
            hdr4 += cbc(k3, k3, text)
    yield "rar_fuzz", "crypt_data", bytes([0x02]) + data4
    yield "rar_fuzz", "crypt_headers", bytes([0x06]) + hdr4

    def vint(v):
        out = bytearray()
        while True:
            b = v & 0x7F
            v >>= 7
            out.append(b | (0x80 if v else 0))
            if not v:
                return bytes(out)

    def rar5_header(htype, flags, fields, extra=b"", data_size=0):
        if extra:
            flags |= 1
        if data_size:
            flags |= 2
        body = vint(htype) + vint(flags) + (vint(len(extra)) if extra else b"") + (
            vint(data_size) if data_size else b"") + fields + extra
        sized = vint(len(body)) + body
        return struct.pack("<I", zlib.crc32(sized)) + sized

    check = b"\x5a" * 8
    check_sum = hashlib.sha256(check).digest()[:4]
    iv = bytes(range(16))
    crypt_rec = vint(0) + vint(3) + bytes([15]) + b"s" * 16 + iv + check + check_sum
    crypt_rec = vint(len(crypt_rec) + 1) + vint(1) + crypt_rec
    packed = cbc(k5, iv, text)
    fields = vint(0x4) + vint(len(text)) + vint(0o100644) + struct.pack("<I", zlib.crc32(text)) + vint(0) + vint(1)
    fields += vint(5) + b"a.txt"
    file5 = rar5_header(2, 0, fields, crypt_rec, len(packed))
    main5 = rar5_header(1, 0, vint(0))
    end5 = rar5_header(5, 0, vint(0))
    yield "rar5_fuzz", "crypt_data", bytes([0x02]) + main5 + file5 + packed + end5
    hdr5 = rar5_header(4, 0, vint(0) + vint(1) + bytes([15]) + b"s" * 16 + check + check_sum)
    for block, data in ((main5, b""), (file5, packed), (end5, b"")):
        hdr5 += iv + cbc(k5, iv, block) + data
    yield "rar5_fuzz", "crypt_headers", bytes([0x06]) + hdr5


def main():
    out = sys.argv[1]
    generators = (seeds(), zip_recovery_seeds(), more_seeds(), singleton_seeds(), iso_seeds(), sevenz_seeds(), coder_seeds(), cab_seeds(),
                  lzx_seeds(), rar_seeds(), rar5_seeds(), listmodel_seeds(),
                  rar_legacy_seeds(), rar_crypt_seeds())
    for target, name, data in itertools.chain(*generators):
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
