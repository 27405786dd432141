"""The four Explorer verbs' exact command lines, end to end: the program
started by uiprobe as Explorer starts it, its output compared with what
outside tools make of the same archives."""
import pathlib

import pytest

from .conftest import sh, tool
from .fixtures import MAKERS, folder_listing, make_archive, make_tree, reference, same_tree



@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    return make_tree(tmp_path_factory.mktemp("tree") / "입력 자료")


def base_name(archive):
    name = archive.name
    for ext in (".tar.gz", ".zip", ".7z", ".tar"):
        if name.endswith(ext):
            return name[: -len(ext)]
    return name


@pytest.mark.parametrize("kind", sorted(MAKERS))
@pytest.mark.parametrize("here", [False, True], ids=["extract", "extract-here"])
def test_extract_verbs_give_the_tree_outside_tools_give(launch, tmp_path, tree, kind, here):
    archive = make_archive(kind, tmp_path, tree)
    ref = reference(archive, tmp_path / "ref")
    args = (["--here"] if here else []) + ["--", archive]
    s = launch.quorvelin(*args)
    assert s.wait(60) == 0
    folder = archive.parent
    if here:
        # Straight into the archive's folder.
        assert same_tree(folder, ref, exclude=[archive.name]) == ""
    else:
        # Several top-level items: smart layout makes one folder named
        # after the archive, and nothing else.
        assert sorted(p.name for p in folder.iterdir()) == sorted([archive.name, base_name(archive)])
        assert same_tree(folder / base_name(archive), ref) == ""


@pytest.mark.parametrize("item", ["한글 폴더", "-dash.txt", "100% 완료.txt"])
def test_compress_verb_makes_an_archive_that_outside_tools_accept(launch, tmp_path, item):
    src = make_tree(tmp_path / "작업 %폴더%")
    before = set(folder_listing(src))
    s = launch.quorvelin("--shell-compress", "--", src / item)
    assert s.wait(60) == 0
    made = sorted(set(folder_listing(src)) - before)
    stem = item[:-4] if item.endswith(".txt") else item
    assert made == [f"{stem}.zip"]
    archive = src / made[0]
    sh(tool("unzip"), "-tq", archive)
    sh(tool("7zz"), "t", "-bd", archive)
    out = tmp_path / "back"
    sh(tool("7zz"), "x", "-bd", f"-o{out}", archive)
    assert sorted(p.name for p in out.iterdir()) == [item]
    assert same_tree(out / item, src / item) == ""


def test_list_verb_opens_the_list_window_and_closing_it_exits_0(launch, probe, tmp_path, tree):
    archive = make_archive("zip", tmp_path, tree)
    s = launch.quorvelin("-l", "--", archive)
    handle = s.window("--title", f"{archive.name} · 다온함")
    assert handle is not None, "no list window"
    names = {cells[0] for _, _, cells in probe.list_rows(handle)}
    assert {"한글 폴더", "a.txt", "-dash.txt"} <= names
    probe.call("post", "--handle", handle, 0x0010, 0, 0)  # WM_CLOSE
    assert s.wait(30) == 0
    # The list road writes nothing beside the archive.
    assert [p.name for p in archive.parent.iterdir()] == [archive.name]


def test_two_archives_give_one_batch_and_both_trees(launch, tmp_path, tree):
    a = make_archive("zip", tmp_path, tree)
    b = make_archive("gnutar", tmp_path, tree)
    s = launch.quorvelin("--here", "--", a, b)
    assert s.wait(60) == 0
    for archive in (a, b):
        ref = reference(archive, tmp_path / f"ref-{archive.suffix}")
        assert same_tree(archive.parent, ref, exclude=[archive.name]) == ""


def test_output_folder_wins_over_the_archives_folder(launch, tmp_path, tree):
    archive = make_archive("7zz-7z", tmp_path, tree)
    dest = tmp_path / "받은 %파일%"
    s = launch.quorvelin("-o", dest, "--", archive)
    assert s.wait(60) == 0
    assert same_tree(dest, reference(archive, tmp_path / "ref")) == ""
    assert [p.name for p in archive.parent.iterdir()] == [archive.name]
