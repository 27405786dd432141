"""Compressed tars and concatenated streams, damaged: nothing a failed check
covers comes out or passes, and of a cut one every member decoded whole
before the cut (a cut changes no byte before it), each told as one no check
covers where the stream's check was cut off.

The sweep rows: a tar compressed by each tool and flipped inside its
compressed data (one unit, so every member lies under the one check), and
two streams one after another, cut on either side of their boundary and
inside the second stream's signature; both zeroed, with chunks deleted and
repeated, bytes swapped and line feeds converted. The references are the tools
themselves; a member they write over a failed check is a guess, so a
stream their own test refuses leaves every member it covers out of the
comparison, unless it was cut: then what GNU tar decoded whole is the
member's own, and every one of them is compared.

Beside the sweep, the recipes one by one, with their exit codes and the
members that come out.
"""
import bz2
import io
import lzma
import random
import subprocess
import tarfile
import zlib

import pytest

from conftest import extracted, files_under, tool
from cut_flip import Budget, Region, Row, assert_case_holds, collect, made_archive, sweeper
from flipped_tar import KOREAN, flipped_tar_gz, gnu_tar_gives
from jsonl import as_dict, records

COMPRESSORS = {
    "gz": ["gzip", "-n"],
    "xz": ["xz"],
    "bz2": ["bzip2"],
    "zst": ["zstd", "-q"],
    "lz4": ["lz4", "-q"],
}


def compress(ext, data):
    cmd = COMPRESSORS[ext]
    return subprocess.run([tool(cmd[0]), *cmd[1:], "-c"], input=data, capture_output=True, check=True).stdout


def tool_refuses(ext, path):
    cmd = COMPRESSORS[ext]
    return subprocess.run([tool(cmd[0]), "-t", str(path)], capture_output=True).returncode != 0


def members_of_tar():
    r = random.Random(69)
    return {
        "rand.bin": bytes(r.getrandbits(8) for _ in range(20000)),
        "b.txt": b"hello b\n" * 100,
        "c.txt": "".join(f"line {i}\n" for i in range(3000)).encode(),
    }


def make_tar(work, members):
    for name, data in members.items():
        (work / name).write_bytes(data)
    # The same bytes in every run and every worker: the cases are named by
    # offsets into the compressed stream.
    subprocess.run([tool("tar"), "--format=ustar", "--mtime=@0", "--owner=0", "--group=0", "--numeric-owner",
                    "--mode=u=rw,go=r", "-cf", "t.tar", *members], cwd=work, check=True)
    return (work / "t.tar").read_bytes()


