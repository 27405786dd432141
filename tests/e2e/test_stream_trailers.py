"""What follows the end of a gzip, xz, zstd or brotli stream in its file.

Tapes and block devices leave zero bytes after the last stream of a file.
qvl takes them as padding exactly as far as the codec's own tool does, and
asks the tool itself here, so that the rule stays the tool's:
  gzip: any run of zero bytes after the last member (gzip -t passes it);
  xz:   stream padding, zero bytes in multiples of four (xz -t fails on others);
  zstd: nothing at all, not even zeros (zstd -t fails on any byte after a frame);
  brotli: nothing at all, not another stream either (brotli -t fails on any
          byte after the stream's last meta-block).
Padding leaves the archive sound: l, t and x end with 0 and x gives the
content byte for byte. Any other byte after the stream is damage, never
content: t ends with 5; x keeps the content, which was whole and checked
before the stray bytes came, names them and ends with 1 (5 under
--on-error=abort, which keeps nothing, as for any damage); l ends with 5
too: it reads a tar to its end, and confirms a one-entry stream's end (from
the zstd frames, else by decoding).

The streams are made by the Debian tools at test time."""
import subprocess

import pytest

from conftest import extracted, tar_bytes, tool

TRAILING = "압축 스트림 뒤에 스트림이 아닌 바이트가 있다"

CODECS = {
    # extension, the tool's command, whether a run of n zero bytes is padding
    "gzip": ("gz", ["gzip", "-n"], lambda n: True),
    "xz": ("xz", ["xz"], lambda n: n % 4 == 0),
    "zstd": ("zst", ["zstd", "-q"], lambda n: False),
    "brotli": ("br", ["brotli"], lambda n: False),
}

GARBAGE = b"garbage\n"
TRAILERS = [
    # name, bytes after the stream, the length of the zero run when that is all
    ("1 zero", b"\0", 1),
    ("4 zeros", b"\0" * 4, 4),
    ("100 zeros", b"\0" * 100, 100),
    ("4096 zeros", b"\0" * 4096, 4096),
    ("garbage", GARBAGE, None),
    ("zeros then garbage", b"\0" * 100 + GARBAGE, None),
]

SHORT = b"hello world\nsecond line\n"
LONG = b"".join(b"line %d of a text longer than what opening decodes\n" % i for i in range(2000))
TAR_FILES = {"a.txt": SHORT, "b.txt": LONG}

# What the stream holds: the file a one-entry stream stands for, or a tar.
KINDS = ["short entry", "long entry", "tar"]


def encode(codec, data):
    _, command, _ = CODECS[codec]
    return subprocess.run([tool(command[0]), *command[1:], "-c"], input=data, capture_output=True, check=True).stdout


def tool_accepts(codec, path):
    _, command, _ = CODECS[codec]
    return subprocess.run([tool(command[0]), "-t", str(path)], capture_output=True).returncode == 0


def archive(work, codec, kind, trailer):
    """The archive's name and the files it stands for."""
    ext = CODECS[codec][0]
    if kind == "tar":
        name, files, data = f"data.tar.{ext}", TAR_FILES, tar_bytes(TAR_FILES)
    else:
        data = SHORT if kind == "short entry" else LONG
        name, files = f"data.{ext}", {"data": data}
    (work / name).write_bytes(encode(codec, data) + trailer)
    return name, files


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("trailer,after,zeros", TRAILERS, ids=[t[0] for t in TRAILERS])
@pytest.mark.parametrize("codec", list(CODECS))
def test_bytes_after_the_stream(qvl, tmp_path, codec, trailer, after, zeros, kind):
    name, files = archive(tmp_path, codec, kind, after)
    padding = zeros is not None and CODECS[codec][2](zeros)
    assert tool_accepts(codec, tmp_path / name) == padding, "the rule is the tool's"

    r = qvl.run("l", name, cwd=tmp_path)
    assert r.rc == (0 if padding else 5), r
    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == (0 if padding else 5), r
    r, left = extracted(qvl, tmp_path, name)
    assert left == files, "the content stays, byte for byte"
    if padding:
        assert r.rc == 0 and "오류" not in r.err, r
    else:
        assert r.rc == 1 and f"{name}: " in r.err and TRAILING in r.err, r
        r, left = extracted(qvl, tmp_path, name, "--on-error=abort")
        assert (r.rc, left) == (5, {}), r


# xz is only read, so an update of it is refused anyway.
@pytest.mark.parametrize("codec", ["gzip", "zstd"])
def test_an_update_refuses_a_tar_with_bytes_after_its_stream(qvl, tmp_path, codec):
    name, _ = archive(tmp_path, codec, "tar", GARBAGE)
    before = (tmp_path / name).read_bytes()
    (tmp_path / "new.txt").write_bytes(b"new\n")
    r = qvl.run("a", name, "--", "new.txt", cwd=tmp_path)
    assert r.rc == 5 and TRAILING in r.err, r
    assert (tmp_path / name).read_bytes() == before


# Streams one after another are one stream's content, as gzip, xz and zstd
# decode them; what may follow the last is judged as after a single one. A
# gzip member after zero bytes is not read (gzip calls it trailing garbage).
# A brotli stream ends its file: a second one is bytes after it.
SEVERAL = [
    ("gzip", b"", b"", True, False),
    ("gzip", b"", b"\0" * 100, True, False),
    ("gzip", b"\0" * 100, b"", False, True),
    ("xz", b"\0" * 4, b"\0" * 8, True, False),
    ("xz", b"", GARBAGE, True, True),
    ("zstd", b"", b"", True, False),
    ("zstd", b"", b"\0" * 4, True, True),
    ("brotli", b"", b"", False, True),
]


@pytest.mark.parametrize(
    "codec,between,after,both,damage",
    SEVERAL,
    ids=["gzip", "gzip padded", "gzip zeros between", "xz padded", "xz garbage", "zstd", "zstd zeros", "brotli"],
)
def test_several_streams_in_a_row(qvl, tmp_path, codec, between, after, both, damage):
    first, second = SHORT, LONG
    name = "data." + CODECS[codec][0]
    (tmp_path / name).write_bytes(encode(codec, first) + between + encode(codec, second) + after)
    assert tool_accepts(codec, tmp_path / name) != damage
    r = qvl.run("t", name, cwd=tmp_path)
    assert r.rc == (5 if damage else 0), r
    r, left = extracted(qvl, tmp_path, name)
    assert left == {"data": first + second if both else first}
    assert r.rc == (1 if damage else 0), r
