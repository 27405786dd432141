"""GNU tars whose headers were damaged one at a time: the checksum field, a
byte of the name and a byte of the size field of each of five headers, as
a plain .tar and gzipped. The damage is reported (l and t exit 5, x exits 1,
5 with --on-error=abort), every member x writes is byte for byte its
original, and x keeps as many whole members as GNU tar and bsdtar do.

A tar stored inside the tar is the input built to fool the search for the
next header: its headers pass their checks too, and must never come out as
members of the outer archive while the damaged header's size says where
the outer archive goes on."""
import concurrent.futures
import gzip
import random
import subprocess
import tarfile

import pytest

from conftest import files_under, sh, tool
from jsonl import as_dict, records

DAMAGED = "archive: 손상된 아카이브: "
AFTER_END = "끝 표시에서 tar 가 끝난다"
SIZES = [3000, 700, 5000, 1200, 9000]
FLIPS = [
    # (what, offset in the header block); each byte is XORed with 1
    ("checksum", 150),
    ("name", 1),
    ("size", 124 + 6),  # adds 4096 bytes to the size
]


def originals(root):
    rnd = random.Random(5)
    out = {}
    for i, n in enumerate(SIZES):
        name = f"f{i + 1}.txt"
        data = "".join(rnd.choice("abcdefghij klmnop\n") for _ in range(n)).encode()
        (root / name).write_bytes(data)
        out[name] = data
    return out


def whole_by(cmd, work, name, orig):
    out = work / cmd
    out.mkdir()
    subprocess.run([tool(cmd), "-xf", str(work / name)], cwd=out, capture_output=True)
    return sum(1 for p, b in files_under(out).items() if orig.get(p) == b)


@pytest.fixture(scope="module")
def five(tmp_path_factory):
    src = tmp_path_factory.mktemp("src")
    orig = originals(src)
    sh(tool("tar"), "--format=gnu", "-cf", "five.tar", *orig, cwd=src)
    data = (src / "five.tar").read_bytes()
    with tarfile.open(src / "five.tar") as t:
        headers = [m.offset for m in t.getmembers()]
    assert len(headers) == 5
    return data, headers, orig


ROWS = [(h, what, at, gz) for h in range(5) for what, at in FLIPS for gz in (False, True)]


def test_each_header_damaged_in_turn(qvl, tmp_path, five):
    data, headers, orig = five
    rows = ROWS[::4] if qvl.wine else ROWS  # each run starts a Windows process: a sample of the table

    def one(row):
        h, what, at, gz = row
        where = f"header {h + 1}, {what}, {'tar.gz' if gz else 'tar'}"
        work = tmp_path / f"h{h}-{what}-{gz}"
        work.mkdir()
        damaged = bytearray(data)
        damaged[headers[h] + at] ^= 1
        name = "t.tar.gz" if gz else "t.tar"
        (work / name).write_bytes(gzip.compress(bytes(damaged)) if gz else bytes(damaged))
        l = qvl.run("l", name, cwd=work)
        t = qvl.run("t", name, cwd=work)
        x = qvl.run("x", "--here", "-o", "out", name, cwd=work)
        left = files_under(work / "out")
        gnu = whole_by("tar", work, name, orig)
        bsd = whole_by("bsdtar", work, name, orig)
        if gz and h == 0:
            # A stream whose first block is no tar header is not taken for a
            # tar: it is one member, the decoded bytes as they are.
            assert (l.rc, t.rc, x.rc) == (0, 0, 0), (where, l, t, x)
            assert left == {"t.tar": bytes(damaged)}, where
            return (where, l.rc, t.rc, x.rc, 0, gnu, bsd)
        assert l.rc == 5 and DAMAGED in l.err, (where, l)
        assert t.rc == 5, (where, t)
        assert x.rc == 1, (where, x)
        # Every member written is its own original; the damaged one is not written.
        assert {p: b for p, b in left.items()} == {p: orig[p] for p in left}, where
        kept = len(left)
        assert kept == 4 and f"f{h + 1}.txt" not in left, (where, sorted(left))
        assert kept >= gnu and kept >= bsd, (where, kept, gnu, bsd)
        a = qvl.run("x", "--here", "-o", "abort", "--on-error=abort", name, cwd=work)
        assert a.rc == 5, (where, a)
        return (where, l.rc, t.rc, x.rc, kept, gnu, bsd)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        table = [f.result() for f in [pool.submit(one, r) for r in rows]]
    print("\nflip | l t x | kept | GNU tar | bsdtar")
    for where, lc, tc, xc, kept, gnu, bsd in table:
        print(f"{where} | {lc} {tc} {xc} | {kept} | {gnu} | {bsd}")


