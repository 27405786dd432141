"""7z archives that 7zz wrote under a password (7z AES-256), three files to
a solid block so that each block is an AES folder of its own, with the names
in the clear and encrypted; cut at each region's boundary and a byte either
side of it, one bit flipped in the start header, each folder's data and the
header, the start header's numbers set to plausible wrong values, sectors
zeroed, chunks deleted and repeated, bytes swapped and line feeds converted
(cut_flip.py holds the harness and its rules): qvl never writes or passes a
member with bytes that are not its own, never exits 0 with a member missing,
and gives at least the members 7zz gives whole.

The regions come from 7zz's own listing of the sound archive: each folder's
packed size, in order from the end of the start header, then the header."""
import os
import random
import struct
import subprocess
import tempfile

import pytest

from conftest import sh, tool
from cut_flip import Budget, Number, Region, Row, assert_case_holds, collect, seven_zip, sweeper

PASSWORD = "s3cret"
STAMP = 1714979290
# One block of the format: what a number moved "by one block" moves by.
STEP = 512


def text(size, seed):
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"eta", b"theta"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


MEMBERS = {f"f{i}.txt": text(3000 + 1500 * i, i) for i in range(1, 9)}


def by_7zz(*flags):
    def make(work, qvl):
        src = work / "src"
        src.mkdir()
        for name, content in MEMBERS.items():
            (src / name).write_bytes(content)
            os.utime(src / name, (STAMP, STAMP))
        # Every run must cut and flip the same places, though the salt and IV
        # are new each time: an uncompressed header keeps its size.
        sh(tool("7zz"), "a", "-bd", f"-p{PASSWORD}", "-m0=LZMA2", "-ms=3f", "-mhc=off", *flags, "../made.7z",
           *MEMBERS, cwd=src)
        return (work / "made.7z").read_bytes(), dict(MEMBERS)

    return make


def folders(data):
    """Each folder's packed size and its members, in order, as 7zz lists
    them (the packed size stands beside a folder's first member)."""
    with tempfile.NamedTemporaryFile(suffix=".7z") as f:
        f.write(data)
        f.flush()
        p = subprocess.run([tool("7zz"), "l", "-slt", f"-p{PASSWORD}", f.name], capture_output=True, check=True)
    out = {}
    for block in p.stdout.decode("utf-8", "replace").split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Block" not in fields:
            continue
        n = int(fields["Block"])
        size, names = out.get(n, (0, []))
        if fields.get("Packed Size"):
            size = int(fields["Packed Size"])
        out[n] = (size, names + [fields["Path"]])
    return [out[n] for n in sorted(out)]


def regions(data):
    next_off, next_size = struct.unpack_from("<QQ", data, 12)
    out = [Region("start header", 0, 32,
                  [("start header crc", 8), ("next header offset", 12), ("next header size", 20),
                   ("next header crc", 28)],
                  numbers=[Number("next header offset", 12, 8, "le", "offset", STEP),
                           Number("next header size", 20, 8, "le", "size", STEP)])]
    at = 32
    for k, (size, names) in enumerate(folders(data)):
        end = at + size
        out.append(Region(f"folder {k} ({', '.join(names)})", at, end,
                          [("first byte", at), ("middle byte", (at + end) // 2), ("last byte", end - 1)]))
        at = end
    h = 32 + next_off
    out.append(Region("header", h, h + next_size,
                      [("first byte", h), ("middle byte", h + next_size // 2), ("last byte", h + next_size - 1)]))
    return out


ROWS = [Row(name, make, regions, reference=seven_zip(), password=PASSWORD, ext=".7z", names_checked=True)
        for name, make in {
            "7zz -p, three AES folders": by_7zz(),
            "7zz -p -mhe=on, three AES folders and an AES header": by_7zz("-mhe=on"),
        }.items()]
CASES = collect(ROWS, Budget(beside=2, flips=10, values=4, boundaries=8))


@pytest.fixture(scope="module")
def swept(request, qvl, tmp_path_factory):
    return sweeper(request, qvl, tmp_path_factory, ROWS)


@pytest.mark.parametrize("row,label", CASES)
def test_cut_and_flipped_7z_give_their_own_members_or_fail(swept, row, label):
    assert_case_holds(swept, row, label)