def tar_row(ext):
    row_name = f"tar.{ext} flipped"

    def make(work, qvl):
        members = members_of_tar()
        return compress(ext, make_tar(work, members)), members

    def walk(data):
        # The compressed data past the stream's header, flipped at a fixed
        # step: damage any check covers.
        step = max(1, (len(data) - 40) // 12)
        return [Region("data", 0, len(data), [(f"byte {o}", o) for o in range(20, len(data) - 20, step)])]

    def reference(work, name, password):
        out = work / "ref"
        out.mkdir()
        subprocess.run([tool("tar"), "-xf", str(work / name)], cwd=out, capture_output=True, timeout=120)
        damaged, whole = (work / name).read_bytes(), made_archive(row_name)
        if len(damaged) < len(whole) and whole.startswith(damaged):
            # A cut changes no byte before it: what GNU tar decoded whole is
            # the member's own, and qvl gives it too.
            failed = set()
        else:
            failed = set(members_of_tar()) if tool_refuses(ext, work / name) else set()
        return out, failed

    return Row(row_name, make, walk, reference=reference, ext=f".tar.{ext}")


def concatenated_row(ext):
    first = "".join(f"first {i}\n" for i in range(12000)).encode()
    second = "".join(f"second {i}\n" for i in range(12000)).encode()

    def make(work, qvl):
        return compress(ext, first) + compress(ext, second), {"d": first + second}

    def walk(data):
        n = len(compress(ext, first))
        # Regions from the second stream's third byte on, so the cuts fall at
        # boundary+1 to +5 and never at the boundary itself, where the first
        # stream is whole and no reader can tell the file from one stream.
        return ([Region("stream", 0, n)]
                + [Region("signature", n + k, n + k + 1) for k in range(2, 5)]
                + [Region("stream", n + 5, len(data))])

    def reference(work, name, password):
        out = work / "ref"
        out.mkdir()
        cmd = COMPRESSORS[ext]
        p = subprocess.run([tool(cmd[0]), "-dc", str(work / name)], capture_output=True, timeout=120)
        (out / "d").write_bytes(p.stdout)
        return out, {"d"} if p.returncode != 0 else set()

    return Row(f"{ext} streams back to back, cut", make, walk, reference=reference, ext=f".{ext}")


ROWS = [tar_row(e) for e in COMPRESSORS] + [concatenated_row(e) for e in ("gz", "xz", "zst")]


CASES = collect(ROWS, Budget(beside=4, flips=12, values=0))


@pytest.fixture(scope="module")
def swept(request, qvl, tmp_path_factory):
    return sweeper(request, qvl, tmp_path_factory, ROWS)


@pytest.mark.parametrize("row,label", CASES)
def test_damaged_streams_give_their_own_members_or_fail(swept, row, label):
    assert_case_holds(swept, row, label)


def run_all(qvl, work, name):
    """Exit codes of l, t and x, the members t passed and what x wrote."""
    l = qvl.run("l", name, cwd=work)
    t = qvl.run("t", "--json", name, cwd=work)
    passed = {as_dict(e)["path"] for e in records(t.out)
              if as_dict(e).get("event") == "entry" and as_dict(e).get("status") == "ok"}
    out = work / f"out-{name}"
    x = qvl.run("x", "--here", "-o", out.name, name, cwd=work)
    return (l.rc, t.rc, x.rc), passed, files_under(out) if out.exists() else {}


@pytest.mark.parametrize("ext,at", [("gz", 10000), ("xz", None), ("bz2", None), ("zst", None), ("lz4", None)])
def test_a_flipped_data_byte_fails_every_member_its_check_covers(qvl, tmp_path, ext, at):
    members = members_of_tar()
    packed = bytearray(compress(ext, make_tar(tmp_path, members)))
    at = at if at is not None else len(packed) // 3
    packed[at] ^= 0x01
    name = f"f.tar.{ext}"
    (tmp_path / name).write_bytes(bytes(packed))
    assert tool_refuses(ext, tmp_path / name)
    codes, passed, written = run_all(qvl, tmp_path, name)
    assert codes[1] == 5 and codes[2] in (1, 5), codes
    # One unit holds the whole tar: nothing it covers passes or comes out.
    assert passed == set() and written == {}, (codes, passed, sorted(written))


# Several blocks in one stream, each under its own check: xz's blocks of
# 64 KiB, bzip2's of 100 kB.
BLOCK_COMPRESSORS = {
    "xz": ["xz", "-T2", "--block-size=64KiB"],
    "bz2": ["bzip2", "-1"],
}


@pytest.mark.parametrize("ext", ["xz", "bz2"])
def test_a_damaged_later_block_keeps_the_members_of_the_blocks_before(qvl, tmp_path, ext):
    r = random.Random(5)
    # Random bytes hardly compress, so the compressed offsets follow the
    # tar's: first.bin lies wholly in the first block, and byte 200000 in a
    # later one, inside second.bin's data.
    members = {"first.bin": r.randbytes(10000), "second.bin": r.randbytes(300000)}
    cmd = BLOCK_COMPRESSORS[ext]
    packed = bytearray(subprocess.run([tool(cmd[0]), *cmd[1:], "-c"], input=make_tar(tmp_path, members),
                                      capture_output=True, check=True).stdout)
    packed[200000] ^= 0x10
    name = f"blocks.tar.{ext}"
    (tmp_path / name).write_bytes(bytes(packed))
    assert tool_refuses(ext, tmp_path / name)
    codes, passed, written = run_all(qvl, tmp_path, name)
    assert codes == (5, 5, 1), codes
    assert passed == {"first.bin"}, passed
    assert written == {"first.bin": members["first.bin"]}, sorted(written)


@pytest.mark.parametrize("ext", ["gz", "xz", "zst"])
@pytest.mark.parametrize("past", [0, 1, 2, 3, 4])
def test_concatenated_streams_cut_past_their_boundary(qvl, tmp_path, ext, past):
    first = "".join(f"first {i}\n" for i in range(12000)).encode()
    second = "".join(f"second {i}\n" for i in range(12000)).encode()
    g1 = compress(ext, first)
    name = f"cut1.txt.{ext}"
    (tmp_path / name).write_bytes((g1 + compress(ext, second))[: len(g1) + past])
    codes, passed, written = run_all(qvl, tmp_path, name)
    if past == 0:
        # Cut exactly at the boundary: a whole stream, as every tool says.
        assert codes == (0, 0, 0) and written == {"cut1.txt": first}, codes
    else:
        assert codes == (5, 5, 1) and passed == set() and written == {}, (codes, passed, sorted(written))


@pytest.mark.parametrize("ext", ["gz", "xz", "zst"])
def test_a_cut_stream_does_not_list_as_whole(qvl, tmp_path, ext):
    small = "".join(f"line {i} of small text\n" for i in range(200000)).encode()
    name = f"cutl.txt.{ext}"
    (tmp_path / name).write_bytes(compress(ext, small)[:20000])
    r = qvl.run("l", "--json", name, cwd=tmp_path)
    assert r.rc == 5 and r.err.startswith(f"{name}: "), r
    sizes = [as_dict(e)["size"] for e in records(r.out) if "size" in as_dict(e)]
    assert all(s == -1 or s <= 20000 * 1032 for s in sizes), sizes


def layout(tar):
    """(path, where its data starts, its size, where its blocks end, where
    the header after them ends) of each member of a plain ustar: that
    header, or the end marker's first block after the last member, is what
    confirms the member's end."""
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        ms = t.getmembers()
    out = []
    for i, m in enumerate(ms):
        end = m.offset_data + (m.size + 511) // 512 * 512
        after = (ms[i + 1].offset if i + 1 < len(ms) else end) + 512
        out.append((m.name, m.offset_data, m.size, end, after))
    return out


def text_files(count, size):
    r = random.Random(60)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
    files = {}
    for i in range(count):
        lines = []
        while sum(map(len, lines)) < size:
            lines.append(" ".join(r.choice(words) for _ in range(10)) + f" {r.randrange(10**6)}\n")
        files[f"f{i:02d}.txt"] = "".join(lines).encode()[:size]
    return files


def gnu_tar_whole(work, name, files):
    out = work / f"gnu-{name}"
    out.mkdir()
    subprocess.run([tool("tar"), "-xf", str(work / name)], cwd=out, capture_output=True, timeout=120)
    return {p for p, c in files_under(out).items() if files.get(p) == c}


def decodable(ext, data):
    """What a stream decodes to, up to where its input runs out if it was
    cut: Python's decoders give every byte they decoded (the gzip and bzip2
    tools keep back their last buffer when they fail), the zstd and lz4
    tools all of theirs."""
    if ext in ("zst", "lz4"):
        return subprocess.run([tool(COMPRESSORS[ext][0]), "-dc"], input=data, capture_output=True).stdout
    d = {"gz": lambda: zlib.decompressobj(wbits=31), "xz": lzma.LZMADecompressor, "bz2": bz2.BZ2Decompressor}[ext]()
    return d.decompress(data)


# bzip2 -1 checks every 100 kB block on its own; the others hold the whole
# tar under one check at their end.
CUT_COMPRESSORS = {**COMPRESSORS, "bz2": ["bzip2", "-1"]}


def run_t_json(qvl, work, name):
    """t --json: its exit code, each entry's record by path, and the "done"
    record."""
    r = qvl.run("t", "--json", name, cwd=work)
    recs = [as_dict(e) for e in records(r.out)]
    entries = {e["path"]: e for e in recs if e.get("event") == "entry"}
    return r.rc, entries, next(e for e in recs if e.get("event") == "done")


NO_CHECK = "이 항목을 덮는 검사가 없다"


@pytest.mark.parametrize("share", [35, 60, 90])
@pytest.mark.parametrize("ext", ["gz", "zst", "xz", "bz2"])
def test_a_cut_compressed_tar_gives_every_member_decoded_whole_before_the_cut(qvl, tmp_path, ext, share):
    files = text_files(12, 30000)
    tar = make_tar(tmp_path, files)
    cmd = CUT_COMPRESSORS[ext]
    packed = subprocess.run([tool(cmd[0]), *cmd[1:], "-c"], input=tar, capture_output=True, check=True).stdout
    name = f"cut.tar.{ext}"
    (tmp_path / name).write_bytes(packed[: len(packed) * share // 100])
    decoded = decodable(ext, (tmp_path / name).read_bytes())
    assert tar.startswith(decoded) and len(decoded) < len(tar)
    members = layout(tar)
    # Wherever the cut falls after a member's data (its padding, the next
    # header, the end marker), that member comes out whole, as GNU tar
    # gives it.
    whole = {p for p, start, size, _, _ in members if start + size <= len(decoded)}
    codes, passed, written = run_all(qvl, tmp_path, name)
    assert codes == (5, 5, 1), codes
    assert passed == whole, (sorted(passed), sorted(whole))
    assert written == {p: files[p] for p in whole}, sorted(written)
    gnu = gnu_tar_whole(tmp_path, name, files)
    assert gnu <= whole, (sorted(gnu), sorted(whole))
    # Their bytes lie past what the stream's check confirmed (bzip2 -1
    # checks each 100 kB block, the others only at the stream's end): each
    # carries a note saying so, and the summary counts them.
    rc, entries, done = run_t_json(qvl, tmp_path, name)
    noted = {p for p, e in entries.items() if any(NO_CHECK in n for n in e.get("notes", []))}
    assert noted <= whole and done.get("unchecked", 0) == len(noted), (sorted(noted), done)
    if ext == "bz2":
        # Those the blocks decoded whole before the cut cover are confirmed:
        # only members after them can lack a check.
        order = [m[0] for m in members if m[0] in whole]
        assert noted == set(order[len(order) - len(noted) :]), (sorted(noted), order)
    else:
        assert noted == whole, (sorted(noted), sorted(whole))
    r = qvl.run("t", name, cwd=tmp_path)
    assert r.err.count(NO_CHECK) == len(noted), r
    assert (f"검사로 확인하지 못한 파일 {len(noted)}개" in r.out) == bool(noted), r
    # The member the cut goes through hands over what was decoded of it,
    # which --keep-broken keeps.
    cut_path, start, size, _, _ = next(m for m in members if m[0] not in whole)
    prefix = decoded[start : start + size]
    if prefix:
        r, kept = extracted(qvl, tmp_path, name, "--keep-broken")
        assert kept.get(cut_path) == prefix, (r, sorted(kept))


@pytest.mark.parametrize("ext", ["bz2", "zst", "lz4"])
def test_a_cut_compressed_tar_does_not_list_as_whole(qvl, tmp_path, ext):
    packed = compress(ext, make_tar(tmp_path, members_of_tar()))
    for cut in (len(packed) // 2, len(packed) - 3):
        name = f"cut{cut}.tar.{ext}"
        (tmp_path / name).write_bytes(packed[:cut])
        assert qvl.run("l", name, cwd=tmp_path).rc == 5, cut


@pytest.mark.parametrize("kind", ["tar", "zip"])
def test_the_root_entry_is_the_destination(qvl, tmp_path, kind):
    src = tmp_path / "d"
    (src / "sub").mkdir(parents=True)
    (src / "a.txt").write_bytes(b"a\n")
    (src / "sub" / "b.txt").write_bytes(b"b\n")
    if kind == "tar":
        subprocess.run([tool("tar"), "-C", str(src), "-cf", "dot.tar", "."], cwd=tmp_path, check=True)
    else:
        subprocess.run([tool("bsdtar"), "--format", "zip", "-C", str(src), "-cf", "dot.zip", "."], cwd=tmp_path,
                       check=True)
    name = f"dot.{kind}"
    listing = qvl.run("l", "--json", name, cwd=tmp_path)
    assert listing.rc == 0 and "./" in listing.out or '"."' in listing.out, listing
    r = qvl.run("x", "-o", "out", name, cwd=tmp_path)
    assert r.rc == 0 and "건너뜀" not in r.out, r
    assert {p.split("/", 1)[-1]: c for p, c in files_under(tmp_path / "out").items()} == {
        "a.txt": b"a\n", "sub/b.txt": b"b\n"}
    assert qvl.run("t", name, cwd=tmp_path).rc == 0


def test_a_flipped_then_cut_tar_gz_tells_what_no_check_covers(qvl, tmp_path):
    packed, files, changed, end = flipped_tar_gz(tmp_path)
    # Uncut, the gzip CRC covers every member, and fails: nothing passes.
    (tmp_path / "flipped.tar.gz").write_bytes(packed)
    rc, entries, done = run_t_json(qvl, tmp_path, "flipped.tar.gz")
    assert rc == 5 and {e["status"] for e in entries.values()} == {"error"} and done["ok"] == 0, entries
    # Cut in the header after rand.bin: its flipped byte is decoded as it
    # lies, and no check is left to see it. It comes out, as GNU tar gives
    # it, told as one no check covers; so is a.txt before it.
    (tmp_path / "cut.tar.gz").write_bytes(packed[:end])
    rc, entries, done = run_t_json(qvl, tmp_path, "cut.tar.gz")
    assert rc == 5, entries
    for path in ("a.txt", "rand.bin"):
        e = entries[path]
        assert e["status"] == "ok" and len(e["notes"]) == 1 and NO_CHECK in e["notes"][0], e
    assert KOREAN not in entries or entries[KOREAN]["status"] == "error", entries
    assert done["ok"] == 2 and done["unchecked"] == 2, done
    r, left = extracted(qvl, tmp_path, "cut.tar.gz")
    assert r.rc == 1 and left == {"a.txt": files["a.txt"], "rand.bin": changed}, (r, sorted(left))
    assert "검사로 확인하지 못한 파일 2개" in r.out and r.err.count(NO_CHECK) == 2, r
    gnu = gnu_tar_gives(tmp_path, "cut.tar.gz")
    assert gnu.get("a.txt") == files["a.txt"] and gnu.get("rand.bin") == changed, sorted(gnu)
