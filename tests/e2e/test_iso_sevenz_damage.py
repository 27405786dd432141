"""ISO images whose directories or volume descriptors were overwritten, and
7z split sets whose first part's start header fails its check.

An ISO directory whose sectors hold no records where records must stand is
damage: qvl says so (l and t exit 5, x exits 1) and names what it lost. Where
the image's other tree (Joliet beside the Rock Ridge tree) holds the same
directory sound, its files come out from there, byte for byte. An image
whose descriptors cannot be trusted never passes as a sound (or empty) one.
A 7z split set with every part present but a damaged start header, or a part
shorter than the set needs, is told as damaged (the short part named), not as
missing a part; a set truly missing its last part still is. Under a password,
a damaged AES folder is damage once anything else decrypted and verified,
and a wrong password only where nothing did; anti-items are never written."""
import os
import random
import struct

import pytest

from conftest import sh, tool
from jsonl import as_dict, records
from test_partial_iso_cab import iso_records

DAMAGED = "archive: 손상된 아카이브: "


def noise(size, seed=0):
    return random.Random(size * 7 + seed).randbytes(size)


# Thirteen files in nested folders, each with bytes of its own.
MEMBERS = {
    "docs/d1.txt": b"first document\n" * 50,
    "docs/d2.txt": b"second document\n" * 80,
    "docs/d3.txt": noise(5000),
    "docs/extra.txt": b"extra\n",
    "img/icons/i1.png": noise(2000),
    "img/icons/i2.png": noise(4000),
    "img/icons/i3.png": noise(6000),
    "img/icons/i4.png": noise(8000),
    "bin/b1": noise(5000),
    "bin/b2": noise(5001),
    "bin/b3": noise(5002),
    "top.txt": b"top\n",
    "README": b"readme\n",
}
DOCS = sorted(n for n in MEMBERS if n.startswith("docs/"))
PRIMARY, JOLIET = 16, 17


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    work = tmp_path_factory.mktemp("iso")
    for name, data in MEMBERS.items():
        (work / "src" / name).parent.mkdir(parents=True, exist_ok=True)
        (work / "src" / name).write_bytes(data)
    sh(tool("xorriso"), "-outdev", "made.iso", "-joliet", "on", "-rockridge", "on", "-map", "src", "/", cwd=work)
    data = (work / "made.iso").read_bytes()
    assert data[PRIMARY * 2048] == 1 and data[JOLIET * 2048] == 2, "xorriso writes the primary, then Joliet"
    return data


def zeroed(data, *blocks):
    b = bytearray(data)
    for block in blocks:
        b[block * 2048 : (block + 1) * 2048] = bytes(2048)
    return bytes(b)


def folder_block(data, tree, path):
    """The first block of a folder of the tree of the descriptor in sector
    `tree`; "" is the root."""
    if not path:
        return struct.unpack_from("<I", data, tree * 2048 + 156 + 2)[0]
    return iso_records(data, tree)[path][1]


def run_all(qvl, work, name):
    """l --json, t and x of one image: (l, its file paths), t, (x, the files it wrote)."""
    l = qvl.run("l", "--json", name, cwd=work)
    listed = sorted(as_dict(x)["path"] for x in records(l.out) if not as_dict(x).get("dir"))
    t = qvl.run("t", name, cwd=work)
    out = work / ("out-" + name)
    x = qvl.run("x", "--here", "-o", out.name, name, cwd=work)
    written = {}
    for root, _, names in os.walk(out):
        for n in names:
            p = os.path.join(root, n)
            written[os.path.relpath(p, out).replace(os.sep, "/")] = open(p, "rb").read()
    return (l, listed), t, (x, written)


def joliet_record_damaged(data, path):
    """The Joliet record of `path` with its extent's big-endian copy off by one."""
    at = iso_records(data, JOLIET)[path][0]
    b = bytearray(data)
    struct.pack_into(">I", b, at + 6, struct.unpack_from(">I", data, at + 6)[0] + 1)
    return bytes(b)


