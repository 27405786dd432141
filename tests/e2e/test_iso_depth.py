"""ISO images nested deeper than the eight levels ISO 9660 once allowed:
xorriso writes them as they are, and they are listed, tested and extracted
whole."""
import pathlib

import pytest

from conftest import sh, tool
from jsonl import as_dict, records

# Each tree as xorriso writes it: (xorriso options, name of "top", of
# "a.txt", of each folder "d", of "f.txt"). Joliet paths stop at 240
# characters, so that tree only holds the 70 levels.
TREES = {
    "rockridge": ([], "top", "a.txt", "d", "f.txt"),
    "joliet": (["-rockridge", "off", "-joliet", "on"], "top", "a.txt", "d", "f.txt"),
    "plain": (["-rockridge", "off"], "TOP", "A.TXT", "D", "F.TXT"),
}
CASES = [("rockridge", 70), ("rockridge", 200), ("joliet", 70), ("plain", 70)]


def files_under(root):
    root = pathlib.Path(root)
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def deep_image(work, kind, levels):
    """The image and the files it holds, by the names its tree gives them."""
    options, top, a, d, f = TREES[kind]
    tree = work / "tree"
    (tree / "top").mkdir(parents=True)
    (tree / "top" / "a.txt").write_bytes(b"top file\n")
    deep = tree.joinpath(*["d"] * levels)
    deep.mkdir(parents=True)
    (deep / "f.txt").write_bytes(b"70 folders down and more\n")
    sh(tool("xorriso"), *options, "-outdev", "deep.iso", "-map", "tree", "/", cwd=work)
    return "deep.iso", {f"{top}/{a}": b"top file\n", "/".join([d] * levels + [f]): b"70 folders down and more\n"}


@pytest.mark.parametrize("kind,levels", CASES, ids=[f"{k}-{n}" for k, n in CASES])
def test_a_deep_iso_is_listed_tested_and_extracted_whole(qvl, tmp_path, kind, levels):
    image, want = deep_image(tmp_path, kind, levels)

    r = qvl.run("l", "--json", image, cwd=tmp_path)
    assert r.rc == 0, r
    listed = [as_dict(x) for x in records(r.out)]
    assert {e["path"] for e in listed if not e["isDir"]} == want.keys()
    assert sum(e["isDir"] for e in listed) == levels + 1

    r = qvl.run("t", image, cwd=tmp_path)
    assert r.rc == 0, r

    r = qvl.run("x", "--here", "-o", "out", image, cwd=tmp_path)
    assert r.rc == 0, r
    assert files_under(tmp_path / "out") == want
    if kind == "rockridge":
        # Another reader of the same image extracts the same files.
        (tmp_path / "oracle").mkdir()
        sh(tool("bsdtar"), "-xf", image, "-C", "oracle", cwd=tmp_path)
        assert files_under(tmp_path / "oracle") == want
