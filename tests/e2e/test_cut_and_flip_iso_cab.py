"""ISO images from genisoimage and xorriso and cabinets from gcab and
cabextract's test set, cut at record boundaries and a byte either side of
one, one bit flipped in sampled fields and sampled sizes and offsets set to
plausible wrong values, sectors zeroed, chunks deleted and repeated,
bytes swapped and line feeds converted (cut_flip.py holds the harness and
its rules): qvl never writes or passes a member with bytes that are not its
own, never calls a cut archive sound, and gives at least the members the
reference gives whole.

An image keeps no checksum of its files' data, so only its descriptors,
path tables and directory records are flipped: a flipped data byte is a
member no reader can tell from its own, and so are zeros over a file's
extent or a chunk that moves the files after it: those members are blind.
A cabinet's data blocks carry a
checksum (gcab writes one, and so did the writer of cabextract's samples),
so their bytes are flipped too where the block's checksum is not zero.

The images hold a Joliet tree beside the primary one, each directory record
of both with its extent and length in both byte orders; the cabinets are
stored, MSZIP, and one with a folder each of MSZIP, LZX and Quantum."""
import os
import pathlib
import struct

import pytest

from conftest import sh, tool
from cut_flip import Budget, Number, Region, Row, assert_case_holds, collect, seven_zip, sweeper

STAMP = 1714979290
SECTOR = 2048