# Each case: how the image is damaged, the files that come out whole, and
# texts the damage report holds.
CASES = {
    "the listed tree's folder zeroed, Joliet's sound": (
        lambda d: zeroed(d, folder_block(d, PRIMARY, "docs")),
        sorted(MEMBERS),
        ['디렉터리 "docs"', "그 안은 Joliet 트리의 같은 디렉터리에서 읽었다 (항목 4개)"],
    ),
    "the listed tree's folder zeroed, a Joliet record damaged": (
        lambda d: joliet_record_damaged(zeroed(d, folder_block(d, PRIMARY, "docs")), "docs/d3.txt"),
        sorted(n for n in MEMBERS if n not in DOCS),
        ['잃은 파일 3개, Joliet 트리의 이름: "docs/d1.txt", "docs/d2.txt", "docs/extra.txt"'],
    ),
    "both trees' folder zeroed": (
        lambda d: zeroed(d, folder_block(d, PRIMARY, "docs"), folder_block(d, JOLIET, "docs")),
        sorted(n for n in MEMBERS if n not in DOCS),
        ['디렉터리 "docs"', "그 안은 읽지 않았다"],
    ),
    "Joliet's folder zeroed": (
        lambda d: zeroed(d, folder_block(d, JOLIET, "img/icons")),
        sorted(MEMBERS),
        ['Joliet 트리의 디렉터리 "img/icons"'],
    ),
    "the listed tree's root zeroed": (
        lambda d: zeroed(d, folder_block(d, PRIMARY, "")),
        sorted(MEMBERS),
        ['기본 트리의 디렉터리 /'],
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_an_iso_directory_without_its_records_is_damage(qvl, tmp_path, image, case):
    damage, whole, texts = CASES[case]
    name = "damaged.iso"
    (tmp_path / name).write_bytes(damage(image))
    (l, listed), t, (x, written) = run_all(qvl, tmp_path, name)
    assert l.rc == 5 and l.err.startswith(f"{name}: {DAMAGED}"), l
    for text in texts:
        assert text in l.err, (text, l.err)
    assert set(whole) <= set(listed), (whole, listed)
    assert t.rc == 5, t
    assert x.rc == 1, x
    assert written == {n: MEMBERS[n] for n in whole}, sorted(written)


def test_an_iso_copied_as_text_or_without_descriptors_is_never_sound(qvl, tmp_path, image):
    (tmp_path / "crlf.iso").write_bytes(image.replace(b"\n", b"\r\n"))
    (tmp_path / "blank.iso").write_bytes(zeroed(image, PRIMARY, JOLIET, JOLIET + 1))
    for name in ("crlf.iso", "blank.iso"):
        for command in ("l", "t"):
            r = qvl.run(command, name, cwd=tmp_path)
            assert r.rc == 5 and DAMAGED in r.err, (name, r)
            assert "이상 없음" not in r.out, (name, r)


@pytest.fixture(scope="module")
def split_set(tmp_path_factory):
    work = tmp_path_factory.mktemp("7z")
    src = work / "src"
    src.mkdir()
    members = {f"f{i:02}.bin": noise(20000, i) for i in range(12)}
    for n, d in members.items():
        (src / n).write_bytes(d)
    sh(tool("7zz"), "a", "-bd", "-v64k", "../a.7z", *members, cwd=src)
    parts = sorted(p.name for p in work.glob("a.7z.*"))
    assert len(parts) >= 3, parts
    return {p: (work / p).read_bytes() for p in parts}


def put_set(work, parts, skip=()):
    for name, data in parts.items():
        if name not in skip:
            (work / name).write_bytes(data)


def test_a_split_7z_with_a_damaged_start_header_is_damaged_not_missing_a_part(qvl, tmp_path, split_set):
    parts = dict(split_set)
    first = bytearray(parts["a.7z.001"])
    # Bytes 28 and 29 swapped, or, where they are equal and a swap would
    # change nothing, one bit of 28: the next header's CRC, which the start
    # header's CRC covers.
    if first[28] != first[29]:
        first[28], first[29] = first[29], first[28]
    else:
        first[28] ^= 0x01
    parts["a.7z.001"] = bytes(first)
    put_set(tmp_path, parts)
    for command in ("l", "t"):
        r = qvl.run(command, "a.7z.001", cwd=tmp_path)
        assert r.rc == 5, r
        assert "시작 헤더의 CRC 가 맞지 않다" in r.err and "볼륨 누락" not in r.err, r


def test_a_split_7z_missing_its_last_part_still_says_so(qvl, tmp_path, split_set):
    last = sorted(split_set)[-1]
    put_set(tmp_path, split_set, skip=(last,))
    r = qvl.run("t", "a.7z.001", cwd=tmp_path)
    assert r.rc == 4, r
    assert "볼륨 누락" in r.err and "뒤 조각이 다 있는지 본다" in r.err, r


@pytest.mark.parametrize("cut", ["a.7z.002", "last"])
def test_a_split_7z_part_shorter_than_the_set_needs_is_damage_naming_it(qvl, tmp_path, split_set, cut):
    """Every part there, one of them 1,000 bytes short: damage to that part,
    named, not a missing part."""
    name = sorted(split_set)[-1] if cut == "last" else cut
    parts = dict(split_set)
    parts[name] = parts[name][:-1000]
    put_set(tmp_path, parts)
    r = qvl.run("t", "a.7z.001", cwd=tmp_path)
    assert r.rc == 5, r
    assert f"조각 {name} 가 세트에 필요한 것보다 짧다" in r.err and "볼륨 누락" not in r.err, r


# Eight files of their own, three to a solid block: three AES folders.
AES_MEMBERS = {f"f{i}.txt": noise(3000 + 500 * i, 100 + i).hex().encode() for i in range(1, 9)}


@pytest.fixture(scope="module")
def aes_archives(tmp_path_factory):
    work = tmp_path_factory.mktemp("7z-aes")
    src = work / "src"
    src.mkdir()
    for n, d in AES_MEMBERS.items():
        (src / n).write_bytes(d)
    made = {}
    for label, flags in (("names in the clear", []), ("names encrypted", ["-mhe=on"])):
        out = work / f"{len(made)}.7z"
        sh(tool("7zz"), "a", "-bd", "-ps3cret", "-ms=3f", *flags, str(out), *AES_MEMBERS, cwd=src)
        made[label] = out.read_bytes()
    alone = work / "alone.7z"
    sh(tool("7zz"), "a", "-bd", "-ps3cret", str(alone), "f1.txt", cwd=src)
    made["one folder"] = alone.read_bytes()
    return made


@pytest.mark.parametrize("label", ["names in the clear", "names encrypted"])
def test_a_damaged_aes_folder_beside_sound_ones_is_damage(qvl, tmp_path, aes_archives, label):
    """One byte of the first folder's packed data flipped, the right password
    given: the other folders decrypt and verify, so the first folder's members
    fail as damage (exit 5), never as a wrong password (exit 6); the rest come
    out whole. The wrong password is still told as one."""
    data = bytearray(aes_archives[label])
    data[32 + 100] ^= 0x01
    (tmp_path / "a.7z").write_bytes(bytes(data))
    t = qvl.run("t", "--json", "--password=s3cret", "a.7z", cwd=tmp_path)
    assert t.rc == 5, t
    entries = [as_dict(r) for r in records(t.out) if as_dict(r).get("event") == "entry"]
    failed = [e for e in entries if e["status"] != "ok"]
    assert [e["path"] for e in failed] == ["f1.txt", "f2.txt", "f3.txt"], entries
    assert all("손상" in e["error"] and "암호가 틀림" not in e["error"] for e in failed), failed
    x = qvl.run("x", "--here", "-o", "out", "--password=s3cret", "a.7z", cwd=tmp_path)
    assert x.rc == 1, x
    written = {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()}
    assert written == {n: d for n, d in AES_MEMBERS.items() if n not in ("f1.txt", "f2.txt", "f3.txt")}
    wrong = qvl.run("t", "--password=wrong", "a.7z", cwd=tmp_path)
    assert wrong.rc == 6, wrong


def test_a_damaged_aes_folder_alone_says_both(qvl, tmp_path, aes_archives):
    """Where the damaged folder is the only encrypted thing, nothing tells a
    wrong password from damage: the text says both."""
    data = bytearray(aes_archives["one folder"])
    data[32 + 100] ^= 0x01
    (tmp_path / "a.7z").write_bytes(bytes(data))
    t = qvl.run("t", "--password=s3cret", "a.7z", cwd=tmp_path)
    assert t.rc == 6, t
    assert "틀린 암호이거나 손상" in t.out + t.err, t


def test_anti_items_are_never_written(qvl, tmp_path):
    """An update written as a difference archive marks what it deleted with
    anti-items: l does not list them, x writes only the file it adds."""
    src = tmp_path / "src"
    (src / "d").mkdir(parents=True)
    for name, content in (("kept.txt", b"kept\n"), ("gone.txt", b"gone\n"), ("d/inner.txt", b"inner\n")):
        (src / name).write_bytes(content)
    sh(tool("7zz"), "a", "-bd", "../base.7z", "kept.txt", "gone.txt", "d", cwd=src)
    (src / "gone.txt").unlink()
    (src / "d/inner.txt").unlink()
    (src / "d").rmdir()
    (src / "added.txt").write_bytes(b"added\n")
    sh(tool("7zz"), "u", "-bd", "../base.7z", "-u-", "-up0q3r2x2y2z0w2!../diff.7z", "*", cwd=src)
    listing = qvl.run("l", "--json", "diff.7z", cwd=tmp_path)
    assert listing.rc == 0, listing
    assert [as_dict(r)["path"] for r in records(listing.out)] == ["added.txt"], listing
    x = qvl.run("x", "--here", "-o", "out", "diff.7z", cwd=tmp_path)
    assert x.rc == 0, x
    assert sorted(p.relative_to(tmp_path / "out").as_posix() for p in (tmp_path / "out").rglob("*")) == ["added.txt"]
