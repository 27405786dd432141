"""Sound ISO images whose records share what a tree usually holds once:
Joliet names the writer left alike, a hard link one tree hides, folders
reached from two parents (a writer that follows links to folders), a long
Rock Ridge name beside files only one tree lists, and a file dated at the
epoch. Each is tested sound and gives every file with its bytes."""
import os

import pytest

from conftest import files_under, listed, sh, tool
from jsonl import as_dict, records

# Names genisoimage makes alike in Joliet without numbering them (one of
# them already in Joliet's form), and the one the extraction refuses (a
# colon names a Windows stream).
ALIKE = {
    "three": (["a;1.txt", "a_1.txt", "a?1.txt"], None),
    "five": (["a;1.txt", "a_1.txt", "a?1.txt", "a*1.txt", "a:1.txt"], "a:1.txt"),
}


def source(work, files):
    """Writes name -> bytes under work/src."""
    src = work / "src"
    src.mkdir(exist_ok=True)
    for name, data in files.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_bytes(data)
    return src


def extract_all(qvl, work, image):
    """x with renamed conflicts: the result and the bytes it wrote."""
    x = qvl.run("x", "--json", "--here", "--on-conflict=rename", "-o", "out", image, cwd=work)
    return x, files_under(work / "out")


def skipped(x):
    return {e["path"] for e in map(as_dict, records(x.out)) if e.get("status") == "skip"}


@pytest.mark.parametrize("options", [["-J", "-R"], ["-J", "-R", "-joliet-long"]], ids=["joliet", "joliet-long"])
@pytest.mark.parametrize("case", ALIKE)
def test_joliet_names_genisoimage_left_alike_are_each_their_own_file(qvl, tmp_path, case, options):
    names, refused = ALIKE[case]
    files = {name: f"file {i}\n".encode() * (i + 1) for i, name in enumerate(names)}
    source(tmp_path, files)
    sh(tool("genisoimage"), "-quiet", *options, "-o", "s.iso", "src", cwd=tmp_path)
    l, paths = listed(qvl, tmp_path, "s.iso")
    assert l.rc == 0 and paths == sorted(files), l
    t = qvl.run("t", "s.iso", cwd=tmp_path)
    assert t.rc == 0, t
    x, out = extract_all(qvl, tmp_path, "s.iso")
    assert skipped(x) == ({refused} if refused else set()), x
    assert sorted(out.values()) == sorted(data for name, data in files.items() if name != refused)


@pytest.mark.parametrize("case", ALIKE)
def test_a_joliet_only_image_gives_every_file_of_one_name(qvl, tmp_path, case):
    names, _ = ALIKE[case]
    files = {name: f"file {i}\n".encode() * (i + 1) for i, name in enumerate(names)}
    source(tmp_path, files)
    sh(tool("genisoimage"), "-quiet", "-J", "-o", "s.iso", "src", cwd=tmp_path)
    l, paths = listed(qvl, tmp_path, "s.iso")
    # One keeps the Joliet name; the others take the plain tree's names,
    # and a note tells so.
    assert l.rc == 0 and len(paths) == len(names) and "a_1.txt" in paths, l
    plain = qvl.run("l", "s.iso", cwd=tmp_path)
    assert plain.err.count("참고: Joliet 트리에 이름이 \"a_1.txt\" 인 파일이 여럿 있다") == len(names) - 1, plain
    t = qvl.run("t", "s.iso", cwd=tmp_path)
    assert t.rc == 0, t
    x, out = extract_all(qvl, tmp_path, "s.iso")
    assert x.rc == 0 and sorted(out.values()) == sorted(files.values()), x


def hard_linked(work):
    src = source(work, {"a.txt": b"linked data\n" * 50, "c.txt": b"other\n"})
    os.link(src / "a.txt", src / "b.txt")


