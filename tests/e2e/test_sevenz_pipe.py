"""7z archives that 7zz writes from its standard input (`-si`): the member
records the mode of the pipe it was read from (a named pipe) beside its
data, and without a name after `-si` it has no name at all. qvl lists,
tests and extracts it as a regular file with its bytes, under the name 7zz
gives it: the stored one, or the archive's name without its extension.

The archives are made at test time by tar and 7zz; 7zz's own extraction is
the oracle for the name and the bytes."""
import shlex

import pytest

from conftest import extracted, files_under, listed, sh, tool

HELLO = b"hello\n"


def tar_through_pipe(work):
    """`tar cf - small | 7zz a -sibackup.tar pipe.7z`: a tar backup put into
    7z the usual way."""
    (work / "small").mkdir()
    (work / "small" / "a.txt").write_text("작은 파일\n")
    (work / "small" / "b.txt").write_text("".join(f"{i}\n" for i in range(3000)))
    sh("sh", "-c", f"{shlex.quote(tool('tar'))} cf - small | {shlex.quote(tool('7zz'))} a -sibackup.tar pipe.7z",
       cwd=work)
    sh(tool("tar"), "cf", "expected.tar", "small", cwd=work)
    return "pipe.7z", (work / "expected.tar").read_bytes()


def nameless(*flags, archive="noname.7z"):
    """`printf 'hello\\n' | 7zz a -si <flags> <archive>`: no name stored."""

    def make(work):
        sh("sh", "-c", f"printf 'hello\\n' | {shlex.quote(tool('7zz'))} a -si {' '.join(flags)} {archive}", cwd=work)
        return (archive + ".001" if flags else archive), HELLO

    return make


CASES = [
    ("named, a tar from a pipe", tar_through_pipe, "backup.tar"),
    ("nameless", nameless(), "noname"),
    # The name comes from the set, not from its first part's number.
    ("nameless, split into parts", nameless("-v20b", archive="parts.7z"), "parts"),
]


@pytest.mark.parametrize("make,name", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_member_written_from_a_pipe_is_a_regular_file(qvl, tmp_path, make, name):
    archive, data = make(tmp_path)
    slt = tmp_path / "slt.txt"
    sh("sh", "-c", f"{shlex.quote(tool('7zz'))} l -slt {archive} > slt.txt", cwd=tmp_path)
    assert "Attributes = A prw" in slt.read_text(), "7zz no longer records the pipe's mode: the case is gone"

    theirs = tmp_path / "theirs"
    sh(tool("7zz"), "x", f"-o{theirs.name}", archive, cwd=tmp_path)
    assert files_under(theirs) == {name: data}

    r, paths = listed(qvl, tmp_path, archive)
    assert r.rc == 0 and paths == [name], r
    t = qvl.run("t", archive, cwd=tmp_path)
    assert t.rc == 0, t
    x, written = extracted(qvl, tmp_path, archive)
    assert x.rc == 0, x
    assert written == {name: data}, sorted(written)
