#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets: small valid inputs of each
format, made here by Python's libraries (and the zstd, brotli and lz4 tools when
installed) so the repository holds no binary files. Each fuzz target's smoke run starts from them, so it reaches the
decoders' inner paths instead of failing on the first magic number.

Usage: make_seeds.py OUT_DIR  (writes OUT_DIR/<target>/<seed>)
"""
import bz2
import gzip
import io
import itertools
import lzma
import os
import shutil
import subprocess
import sys
import tarfile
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


def main():
    out = sys.argv[1]
    for target, name, data in itertools.chain(seeds(), more_seeds(), rar_seeds(), rar5_seeds()):
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