@pytest.mark.parametrize("gz", [False, True], ids=["tar", "tar.gz"])
def test_a_tar_stored_in_the_tar_stays_its_member(qvl, tmp_path, gz):
    inner_src = tmp_path / "inner"
    inner_src.mkdir()
    (inner_src / "a.txt").write_bytes(b"inner a\n" * 100)
    (inner_src / "only-inside.txt").write_bytes(b"inside\n" * 50)
    sh(tool("tar"), "--format=gnu", "-cf", "../in.tar", "a.txt", "only-inside.txt", cwd=inner_src)
    outer_src = tmp_path / "outer"
    outer_src.mkdir()
    (outer_src / "a.txt").write_bytes(b"outer a\n" * 300)
    (tmp_path / "in.tar").rename(outer_src / "in.tar")
    (outer_src / "z.txt").write_bytes(b"z\n" * 700)
    sh(tool("tar"), "--format=gnu", "-cf", "../outer.tar", "a.txt", "in.tar", "z.txt", cwd=outer_src)
    data = bytearray((tmp_path / "outer.tar").read_bytes())
    with tarfile.open(tmp_path / "outer.tar") as t:
        at = {m.name: m.offset for m in t.getmembers()}["in.tar"]
    data[at + 150] ^= 1  # the checksum of in.tar's header
    work = tmp_path / "w"
    work.mkdir()
    name = "o.tar.gz" if gz else "o.tar"
    (work / name).write_bytes(gzip.compress(bytes(data)) if gz else bytes(data))

    l = qvl.run("l", name, cwd=work)
    assert l.rc == 5 and "in.tar" in l.err, l
    x = qvl.run("x", "--here", "-o", "out", name, cwd=work)
    assert x.rc == 1, x
    assert files_under(work / "out") == {
        "a.txt": (outer_src / "a.txt").read_bytes(),
        "z.txt": (outer_src / "z.txt").read_bytes(),
    }


def test_a_size_into_the_end_padding_keeps_the_members_after_it(qvl, tmp_path):
    """One bit of a.bin's size (0o24000 to 0o64000) leads into the zeros after
    the archive's end: that confirms nothing, so b, c and d, whose headers are
    sound, are kept, and a.bin is named in the damage."""
    src = tmp_path / "src"
    src.mkdir()
    orig = {"a.bin": bytes(range(256)) * 40, "b.txt": b"b" * 5120, "c.txt": b"c" * 5120, "d.txt": b"d" * 600}
    for name, data in orig.items():
        (src / name).write_bytes(data)
    sh(tool("tar"), "--format=ustar", "-cf", "../r.tar", *orig, cwd=src)
    data = bytearray((tmp_path / "r.tar").read_bytes())
    assert data[124:136] == b"00000024000\0"
    data[130] ^= 0x04
    work = tmp_path / "w"
    work.mkdir()
    (work / "r.tar").write_bytes(bytes(data))

    l = qvl.run("l", "r.tar", cwd=work)
    assert l.rc == 5 and '"a.bin"' in l.err, l
    for name in ("b.txt", "c.txt", "d.txt"):
        assert name in l.out, (name, l)
    t = qvl.run("t", "r.tar", cwd=work)
    assert t.rc == 5, t
    x = qvl.run("x", "--here", "-o", "out", "r.tar", cwd=work)
    assert x.rc == 1, x
    assert files_under(work / "out") == {n: orig[n] for n in ("b.txt", "c.txt", "d.txt")}
    gnu = whole_by("tar", work, "r.tar", orig)
    bsd = whole_by("bsdtar", work, "r.tar", orig)
    print(f"\nl t x: {l.rc} {t.rc} {x.rc} | kept 3 | GNU tar {gnu} | bsdtar {bsd}")


