"""A tar.gz damaged where only the gzip CRC sees it, made by GNU tar and
gzip, for the tests of what a failed or cut-off stream check leaves."""
import random
import subprocess
import tarfile
import zlib

from conftest import files_under, tool

KOREAN = "한글 폴더/문서 1.txt"


def flipped_tar_gz(work):
    """A tar.gz of a.txt, rand.bin (200,000 random bytes, which gzip stores
    as they are) and 한글 폴더/문서 1.txt, one byte of rand.bin flipped in
    its stored block: the decoding goes on, and only the gzip CRC at the
    end sees it. Gives the file's bytes, the members, the flipped member's
    bytes as the file holds them, and how much of the file decodes past
    rand.bin's data into the header after it."""
    files = {"a.txt": b"a small text\n" * 40, "rand.bin": random.Random(91).randbytes(200000),
             KOREAN: "한글 문서의 내용\n".encode() * 300}
    for path, data in files.items():
        (work / path).parent.mkdir(parents=True, exist_ok=True)
        (work / path).write_bytes(data)
    subprocess.run([tool("tar"), "--format=ustar", "--mtime=@0", "--owner=0", "--group=0", "--numeric-owner",
                    "-cf", "t.tar", "a.txt", "rand.bin", "한글 폴더"], cwd=work, check=True)
    packed = bytearray(subprocess.run([tool("gzip"), "-n", "-c", "t.tar"], cwd=work, capture_output=True,
                                      check=True).stdout)
    rand = files["rand.bin"]
    at = packed.find(rand[100000:100064])
    assert at > 0, "rand.bin's middle is stored as it is"
    packed[at + 32] ^= 0x20
    changed = bytearray(rand)
    changed[100032] ^= 0x20
    # The shortest part of the file that decodes past rand.bin's data, into
    # the header after it.
    with tarfile.open(work / "t.tar") as t:
        past = t.getmember("rand.bin").offset_data + len(rand) + 300
    low, end = at, len(packed)
    while low < end:
        mid = (low + end) // 2
        if len(zlib.decompressobj(wbits=31).decompress(bytes(packed[:mid]))) >= past:
            end = mid
        else:
            low = mid + 1
    return bytes(packed), files, bytes(changed), end


def gnu_tar_gives(work, name):
    out = work / f"gnu-{name}"
    out.mkdir()
    subprocess.run([tool("tar"), "-xzf", str(work / name)], cwd=out, capture_output=True, timeout=120)
    return {p: c for p, c in files_under(out).items()}
