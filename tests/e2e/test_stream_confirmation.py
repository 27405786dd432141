"""What confirms the bytes of a compressed stream, end to end.

The legacy LZ4 frame (lz4 -l, as kernels and initramfs tools write it: a
magic, then blocks each of a 4-byte size and an LZ4 block, no checksum) is
read alone, around a tar, catted, and beside a current frame, exactly as
lz4 -d reads it. Having no checksum, it is confirmed by ending cleanly (the
file's end, or the next frame's magic): a cut or broken one is damage,
named. No member of a tar inside a broken one is passed; of a cut one, only
the members that a header decoded after them confirms, since a cut changes
no byte before it.

A bzip2 stream checks every block with its own CRC and the stream with a
combined CRC after its end mark. With only that combined CRC damaged,
every block has passed, so every member of a tar inside comes out whole (as
GNU tar writes them) and the damage is still named.

The streams are made by the Debian tools at test time."""
import random
import subprocess

import pytest

from conftest import extracted, files_under, tar_bytes, tool

LEGACY_MAGIC = b"\x02\x21\x4c\x18"
CUT = "lz4 스트림이 잘렸다"
UNCHECKED = "이 항목을 덮는 압축 스트림의 검사가 통과하지 못했다"
BZIP2_DAMAGED = "bzip2: 손상된 데이터"


def run_tool(*cmd, data=None):
    return subprocess.run([tool(cmd[0]), *cmd[1:]], input=data, capture_output=True, check=True).stdout


def lz4(data, *flags):
    return run_tool("lz4", "-q", "-c", *flags, data=data)


def text(n, seed):
    r = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"eta", b"theta"]
    out = bytearray()
    while len(out) < n:
        out += b" ".join(r.choice(words) for _ in range(8)) + b" %d\n" % r.randrange(10**6)
    return bytes(out[:n])


# More than the legacy frame's 8 MiB block, so the frame holds several.
BIG_FILES = {f"m{i}.bin": random.Random(i).randbytes(2 << 20) for i in range(5)}
SMALL = b"hello world\n"


def lz4_decoded(path):
    return run_tool("lz4", "-q", "-d", "-c", str(path))


@pytest.mark.parametrize(
    "name,make,files",
    [
        ("small.txt.lz4", lambda: lz4(SMALL, "-l"), {"small.txt": SMALL}),
        ("big.txt.lz4", lambda: lz4(text(9 << 20, 1), "-l"), {"big.txt": text(9 << 20, 1)}),
        ("t.tar.lz4", lambda: lz4(tar_bytes(BIG_FILES), "-l"), BIG_FILES),
        ("catted.lz4", lambda: lz4(SMALL, "-l") + lz4(text(70000, 2), "-l"), {"catted": SMALL + text(70000, 2)}),
        ("then-current.lz4", lambda: lz4(text(70000, 2), "-l") + lz4(SMALL), {"then-current": text(70000, 2) + SMALL}),
        ("after-current.lz4", lambda: lz4(SMALL) + lz4(text(70000, 2), "-l"), {"after-current": SMALL + text(70000, 2)}),
    ],
    ids=["alone", "alone, two blocks", "around a tar", "two catted", "then a current frame", "after a current frame"],
)
def test_legacy_frames_read_as_lz4_reads_them(qvl, tmp_path, name, make, files):
    (tmp_path / name).write_bytes(make())
    if len(files) == 1:
        assert lz4_decoded(tmp_path / name) == next(iter(files.values())), "the reference tool agrees"
    for command in ("l", "t"):
        r = qvl.run(command, name, cwd=tmp_path)
        assert r.rc == 0 and "오류" not in r.err, r
    r, left = extracted(qvl, tmp_path, name)
    assert r.rc == 0, r
    assert left == files


def test_a_tar_made_by_gnu_tar_through_lz4_l(qvl, tmp_path):
    (tmp_path / "in").mkdir()
    for n, data in BIG_FILES.items():
        (tmp_path / "in" / n).write_bytes(data)
    subprocess.run(f"{tool('tar')} -cf - in | {tool('lz4')} -q -l > x.tar.lz4", shell=True, cwd=tmp_path, check=True)
    assert (tmp_path / "x.tar.lz4").read_bytes().startswith(LEGACY_MAGIC)
    r = qvl.run("t", "x.tar.lz4", cwd=tmp_path)
    assert r.rc == 0, r
    r, left = extracted(qvl, tmp_path, "x.tar.lz4")
    assert r.rc == 0, r
    assert left == {f"in/{n}": data for n, data in BIG_FILES.items()}


def legacy_blocks(stream):
    """(offset of the size word, size) of each block of a one-frame stream."""
    out, at = [], 4
    while at < len(stream):
        size = int.from_bytes(stream[at : at + 4], "little")
        out.append((at, size))
        at += 4 + size
    return out


