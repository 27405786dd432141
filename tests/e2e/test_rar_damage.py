"""RAR archives of the team's test set cut short: at each block boundary, a
byte to either side of it and inside the data. qvl l lists the members whose
header lies before the cut, x keeps those whose data does (byte for byte as
the manifest has them), and every cut that loses something is reported as
damage: l and t exit 5, x exits 1 (5 when nothing could be opened, and with
--on-error=abort).

Where each cut falls is worked out here by walking the blocks; bsdtar, which
reads past damage in its own way, confirms which members are whole.

The same holds for a set with a volume missing (the set is read on past the
gap) and for a byte flipped in any header (read on past it): what comes out
is whole, the rest fails, and unar is the yardstick for how much is kept."""
import concurrent.futures
import csv
import hashlib
import os
import pathlib
import shutil
import struct
import subprocess

import pytest

from conftest import tool
from jsonl import as_dict, records

RAR4 = b"Rar!\x1a\x07\x00"
RAR5 = b"Rar!\x1a\x07\x01\x00"
DAMAGED = "archive: 손상된 아카이브: "


def rar_dir():
    for base in (os.environ.get("QV_TESTDATA_DIR", ""), pathlib.Path(__file__).resolve().parents[3] / "shared" / "testdata",
                 "/work/shared/testdata"):
        if base and (pathlib.Path(base) / "rar" / "MANIFEST.tsv").is_file():
            return pathlib.Path(base) / "rar"
    pytest.fail("the shared RAR test set is missing")


def manifest_sha256():
    """(archive, member) -> SHA-256 of the member's content."""
    with open(rar_dir() / "MANIFEST.tsv", encoding="utf-8", newline="") as f:
        rows = csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)
        return {(r["file"], r["member_path"]): r["sha256_or_-"] for r in rows if r["sha256_or_-"] != "-"}


def vint(data, at):
    value, shift = 0, 0
    while True:
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, at


class Block:
    def __init__(self, start, header_end, end, member=False, continued=False, continues=False, last=False):
        self.start, self.header_end, self.end = start, header_end, end
        self.member = member  # a file header: a member or one volume's part of it
        self.continued = continued  # the part of a member begun in the volume before
        self.continues = continues  # the member goes on in the next volume
        self.last = last  # the end-of-archive block


def blocks(data):
    """The blocks of one volume after its signature, up to the end block."""
    out = []
    if data.startswith(RAR5):
        at = len(RAR5)
        while True:
            size, body = vint(data, at + 4)
            kind, p = vint(data, body)
            flags, p = vint(data, p)
            if flags & 1:
                _, p = vint(data, p)
            length = vint(data, p)[0] if flags & 2 else 0
            end = body + size + length
            out.append(Block(at, body + size, end, kind == 2, bool(flags & 8), bool(flags & 0x10), kind == 5))
            if kind == 5:
                return out
            at = end
    assert data.startswith(RAR4)
    at = len(RAR4)
    while at < len(data):
        kind, flags, size = struct.unpack("<xxBHH", data[at : at + 7])
        length = 0
        if flags & 0x8000 or kind in (0x74, 0x7A):
            length = struct.unpack("<I", data[at + 7 : at + 11])[0]
            if kind in (0x74, 0x7A) and flags & 0x100:
                length |= struct.unpack("<I", data[at + 32 : at + 36])[0] << 32
        member = kind == 0x74
        out.append(Block(at, at + size, at + size + length, member, member and bool(flags & 1),
                         member and bool(flags & 2), kind == 0x7B))
        if kind == 0x7B:
            return out
        at += size + length
    return out


def cuts(data):
    """Each block boundary and a byte to either side (inside the header that
    begins there, and at the end of the block before it: inside its data
    where it has any), one cut for each place they fall in; never inside the
    signature."""
    chosen = {}
    walked = blocks(data)
    for p in sorted({len(data) - 1} | {b.start + d for b in walked for d in (-1, 0, 1)}):
        within = [b for b in walked if b.start <= p < b.end]
        if len(RAR5) < p < len(data) and within:
            b = within[0]
            place = "at" if p == b.start else "header" if p < b.header_end else "data"
            chosen.setdefault((b.start, place), p)
    return sorted(chosen.values())


