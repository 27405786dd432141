"""Inputs whose recovery could cost far more than their size: a damaged
archive read with a search that, done naively, starts over for every
candidate it tries. Shared by the tests, which make them small, and by the
recovery benchmark, which makes them large."""
import io
import struct
import zipfile
import zlib

LOCAL, CENTRAL, DESCRIPTOR, END = 0x04034B50, 0x02014B50, 0x08074B50, 0x06054B50


def _local(name, flags=0, crc=0, comp=0, size=0):
    n = name.encode()
    return struct.pack("<IHHHHHIIIHH", LOCAL, 20, flags, 0, 0, 0x21, crc, comp, size, len(n), 0) + n


def _central(name, offset, flags=0, crc=0, comp=0, size=0):
    n = name.encode()
    return struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL, 20, 20, flags, 0, 0, 0x21, crc, comp, size, len(n), 0, 0, 0, 0,
                       0, offset) + n


def _end(count, cd_size, cd_offset):
    return struct.pack("<IHHHHIIH", END, 0, 0, count, count, cd_size, cd_offset, 0)


def _filler(i, n=8):
    return bytes((i * 37 + j * 11 + 1) & 0x7F | 0x80 for j in range(n))


def zip_descriptor_pairs(k):
    """A stored member whose sizes only its descriptor gives, its data
    holding k forged (descriptor, local header) pairs, each descriptor true
    to the bytes before it; then k empty members. The member's record is
    lost, so it is found from its local header, and each forged descriptor
    is a candidate end."""
    data = bytearray()
    for i in range(k):
        data += _filler(i)
        data += struct.pack("<IIII", DESCRIPTOR, zlib.crc32(data), len(data), len(data))
        data += _local(f"forged{i:06d}", flags=8)
    data += _filler(k)
    body = _local("lost.bin", flags=8) + data
    body += struct.pack("<IIII", DESCRIPTOR, zlib.crc32(data), len(data), len(data))
    central = bytearray()
    for i in range(k):
        name = f"e{i:06d}"
        central += _central(name, len(body))
        body += _local(name)
    return bytes(body + central + _end(k + 1, len(central), len(body)))


def zip_deferred_sizes(n):
    """n stored members whose local headers leave their sizes to a descriptor
    that was never written (the directory alone has them); the record of
    the middle one is lost."""
    body, central = bytearray(), bytearray()
    for i in range(n):
        name, data = f"m{i:06d}", _filler(i, 100)
        crc = zlib.crc32(data)
        if i != n // 2:
            central += _central(name, len(body), 8, crc, len(data), len(data))
        body += _local(name, flags=8) + data
    return bytes(body + central + _end(n, len(central), len(body)))


class _Unseekable(io.RawIOBase):
    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def zip_many_ends(n, extra=16):
    """Python's streamed members (deflated, sizes in descriptors), followed
    by `extra` more end records, each claiming one member more."""
    out = _Unseekable()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(n):
            with z.open(f"s{i:06d}.txt", "w") as f:
                f.write(b"line %d\n" % i * 3)
    data = bytes(out.buf)
    at = data.rindex(struct.pack("<I", END))
    count, cd_size, cd_offset = struct.unpack("<HII", data[at + 10:at + 20])
    return data + _end((count + 1) & 0xFFFF, cd_size, cd_offset) * extra


def _vint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def _rar5_header(fields, data_size=None):
    flags = 0x0002 if data_size is not None else 0
    body = fields[0] + _vint(flags) + (_vint(data_size) if data_size is not None else b"") + fields[1]
    head = _vint(len(body)) + body
    return struct.pack("<I", zlib.crc32(head)) + head


def rar5_damaged_headers(n, every=3):
    """A RAR 5 archive of n stored members whose every `every`th file header
    has a wrong header size: its own sizes lead nowhere, so the reader
    searches for the next header."""
    out = bytearray(b"Rar!\x1a\x07\x01\x00")
    out += _rar5_header((_vint(1), _vint(0)))  # main header, no archive flags
    for i in range(n):
        name, data = f"r{i:06d}".encode(), b"%07d\n" % i
        # file flags: CRC32 present; unpacked size; attributes; CRC; stored,
        # version 0; Windows; the name
        fields = _vint(0x0004) + _vint(len(data)) + _vint(0x20) + struct.pack("<I", zlib.crc32(data)) + _vint(0) + \
            _vint(0) + _vint(len(name)) + name
        header = bytearray(_rar5_header((_vint(2), fields), len(data)))
        if i % every == every - 1:
            header[4] += 3  # the header size, one byte long here
        out += header + data
    out += _rar5_header((_vint(5), _vint(0)))
    return bytes(out)


def cab_gaps(n):
    """A stored cabinet of n files in one folder, every other file's size
    one byte short, so the folder's output has n / 2 bytes no file covers."""
    datas = [b"%07d\n" % i for i in range(n)]
    stream = b"".join(datas)
    files, off = bytearray(), 0
    for i, d in enumerate(datas):
        size = len(d) - (i % 2)
        files += struct.pack("<IIHHHH", size, off, 0, 0x21, 0, 0x20) + b"f%06d.txt\0" % i
        off += len(d)
    blocks = [stream[i:i + 32768] for i in range(0, len(stream), 32768)]
    head_len, folder_len = 36, 8
    data_at = head_len + folder_len + len(files)
    body = b"".join(struct.pack("<IHH", 0, len(b), len(b)) + b for b in blocks)
    total = data_at + len(body)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, head_len + folder_len, 0, 3, 1, 1, n, 0, 0, 0)
    folder = struct.pack("<IHH", data_at, len(blocks), 0)
    return header + folder + bytes(files) + body