def test_a_cut_legacy_tar_gives_the_members_a_header_after_them_confirms(qvl, tmp_path):
    whole = lz4(tar_bytes(BIG_FILES), "-l")
    second = legacy_blocks(whole)[1][0]
    # Cut in the second block: the first block's 8 MiB decode, and the frame
    # never ends cleanly. A cut changes no byte before it, and each header
    # decoded after a member shows the decoding kept its place through it:
    # m0 to m2 come out. m3, whose data the first block ends inside, fails.
    (tmp_path / "cut.tar.lz4").write_bytes(whole[: second + 1000])
    assert subprocess.run([tool("lz4"), "-t", "cut.tar.lz4"], cwd=tmp_path, capture_output=True).returncode != 0
    r = qvl.run("t", "cut.tar.lz4", cwd=tmp_path)
    assert r.rc == 5, r
    assert f"m3.bin: archive: m3.bin: read: archive: 손상된 아카이브: 압축 스트림이 {second + 1000} 바이트 위치에서 잘려" in r.err, r
    assert UNCHECKED not in r.err, r
    r, left = extracted(qvl, tmp_path, "cut.tar.lz4")
    assert r.rc == 1, r
    assert left == {n: BIG_FILES[n] for n in ("m0.bin", "m1.bin", "m2.bin")}, sorted(left)


BROKEN_SIZE = "블록 크기의 상한을 넘고 다음 프레임의 시작도 아니다"


@pytest.mark.parametrize("harm", ["cut inside its second block", "cut inside a block's size", "a size no block has"])
def test_a_damaged_legacy_stream_is_named_and_nothing_of_it_kept(qvl, tmp_path, harm):
    # Two blocks: the first decodes whole before the harm is met.
    whole = lz4(text(9 << 20, 3), "-l")
    second = legacy_blocks(whole)[1][0]
    if harm == "cut inside its second block":
        bad, named = whole[: second + 1000], CUT
    elif harm == "cut inside a block's size":
        bad, named = whole + b"\x10\x00", CUT
    else:
        bad, named = whole[:second] + b"\xff\xff\xff\x7f" + whole[second + 4 :], BROKEN_SIZE
    (tmp_path / "d.txt.lz4").write_bytes(bad)
    assert subprocess.run([tool("lz4"), "-t", "d.txt.lz4"], cwd=tmp_path, capture_output=True).returncode != 0
    r = qvl.run("l", "d.txt.lz4", cwd=tmp_path)
    assert r.rc == 5 and named in r.err, r
    r = qvl.run("t", "d.txt.lz4", cwd=tmp_path)
    assert r.rc == 5 and "오류  d.txt: " in r.err, r
    r, left = extracted(qvl, tmp_path, "d.txt.lz4")
    assert r.rc == 1 and "오류  d.txt: " in r.err, r
    assert left == {}, "nothing unconfirmed is kept"


def flip_combined_crc(bz2):
    """The stream with one bit of its combined CRC flipped: the 32 bits after
    the end mark 0x177245385090, which need not start on a byte."""
    bits = int.from_bytes(bz2, "big")
    for pad in range(8):
        if (bits >> (pad + 32)) & (2**48 - 1) == 0x177245385090:
            return (bits ^ (1 << (pad + 5))).to_bytes(len(bz2), "big")
    raise AssertionError("no end mark")


def test_bzip2_with_only_its_combined_crc_damaged(qvl, tmp_path):
    # 12 members of 100,000 bytes; zeros in each make bzip2 -9's second and
    # last block short, so that one read can run over it whole.
    r = random.Random(9)
    files = {f"in/m{i:02d}.bin": r.randbytes(78000) + bytes(22000) for i in range(12)}
    damaged = flip_combined_crc(run_tool("bzip2", "-9", "-c", data=tar_bytes(files)))
    (tmp_path / "t.tar.bz2").write_bytes(damaged)
    # The reference tools: every block passes, the combined CRC does not, and
    # GNU tar writes every member whole.
    report = subprocess.run([tool("bzip2"), "-tvvv", "t.tar.bz2"], cwd=tmp_path, capture_output=True, text=True)
    assert report.returncode != 0 and report.stderr.count("huff+mtf") == 2, report.stderr
    (tmp_path / "gnu").mkdir()
    subprocess.run([tool("tar"), "-xjf", "../t.tar.bz2"], cwd=tmp_path / "gnu", capture_output=True)
    assert files_under(tmp_path / "gnu") == files

    r = qvl.run("t", "t.tar.bz2", cwd=tmp_path)
    assert r.rc == 5 and BZIP2_DAMAGED in r.err, r
    assert UNCHECKED not in r.err, "no member fails"
    r, left = extracted(qvl, tmp_path, "t.tar.bz2")
    assert r.rc == 1 and BZIP2_DAMAGED in r.err, r
    assert left == files
