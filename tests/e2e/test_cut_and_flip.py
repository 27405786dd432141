"""ZIP archives from every writer we meet, cut at each record boundary and a
byte either side of it, one bit flipped in sampled fields and sampled sizes
and offsets set to plausible wrong values, sectors zeroed, chunks deleted
and repeated, bytes swapped and line feeds converted (cut_flip.py holds the
harness and its rules): whatever the damage, qvl never writes or passes a member with
bytes that are not its own, never calls a cut archive sound, never exits 0
with a member missing or renamed (a ZIP records each name twice), and gives
at least the members 7zz gives whole.

The rows cover the ways a reader finds where a member ends without its
directory: sizes in the local header, data descriptors with and without
ZIP64 sizes, codecs that mark their own end (deflate, bzip2, LZMA), ZipCrypto,
and bytes inside members that look like records: a stored ZIP as the last
member, 32 KiB of zeros (twelve of which read as an empty descriptor), and a
member holding a descriptor of its own first bytes and a local header
signature. Every archive is made once per module; contents and times are
fixed, so each run cuts and flips the same places (only ZipCrypto's
encryption headers differ from run to run, and a flip in them or in the data
they cover fails the member's check either way)."""
import io
import os
import random
import struct
import subprocess
import zipfile
import zlib

import pytest

from conftest import sh, tool
from cut_flip import Budget, Row, assert_case_holds, collect, seven_zip, sweeper
from zip_bytes import Unseekable, local_names_agree, overlapping, regions