def test_thousands_of_damaged_headers_are_told_briefly(qvl, tmp_path):
    """2,000 damaged headers, every other one: the listing says a few places
    and how many more, not one line the size of the archive."""
    src = tmp_path / "src"
    src.mkdir()
    names = [f"f{i:04}.txt" for i in range(4000)]
    for n in names:
        (src / n).write_bytes(n.encode() * 40)
    sh(tool("tar"), "--format=ustar", "-cf", "../many.tar", *names, cwd=src)
    data = bytearray((tmp_path / "many.tar").read_bytes())
    with tarfile.open(tmp_path / "many.tar") as t:
        offsets = [m.offset for m in t.getmembers()]
    for at in offsets[::2]:
        data[at + 150] ^= 1  # the checksum
    work = tmp_path / "w"
    work.mkdir()
    (work / "many.tar").write_bytes(bytes(data))
    l = qvl.run("l", "many.tar", cwd=work)
    assert l.rc == 5, l.err[:300]
    assert len(l.err.encode()) < 4000, len(l.err)
    assert "그 밖에 1995곳 더" in l.err, l.err
    assert sum(1 for line in l.out.splitlines() if ".txt" in line) == 4000
    t = qvl.run("t", "many.tar", cwd=work)
    assert t.rc == 5


# Damage that moves a member's end: bytes deleted, inserted or repeated
# inside its data, zeros over headers, and archives run together. A member
# whose end nothing confirms fails; the members the walk finds again come
# out whole; nothing comes out, or is passed by t, with bytes not its own.
# The end marker ends the archive: zeros over a header, no sound header
# right after them, end it there; sound headers after the end (tars run
# together, a zeroed header) are told in one note and fail nothing.
def gnu_tar(root, name, members):
    for member, data in members.items():
        (root / member).write_bytes(data)
    sh(tool("tar"), "--format=gnu", "-cf", name, *members, cwd=root)
    with tarfile.open(root / name) as t:
        offsets = {m.name: m.offset for m in t.getmembers()}
    return (root / name).read_bytes(), offsets


@pytest.fixture(scope="module")
def moved(tmp_path_factory):
    root = tmp_path_factory.mktemp("moved")
    rnd = random.Random(11)
    four = {"a.bin": bytes(rnd.randrange(256) for _ in range(20000)),
            "b.txt": b"b line of text\n" * 334, "c.txt": b"c line of text\n" * 200, "d.txt": b"d line\n" * 290}
    first = {f"m{i:02}.txt": f"m{i} line of text, ".encode() * (100 + 20 * i) for i in range(13)}
    second = {"x.txt": b"x line\n" * 300, "y.txt": b"y line\n" * 900}
    made = {n: gnu_tar(root, f"{n}.tar", m) for n, m in (("four", four), ("first", first), ("second", second))}
    return made, {**four, **first, **second}


def edited(made, recipe):
    four, at = made["four"]
    first, _ = made["first"]
    second, _ = made["second"]
    b = at["b.txt"]
    noise = bytes(random.Random(3).randrange(256) for _ in range(4096))
    return {
        "4 KiB deleted inside a.bin": lambda: four[:8512] + four[8512 + 4096:],
        "4 KiB inserted inside a.bin": lambda: four[:8512] + noise + four[8512:],
        "512 B zeroed over b.txt's header": lambda: four[:b] + bytes(512) + four[b + 512:],
        "4 KiB zeroed from b.txt's header": lambda: four[:b] + bytes(4096) + four[b + 4096:],
        "one bit of b.txt's checksum": lambda: four[:b + 150] + bytes([four[b + 150] ^ 1]) + four[b + 151:],
        "one bit of b.txt's magic": lambda: four[:b + 257] + bytes([four[b + 257] ^ 4]) + four[b + 258:],
        "two tars run together": lambda: four + second,
        "zeros, then other bytes": lambda: four + bytes(4096) + noise,
        "a chunk repeated in the first of two tars": lambda: first[:12288] + first[8192:] + second,
    }[recipe]()


