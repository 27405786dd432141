"""RAR archives of the team's test set (RAR 3 and RAR 5 layouts, a volume
set), cut at block boundaries and a byte either side of one, one bit flipped
in sampled header fields and data, sampled sizes set to plausible wrong
values, sectors zeroed, chunks deleted and repeated, bytes swapped and line
feeds converted (cut_flip.py holds the harness and its rules): qvl never writes or
passes a member with bytes that are not its own, never calls a cut archive
sound, never exits 0 with a member missing or renamed (every header is
under a checksum), and gives at least the members unar gives whole.

The archives are read where they lie; the manifest gives each member's
SHA-256, its stored checksum and size, by which a header is matched to its
member where its name is not plain UTF-8 (RAR 3's Unicode names). In the
volume set the first volume is damaged and the others are written beside
it, as they are: a damaged volume costs the members whose data lies in it."""
import csv
import struct
import subprocess

import pytest

from conftest import tool
from cut_flip import Budget, Number, Region, Row, assert_case_holds, collect, sweeper
from test_rar_damage import RAR4, RAR5, blocks, rar_dir, vint

# A RAR has no blocks: a number moved "by one block" moves by a sector.
STEP = 512

RAR4_KINDS = {0x73: "main header", 0x74: "file header", 0x7A: "service header", 0x7B: "end"}
RAR5_KINDS = {1: "main header", 2: "file header", 3: "service header", 4: "encryption header", 5: "end"}


def manifest(file):
    """The members of the set the manifest lists under `file`: path ->
    SHA-256, and (stored checksum, size) -> path."""
    with open(rar_dir() / "MANIFEST.tsv", encoding="utf-8", newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE) if r["file"] == file]
    files = [r for r in rows if r["sha256_or_-"] != "-" and not r["member_path"].startswith("(")]
    return ({r["member_path"]: r["sha256_or_-"] for r in files},
            {(r["crc32_or_blake2sp"], int(r["size"])): r["member_path"] for r in files})


def vint_width(data, at):
    return vint(data, at)[1] - at


