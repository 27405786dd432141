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
import struct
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


def main():
    out = sys.argv[1]
    for target, name, data in itertools.chain(seeds(), more_seeds(), cab_seeds(), lzx_seeds()):
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
