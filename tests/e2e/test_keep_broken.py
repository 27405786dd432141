"""x --keep-broken: a member whose own data fails keeps the bytes its reader
decoded before the failure, in every format, whatever the failure is called
(damage, an unexpected end, a check that does not pass, a decoder's error);
where nothing was decoded, nothing is written in the member's place.

Each archive is made here by the usual tools from two text files, the small
one first, and damaged in the larger one's data: cut short, or one byte
flipped. The small one always comes out whole.
"""
import random
import shutil
import subprocess
import zipfile

import pytest

from conftest import extracted, files_under, sh, tool
from flipped_tar import KOREAN, flipped_tar_gz, gnu_tar_gives
from jsonl import as_dict, records
from test_rar_damage import rar_dir

WORDS = ["alpha", "beta", "gamma", "delta", "zeta", "eta", "파일", "압축"]


def text(size, seed):
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += (r.choice(WORDS) + str(r.randrange(1000)) + (" " if r.random() < 0.9 else "\n")).encode()
    return bytes(out[:size])


SMALL = text(3000, 1)
BIG = text(600000, 2)


def sources(work):
    src = work / "src"
    src.mkdir()
    (src / "a.txt").write_bytes(SMALL)
    (src / "b.txt").write_bytes(BIG)
    return src


def cut(path, fraction):
    data = path.read_bytes()
    path.write_bytes(data[: int(len(data) * fraction)])


def flip(path, at, mask=0xFF):
    data = bytearray(path.read_bytes())
    data[at] ^= mask
    path.write_bytes(bytes(data))


def zip_data(path, member):
    """Where a ZIP member's data begins, and its stored size."""
    info = zipfile.ZipFile(path).getinfo(member)
    raw = path.read_bytes()
    at = info.header_offset
    names = int.from_bytes(raw[at + 26 : at + 28], "little") + int.from_bytes(raw[at + 28 : at + 30], "little")
    return at + 30 + names, info.compress_size


def make_zip(work, level, damage, after=False):
    """a.txt and b.txt zipped, damaged in b.txt's data; with `after`, b.txt
    is a middle member, a third file following it."""
    src = sources(work)
    names = ["a.txt", "b.txt"]
    if after:
        (src / "c.txt").write_bytes(text(4000, 3))
        names.append("c.txt")
    sh(tool("zip"), "-q", "-X", f"-{level}", work / "t.zip", *names, cwd=src)
    start, size = zip_data(work / "t.zip", "b.txt")
    damage(work / "t.zip", start, size)
    return "t.zip"