def text(size, word):
    return (f"{word} line of text, " * (size // 20 + 1)).encode()[:size]


# One member at the top and three of one, two and three sectors in a folder.
ISO_MEMBERS = {
    "top.txt": text(700, "top"),
    "sub/a.txt": text(1500, "alpha"),
    "sub/b.txt": text(4000, "beta"),
    "sub/c.txt": text(5000, "gamma"),
}
# Data blocks of 32 KiB: the big one spans all three, and each small one
# shares a block with it.
CAB_MEMBERS = {
    "a.txt": text(1500, "alpha"),
    "b.txt": text(70000, "beta"),
    "c.txt": text(600, "gamma"),
}


def write_inputs(work, members):
    src = work / "src"
    for name, data in members.items():
        p = src / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
        os.utime(p, (STAMP, STAMP))
    return src


def genisoimage(work, qvl):
    src = write_inputs(work, ISO_MEMBERS)
    sh(tool("genisoimage"), "-quiet", "-J", "-R", "-o", "made.iso", str(src), cwd=work)
    return (work / "made.iso").read_bytes(), ISO_MEMBERS


def xorriso(work, qvl):
    src = write_inputs(work, ISO_MEMBERS)
    sh(tool("xorriso"), "-outdev", "made.iso", "-joliet", "on", "-rockridge", "on", "-map", str(src), "/", cwd=work)
    return (work / "made.iso").read_bytes(), ISO_MEMBERS


def gcab(*flags):
    def make(work, qvl):
        src = write_inputs(work, CAB_MEMBERS)
        sh(tool("gcab"), "-c", *flags, "../made.cab", *CAB_MEMBERS, cwd=src)
        return (work / "made.cab").read_bytes(), CAB_MEMBERS

    return make


def shared_cab(name):
    for base in (os.environ.get("QV_TESTDATA_DIR", ""), pathlib.Path(__file__).resolve().parents[3] / "shared" / "testdata",
                 "/work/shared/testdata"):
        p = pathlib.Path(base) / "cabextract" / "cabs" / name if base else None
        if p and p.is_file():
            return p.read_bytes()
    pytest.fail(f"the shared test cabinet cabextract/cabs/{name} is missing")


DASHES = b"-" * 65 + b"\n"
# What cabextract's own test (mixed.test) prints for each member.
MIXED_MEMBERS = {
    "mszip.txt": b"If you can read this, the MSZIP decompressor is working!\n",
    "lzx.txt": DASHES + b"If you can read this, the LZX decompressor is working!\n" + DASHES,
    "qtm.txt": b"If you can read this, the Quantum decompressor is working!\n",
}

# Its one member in a Quantum folder.
QUANTUM = ("qtm.txt",)


def mixed(work, qvl):
    return shared_cab("mixed.cab"), MIXED_MEMBERS


# --- ISO 9660 ----------------------------------------------------------------


def le(name, at, width, kind, step):
    """A little-endian number. Of a both-byte-order field only the
    little-endian copy is falsified: the big-endian copy, left as it was,
    is the independent word a reader can check it against."""
    return Number(name, at, width, "le", kind, step)


def both(data, at):
    """A both-byte-order 32-bit field, by its little-endian copy."""
    return struct.unpack_from("<I", data, at)[0]


def iso_regions(data, members=ISO_MEMBERS):
    """The system area, every volume descriptor to the terminator, the path
    tables of the primary and Joliet descriptors, every directory record of
    both trees, each file's extent (named for the member whose bytes it
    holds) and what lies past the volume its descriptor records.

    A descriptor's fields worth flipping: its type, identifier, volume size,
    block size, path table size and location, and its root record's extent
    and length; a directory record's: its extent and data length in both
    byte orders, its flags and its name length. Files' data is not flipped
    (no checksum covers it). The numbers worth falsifying: the same sizes,
    places and lengths, by their little-endian copy."""
    out = [Region("system area", 0, 16 * SECTOR)]
    tables, trees = set(), []
    n = 16
    while (n + 1) * SECTOR <= len(data):
        at = n * SECTOR
        kind = data[at]
        fields = [("type", at), ("identifier", at + 3)]
        if kind == 255:
            out.append(Region("terminator", at, at + SECTOR, fields))
            break
        if kind in (1, 2):
            fields += [("volume size", at + 80), ("volume size, big-endian", at + 84 + 3),
                       ("block size", at + 129), ("path table size", at + 132),
                       ("path table location", at + 140), ("root extent", at + 156 + 2),
                       ("root length", at + 156 + 11)]
            name = "primary descriptor" if kind == 1 else "supplementary descriptor"
            numbers = [le("volume size", at + 80, 4, "sectors", 1), le("path table size", at + 132, 4, "length", SECTOR),
                       le("path table location", at + 140, 4, "sectors", 1),
                       le("root extent", at + 156 + 2, 4, "sectors", 1),
                       le("root length", at + 156 + 10, 4, "length", SECTOR)]
            out.append(Region(name, at, at + SECTOR, fields, None, numbers))
            size = both(data, at + 132)
            for loc in (struct.unpack_from("<I", data, at + 140)[0], struct.unpack_from(">I", data, at + 148)[0]):
                tables.add((loc * SECTOR, loc * SECTOR + size, kind == 2))
            trees.append((kind == 2, both(data, at + 156 + 2), both(data, at + 156 + 10)))
        else:
            out.append(Region("boot descriptor", at, at + SECTOR, fields))
            if data[at + 7 : at + 30] == b"EL TORITO SPECIFICATION":
                out += boot_regions(data, struct.unpack_from("<I", data, at + 71)[0] * SECTOR)
        n += 1
    for start, end, joliet in sorted(tables):
        first = [("first entry's extent", start + 2), ("first entry's name length", start)]
        out.append(Region("joliet path table" if joliet else "path table", start, end, first))
    volume = both(data, 16 * SECTOR + 80) * SECTOR
    seen = set()

    def records(block, length, joliet):
        """The records of one directory and of those below it, and the
        extents of the files below it. Each record keeps the extents of the
        files it leads to (its own, or all below a folder) as `extents`."""
        if block in seen:
            return [], set()
        seen.add(block)
        found, files = [], set()
        at, end = block * SECTOR, block * SECTOR + length
        while at < end:
            size = data[at]
            if size == 0:
                at = (at // SECTOR + 1) * SECTOR
                continue
            ident = data[at + 33 : at + 33 + data[at + 32]]
            fields = [("extent", at + 2), ("extent, big-endian", at + 9), ("data length", at + 10),
                      ("data length, big-endian", at + 17), ("flags", at + 25), ("name length", at + 32)]
            numbers = [le("extent", at + 2, 4, "sectors", 1), le("data length", at + 10, 4, "length", SECTOR)]
            r = Region("joliet record" if joliet else "directory record", at, at + size, fields, None, numbers)
            r.extents = set()
            found.append(r)
            extent, dlen = both(data, at + 2), both(data, at + 10)
            if ident not in (b"\0", b"\1"):
                if data[at + 25] & 2:
                    below, r.extents = records(extent, dlen, joliet)
                    found += below
                elif dlen:
                    r.extents = {(extent, dlen)}
                files |= r.extents
            at += size
        return found, files

    extents = set()
    for joliet, block, length in trees:
        found, files = records(block, length, joliet)
        out += found
        extents |= files
    member_at = {}
    for block, length in sorted(extents):
        content = data[block * SECTOR : block * SECTOR + length]
        member = next((p for p, c in members.items() if c == content and not p.startswith("[BOOT]/")), None)
        member_at[(block, length)] = member
        out.append(Region("data", block * SECTOR, block * SECTOR + length, (), member))
    for r in out:
        r.members = {member_at[e] for e in getattr(r, "extents", ())}
    if volume < len(data):
        out.append(Region("padding", volume, len(data)))
    return sorted(out, key=lambda r: r.start)


def boot_regions(data, catalogue):
    """The catalogue's validation entry and first entry, and the boot
    image it points at (the member "[BOOT]/Boot-NoEmul.img"). Only the
    checked fields are flipped: the header, the key bytes and the boot
    indicator. The image's place and length are not: nothing records them
    twice, so a changed one is a boot image no reader can tell from its
    own."""
    entry = catalogue + 32
    fields = [("header", catalogue), ("key bytes", catalogue + 30), ("boot indicator", entry)]
    start = struct.unpack_from("<I", data, entry + 8)[0] * SECTOR
    length = struct.unpack_from("<H", data, entry + 6)[0] * 512
    return [Region("boot catalogue", catalogue, entry + 32, fields),
            Region("data", start, start + length, (), BOOT_IMAGE)]


def iso_spared(damaged, regions, region, field):
    """The members a flip in a record of the primary tree takes out of the
    comparison with 7zz: qvl lists that tree, for its Rock Ridge names,
    modes and links, where 7zz lists the Joliet one, whose record of the same
    file or folder is sound. The record is damage to the tree qvl reads, and
    the members it leads to (every one below, for a folder) fail there."""
    return region.members if region.kind == "directory record" else set()


def iso_whole_at(regions, offset):
    """A cut past the volume the primary descriptor records loses only the
    padding some writers add after it (xorriso's 300 KiB): nothing any
    record describes, so the image is whole, as every reader takes it."""
    padding = [r for r in regions if r.kind == "padding"]
    return bool(padding) and offset >= padding[0].start


def iso_blind(data, damaged, regions, damage):
    """The members whose bytes a damage changes where an image keeps nothing
    to tell it by: zeros over a file's extent, and every file whose extent
    lies past a chunk dropped or repeated or past the first line feed of a
    CR-LF conversion (its record still points where it did, and the bytes
    there moved)."""
    files = [r for r in regions if r.kind == "data" and r.member]
    if damage.kind == "zeros":
        return {r.member for r in files if damage.touches(r)}
    if damage.moves:
        return {r.member for r in files if r.end > damage.start}
    return set()


# --- ISO 9660, the two trees held against each other ----------------------------


class Both(Number):
    """A both-byte-order 32-bit field set whole: its little-endian and its
    big-endian copies alike, so the record's own check passes and only the
    image's other tree can tell."""

    def __init__(self, name, at, kind, step):
        super().__init__(name, at, 4, "le", kind, step)

    def encode(self, value):
        if not 0 <= value < 1 << 32:
            return None
        return value.to_bytes(4, "little") + value.to_bytes(4, "big")


def rock_ridge_name(data, r):
    """The offset of the middle byte of the name in a primary record's NM
    entry, or None."""
    ident = data[r.start + 32]
    at = r.start + 33 + ident + (1 - ident % 2)
    while at + 4 <= r.end:
        sig, size = data[at : at + 2], data[at + 2]
        if size < 4:
            return None
        if sig == b"NM" and size > 5:
            return at + 5 + (size - 5) // 2
        at += size
    return None


def trees_regions(members):
    """iso_regions, with each file or folder record's extent and length
    falsified in both byte orders and its flags and Rock Ridge name
    flipped: damage that only the other tree's record of the same file can
    show."""

    def walk(data):
        out = iso_regions(data, members)
        for r in out:
            own = data[r.start + 32] == 1 and data[r.start + 33] in (0, 1)  # "." or ".."
            if r.kind not in ("directory record", "joliet record") or own:
                continue
            r.numbers = (Both("extent", r.start + 2, "sectors", 1), Both("data length", r.start + 10, "length", SECTOR))
            r.fields = (("flags", r.start + 25),)
            name = rock_ridge_name(data, r) if r.kind == "directory record" else None
            if name is not None:
                r.fields += (("Rock Ridge name", name),)
        return out

    return walk


def trees_spared(damaged, regions, region, field):
    """The members a record of either tree leads to: qvl fails a file whose
    two records disagree, since nothing in the image says which is right,
    where 7zz reads the Joliet record alone and may give the file whole."""
    return region.members if region.kind in ("directory record", "joliet record") else set()


BOOT_IMAGE = "[BOOT]/Boot-NoEmul.img"
# Four 512-byte sectors, loaded whole: the boot image is the loader's bytes.
LOADER = (b"boot loader bytes " * 114)[:2048]
BOOT_MEMBERS = {**ISO_MEMBERS, "boot/loader.bin": LOADER, BOOT_IMAGE: LOADER}


def xorriso_boot(work, qvl):
    src = write_inputs(work, {p: c for p, c in BOOT_MEMBERS.items() if not p.startswith("[BOOT]/")})
    sh(tool("xorriso"), "-as", "mkisofs", "-quiet", "-R", "-J", "-b", "boot/loader.bin", "-no-emul-boot",
       "-boot-load-size", "4", "--boot-catalog-hide", "-o", "made.iso", str(src), cwd=work)
    return (work / "made.iso").read_bytes(), BOOT_MEMBERS


# --- Cabinets ----------------------------------------------------------------


def cab_regions(data):
    """The header, folder and file tables and each data block's header and
    data. The header's fields worth flipping: signature, cbCabinet,
    coffFiles, cFolders, cFiles; a folder's: coffCabStart, cCFData,
    typeCompress; a file's: cbFile, uoffFolderStart, iFolder and a byte of
    its name; a block's: csum, cbData, cbUncomp, and a byte in the middle
    of its data when csum is not zero (the checksum then tells it). The
    numbers worth falsifying: the offsets and counts of the header and the
    folders, each file's size and place in its folder, each block's sizes."""
    folders, files, flags = struct.unpack_from("<HHH", data, 26)
    files_at = struct.unpack_from("<I", data, 16)[0]
    at = 36
    folder_reserve = data_reserve = 0
    if flags & 4:
        header_reserve, folder_reserve, data_reserve = struct.unpack_from("<HBB", data, 36)
        at = 40 + header_reserve
    # Offsets in the file move by a block header's length (8 bytes), places
    # in a folder by a data block (32 KiB), block sizes by one byte only.
    out = [Region("CFHEADER", 0, at, [("signature", 0), ("cbCabinet", 8), ("coffFiles", 16), ("cFolders", 26),
                                      ("cFiles", 28)], None,
                  [le("cbCabinet", 8, 4, "cabinet offset", 8), le("coffFiles", 16, 4, "cabinet offset", 8),
                   le("cFiles", 28, 2, "count", 1)])]
    blocks = []
    for i in range(folders):
        start, count, _ = struct.unpack_from("<IHH", data, at)
        out.append(Region("CFFOLDER", at, at + 8 + folder_reserve,
                          [("coffCabStart", at), ("cCFData", at + 4), ("typeCompress", at + 6)], None,
                          [le("coffCabStart", at, 4, "cabinet offset", 8), le("cCFData", at + 4, 2, "count", 1)]))
        blocks.append((start, count))
        at += 8 + folder_reserve
    at = files_at
    for i in range(files):
        end = data.index(b"\0", at + 16) + 1
        name = data[at + 16 : end - 1].decode("utf-8", "replace")
        out.append(Region("CFFILE", at, end, [("cbFile", at), ("uoffFolderStart", at + 4), ("iFolder", at + 8),
                                              ("name", at + 16)], name,
                          [le("cbFile", at, 4, "folder offset", 0x8000),
                           le("uoffFolderStart", at + 4, 4, "folder offset", 0x8000)]))
        out[-1].place = (struct.unpack_from("<H", data, at + 8)[0], struct.unpack_from("<I", data, at + 4)[0])
        at = end
    for start, count in blocks:
        at = start
        for _ in range(count):
            csum, comp, _ = struct.unpack_from("<IHH", data, at)
            head = 8 + data_reserve
            out.append(Region("CFDATA", at, at + head, [("csum", at), ("cbData", at + 4), ("cbUncomp", at + 6)], None,
                              [le("cbData", at + 4, 2, "block size", 1), le("cbUncomp", at + 6, 2, "block size", 1)]))
            fields = [("data", at + head + comp // 2)] if csum and comp else []
            out.append(Region("block data", at + head, at + head + comp, fields))
            at += head + comp
    return sorted(out, key=lambda r: r.start)


def cab_spared(damaged, regions, region, field):
    """The members a change of the file count or of a file's name, size or
    offset takes out of the comparison with 7zz, which writes each file from
    its own record: qvl
    takes a file's ends as true only where another file or the folder
    confirms them, and a moved end leaves two files disagreeing with nothing
    to say which is right, so it fails both. A size moves the file's end
    (the file after it loses its confirmed start); an offset moves both ends
    (the files on either side)."""
    if region.kind == "CFFILE" and field == "name":
        # A name nothing vouches for may become another file's: the two are
        # one path, which either may fill.
        end = damaged.index(b"\0", region.start + 16)
        return {region.member, damaged[region.start + 16 : end].decode("utf-8", "replace")}
    if field == "cFiles":
        # The files left out leave the end of their folder covered by no
        # file: the last one listed borders that gap, and fails with it.
        listed = [r.member for r in regions if r.kind == "CFFILE"]
        count = struct.unpack_from("<H", damaged, 28)[0]
        return set(listed[count - 1 : count]) if 0 < count <= len(listed) else set()
    if region.kind != "CFFILE" or field not in ("cbFile", "uoffFolderStart"):
        return set()
    folder = sorted((r.place, r.member) for r in regions if r.kind == "CFFILE" and r.place[0] == region.place[0])
    i = [m for _, m in folder].index(region.member)
    after = {m for _, m in folder[i + 1 : i + 2]}
    before = {m for _, m in folder[max(i - 1, 0) : i]} if field == "uoffFolderStart" else set()
    return {region.member} | after | before


def seven_zip_but(undecoded):
    """7zz, with the members qvl cannot decode counted as failed: qvl lists
    mixed.cab's Quantum member but does not decode Quantum, so that member is
    never whole from it and no measure of how it reads damage."""
    run = seven_zip()

    def reference(work, name, password):
        folder, failed = run(work, name, password)
        return folder, failed | set(undecoded)

    return reference


def row(name, make, walk, ext):
    iso = ext == ".iso"
    reference = seven_zip_but(QUANTUM if make is mixed else ())
    return Row(name, make, walk, reference=reference, ext=ext, whole_at=iso_whole_at if iso else None,
               spared=iso_spared if iso else cab_spared, blind=iso_blind if iso else None)


IMAGES = [row("genisoimage -J -R", genisoimage, iso_regions, ".iso"),
          row("xorriso, Joliet and Rock Ridge", xorriso, iso_regions, ".iso")]


def trees_row(name, make, members, names_checked=True):
    """names_checked: the listed tree is Rock Ridge beside Joliet, whose
    names both trees give; a Joliet tree beside the plain one gives the
    only names there are."""
    return Row(name, make, trees_regions(members), reference=seven_zip_but(()), ext=".iso", whole_at=iso_whole_at,
               spared=trees_spared, blind=iso_blind, names_checked=names_checked)


def genisoimage_joliet(work, qvl):
    src = write_inputs(work, ISO_MEMBERS)
    sh(tool("genisoimage"), "-quiet", "-J", "-o", "made.iso", str(src), cwd=work)
    return (work / "made.iso").read_bytes(), ISO_MEMBERS


TREES = [trees_row("genisoimage -J -R, both trees", genisoimage, ISO_MEMBERS),
         trees_row("genisoimage -J, Joliet beside the plain tree", genisoimage_joliet, ISO_MEMBERS,
                   names_checked=False),
         trees_row("xorriso, both trees", xorriso, ISO_MEMBERS),
         trees_row("xorriso, both trees and a boot image", xorriso_boot, BOOT_MEMBERS)]
CABINETS = [row("gcab, stored", gcab(), cab_regions, ".cab"),
            row("gcab, MSZIP", gcab("-z"), cab_regions, ".cab"),
            row("cabextract's mixed.cab: MSZIP, LZX and Quantum folders", mixed, cab_regions, ".cab")]
ROWS = IMAGES + TREES + CABINETS
# An image has many records of a few layouts: a sample of its boundaries and
# fields. A cabinet's fields are all flipped.
CASES = (collect(IMAGES, Budget(beside=2, flips=20, values=10, boundaries=16))
         + collect(TREES, Budget(beside=0, flips=12, values=16, boundaries=0, zeros=2, chunks=1, swaps=2))
         + collect(CABINETS, Budget(beside=2, flips=18, values=8, boundaries=10)))


@pytest.fixture(scope="module")
def swept(request, qvl, tmp_path_factory):
    return sweeper(request, qvl, tmp_path_factory, ROWS)


@pytest.mark.parametrize("row,label", CASES)
def test_cut_and_flipped_images_and_cabinets_give_their_own_members_or_fail(swept, row, label):
    assert_case_holds(swept, row, label)
