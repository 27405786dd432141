"""Tars from GNU tar and bsdtar, cut at each header and data boundary and a
byte either side of it, one bit flipped in sampled header fields and sampled
sizes set to plausible wrong values, sectors zeroed, chunks deleted and
repeated, bytes swapped and line feeds converted (cut_flip.py holds the
harness and its rules): qvl never writes or passes a member with bytes that are not its
own, never calls a cut tar sound, never exits 0 with a member missing or
renamed (a header's checksum covers its name), and gives at least the
members GNU tar gives whole.

Only header bytes are flipped: a tar keeps no checksum of its data, so a
flipped data byte is a member no reader can tell from its own; for the
same reason zeros in a member's data, the header after them sound, leave
that member blind (and so does a swap in a header, whose checksum is a sum
of its bytes). The rows
hold what a header search must not be fooled by: long names and pax
records in blocks of their own, GNU and pax sparse maps, and a tar stored
as a member, whose own headers pass every check."""
import os
import subprocess

import pytest

from conftest import sh, tool
from cut_flip import Budget, Number, Region, Row, assert_case_holds, collect, sweeper

STAMP = 1714979290
BLOCK = 512


def text(size, word):
    return (f"{word} line of text, " * (size // 20 + 1)).encode()[:size]


LONG = "a-folder-name-long-enough/" * 3 + "and-a-file-name-past-a-hundred-bytes.txt"
PLAIN = {"a.txt": text(1500, "alpha"), "b.txt": text(700, "beta"), "c.txt": text(5000, "gamma")}
NAMED = {**PLAIN, LONG: text(900, "long")}


def sparse_bytes():
    """200 KiB, mostly holes, with data at three places."""
    out = bytearray(200 * 1024)
    for at, word in ((0, "head"), (90 * 1024, "middle"), (200 * 1024 - 3000, "tail")):
        out[at : at + 3000] = text(3000, word)
    return bytes(out)


def write_inputs(work, members, sparse=()):
    src = work / "src"
    for name, data in members.items():
        p = src / name
        p.parent.mkdir(parents=True, exist_ok=True)
        if name in sparse:
            # Written around its holes, so that the tools find them.
            with open(p, "wb") as f:
                at = 0
                while at < len(data):
                    end = min(at + 4096, len(data))
                    if any(data[at:end]):
                        f.seek(at)
                        f.write(data[at:end])
                    at = end
                f.truncate(len(data))
        else:
            p.write_bytes(data)
        os.utime(p, (STAMP, STAMP))
    return src


def by_tool(exe, *flags, members=NAMED, sparse=()):
    """The tool's tar of the members. Its layout must not change from run to
    run, since the cases are named by offsets and values: a pax header
    leaves out the access and change times, which are the run's."""
    def make(work, qvl):
        src = write_inputs(work, members, sparse)
        sh(tool(exe), *flags, "-cf", "../made.tar", *members, cwd=src)
        return (work / "made.tar").read_bytes(), members

    return make


def nested(work, qvl):
    """A tar stored in the tar, between two members."""
    inner = {"a.txt": text(800, "inner a"), "only-inside.txt": text(400, "inside")}
    src = write_inputs(work, inner)
    sh(tool("tar"), "--format=gnu", "-cf", "../in.tar", *inner, cwd=src)
    members = {"a.txt": PLAIN["a.txt"], "in.tar": (work / "in.tar").read_bytes(), "z.txt": PLAIN["c.txt"]}
    src = write_inputs(work / "outer", members)
    sh(tool("tar"), "--format=gnu", "-cf", "../../made.tar", *members, cwd=src)
    return (work / "made.tar").read_bytes(), members


def octal(field):
    digits = field.split(b"\0", 1)[0].strip(b" \0")
    return int(digits or b"0", 8)


def number(field):
    """A size field: octal, or base-256 when its first bit is set."""
    if field[0] & 0x80:
        return int.from_bytes(bytes([field[0] & 0x7F]) + field[1:], "big")
    return octal(field)


def pax_path(records):
    """The path a pax header's records give, if any: a sparse file's real
    name (GNU.sparse.name) before the path of its stand-in header."""
    found, at = {}, 0
    while at < len(records):
        length = records[at:].split(b" ", 1)[0]
        if not length.isdigit() or int(length) == 0:
            return None
        key, _, value = records[at + len(length) + 1 : at + int(length) - 1].partition(b"=")
        if key in (b"path", b"GNU.sparse.name"):
            found[key] = value.decode("utf-8", "replace")
        at += int(length)
    return found.get(b"GNU.sparse.name") or found.get(b"path")


def header_name(block):
    """The name a header holds: a USTAR header's prefix joins it."""
    name = block[:100].split(b"\0", 1)[0]
    prefix = block[345:500].split(b"\0", 1)[0] if block[257:263] == b"ustar\0" else b""
    return (prefix + b"/" + name if prefix else name).decode("utf-8", "replace")


def regions(data):
    """Every header, extension block and data run of a sound tar, and its
    end marker, each with the path of the member it belongs to (an
    extension header's is the member after it). A header's fields worth
    flipping: name, mode, size, checksum, type and magic; a GNU sparse
    header's first map entry and its extension flag too. Its size (octal)
    is the number worth falsifying, by one byte or one block or to another
    header's: the checksum no longer agrees, and the size must not be taken
    on trust."""
    out, p, name, waiting = [], 0, None, []
    while p + BLOCK <= len(data):
        block = data[p : p + BLOCK]
        if not any(block):
            out.append(Region("end", p, min(p + 2 * BLOCK, len(data))))
            break
        kind, size = block[156:157], number(block[124:136])
        fields = [("name", p), ("mode", p + 100), ("size", p + 124 + 9), ("checksum", p + 150),
                  ("type", p + 156), ("magic", p + 257)]
        if kind == b"S":
            fields += [("sparse offset", p + 386 + 10), ("sparse extension flag", p + 482)]
        label = name or header_name(block)
        sizes = [Number("size", p + 124, 12, "octal", "size", BLOCK)] if not block[124] & 0x80 else []
        out.append(Region("extension header" if kind in EXTENSIONS else "header", p, p + BLOCK, fields, label, sizes))
        if kind in EXTENSIONS:
            waiting.append(out[-1])
        else:
            for r in waiting:
                r.member = label
            waiting = []
        p += BLOCK
        extended = kind == b"S" and block[482] != 0
        while extended and p + BLOCK <= len(data):
            out.append(Region("sparse extension", p, p + BLOCK, [("map", p), ("extension flag", p + 504)], label))
            extended = data[p + 504] != 0
            p += BLOCK
        padded = (size + BLOCK - 1) // BLOCK * BLOCK
        if size:
            what = EXTENSIONS.get(kind, "data")
            out.append(Region(what, p, p + padded, (), label))
        # A long name or pax block names the member whose header follows.
        if kind == b"L":
            name = data[p : p + size].split(b"\0", 1)[0].decode("utf-8", "replace")
        elif kind == b"x":
            name = pax_path(data[p : p + size]) or name
        else:
            name = None
        p += padded
    return out


EXTENSIONS = {b"L": "long name", b"K": "long link", b"x": "pax records", b"g": "global records"}


def whole_at(regions, offset):
    """A cut where a member's first block would begin (its extension header,
    or its header when none comes before it) or where the end marker begins
    leaves a tar without its end marker: a whole tar to every reader."""
    before = [r for r in regions if r.end <= offset]
    at = [r for r in regions if r.start == offset]
    if not at or at[0].kind not in ("extension header", "header", "end"):
        return False
    return at[0].kind == "extension header" or not before or before[-1].kind not in (
        "extension header", *EXTENSIONS.values())


def spared(damaged, regions, region, field):
    """The members a damage takes out of the comparison with GNU tar, which
    writes a member from its own header where this reader fails it: after a
    damaged extension header, whose lost records may have held the member's
    name, size or sparse map, and after a header whose type no longer
    reads, which may have been such an extension header.

    A zero run or a chunk dropped or repeated (field None) also takes the
    one thing that confirms where a member ends: the header its size leads
    to. This reader fails a member whose end nothing confirms; GNU tar
    writes it as its size says, whole only by luck (the chunk matched the
    bytes around it, or only the next header was lost). So a region that
    such damage reaches spares the member before it, and a member's data
    that loses or gains a chunk spares that member."""
    if field is None and region.kind == "data":
        return {region.member}
    out = set()
    if field is None:
        before = [r for r in regions if r.kind == "data" and r.end <= region.start]
        out |= {before[-1].member} if before else set()
    if region.kind == "extension header":
        return out | {region.member}
    if field == "type":
        after = [r for r in regions if r.kind == "header" and r.start > region.start]
        return out | {region.member, *(after[:1] and [after[0].member])}
    return out


def sound_header(block):
    """A block whose checksum holds and that carries a ustar magic."""
    if len(block) != BLOCK or block[257:262] != b"ustar":
        return False
    stored = number(block[148:156])
    return stored == sum(block[:148]) + 8 * 32 + sum(block[156:])


def zeroed_end(damaged, regions, damage):
    """Where the zeros of `damage` make an end marker: the first place a
    member's first block begins that they cover, if the block after it is
    zeros too or no sound header; None elsewhere."""
    for r in regions:
        if not damage.start <= r.start < damage.end or not whole_at(regions, r.start):
            continue
        if r.kind not in ("header", "extension header"):
            continue
        after = damaged[r.start + BLOCK : r.start + 2 * BLOCK]
        return r.start if not any(after) or not sound_header(after) else None
    return None


def ends_at(damaged, at):
    """Whether the block at `at` of the damaged tar reads as an end marker:
    zeros that zeros, the end of the data or no sound header follow."""
    after = damaged[at + BLOCK : at + 2 * BLOCK]
    return not any(damaged[at : at + BLOCK]) and (not any(after) or not sound_header(after))


def chunk_end(damaged, regions, damage):
    """Where a chunk deleted or repeated inside a member's data moves an end
    marker (zeros of its own, or of a tar stored in it) to the place its
    size leads: that place, or None."""
    first = damage.start if damage.kind == "delete" else damage.end
    for r in regions:
        if r.kind == "data" and r.start <= first < r.end:
            return r.end if ends_at(damaged, r.end) else None
    return None


def blind(data, damaged, regions, damage):
    """The members a damage changes where no header can tell it. A header's
    checksum is the sum of its bytes, which a swap keeps: a swap in its
    name, type, magic or sparse map gives its member another name or other
    bytes unseen, and one in its size moves the member's end unseen where
    the count of blocks stays (the next header is where it was). Zeros in a
    member's data, the header after them sound, are bytes no reader can
    tell from its own; so is the end of the last member after a chunk
    dropped from it, which then reads the zeros that padded it (a chunk
    dropped or repeated anywhere else moves the headers after it)."""
    if damage.kind == "swap":
        r = damage.region
        if damage.field in ("checksum", "mode"):
            return set()
        if damage.field == "size":
            blocks = lambda d: (number(d[r.start + 124 : r.start + 136]) + BLOCK - 1) // BLOCK
            return {r.member} if blocks(data) == blocks(damaged) else set()
        return {r.member}
    runs = [r for r in regions if r.kind == "data"]
    end = zeroed_end(damaged, regions, damage) if damage.kind == "zeros" else None
    if end is not None:
        # Zeros where a member's first block begins, with no sound header
        # right after them, are an end marker: a sound tar of the members
        # before it, and what follows is bytes after the end. The members
        # they took, and the one whose tail they zeroed, left no trace any
        # reader could find.
        return {r.member for r in regions if r.member and r.end > min(end, damage.start)}
    if damage.kind == "zeros":
        records = {r.member for r in regions if r.kind != "data" and damage.changes(data, r)}
        sound_after = lambda r: not any(damage.changes(data, n) for n in regions if n.start == r.end)
        return {r.member for r in runs if damage.changes(data, r) and sound_after(r)} - records
    if damage.kind in ("delete", "repeat") and (end := chunk_end(damaged, regions, damage)) is not None:
        # The archive ends there to every reader, and the member before
        # that end holds the moved bytes unseen.
        return {r.member for r in regions if r.member and r.end >= end}
    if damage.kind == "delete":
        return {r.member for r in runs if r.start <= damage.start < r.end and not any(data[r.end :])}
    return set()


def gnu_tar(work, name, password):
    """GNU tar as the reference: it reads on past damage as far as its
    headers let it, and names no member as failed in a way worth parsing
    (a member it cut short is not whole, and so not counted)."""
    out = work / "ref"
    out.mkdir()
    subprocess.run([tool("tar"), "-xf", str(work / name)], cwd=out, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=120)
    return out, set()


SPARSE = {**PLAIN, "holes.bin": sparse_bytes()}
MAKERS = {
    "GNU tar, gnu format, a long name": by_tool("tar", "--format=gnu"),
    "GNU tar, oldgnu format, sparse": by_tool("tar", "--format=oldgnu", "--sparse", members=SPARSE,
                                             sparse={"holes.bin"}),
    "GNU tar, pax format, sparse 1.0 and a long name": by_tool(
        "tar", "--format=pax", "--sparse", "--sparse-version=1.0", "--pax-option=delete=atime,delete=ctime",
        members={**NAMED, **SPARSE}, sparse={"holes.bin"}),
    "GNU tar, ustar format": by_tool("tar", "--format=ustar", members=PLAIN),
    "bsdtar, a long name": by_tool("bsdtar", members=NAMED),
    "GNU tar, a tar stored in the tar": nested,
}
ROWS = [Row(name, make, regions, reference=gnu_tar, ext=".tar", whole_at=whole_at, spared=spared, names_checked=True,
            blind=blind) for name, make in MAKERS.items()]
CASES = collect(ROWS, Budget(beside=2, flips=7, values=5, boundaries=12))


@pytest.fixture(scope="module")
def swept(request, qvl, tmp_path_factory):
    return sweeper(request, qvl, tmp_path_factory, ROWS)


@pytest.mark.parametrize("row,label", CASES)
def test_cut_and_flipped_tars_give_their_own_members_or_fail(swept, row, label):
    assert_case_holds(swept, row, label)
