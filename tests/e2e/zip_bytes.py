"""Where the records of a ZIP without ZIP64 lie, for tests that damage them."""

import io
import struct
import subprocess

from conftest import sh, tool
from cut_flip import Number, Region


class Unseekable(io.RawIOBase):
    """A file Python's zipfile cannot seek in: it writes data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def end_record(data):
    """The end record's offset and its entry count, directory size and offset."""
    at = data.rindex(b"PK\x05\x06")
    _, count, size, offset = struct.unpack("<HHII", data[at + 8 : at + 20])
    return at, count, size, offset


def central_records(data):
    """Where each central-directory record of a ZIP without ZIP64 begins."""
    _, _, size, offset = end_record(data)
    at, out = offset, []
    while at < offset + size:
        out.append(at)
        n, m, k = struct.unpack("<HHH", data[at + 28 : at + 34])
        at += 46 + n + m + k
    return out


LOCAL, CENTRAL, DESCRIPTOR = b"PK\x03\x04", b"PK\x01\x02", b"PK\x07\x08"
ZIP64_END, ZIP64_LOCATOR, END = b"PK\x06\x06", b"PK\x06\x07", b"PK\x05\x06"


def _zip64_sizes(extra, sizes):
    """(size, compressed size, local offset) with the saturated ones taken
    from the ZIP64 extra field, in its order."""
    out, at = list(sizes), 0
    while at + 4 <= len(extra):
        tag, n = struct.unpack("<HH", extra[at : at + 4])
        if tag == 1:
            p = at + 4
            for i, v in enumerate(out):
                if v == 0xFFFFFFFF:
                    out[i] = struct.unpack("<Q", extra[p : p + 8])[0]
                    p += 8
        at += 4 + n
    return out


# A ZIP has no blocks: a number moved "by one block" moves by a sector.
STEP = 512


def numbers(data, *fields):
    """Numbers of (name, offset, width, kind); a 32-bit one saturated for
    ZIP64 is left out, since its value lies in the extra field."""
    return [Number(name, at, width, "le", kind, 1 if kind == "count" else STEP) for name, at, width, kind in fields
            if not (width == 4 and data[at : at + 4] == b"\xff" * 4)]


