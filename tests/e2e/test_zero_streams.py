"""Compressed streams whose content begins with zeros: qvl l, t and x give
their content back as the stream's own tool does, and only a stream of
nothing but zeros that a name calls a tar is an empty archive.

The streams are made at test time by the Debian tools (an ISO image by
genisoimage, then gzip, zstd or xz) and by qvl itself."""
import gzip

import pytest

from conftest import sh, tool
from jsonl import as_dict, records

def iso_image(work):
    """An ISO image: 32 KiB of zeros before its first descriptor."""
    src = work / "src"
    src.mkdir()
    (src / "readme.txt").write_text("ISO 안의 파일\n" * 200)
    sh(tool("genisoimage"), "-quiet", "-R", "-J", "-o", "img.iso", "src", cwd=work)
    data = (work / "img.iso").read_bytes()
    assert data[:32768] == bytes(32768)
    return data


def gnu_empty_tar(work):
    sh(tool("tar"), "-cf", "gnu.tar", "-T", "/dev/null", cwd=work)
    data = (work / "gnu.tar").read_bytes()
    assert data == bytes(10240)
    return data


def compressed(make, inner, command, member, renamed=None):
    """The data `make` gives, as the file `inner` compressed in its place by
    `command` (gzip keeps the name in its header), then renamed when asked;
    what the archive holds is that data as `member`, or nothing when
    `member` is None."""

    def build(qvl, work):
        data = make(work)
        (work / inner).write_bytes(data)
        sh(tool(command[0]), *command[1:], inner, cwd=work)
        if renamed:
            (work / (inner + SUFFIX[command[0]])).rename(work / renamed)
        return {} if member is None else {member: data}

    return build


def ours_emptied(qvl, work):
    """Our own empty tar.gz: a tar.gz of one file that was then deleted."""
    (work / "f.txt").write_text("지울 파일\n")
    for word in ("c", "d"):
        r = qvl.run(word, "ours.tar.gz", "--", "f.txt", cwd=work)
        assert r.rc == 0, r
    assert gzip.decompress((work / "ours.tar.gz").read_bytes()) == bytes(1024)
    return {}


GZIP, ZSTD, XZ = ["gzip"], ["zstd", "-q", "--rm"], ["xz"]
SUFFIX = {"gzip": ".gz", "zstd": ".zst", "xz": ".xz"}
ZEROS_AND_TEXT = bytes(1024) + "0 바이트 1,024개 뒤의 글\n".encode() * 50
CASES = [
    ("img.iso.gz", compressed(iso_image, "img.iso", GZIP, "img.iso")),
    ("img.iso.zst", compressed(iso_image, "img.iso", ZSTD, "img.iso")),
    ("img.iso.xz", compressed(iso_image, "img.iso", XZ, "img.iso")),
    ("zeros.bin.gz", compressed(lambda _: bytes(2000), "zeros.bin", GZIP, "zeros.bin")),
    ("zeros.bin.xz", compressed(lambda _: bytes(2000), "zeros.bin", XZ, "zeros.bin")),
    ("mixed.txt.gz", compressed(lambda _: ZEROS_AND_TEXT, "mixed.txt", GZIP, "mixed.txt")),
    # A tar's name: the archive's own, or the one stored in the gzip header.
    ("gnu.tar.gz", compressed(gnu_empty_tar, "gnu.tar", GZIP, None)),
    ("gnu.tar.zst", compressed(gnu_empty_tar, "gnu.tar", ZSTD, None)),
    ("renamed.gz", compressed(gnu_empty_tar, "gnu.tar", GZIP, None, renamed="renamed.gz")),
    ("ours.tar.gz", ours_emptied),
    # The same zeros under no tar's name are a file of zeros.
    ("gnu.gz", compressed(gnu_empty_tar, "gnu", GZIP, "gnu")),
]


@pytest.mark.parametrize("name,build", CASES, ids=[c[0] for c in CASES])
def test_a_stream_starting_with_zeros_gives_its_content_back(qvl, tmp_path, name, build):
    want = build(qvl, tmp_path)

    r = qvl.run("l", "--json", name, cwd=tmp_path)
    assert (r.rc, [as_dict(x)["path"] for x in records(r.out)]) == (0, list(want)), r
    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == 0 and r.out.splitlines()[-1] == "  이상 없음", r
    assert f"항목 {len(want)}개" in r.out, r

    r = qvl.run("x", "--here", "-o", "out", name, cwd=tmp_path)
    assert r.rc == 0 and f"  파일 {len(want)}개, 폴더 0개" in r.out, r
    out = tmp_path / "out"
    left = {p.name: p.read_bytes() for p in out.iterdir()} if out.exists() else {}
    assert left.keys() == want.keys()
    assert left == want, "content differs"