def cut_in_data(path, start, size):
    path.write_bytes(path.read_bytes()[: start + size // 2])


def make_tar(work):
    sh(tool("tar"), "--format=ustar", "-cf", work / "t.tar", "a.txt", "b.txt", cwd=sources(work))
    cut(work / "t.tar", 0.5)
    return "t.tar"


def make_stream(work, command, ext):
    src = sources(work)
    with open(work / f"b.txt.{ext}", "wb") as f:
        subprocess.run([tool(command[0]), *command[1:], "-c", "b.txt"], cwd=src, stdout=f, check=True)
    cut(work / f"b.txt.{ext}", 0.6)
    return f"b.txt.{ext}"


def make_7z(work, solid, at):
    sh(tool("7zz"), "a", "-bd", f"-ms={solid}", work / "t.7z", "a.txt", "b.txt", cwd=sources(work))
    # The packed streams follow the 32-byte start header.
    size = (work / "t.7z").stat().st_size
    flip(work / "t.7z", 32 + (at if at >= 0 else size // 3))
    return "t.7z"


def make_cab(work):
    sh(tool("gcab"), "-c", "-z", work / "t.cab", "a.txt", "b.txt", cwd=sources(work))
    cut(work / "t.cab", 0.5)
    return "t.cab"


def make_iso(work):
    # The image's descriptor still records its full length.
    sh(tool("genisoimage"), "-quiet", "-R", "-J", "-o", work / "t.iso", sources(work), cwd=work)
    cut(work / "t.iso", 0.5)
    return "t.iso"


def common_prefix(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return n


def a_prefix(got):
    """Cut short: a true prefix, and more than a token of it."""
    assert len(BIG) // 4 < len(got) < len(BIG) and BIG.startswith(got), len(got)


def decoded_past_damage(got):
    """A byte flipped inside compressed data: what the decoder gave, right up
    to the damage and whatever it made of the bytes after it."""
    assert common_prefix(got, BIG) >= len(BIG) // 6, (len(got), common_prefix(got, BIG))


def one_byte_off(got):
    """A byte flipped in stored data: every byte there, that one changed."""
    assert len(got) == len(BIG) and sum(x != y for x, y in zip(got, BIG)) == 1


CASES = [
    # name, how the archive is made, the damaged member's file, what it must hold
    ("zip, deflate, a byte flipped", lambda w: make_zip(w, 6, lambda p, s, n: flip(p, s + n // 3)), "b.txt",
     decoded_past_damage),
    ("zip, stored, a byte flipped", lambda w: make_zip(w, 0, lambda p, s, n: flip(p, s + n // 2)), "b.txt",
     one_byte_off),
    # Cut before the directory: the member the cut goes through is listed
    # from its local header and fails.
    ("zip, deflate, cut in the last member", lambda w: make_zip(w, 6, cut_in_data), "b.txt", a_prefix),
    ("zip, stored, cut in the last member", lambda w: make_zip(w, 0, cut_in_data), "b.txt", a_prefix),
    ("zip, deflate, cut in a middle member", lambda w: make_zip(w, 6, cut_in_data, after=True), "b.txt", a_prefix),
    ("zip, stored, cut in a middle member", lambda w: make_zip(w, 0, cut_in_data, after=True), "b.txt", a_prefix),
    ("tar, cut", make_tar, "b.txt", a_prefix),
    ("gzip, cut", lambda w: make_stream(w, ["gzip", "-n"], "gz"), "b.txt", a_prefix),
    ("xz, cut", lambda w: make_stream(w, ["xz"], "xz"), "b.txt", a_prefix),
    ("zstd, cut", lambda w: make_stream(w, ["zstd", "-q"], "zst"), "b.txt", a_prefix),
    # Blocks of 100 kB: the cut leaves whole blocks before it.
    ("bzip2, cut", lambda w: make_stream(w, ["bzip2", "-1"], "bz2"), "b.txt", a_prefix),
    ("7z, a byte flipped", lambda w: make_7z(w, "off", -1), "b.txt", decoded_past_damage),
    ("7z solid, a byte flipped", lambda w: make_7z(w, "on", -1), "b.txt", decoded_past_damage),
    ("cab, cut", make_cab, "b.txt", a_prefix),
    ("iso, cut", make_iso, "b.txt", a_prefix),
]


@pytest.mark.parametrize("name,make,member,holds", CASES, ids=[c[0] for c in CASES])
def test_a_failed_member_keeps_what_was_decoded(qvl, tmp_path, name, make, member, holds):
    archive = make(tmp_path)
    r, left = extracted(qvl, tmp_path, archive, "--keep-broken")
    assert r.rc == 1 and "실패 1개" in r.out, r
    if member != archive.rsplit(".", 1)[0]:
        assert left.get("a.txt") == SMALL, r
    assert member in left, r
    holds(left[member])
    # Without the flag the broken member goes.
    r, left = extracted(qvl, tmp_path, archive)
    assert r.rc == 1 and member not in left, r


# No tool here writes RAR: the team's test archives, cut inside the data of
# their last member with data. The member keeps a true prefix of what the
# sound archive gives; the members before it come out whole.
RAR_CASES = [
    # archive, where it is cut (a fraction of the file), the cut member, the whole ones
    ("v20_normal.rar", 0.6, "PROSE.TXT", []),
    ("v29_normal.rar", 0.6, "jpg/test.jpg", ["тест.txt", "exe/test.exe"]),
    ("v29_ppmd.rar", 0.6, "ppmd_in.txt", []),
    ("v5_filter_e8e9.rar", 0.6, "e8e9.bin", []),
    ("v5_normal.rar", 0.97, "тест.txt", ["exe/test.exe", "jpg/test.jpg"]),
    ("v5_solid.rar", 0.6, "jpg/test.jpg", ["тест.txt", "exe/test.exe"]),
]


@pytest.mark.parametrize("name,fraction,member,whole", RAR_CASES, ids=[f"rar {c[0]}, cut" for c in RAR_CASES])
def test_a_cut_rar_member_keeps_what_was_decoded(qvl, tmp_path, name, fraction, member, whole):
    shutil.copyfile(rar_dir() / name, tmp_path / name)
    r, sound = extracted(qvl, tmp_path, name)
    assert r.rc == 0 and member in sound, r
    cut(tmp_path / name, fraction)
    r, left = extracted(qvl, tmp_path, name, "--keep-broken")
    assert r.rc == 1 and "실패 1개" in r.out, r
    got = left.get(member, b"")
    assert 0 < len(got) < len(sound[member]) and sound[member].startswith(got), len(got)
    for path in whole:
        assert left.get(path) == sound[path], path


def first_block_damaged_zip(work):
    # The member's first deflate block of the reserved type: not a byte of it decodes.
    return make_zip(work, 6, lambda p, s, n: flip(p, s, 0x06 & ~p.read_bytes()[s]))


@pytest.mark.parametrize(
    "make,whole",
    [
        pytest.param(first_block_damaged_zip, {"a.txt": SMALL}, id="zip, the member's first block damaged"),
        # The solid stream breaks in its first member; the second, which it
        # never reaches, has nothing decoded.
        pytest.param(lambda w: make_7z(w, "on", 5), {}, id="7z solid, damaged before the second member"),
    ],
)
def test_nothing_is_written_where_nothing_was_decoded(qvl, tmp_path, make, whole):
    archive = make(tmp_path)
    r, left = extracted(qvl, tmp_path, archive, "--keep-broken")
    assert r.rc == 1, r
    assert "b.txt" not in left, r
    for path, data in whole.items():
        assert left.get(path) == data, r


def test_a_compressed_tar_cut_leaves_no_empty_file(qvl, tmp_path):
    sh(tool("tar"), "--format=ustar", "-czf", tmp_path / "t.tar.gz", "a.txt", "b.txt", cwd=sources(tmp_path))
    cut(tmp_path / "t.tar.gz", 0.6)
    r, left = extracted(qvl, tmp_path, "t.tar.gz", "--keep-broken")
    assert r.rc == 1, r
    for path, data in left.items():
        own = {"a.txt": SMALL, "b.txt": BIG}[path]
        assert data and own.startswith(data), (path, len(data))


def test_a_failed_stream_check_keeps_every_member_it_covers(qvl, tmp_path):
    # One byte of rand.bin flipped where gzip stored it: the gzip CRC, which
    # covers every member, fails at the stream's end. Without the option
    # nothing is written; with it every member is, each reported failed by
    # its own name, as a ZIP member whose CRC failed is kept.
    packed, files, changed, _ = flipped_tar_gz(tmp_path)
    (tmp_path / "f.tar.gz").write_bytes(packed)
    r, left = extracted(qvl, tmp_path, "f.tar.gz")
    assert r.rc == 1 and left == {}, r
    out = tmp_path / "kept"
    r = qvl.run("x", "--json", "--keep-broken", "--here", "-o", out.name, "f.tar.gz", cwd=tmp_path)
    assert r.rc == 1, r
    failed = {e["path"]: e["error"] for e in map(as_dict, records(r.out))
              if e.get("event") == "entry" and e.get("status") == "error"}
    assert set(files) <= failed.keys(), failed
    assert all("이 항목을 덮는 압축 스트림의 검사가 통과하지 못했다" in failed[p] for p in files), failed
    kept = files_under(out)
    assert kept == {"a.txt": files["a.txt"], "rand.bin": changed, KOREAN: files[KOREAN]}, sorted(kept)
    # GNU tar writes the same three files.
    gnu = gnu_tar_gives(tmp_path, "f.tar.gz")
    assert {p: gnu.get(p) for p in files} == kept