def main_flags(data):
    """The flags of a RAR 1.5-4 main block, which follows the signature."""
    return struct.unpack_from("<H", data, len(RAR4) + 3)[0]


class Expected:
    """What the set of `volumes` holds once its last one is cut at `cut`: how
    many members are listed, which are whole (indices into the listing of
    the whole set), whether the set is sound and whether it opens."""

    def __init__(self, volumes, cut):
        self.listed, self.whole = 0, []
        pending = None  # the member whose parts are being joined
        for n, data in enumerate(volumes):
            last = n == len(volumes) - 1
            limit = cut if last else len(data)
            complete = True
            for b in blocks(data):
                if b.start >= limit:
                    break
                if b.end > limit:
                    complete = False
                if b.header_end > limit:
                    break
                if not b.member:
                    continue
                if not b.continued:
                    pending = self.listed
                    self.listed += 1
                if b.end <= limit and not b.continues:
                    self.whole.append(pending)
                    pending = None
                if b.end > limit:
                    break
            if last:
                ended = [b for b in blocks(data) if b.last and b.end <= limit]
                rar4 = data.startswith(RAR4)
                # Old writers may leave out the end block: a RAR 1.5-4 archive
                # that stops after a whole member (its data included) is sound.
                # Not so a volume of a set that RAR 2.9 or later wrote (its
                # first volume says it is the first): those close every volume
                # with an end block.
                later_writer = rar4 and main_flags(data) & 0x0001 and main_flags(volumes[0]) & 0x0100
                clean = (rar4 and not later_writer and complete
                         and any(b.member and b.end <= limit for b in blocks(data)))
                self.sound = bool(ended) or (clean and pending is None)
        self.opens = self.listed > 0


def run_all(qvl, work, name):
    """l, t and x of `name` in `work`: l's result and the paths it listed,
    t's result, x's result and the bytes x left, by path."""
    l = qvl.run("l", "--json", name, cwd=work)
    listed = [as_dict(x)["path"] for x in records(l.out)] if l.out else []
    t = qvl.run("t", name, cwd=work)
    out = work / "out"
    x = qvl.run("x", "--here", "-o", "out", name, cwd=work)
    left = {}
    if out.exists():
        for p in out.rglob("*"):
            if p.is_file():
                left[p.relative_to(out).as_posix()] = p.read_bytes()
    return l, listed, t, x, left


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def check_cut(qvl, work, name, volumes, cut, listing, sums):
    """One cut of the set's last volume, checked against the walk."""
    want = Expected(volumes, cut)
    l, listed, t, x, left = run_all(qvl, work, name)
    where = f"cut at {cut}"
    whole = {listing[i][0] for i in want.whole if not listing[i][1]}
    assert {p: sha256(b) for p, b in left.items()} == {p: sums[p] for p in whole}, (where, x)
    if want.sound:
        assert (l.rc, t.rc, x.rc) == (0, 0, 0), (where, l, t, x)
        assert listed == [p for p, _ in listing[: want.listed]], (where, listed)
        return
    assert l.rc == 5 and DAMAGED in l.err, (where, l)
    assert listed == [p for p, _ in listing[: want.listed]], (where, listed)
    assert t.rc == 5, (where, t)
    if want.opens:
        # One failure: the member the cut fell in, or else the damage itself.
        assert x.rc == 1, (where, x)
        assert t.out.endswith("  실패 1개\n"), (where, t)
    else:
        assert x.rc == 5 and not left, (where, x)


def shared_set(tmp_path, parts):
    """The set's volumes copied into tmp_path, and the bytes of each."""
    src = rar_dir()
    for p in parts:
        shutil.copy(src / p, tmp_path / p)
    return [(src / p).read_bytes() for p in parts]


