"""Input trees and archives made by outside tools for the window program's
end-to-end cases, and the trees they should give back."""
import os
import pathlib
import random
import shutil
import subprocess

from .conftest import sh, tool

# Names Explorer hands over unchanged and a command line must survive:
# Hangul, spaces, a leading "-", "%" (cmd's variable sign).
TREE = {
    "한글 폴더/문서 1.txt": b"\xea\xb0\x80\xeb\x82\x98\xeb\x8b\xa4 hello\n" * 50,
    "-dash.txt": b"starts with a dash\n",
    "100% 완료.txt": b"percent\n",
    "sub dir/깊은/rand.bin": None,  # random bytes, below
    "a.txt": b"a\n",
}
EMPTY_DIRS = ["빈 폴더"]


def make_tree(root, seed=1):
    root = pathlib.Path(root)
    rng = random.Random(seed)
    for rel, data in TREE.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data if data is not None else bytes(rng.getrandbits(8) for _ in range(20000)))
    for d in EMPTY_DIRS:
        (root / d).mkdir(parents=True, exist_ok=True)
    return root


def conflict_archive(tmp_path, old_text):
    """A zip of "보고서.txt" ("new") beside an older file of that name
    holding old_text, so extracting it here asks the conflict question."""
    d = tmp_path / "겹침"
    (d / "in").mkdir(parents=True)
    (d / "in" / "보고서.txt").write_text("new\n")
    archive = d / "보고서 모음.zip"
    sh(tool("zip"), "-q", "-X", archive, "보고서.txt", cwd=d / "in")
    (d / "보고서.txt").write_text(old_text)
    return archive


def top_names(root):
    return sorted(os.listdir(root))


# Each maker: (archive file name, how to make it from the tree's top names,
# how to extract it for the reference tree).
def _zip(src, out):
    sh(tool("zip"), "-qr", "-X", out, "--", *top_names(src), cwd=src)


def _7zz(kind):
    def make(src, out):
        sh(tool("7zz"), "a", f"-t{kind}", "-bd", out, "--", *top_names(src), cwd=src)
    return make


def _gnutar(src, out):
    sh(tool("tar"), "-czf", out, "--", *top_names(src), cwd=src)


def _bsdtar(src, out):
    # bsdtar reads a leading "-" as an option even after its name list
    # starts, so every name goes in as ./name.
    sh(tool("bsdtar"), "-cf", out, *["./" + n for n in top_names(src)], cwd=src)


MAKERS = {
    "zip": ("자료 모음.zip", _zip),
    "7zz-zip": ("-시작 파일.zip", _7zz("zip")),
    "7zz-7z": ("50% 묶음.7z", _7zz("7z")),
    "gnutar": ("한글 tar.tar.gz", _gnutar),
    "bsdtar": ("bsd 묶음.tar", _bsdtar),
}


def make_archive(kind, tmp, tree):
    """The archive of `kind` made from tree, alone in a folder with a space
    and Hangul in its name; returns its path."""
    name, make = MAKERS[kind]
    folder = pathlib.Path(tmp) / f"작업 {kind} %폴더%"
    folder.mkdir(parents=True)
    out = folder / name
    make(tree, out)
    return out


def reference(archive, dest):
    """What an outside tool extracts from archive, into dest."""
    dest = pathlib.Path(dest)
    dest.mkdir(parents=True)
    if archive.name.endswith((".tar", ".tar.gz")):
        sh(tool("tar"), "-xf", archive, "-C", dest)
    else:
        sh(tool("7zz"), "x", "-bd", "-y", f"-o{dest}", archive)
    return dest


def same_tree(a, b, exclude=()):
    """diff -r of two trees; the differences as text ('' when equal)."""
    args = [tool("diff"), "-r"]
    for x in exclude:
        args += ["-x", x]
    p = subprocess.run(args + [str(a), str(b)], capture_output=True)
    return p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


def folder_listing(folder):
    return sorted(str(p.relative_to(folder)) for p in pathlib.Path(folder).rglob("*"))


def remove(path):
    shutil.rmtree(path, ignore_errors=True)