WHEN = (2024, 5, 6, 7, 8, 10)
STAMP = 1714979290  # WHEN in UTC, for the files the tools read


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def text(size, word):
    return (f"{word} line of text, " * (size // 20 + 1)).encode()[:size]


FOUR = {
    "a.txt": text(1500, "alpha"),
    "b.bin": noise(2300, 1),
    "c.txt": text(700, "gamma"),
    "d.bin": noise(900, 2),
}

# The twelve zero bytes at its start read as the descriptor of an empty
# member (CRC 0, sizes 0) to a walk that takes the first one it meets.
ZEROS = {"image.bin": bytes(32768) + noise(1500, 3), "notes.txt": text(600, "notes")}


def trap(size, head, seed):
    """Bytes whose first `head` are followed by a descriptor that fits them
    (signature, their CRC-32 and length twice) and a local header
    signature."""
    first = noise(head, seed)
    fake = b"PK\x07\x08" + struct.pack("<III", zlib.crc32(first), head, head) + b"PK\x03\x04"
    return (first + fake + noise(size, seed + 1))[:size]


def lure(seed):
    """A descriptor that fits the bytes before it, followed by text, which
    no record begins with: a reader must look further for the real end."""
    first = noise(300, seed) + b"PK\x03\x04" + noise(120, seed + 1)
    fake = b"PK\x07\x08" + struct.pack("<III", zlib.crc32(first), len(first), len(first))
    return first + fake + text(500, "after the lure")


TRAP = {"trap.bin": trap(810, 350, 4), "z.txt": text(400, "zulu"), "a.txt": FOUR["a.txt"]}
ZEROS_AND_LURE = {**ZEROS, "lure.bin": lure(6)}


def write_inputs(work, members):
    src = work / "src"
    src.mkdir(exist_ok=True)
    for name, data in members.items():
        (src / name).write_bytes(data)
        os.utime(src / name, (STAMP, STAMP))
    return src


def by_zip(*flags, pipe=False, members=FOUR):
    """Info-ZIP's zip over the members, to a file or to a pipe (where it
    cannot go back, so it writes descriptors). -X leaves out the extra
    fields that carry the machine's owner and access time."""

    def make(work, qvl):
        src = write_inputs(work, members)
        if pipe:
            p = subprocess.run([tool("zip"), "-q", "-X", *flags, "-", *members], cwd=src, check=True,
                               capture_output=True)
            return p.stdout, members
        sh(tool("zip"), "-q", "-X", *flags, "../made.zip", *members, cwd=src)
        return (work / "made.zip").read_bytes(), members

    return make


def by_7zz(work, qvl):
    src = write_inputs(work, FOUR)
    sh(tool("7zz"), "a", "-tzip", "-bd", "-mm=Deflate", "../made.zip", *FOUR, cwd=src)
    return (work / "made.zip").read_bytes(), FOUR


def by_qvl(method):
    def make(work, qvl):
        src = write_inputs(work, FOUR)
        r = qvl.run("c", f"--method={method}", "made.zip", "--", *FOUR, cwd=src)
        assert r.rc == 0, r
        return (src / "made.zip").read_bytes(), FOUR

    return make



def by_python(methods, stream=False, zip64=(), members=FOUR):
    """Python's zipfile, each member with its own method (and ZIP64 sizes
    for those named in zip64); to a stream it writes descriptors."""

    def make(work, qvl):
        out = Unseekable() if stream else io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for (name, data), method in zip(members.items(), methods):
                info = zipfile.ZipInfo(name, WHEN)
                info.compress_type = method
                with z.open(info, "w", force_zip64=name in zip64) as f:
                    f.write(data)
        return (bytes(out.buf) if stream else out.getvalue()), members

    return make


def nested(work, qvl):
    """A stored ZIP as the last member: its own end record then lies just
    before the outer directory."""
    inner = {f"INNER_{i}.txt": text(300 + 100 * i, f"inner {i}") for i in range(1, 4)}
    members = {"a.txt": FOUR["a.txt"], "b.bin": FOUR["b.bin"]}
    src = write_inputs(work, {**inner, **members})
    sh(tool("zip"), "-q", "-X", "zzinner.zip", *inner, cwd=src)
    os.utime(src / "zzinner.zip", (STAMP, STAMP))
    members["zzinner.zip"] = (src / "zzinner.zip").read_bytes()
    sh(tool("zip"), "-q", "-X", "-0", "../made.zip", *members, cwd=src)
    return (work / "made.zip").read_bytes(), members


# Info-ZIP stores what deflate cannot shrink (b.bin, d.bin) and deflates the
# rest, so its rows hold both.
STORED, DEFLATED, BZIP2, LZMA = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA
MAKERS = {
    "qvl": by_qvl("deflate"),
    "zip -fz": by_zip("-fz"),  # ZIP64 extra fields and end records
    "zip -0 to a pipe, a trap member": by_zip("-0", pipe=True, members=TRAP),
    "zip -P": by_zip("-P", "secret"),  # descriptors after the local header's CRC and sizes
    "zip -0, a stored zip last": nested,
    "7zz": by_7zz,
    "python to a stream": by_python([DEFLATED, STORED, BZIP2, LZMA], stream=True, zip64={"b.bin"}),
    "python stored to a stream, zeros and a lure": by_python([STORED] * 3, stream=True, members=ZEROS_AND_LURE),
}
def spared(damaged, regions, region, field):
    """The members a change takes out of the comparison with 7zz, which
    reads on where this reader's rules stop:
    - a directory record is the authority for its member's method, flags,
      CRC-32, sizes, name and place, where 7zz takes the local header's when
      they differ: its member fails;
    - members whose bytes overlap while every local header agrees with its
      record (the overlapping-member bomb) are refused with the whole
      archive, where 7zz reads the others. A record led to a local header
      naming another member is damage to that record alone.
    A directory walk that stops early at a damaged record is no excuse: the
    members after it are read from their local headers, as 7zz reads them."""
    central = [r for r in regions if r.kind == "central"]
    if overlapping(damaged, central) and local_names_agree(damaged, central):
        return {r.member for r in central}
    if region.kind != "central":
        return set()
    return {region.member}


ROWS = [Row(name, make, regions, reference=seven_zip(), password="secret" if name == "zip -P" else None,
            spared=spared, names_checked=True) for name, make in MAKERS.items()]
CASES = collect(ROWS, Budget(beside=2, flips=6, values=6, boundaries=12, zeros=4, chunks=3, swaps=6))


@pytest.fixture(scope="module")
def swept(request, qvl, tmp_path_factory):
    return sweeper(request, qvl, tmp_path_factory, ROWS)


@pytest.mark.parametrize("row,label", CASES)
def test_cut_and_flipped_zips_give_their_own_members_or_fail(swept, row, label):
    assert_case_holds(swept, row, label)