# (recipe, whole: the members x writes whole, failed: those t fails, t's
# exit code, noted: whether t notes a sound header after the end)
MOVED = [
    # b.txt's header now lies inside what a.bin's size claims: lost with it.
    ("4 KiB deleted inside a.bin", {"c.txt", "d.txt"}, {"a.bin"}, 5, False),
    ("4 KiB inserted inside a.bin", {"b.txt", "c.txt", "d.txt"}, {"a.bin"}, 5, False),
    # Zeros where b.txt's header was, its data after them: the end, as every
    # reader takes it; c.txt's header after it is only told.
    ("512 B zeroed over b.txt's header", {"a.bin"}, set(), 0, True),
    ("4 KiB zeroed from b.txt's header", {"a.bin"}, set(), 0, True),
    ("one bit of b.txt's checksum", {"a.bin", "c.txt", "d.txt"}, {"b.txt"}, 5, False),
    ("one bit of b.txt's magic", {"a.bin", "c.txt", "d.txt"}, {"b.txt"}, 5, False),
    ("two tars run together", {"a.bin", "b.txt", "c.txt", "d.txt"}, set(), 0, True),
    ("zeros, then other bytes", {"a.bin", "b.txt", "c.txt", "d.txt"}, set(), 0, False),
    # m04's data holds the repeat and fails; its copy after the repeat is
    # read whole, and so is every other member of the first tar.
    ("a chunk repeated in the first of two tars", {f"m{i:02}.txt" for i in range(13)}, {"m04.txt"}, 5, True),
]


@pytest.mark.parametrize("recipe,whole,failed,t_rc,noted", MOVED, ids=[r[0] for r in MOVED])
def test_a_moved_end_fails_its_member_and_the_walk_goes_on(qvl, tmp_path, moved, recipe, whole, failed, t_rc, noted):
    made, orig = moved
    (tmp_path / "m.tar").write_bytes(edited(made, recipe))
    t = qvl.run("t", "--json", "m.tar", cwd=tmp_path)
    assert t.rc == t_rc, (t.rc, t.err)
    events = list(map(as_dict, records(t.out)))
    entries = [e for e in events if e.get("event") == "entry" and e.get("path") in orig]
    [done] = [e for e in events if e.get("event") == "done"]
    assert [AFTER_END in n for n in done.get("notes", [])] == ([True] if noted else []), done
    x = qvl.run("x", "--here", "-o", "out", "m.tar", cwd=tmp_path)
    assert x.rc == (0 if t_rc == 0 else 1), (x.rc, x.err)
    written = files_under(tmp_path / "out")
    # Nothing written or passed with bytes not its own.
    assert {p for p, b in written.items() if orig.get(p) != b} == set(), recipe
    assert {e["path"] for e in entries if e["status"] == "ok"} <= set(written), recipe
    assert set(written) == whole, recipe
    assert {e["path"] for e in entries if e["status"] != "ok"} == failed, recipe
    gnu = whole_by("tar", tmp_path, "m.tar", orig)
    bsd = whole_by("bsdtar", tmp_path, "m.tar", orig)
    print(f"\n{recipe}: t {t.rc}, x {x.rc}, whole {len(written)} | GNU tar {gnu} | bsdtar {bsd}")


@pytest.mark.parametrize("gz", [False, True], ids=["tar", "tar.gz"])
def test_tars_run_together_are_a_note_and_refuse_an_update(qvl, tmp_path, moved, gz):
    """Two GNU tars joined with `cat`: l, t and x read the first, tell the
    second's header after its end once, as a note, and exit 0; `qvl a` and
    `qvl d` refuse the archive before writing, naming where, and leave it
    as it was."""
    made, orig = moved
    joined = edited(made, "two tars run together")
    name = "j.tar.gz" if gz else "j.tar"
    (tmp_path / name).write_bytes(gzip.compress(joined) if gz else joined)
    first = {"a.bin", "b.txt", "c.txt", "d.txt"}
    end = len(made["four"][0].rstrip(b"\0"))  # d.txt's data ends in text, padded to a block
    end = (end + 511) // 512 * 512
    where = f"{end} 바이트 위치의 끝 표시 뒤 {len(made['four'][0])} 바이트 위치에 tar 헤더가 있다"

    def noted(r):
        return [line for line in r.err.splitlines() if "참고" in line]

    l = qvl.run("l", name, cwd=tmp_path)
    assert l.rc == 0 and DAMAGED not in l.err, l
    assert len(noted(l)) == 1 and AFTER_END in noted(l)[0], l
    assert all(n in l.out for n in first) and "x.txt" not in l.out, l
    t = qvl.run("t", name, cwd=tmp_path)
    assert t.rc == 0 and "이상 없음" in t.out, t
    assert len(noted(t)) == 1 and AFTER_END in noted(t)[0], t
    x = qvl.run("x", "--here", "-o", "out", name, cwd=tmp_path)
    assert x.rc == 0 and len(noted(x)) == 1, x
    assert files_under(tmp_path / "out") == {n: orig[n] for n in first}

    before = (tmp_path / name).read_bytes()
    (tmp_path / "new.txt").write_bytes(b"new\n")
    for args in (("a", name, "--", "new.txt"), ("d", name, "--", "a.bin")):
        r = qvl.run(*args, cwd=tmp_path)
        assert r.rc == 4 and where in r.err, r
        assert (tmp_path / name).read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([name, "new.txt", "out"])