def listing_of(qvl, work, name):
    r = qvl.run("l", "--json", name, cwd=work)
    assert r.rc == 0, r
    return [(d["path"], d["isDir"]) for d in map(as_dict, records(r.out))]


SETS = [
    # (volumes, the manifest's name for them); the last volume is cut
    (["v29_normal.rar"], "v29_normal.rar"),  # RAR 3 with folders
    (["v5_normal.rar"], "v5_normal.rar"),  # RAR 5 with a quick-open header after the members
    (["v29_solid.rar"], "v29_solid.rar"),
    (["v5_solid.rar"], "v5_solid.rar"),
    (["v29_comment.rar"], "v29_comment.rar"),  # comment blocks around empty members
    (["v5_blake.rar"], "v5_blake.rar"),  # a comment header before the members
    (["v20_normal.rar"], "v20_normal.rar"),  # no end block at all
    (["v29_vol.part1.rar", "v29_vol.part2.rar", "v29_vol.part3.rar"], "v29_vol.part1.rar"),
    ([f"v5_solidvol.part0{i}.rar" for i in range(1, 7)], "v5_solidvol.part01.rar"),
]


@pytest.mark.parametrize("parts,manifest_name", SETS, ids=[s[0][-1] for s in SETS])
def test_a_rar_cut_keeps_what_lies_before_the_cut(qvl, tmp_path, parts, manifest_name):
    volumes = shared_set(tmp_path, parts)
    listing = listing_of(qvl, tmp_path, parts[0])
    sums = {m: s for (f, m), s in manifest_sha256().items() if f == manifest_name}
    last = parts[-1]
    points = cuts(volumes[-1])
    if qvl.wine:
        points = points[::3]  # each run starts a Windows process: a sample of the table

    def one(cut):
        work = tmp_path / f"cut{cut}"
        work.mkdir()
        for p, data in zip(parts, volumes):
            (work / p).write_bytes(data[:cut] if p == last else data)
        check_cut(qvl, work, parts[0], volumes, cut, listing, sums)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for f in [pool.submit(one, c) for c in points]:
            f.result()


def bsdtar_whole(work, name, sums):
    """The members bsdtar extracts whole from a cut archive."""
    out = work / "bsdtar"
    out.mkdir()
    subprocess.run([tool("bsdtar"), "-xf", str(work / name)], cwd=out, capture_output=True)
    return {p.relative_to(out).as_posix() for p in out.rglob("*")
            if p.is_file() and sums.get(p.relative_to(out).as_posix()) == sha256(p.read_bytes())}


# The cuts of the common truncated download: what bsdtar finds whole, qvl
# keeps, and it says the archive is damaged.
@pytest.mark.parametrize(
    "name,cut_by,opens",
    [
        ("v29_normal.rar", 1, True),
        ("v29_normal.rar", 20, True),
        ("v29_normal.rar", 100, True),
        ("v5_blake.rar", 1, True),
        ("v5_normal.rar", 30033, True),  # half of it, inside a member's data
        ("v5_blake.rar", 2299, False),  # 50 bytes left: inside the comment after the main header
        ("v29_comment.rar", 240, False),  # 60 bytes left: inside the archive comment
    ],
)
def test_truncated_downloads(qvl, tmp_path, name, cut_by, opens):
    data = (rar_dir() / name).read_bytes()
    (tmp_path / name).write_bytes(data[: len(data) - cut_by])
    sums = {m: s for (f, m), s in manifest_sha256().items() if f == name}
    whole = bsdtar_whole(tmp_path, name, sums)

    l, listed, t, x, left = run_all(qvl, tmp_path, name)
    assert l.rc == 5 and DAMAGED in l.err, l
    assert t.rc == 5 and "이상 없음" not in t.out, t
    assert x.rc == (1 if opens else 5), x
    assert {p: sha256(b) for p, b in left.items()} == {p: sums[p] for p in whole}
    assert bool(listed) == opens

    r = qvl.run("x", "--here", "-o", "abort", "--on-error=abort", name, cwd=tmp_path)
    assert r.rc == 5, r


