"""Shapes that real writers make, read as their writer meant them. Every
archive is made here by its writer; 7zz, unzip and zstd reading the same
file are the oracle."""
import shlex

import pytest

from conftest import extracted, files_under, listed, sh, tool

PAYLOAD = b"payload\n"


@pytest.mark.parametrize("archive,name", [("nn.zip", "nn"), ("backup.tar.zip", "backup.tar")])
def test_a_nameless_zip_member_takes_the_archive_name(qvl, tmp_path, archive, name):
    sh("sh", "-c", f"printf 'payload\\n' | {shlex.quote(tool('7zz'))} a -tzip -si {archive}", cwd=tmp_path)
    theirs = tmp_path / "theirs"
    sh(tool("7zz"), "x", f"-o{theirs.name}", archive, cwd=tmp_path)
    assert files_under(theirs) == {name: PAYLOAD}

    r, paths = listed(qvl, tmp_path, archive)
    assert (r.rc, paths) == (0, [name]), r
    r = qvl.run("t", archive, cwd=tmp_path)
    assert r.rc == 0, r
    r, written = extracted(qvl, tmp_path, archive)
    assert (r.rc, written) == (0, {name: PAYLOAD}), r