def regions(data, base=0):
    """Every record of a sound ZIP in file order, found from its directory
    (ZIP64 included): local headers, data, descriptors, directory records
    and the end records. A stored member that is itself a ZIP adds its end
    record, as "inner end"."""
    at = data.rindex(END)
    out = []
    count, cd_size, cd_offset = struct.unpack("<HII", data[at + 10 : at + 20])
    z64 = at >= 20 and data[at - 20 : at - 16] == ZIP64_LOCATOR
    if z64:
        z64_at = struct.unpack("<Q", data[at - 12 : at - 4])[0]
        count, cd_size, cd_offset = struct.unpack("<QQQ", data[z64_at + 32 : z64_at + 56])
    central, members, p = [], [], cd_offset
    for _ in range(count):
        n, m, k = struct.unpack("<HHH", data[p + 28 : p + 34])
        method, = struct.unpack("<H", data[p + 10 : p + 12])
        csize, size = struct.unpack("<II", data[p + 20 : p + 28])
        offset, = struct.unpack("<I", data[p + 42 : p + 46])
        size, csize, offset = _zip64_sizes(data[p + 46 + n : p + 46 + n + m], [size, csize, offset])
        name = data[p + 46 : p + 46 + n].decode("utf-8", "replace")
        central.append(Region("central", p, p + 46 + n + m + k,
                              [("signature", p), ("flags", p + 8), ("method", p + 10), ("crc", p + 16),
                               ("compressed size", p + 20), ("size", p + 24), ("name length", p + 28),
                               ("local offset", p + 42), ("name", p + 46 + n // 2)], name,
                              numbers(data, ("compressed size", p + 20, 4, "size"), ("size", p + 24, 4, "size"),
                                      ("local offset", p + 42, 4, "offset"))))
        members.append((offset, csize, method, name))
        p += 46 + n + m + k
    members.sort()
    for i, (offset, csize, method, name) in enumerate(members):
        n, m = struct.unpack("<HH", data[offset + 26 : offset + 30])
        flags, = struct.unpack("<H", data[offset + 6 : offset + 8])
        body = offset + 30 + n + m
        out.append(Region("local", offset, body,
                          [("signature", offset), ("flags", offset + 6), ("method", offset + 8),
                           ("crc", offset + 14), ("compressed size", offset + 18), ("size", offset + 22),
                           ("name length", offset + 26), ("name", offset + 30 + n // 2)], name,
                          numbers(data, ("compressed size", offset + 18, 4, "size"),
                                  ("size", offset + 22, 4, "size"))))
        end = body + csize
        out.append(Region("data", body, end,
                          [("first byte", body), ("middle byte", (body + end) // 2), ("last byte", end - 1)]
                          if csize else [], name))
        if method == 0 and data[body : body + 4] == LOCAL:
            # A stored ZIP: its end record is the one a reader may take for
            # the archive's own.
            try:
                inner = [r for r in regions(data[body:end], base + body) if r.kind == "end"]
            except (ValueError, struct.error):
                inner = []
            for r in inner:
                r.kind, r.member = "inner end", name
            out += inner
        following = members[i + 1][0] if i + 1 < len(members) else cd_offset
        if flags & 8:
            # Its length (12 to 24 bytes) is what lies before the next record.
            signed = data[end : end + 4] == DESCRIPTOR
            out.append(Region("descriptor", end, following,
                              [("signature" if signed else "crc", end), ("sizes", following - 8)], name,
                              numbers(data, ("compressed size", following - 8, 4, "size"))
                              if following - end in (12, 16) else ()))
    out += central
    if z64:
        out.append(Region("zip64 end", z64_at, z64_at + 56,
                          [("signature", z64_at), ("count", z64_at + 32), ("directory size", z64_at + 40),
                           ("directory offset", z64_at + 48)], None,
                          numbers(data, ("directory size", z64_at + 40, 8, "size"),
                                  ("directory offset", z64_at + 48, 8, "offset"))))
        out.append(Region("zip64 locator", at - 20, at, [("signature", at - 20), ("end offset", at - 12)], None,
                          numbers(data, ("end offset", at - 12, 8, "offset"))))
    out.append(Region("end", at, at + 22,
                      [("signature", at), ("count", at + 10), ("directory size", at + 12),
                       ("directory offset", at + 16)], None,
                      numbers(data, ("count", at + 10, 2, "count"), ("directory size", at + 12, 4, "size"),
                              ("directory offset", at + 16, 4, "offset"))))
    for r in out:
        if not r.kind.startswith("inner "):
            r.shift(base)
    return out


def member_ranges(data, central):
    """(start, end) of each member's local header (its fixed part) and data
    as the directory records at the given Regions place them in data (which
    may be damaged), judged from the directory alone; None for a record
    that no longer reads."""
    out = []
    for r in central:
        p = r.start
        try:
            n, m = struct.unpack("<HH", data[p + 28 : p + 32])
            csize, size = struct.unpack("<II", data[p + 20 : p + 28])
            offset, = struct.unpack("<I", data[p + 42 : p + 46])
        except struct.error:
            out.append(None)
            continue
        _, csize, offset = _zip64_sizes(data[p + 46 + n : p + 46 + n + m], [size, csize, offset])
        out.append((offset, offset + 30 + csize))
    return out


def overlapping(data, central):
    """Whether the directory places two members' bytes over each other. A
    member running past the start of the directory is damage of its own (a
    cut or a forged size) and counts with its header only."""
    directory = central[0].start
    spans = sorted((s, e if e <= directory or s >= directory else s + 30) for s, e in
                   filter(None, member_ranges(data, central)))
    return any(b[0] < a[1] for a, b in zip(spans, spans[1:]))


def local_names_agree(data, central):
    """Whether the local header each directory record leads to (in data,
    which may be damaged) holds the record's own name."""
    for r in central:
        p = r.start
        try:
            n, m = struct.unpack("<HH", data[p + 28 : p + 32])
            offset, = struct.unpack("<I", data[p + 42 : p + 46])
            _, _, offset = _zip64_sizes(data[p + 46 + n : p + 46 + n + m], [0, 0, offset])
            k, = struct.unpack("<H", data[offset + 26 : offset + 28])
        except struct.error:
            return False
        if data[offset : offset + 4] != LOCAL or data[offset + 30 : offset + 30 + k] != data[p + 46 : p + 46 + n]:
            return False
    return True


def made_by_zip(work, files, *flags, pipe=False):
    """Info-ZIP's archive of name -> bytes, written in work/src: made.zip, or
    what zip writes to a pipe."""
    src = work / "src"
    src.mkdir(exist_ok=True)
    for name, data in files.items():
        (src / name).write_bytes(data)
    if pipe:
        # zip writing to a pipe cannot go back: descriptors after the data,
        # though the local headers hold the sizes.
        return subprocess.run([tool("zip"), "-q", *flags, "-", *files], cwd=src, check=True, capture_output=True).stdout
    sh(tool("zip"), "-q", *flags, "../made.zip", *files, cwd=src)
    return (work / "made.zip").read_bytes()