def rar4_header(data, b):
    """Fields, numbers and (name, stored CRC, size) of a RAR 1.5-4 block."""
    s = b.start
    kind, flags = data[s + 2], struct.unpack_from("<H", data, s + 3)[0]
    fields = [("header crc", s), ("type", s + 2), ("flags", s + 3), ("header size", s + 5)]
    numbers = [Number("header size", s + 5, 2, "le", "header size", STEP)]
    who = None
    if kind == 0x74:
        name_at = s + (40 if flags & 0x100 else 32)
        n = struct.unpack_from("<H", data, s + 26)[0]
        fields += [("packed size", s + 7), ("unpacked size", s + 11), ("file crc", s + 16), ("method", s + 25),
                   ("name", name_at + n // 2)]
        numbers += [Number("packed size", s + 7, 4, "le", "size", STEP),
                    Number("unpacked size", s + 11, 4, "le", "size", STEP)]
        name = data[name_at : name_at + n].split(b"\0", 1)[0].decode("utf-8", "replace").replace("\\", "/")
        who = (name, f"{struct.unpack_from('<I', data, s + 16)[0]:08x}", struct.unpack_from("<I", data, s + 11)[0])
    return RAR4_KINDS.get(kind, "block"), fields, numbers, who


def rar5_header(data, b):
    """Fields, numbers and (name, stored CRC, size) of a RAR 5 block."""
    s = b.start
    fields = [("header crc", s), ("header size", s + 4)]
    numbers = [Number("header size", s + 4, vint_width(data, s + 4), "vint", "header size", STEP)]
    _, p = vint(data, s + 4)
    kind, p = vint(data, p)
    fields.append(("type", p - 1))
    flags_at = p
    flags, p = vint(data, p)
    fields.append(("flags", flags_at))
    if flags & 1:
        _, p = vint(data, p)
    if flags & 2:
        fields.append(("data size", p))
        numbers.append(Number("data size", p, vint_width(data, p), "vint", "size", STEP))
        _, p = vint(data, p)
    who = None
    if kind == 2:
        file_flags, p = vint(data, p)
        fields.append(("unpacked size", p))
        numbers.append(Number("unpacked size", p, vint_width(data, p), "vint", "size", STEP))
        size, p = vint(data, p)
        _, p = vint(data, p)  # attributes
        if file_flags & 2:
            p += 4  # modification time
        crc = None
        if file_flags & 4:
            fields.append(("file crc", p))
            crc = f"{struct.unpack_from('<I', data, p)[0]:08x}"
            p += 4
        fields.append(("compression", p))
        _, p = vint(data, p)
        _, p = vint(data, p)  # host system
        n, p = vint(data, p)
        fields.append(("name", p + n // 2))
        who = (data[p : p + n].decode("utf-8", "replace"), crc, size)
    return RAR5_KINDS.get(kind, "block"), fields, numbers, who


def walker(by_sum, sums):
    """The walk of one volume: the signature, then each block's header
    (named for the member whose header it is) and its data, whose first,
    middle and last bytes are worth flipping (a checksum covers them)."""

    def regions(data):
        rar5 = data.startswith(RAR5)
        out = [Region("signature", 0, len(RAR5 if rar5 else RAR4))]
        for b in blocks(data):
            kind, fields, numbers, who = (rar5_header if rar5 else rar4_header)(data, b)
            member = None
            if who:
                name, crc, size = who
                member = name if name in sums else by_sum.get((crc, size))
            r = Region(kind, b.start, b.header_end, fields, member, numbers)
            r.continues = b.continues
            out.append(r)
            if b.end > b.header_end:
                mid = (b.header_end + b.end) // 2
                out.append(Region("data", b.header_end, b.end,
                                  [("first byte", b.header_end), ("middle byte", mid), ("last byte", b.end - 1)], member))
        return out

    return regions


def rar4_whole_at(regions, offset):
    """A RAR 1.5-4 volume may end without its end block: a cut at a block
    boundary after a whole member leaves it whole, unless what it cut off
    holds the start of a member the next volume goes on with."""
    if not any(r.start == offset and r.kind != "data" for r in regions):
        return False
    before = [r for r in regions if r.end <= offset]
    after = [r for r in regions if r.end > offset]
    return any(r.kind == "file header" for r in before) and not any(getattr(r, "continues", False) for r in after)


def spared(damaged, regions, region, field):
    """The member whose header a change touched, taken out of the comparison
    with unar: the header's checksum no longer agrees, so nothing vouches for
    its name or sizes and qvl fails the member, where unar (which checks no
    header's checksum) writes it from what the header says, right or wrong
    by luck."""
    return {region.member} if region.kind != "data" and region.member else set()


def unar(work, name, password):
    """unar as the reference: it reads on past damage (and checks no RAR 3
    header's checksum), and names no member as failed in a way worth
    parsing; what it writes whole is counted."""
    out = work / "ref"
    subprocess.run([tool("unar"), "-q", "-f", "-D", "-o", str(out), str(work / name)], cwd=work,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return out, set()


def archive(file, companions=()):
    """A maker of the set whose first volume is `file`: its bytes and
    members (path -> SHA-256); and a getter of the other volumes' bytes."""

    def make(work, qvl):
        return (rar_dir() / file).read_bytes(), manifest(file)[0]

    def others():
        return {c: (rar_dir() / c).read_bytes() for c in companions}

    return make, others


def row(name, file, companions=(), rar4=False):
    make, others = archive(file, companions)
    sums, by_sum = manifest(file)
    return Row(name, make, walker(by_sum, sums), reference=unar, ext=".rar", whole_at=rar4_whole_at if rar4 else None,
               spared=spared, names_checked=True, names_summed=True, file_name=file if companions else None,
               companions=others)


ROWS = [
    row("v29_normal.rar: RAR 3, folders, a Unicode name", "v29_normal.rar", rar4=True),
    row("v5_normal.rar: RAR 5, a quick-open header", "v5_normal.rar"),
    row("v5_blake.rar: RAR 5, BLAKE2sp, a comment", "v5_blake.rar"),
    row("v5_links.rar: RAR 5, links, a file copy, folders", "v5_links.rar"),
    row("v5_versions.rar: RAR 5, file versions", "v5_versions.rar"),
    row("v5_solid.rar: RAR 5, one solid stream", "v5_solid.rar"),
    row("v29_vol.part1.rar damaged, part2 and part3 sound", "v29_vol.part1.rar",
        ("v29_vol.part2.rar", "v29_vol.part3.rar"), rar4=True),
]


def header_row(name, file):
    """Every field of every RAR 5 file header flipped in turn (the name, the
    checksum and the sizes among them): a member whose header fails its
    check comes out under no name at all, since nothing confirms the one the
    header gives."""
    sums, by_sum = manifest(file)
    walk = walker(by_sum, sums)
    make, others = archive(file)
    return Row(name, make, lambda data: [r for r in walk(data) if r.kind == "file header"], reference=unar,
               ext=".rar", spared=spared, names_checked=True, names_summed=True, companions=others)


HEADER_ROWS = [
    header_row("v5_links.rar, each file header field flipped", "v5_links.rar"),
    header_row("v5_versions.rar, each file header field flipped", "v5_versions.rar"),
    header_row("v5_solid.rar, each file header field flipped", "v5_solid.rar"),
]
CASES = collect(ROWS, Budget(beside=2, flips=7, values=6, boundaries=10)) + [
    p for p in collect(HEADER_ROWS, Budget(beside=0, flips=100, values=0)) if p.values[1].startswith("flip ")]


@pytest.fixture(scope="module")
def swept(request, qvl, tmp_path_factory):
    return sweeper(request, qvl, tmp_path_factory, ROWS + HEADER_ROWS)


@pytest.mark.parametrize("row,label", CASES)
def test_cut_and_flipped_rars_give_their_own_members_or_fail(swept, row, label):
    assert_case_holds(swept, row, label)