def unar_whole(work, name, sums):
    """How many members unar extracts whole from `name` in `work`."""
    out = work / "unar"
    out.mkdir()
    subprocess.run([tool("unar"), "-q", "-f", "-D", "-o", str(out), str(work / name)], capture_output=True)
    shas = set(sums.values())
    return sum(1 for p in out.rglob("*") if p.is_file() and sha256(p.read_bytes()) in shas)


def written_faithfully(left, sums):
    """The members x wrote whole; fails the test on any file whose bytes are
    not a member's own. A file under a name the manifest lacks (a damaged
    name) must still hold the bytes of some member of the archive."""
    shas = set(sums.values())
    for p, data in left.items():
        got = sha256(data)
        if p in sums:
            assert got == sums[p], (p, "written with bytes other than its own")
        else:
            assert got in shas, (p, "written with bytes of no member")
    return len(left)


VOLUME_SETS = [
    # (the volumes in order, solid)
    ([f"v29_vol.part{i}.rar" for i in range(1, 4)], False),
    (["v29_oldvol.rar", "v29_oldvol.r00", "v29_oldvol.r01"], False),
    ([f"v5_solidvol.part0{i}.rar" for i in range(1, 7)], True),
]


def whole_without(volumes, missing, solid):
    """The indices (in listing order of the whole set) of the members whose
    data lies wholly in the volumes present; in a solid set, none after the
    gap."""
    whole, spans, pending = [], [], None
    for n, data in enumerate(volumes):
        for b in blocks(data):
            if not b.member:
                continue
            if not b.continued:
                spans.append({n})
                pending = len(spans) - 1
            else:
                spans[pending].add(n)
    for i, vols in enumerate(spans):
        if missing in vols or (solid and max(vols) > missing):
            continue
        whole.append(i)
    return whole


def test_a_rar_set_with_a_volume_missing(qvl, tmp_path):
    """Each volume of each set missing in turn: the members whose data lies
    wholly in the volumes present come out (in a solid set, none after the
    gap), the gap is the damage, naming the volume, and unar keeps no more."""
    manifest = manifest_sha256()
    cases = [(parts, solid, k) for parts, solid in VOLUME_SETS for k in range(len(parts))]
    if qvl.wine:
        cases = cases[::3]  # each run starts a Windows process: a sample of the table
    listings = {}
    for parts, _, _ in cases:
        if parts[0] not in listings:
            work = tmp_path / parts[0]
            work.mkdir()
            shared_set(work, parts)
            listings[parts[0]] = listing_of(qvl, work, parts[0])

    def one(parts, solid, missing):
        work = tmp_path / f"gap-{parts[missing]}"
        work.mkdir()
        volumes = shared_set(work, parts)
        listing = listings[parts[0]]
        sums = {m: s for (f, m), s in manifest.items() if f == parts[0]}
        (work / parts[missing]).unlink()
        opened = parts[1] if missing == 0 else parts[0]
        whole = {listing[i][0] for i in whole_without(volumes, missing, solid) if not listing[i][1]}
        l, listed, t, x, left = run_all(qvl, work, opened)
        where = f"without {parts[missing]}"
        assert l.rc == 5 and DAMAGED in l.err and parts[missing] in l.err, (where, l)
        assert "나머지 `.partN.rar` 을 같은 폴더에 둔다" in l.err, (where, l)
        assert t.rc == 5, (where, t)
        assert written_faithfully(left, sums) == len(whole), where
        assert set(left) == whole, (where, sorted(left), sorted(whole))
        assert x.rc == (1 if listed else 5), (where, x)
        if not qvl.wine:
            r = qvl.run("x", "--here", "-o", "abort", "--on-error=abort", opened, cwd=work)
            assert r.rc == 5, (where, r)
            assert unar_whole(work, opened, sums) <= len(whole), where

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for f in [pool.submit(one, *c) for c in cases]:
            f.result()