# Extension records a zeroed sector hit, in tars GNU tar makes with a long
# name and, in pax, a sparse member: the member after them fails under its
# header's own name (a long name of zeros is no empty name, pax records of
# zeros are no absence of records), and a sparse member's stand-in header
# found past its lost pax header is never written as a member.
LONG = "a-folder-name-long-enough/" * 3 + "and-a-file-name-past-a-hundred-bytes.txt"


@pytest.fixture(scope="module")
def extended(tmp_path_factory):
    root = tmp_path_factory.mktemp("extended")
    members = {"a.txt": b"a line of text\n" * 100, LONG: b"long line of text\n" * 50}
    for name, data in members.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    with open(root / "holes.bin", "wb") as f:  # written around its holes, so that tar finds them
        f.write(b"head" * 1000)
        f.seek(100 * 1024)
        f.write(b"tail" * 1000)
    members["holes.bin"] = (root / "holes.bin").read_bytes()
    made = {}
    for kind, flags, names in (("gnu", ["--format=gnu"], ["a.txt", LONG]),
                               ("pax", ["--format=pax", "--sparse", "--sparse-version=1.0"], ["a.txt", LONG, "holes.bin"])):
        sh(tool("tar"), *flags, "-cf", f"{kind}.tar", *names, cwd=root)
        with tarfile.open(root / f"{kind}.tar") as t:
            # A member's offset is that of its first extension header.
            first = {m.name: m.offset for m in t.getmembers()}
        made[kind] = ((root / f"{kind}.tar").read_bytes(), first)
    return made, members


CUT = LONG[:100]
# (recipe, tar, member whose extension block is zeroed, which block of it:
# 0 its extension header, 1 that header's data; the paths t fails; the
# members x writes whole; t's exit code)
EXTENDED = [
    ("a long name zeroed", "gnu", LONG, 1, {CUT}, {"a.txt"}, 5),
    ("pax records zeroed", "pax", LONG, 1, {CUT}, {"a.txt", "holes.bin"}, 5),
    ("a sparse member's pax records zeroed", "pax", "holes.bin", 1, {"GNUSparseFile"}, {"a.txt", LONG}, 5),
    # A zero block where a header belongs that no sound header follows (the
    # pax records do) is the end: what stands after it is only told.
    ("a sparse member's pax header zeroed", "pax", "holes.bin", 0, set(), {"a.txt", LONG}, 0),
]


@pytest.mark.parametrize("recipe,kind,member,block,failed,whole,t_rc", EXTENDED, ids=[r[0] for r in EXTENDED])
def test_zeroed_extension_records_fail_their_member(qvl, tmp_path, extended, recipe, kind, member, block, failed,
                                                   whole, t_rc):
    made, orig = extended
    data, first = made[kind]
    at = first[member] + 512 * block
    (tmp_path / "e.tar").write_bytes(data[:at] + bytes(512) + data[at + 512:])
    t = qvl.run("t", "--json", "e.tar", cwd=tmp_path)
    assert t.rc == t_rc, (t.rc, t.out)
    entries = [e for e in map(as_dict, records(t.out)) if e.get("event") == "entry" and e.get("path") != "e.tar"]
    # The stand-in's name holds the writer's process number.
    named = lambda p: "GNUSparseFile" if "GNUSparseFile." in p else p
    assert {named(e["path"]) for e in entries if e["status"] != "ok"} == failed, t.out
    assert all(e["path"] for e in entries), t.out
    x = qvl.run("x", "--here", "-o", "out", "e.tar", cwd=tmp_path)
    assert x.rc == (0 if t_rc == 0 else 1), (x.rc, x.err)
    written = files_under(tmp_path / "out")
    assert {p for p, b in written.items() if orig.get(p) != b} == set(), recipe
    assert set(written) == whole, recipe