@pytest.mark.parametrize(
    "writer",
    [
        ["genisoimage", "-quiet", "-J", "-R", "-hide", "b.txt", "-o", "s.iso", "src"],
        ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-hide", "b.txt", "-o", "s.iso", "src"],
    ],
    ids=["genisoimage", "xorriso"],
)
def test_a_hard_link_one_tree_hides_comes_out_with_its_data(qvl, tmp_path, writer):
    hard_linked(tmp_path)
    sh(tool(writer[0]), *writer[1:], cwd=tmp_path)
    t = qvl.run("t", "s.iso", cwd=tmp_path)
    assert t.rc == 0, t
    x, out = extract_all(qvl, tmp_path, "s.iso")
    assert x.rc == 0 and out == files_under(tmp_path / "src"), x


# Past eight levels the writer relocates the deeper folders, and links some
# of their parents to copies of the shared directory.
@pytest.mark.parametrize("levels", [1, 4, 9], ids=["a folder link", "a chain of links", "a chain relocated"])
def test_folders_a_followed_link_shares_are_listed_under_both_paths(qvl, tmp_path, levels):
    # d0 holds x and y, both links to d1, which holds x and y to d2, ...:
    # the image shares one directory a level among all its paths.
    src = tmp_path / "src"
    for i in range(levels + 1):
        (src / f"d{i}").mkdir(parents=True)
        (src / f"d{i}" / "f.txt").write_bytes(f"level {i}\n".encode())
    for i in range(levels):
        for name in ("x", "y"):
            os.symlink(f"../d{i + 1}", src / f"d{i}" / name)
    sh(tool("genisoimage"), "-quiet", "-f", "-J", "-R", "-o", "s.iso", "src/d0", cwd=tmp_path)
    want = {}
    for root, _, names in os.walk(src / "d0", followlinks=True):
        for n in names:
            p = os.path.join(root, n)
            want[os.path.relpath(p, src / "d0")] = open(p, "rb").read()
    assert len(want) == 2 ** (levels + 1) - 1
    t = qvl.run("t", "s.iso", cwd=tmp_path)
    assert t.rc == 0, t
    x, out = extract_all(qvl, tmp_path, "s.iso")
    assert x.rc == 0 and out == want, x


@pytest.mark.parametrize("data", [True, False], ids=["with data", "empty"])
def test_a_long_name_beside_files_one_tree_lists_is_no_other_file(qvl, tmp_path, data):
    long = "L" * 70 + ".bin"
    files = {"A": os.urandom(800) if data else b"", long: os.urandom(600) if data else b""}
    source(tmp_path, files)
    sh(tool("genisoimage"), "-quiet", "-J", "-R", "-hide", "A", "-hide-joliet", long, "-o", "s.iso", "src", cwd=tmp_path)
    l, paths = listed(qvl, tmp_path, "s.iso")
    assert l.rc == 0 and paths == sorted(files), l
    t = qvl.run("t", "s.iso", cwd=tmp_path)
    assert t.rc == 0, t
    x, out = extract_all(qvl, tmp_path, "s.iso")
    assert x.rc == 0 and out == files, x


@pytest.mark.parametrize(
    "writer",
    [["genisoimage", "-quiet", "-J", "-R"], ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-R"]],
    ids=["genisoimage", "xorriso"],
)
def test_a_file_dated_at_the_epoch_keeps_its_time(qvl, tmp_path, writer):
    src = source(tmp_path, {"epoch.txt": b"epoch\n", "one.txt": b"one\n"})
    os.utime(src / "epoch.txt", (0, 0))
    os.utime(src / "one.txt", (1, 1))
    sh(tool(writer[0]), *writer[1:], "-o", "s.iso", "src", cwd=tmp_path)
    l = qvl.run("l", "--json", "s.iso", cwd=tmp_path)
    times = {e["path"]: e["modTime"] for e in map(as_dict, records(l.out))}
    assert times == {"epoch.txt": "1970-01-01T00:00:00Z", "one.txt": "1970-01-01T00:00:01Z"}, l
    x, out = extract_all(qvl, tmp_path, "s.iso")
    assert x.rc == 0 and out == files_under(src), x
    assert os.stat(tmp_path / "out" / "epoch.txt").st_mtime == 0