FLIPPED = ["v29_solid.rar", "v5_solid.rar", "v29_normal.rar", "v5_normal.rar"]


def flips(data):
    """A byte inside every block header, taking in turn what a flip there
    spoils: the header's CRC, its size, or a byte in its middle; and whether
    that header is a member's."""
    size_at = 5 if data.startswith(RAR4) else 4
    out = []
    for k, b in enumerate(blocks(data)):
        d = (1, size_at, (b.header_end - b.start) // 2)[k % 3]
        out.append((b.start + min(d, b.header_end - b.start - 1), b.member))
    return out


FLIP_CASES = [(name, at, member) for name in FLIPPED for at, member in flips((rar_dir() / name).read_bytes())]


def test_every_header_flipped(qvl, tmp_path):
    """A byte of each header flipped: l and t say the archive is damaged, x
    writes no member with bytes other than its own, and keeps at least what
    unar keeps, but the member whose header the flip spoiled (nothing
    confirms what that header says, where unar, which checks no header's
    checksum, writes it from it) and where a solid stream lost a member's
    header."""
    cases = FLIP_CASES[::3] if qvl.wine else FLIP_CASES
    manifest = manifest_sha256()
    fewer = []

    def one(i, name, at, member_header):
        work = tmp_path / f"f{i}"
        work.mkdir()
        data = bytearray((rar_dir() / name).read_bytes())
        data[at] ^= 0xFF
        (work / name).write_bytes(bytes(data))
        sums = {m: s for (f, m), s in manifest.items() if f == name}
        l, listed, t, x, left = run_all(qvl, work, name)
        where = f"{name} byte {at}"
        assert l.rc == 5 and DAMAGED in l.err, (where, l)
        assert t.rc == 5, (where, t)
        assert x.rc == (1 if listed else 5), (where, x)
        kept = written_faithfully(left, sums)
        if not qvl.wine:
            theirs = unar_whole(work, name, sums) - (1 if member_header else 0)
            if kept < theirs:
                fewer.append((where, kept, theirs))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for f in [pool.submit(one, i, *c) for i, c in enumerate(cases)]:
            f.result()
    # Where unar keeps more, the flip fell on the size of a solid member's
    # header: the members after it decode from a stream we no longer trust.
    for where, kept, theirs in fewer:
        name, at = where.split(" byte ")
        assert name in ("v29_solid.rar", "v5_solid.rar"), fewer


# (the set's volumes, how the first one is damaged, the members lost with it)
FIRST_DAMAGED = [
    ([f"v29_vol.part{i}.rar" for i in range(1, 4)], "flip last byte", []),
    ([f"v29_vol.part{i}.rar" for i in range(1, 4)], "cut 1", []),
    ([f"v29_vol.part{i}.rar" for i in range(1, 4)], "cut 2", []),
    # inside the data of the member that goes on into part2
    ([f"v29_vol.part{i}.rar" for i in range(1, 4)], "cut 100", ["testPDF.pdf"]),
    (["v29_oldvol.rar", "v29_oldvol.r00", "v29_oldvol.r01"], "flip last byte", []),
    (["v29_oldvol.rar", "v29_oldvol.r00", "v29_oldvol.r01"], "cut 2", []),
]


@pytest.mark.parametrize("parts,edit,lost", FIRST_DAMAGED, ids=[f"{p[0]}-{e}" for p, e, _ in FIRST_DAMAGED])
def test_a_damaged_volume_costs_only_the_members_in_it(qvl, tmp_path, parts, edit, lost):
    """The first volume of a set damaged at its end, as a download cut short
    or a bit gone bad leaves it: the set is read on from the next volume,
    every member is listed, all but those whose data the damage took come
    out whole (as many as unar keeps, or more), and the damage is told."""
    pristine = tmp_path / "pristine"
    pristine.mkdir()
    shared_set(pristine, parts)
    listing = listing_of(qvl, pristine, parts[0])
    work = tmp_path / "damaged"
    work.mkdir()
    volumes = shared_set(work, parts)
    data = bytearray(volumes[0])
    if edit == "flip last byte":
        data[-1] ^= 0x01
    else:
        del data[len(data) - int(edit.split()[1]):]
    (work / parts[0]).write_bytes(bytes(data))
    sums = {m: s for (f, m), s in manifest_sha256().items() if f == parts[0]}

    l, listed, t, x, left = run_all(qvl, work, parts[0])
    assert l.rc == 5 and DAMAGED in l.err, l
    assert listed == [p for p, _ in listing], listed
    assert t.rc == 5, t
    assert x.rc == 1, x
    whole = {p for p, d in listing if not d} - set(lost)
    assert written_faithfully(left, sums) == len(whole)
    assert set(left) == whole, (sorted(left), sorted(whole))
    if not qvl.wine:
        assert unar_whole(work, parts[0], sums) <= len(whole)


def first_member_header(name):
    """Where the first file header of `name` begins: its CRC's first byte."""
    return next(b.start for b in blocks((rar_dir() / name).read_bytes()) if b.member)


# (archive, offset flipped, bit, the name the damaged header gives, the member it was)
RENAMED = [
    ("v5_links.rar", 130, 0x20, "Sub/inner.txt", "sub/inner.txt"),
    ("v5_versions.rar", 130, 0x01, "versioned.txt", "versioned.txt"),
    # The CRC of the header that begins a solid stream: the members after it
    # build on its data, which is decoded into nothing to keep them in step.
    ("v29_solid.rar", first_member_header("v29_solid.rar"), 0xFF, "solidbig/part0.txt", "solidbig/part0.txt"),
    ("v5_solid.rar", first_member_header("v5_solid.rar"), 0xFF, "тест.txt", "тест.txt"),
]


@pytest.mark.parametrize("name,at,bit,given,was", RENAMED, ids=[f"{n}-{a}" for n, a, *_ in RENAMED])
def test_a_header_that_fails_its_check_is_never_ok(qvl, tmp_path, name, at, bit, given, was):
    """A file header whose CRC fails: its member fails under the name it
    gives, named as an unconfirmed header, and nothing is written under
    that name; every other member comes out whole."""
    data = bytearray((rar_dir() / name).read_bytes())
    data[at] ^= bit
    (tmp_path / name).write_bytes(bytes(data))
    sums = {m: s for (f, m), s in manifest_sha256().items() if f == name}
    t = qvl.run("t", "--json", name, cwd=tmp_path)
    assert t.rc == 5, t
    status = {as_dict(r)["path"]: as_dict(r) for r in records(t.out) if as_dict(r).get("event") == "entry"}
    assert status[given]["status"] == "error", status[given]
    assert "확인되지 않은 헤더" in status[given]["error"], status[given]
    assert all(status[m]["status"] == "ok" for m in sums if m != was), status
    l, listed, t, x, left = run_all(qvl, tmp_path, name)
    assert x.rc == 1, x
    assert given not in left
    assert written_faithfully(left, sums) == len(sums) - 1


def test_a_volume_set_whose_last_volume_lost_its_end_is_damaged(qvl, tmp_path):
    """The last volume of a RAR 5 set cut short by a byte (its end header cut)
    or by the whole end header: t and x say so, naming that volume."""
    parts = [f"v5_solidvol.part0{i}.rar" for i in range(1, 7)]
    end = blocks((rar_dir() / parts[-1]).read_bytes())[-1]
    assert end.last
    for cut in (1, end.end - end.start):
        work = tmp_path / f"cut{cut}"
        work.mkdir()
        for p in parts:
            shutil.copy(rar_dir() / p, work / p)
        last = work / parts[-1]
        last.write_bytes(last.read_bytes()[:-cut])
        t = qvl.run("t", parts[0], cwd=work)
        assert t.rc == 5, (cut, t)
        assert parts[-1] in t.err, (cut, t)
        x = qvl.run("x", "--here", "-o", "out", parts[0], cwd=work)
        assert x.rc != 0, (cut, x)
