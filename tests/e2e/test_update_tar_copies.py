"""add and delete copy every kept TAR member as it was stored: its header
blocks (pax extended headers, GNU long names and links, old GNU and pax
sparse maps) and its data with their padding, byte for byte, in plain and
compressed tars from GNU tar, bsdtar and git; pax global headers and volume
labels stay where they stood. The members are found by a small block walker
here; GNU tar's and bsdtar's listings and extracted trees must be those of
the old archive but for the member added or removed."""
import gzip
import hashlib
import os
import subprocess

import pytest

from conftest import sh, tool

SPARSE_SIZE = 8 * 1000 * 1000
GNU_LONG = "long/" + "n" * 150 + ".txt"
LONG_TARGET = "target-" + "t" * 120


def decoded(path):
    data = path.read_bytes()
    if path.name.endswith(".gz"):
        return gzip.decompress(data)
    if path.name.endswith(".zst"):
        return subprocess.run([tool("zstd"), "-dc", str(path)], capture_output=True, check=True).stdout
    return data


def number(field):
    if field[0] & 0x80:  # base-256
        return int.from_bytes(bytes([field[0] & 0x7F]) + field[1:], "big")
    text = field.split(b"\0", 1)[0].strip()
    return int(text, 8) if text else 0


def pax_records(data):
    out, at = {}, 0
    while at < len(data) and data[at] != 0:
        length = int(data[at:data.index(b" ", at)])
        key, _, value = data[at:at + length].partition(b" ")[2][:-1].partition(b"=")
        out[key.decode()] = value
        at += length
    return out


def pad(n):
    return -n % 512


def walk(data):
    """Every header of a tar stream as (kind, name, bytes): kind is "member",
    "g" for a pax global header or "V" for a volume label; the bytes run from
    the member's first extended header to the end of its data's padding."""
    out, at, start, pax, long_name = [], 0, 0, {}, None
    while at + 512 <= len(data):
        block = data[at:at + 512]
        if block == bytes(512):
            break
        kind, size = block[156:157], number(block[124:136])
        at += 512
        if kind in (b"x", b"L", b"K"):
            body = data[at:at + size]
            if kind == b"x":
                pax.update(pax_records(body))
            elif kind == b"L":
                long_name = body.split(b"\0", 1)[0]
            at += size + pad(size)
            continue
        name = block[0:100].split(b"\0", 1)[0]
        if block[257:263] == b"ustar\0" and block[345:500].strip(b"\0"):
            name = block[345:500].split(b"\0", 1)[0] + b"/" + name
        name = pax.get("GNU.sparse.name", pax.get("path", long_name or name))
        if kind == b"S":
            extended = block[482]
            while extended:
                extended = data[at + 504]
                at += 512
        if "size" in pax:
            size = int(pax["size"])
        if kind in (b"1", b"2", b"3", b"4", b"5", b"6"):
            size = 0
        at += size + pad(size)
        label = {b"g": "g", b"V": "V"}.get(kind, "member")
        out.append((label, name.decode("utf-8", "surrogateescape"), data[start:at]))
        start, pax, long_name = at, {}, None
    return out


def listing(tar_tool, path, cwd):
    args = [tool(tar_tool), "-tv"] + (["--numeric-owner"] if tar_tool == "tar" else []) + ["-f", str(path)]
    p = subprocess.run(args, cwd=cwd, capture_output=True, check=True, env=dict(os.environ, TZ="UTC"))
    return p.stdout.decode("utf-8", "surrogateescape").splitlines()


def extracted(tar_tool, path, into):
    into.mkdir()
    sh(tool(tar_tool), "-xf", path.resolve(), cwd=into)
    tree = {}
    for p in sorted(into.rglob("*")):
        rel = str(p.relative_to(into))
        st = p.lstat()
        if p.is_symlink():
            tree[rel] = ("link", os.readlink(p))
        elif p.is_dir():
            tree[rel] = ("dir", st.st_mode & 0o7777)
        else:
            tree[rel] = ("file", st.st_mode & 0o7777, st.st_mtime_ns // 10**9, hashlib.sha256(p.read_bytes()).digest())
    return tree


def make_tree(root):
    (root / "tree" / "sub").mkdir(parents=True)
    (root / "tree" / "a.txt").write_text("hello\n")
    (root / "tree" / "sub" / "b.txt").write_text("".join(f"{i}\n" for i in range(3000)))
    (root / "tree" / "gone.txt").write_text("to be deleted\n")
    (root / "tree" / "한글 이름.txt").write_text("korean\n")
    os.link(root / "tree" / "a.txt", root / "tree" / "hard")
    os.symlink("a.txt", root / "tree" / "link")
    os.utime(root / "tree" / "a.txt", ns=(1700000000_123456789, 1700000000_123456789))
    (root / "new.txt").write_text("new\n")


def long_names(root):
    (root / "tree" / GNU_LONG).parent.mkdir()
    (root / "tree" / GNU_LONG).write_text("long\n")
    os.symlink(LONG_TARGET, root / "tree" / "long" / "far")


def sparse(root):
    with open(root / "tree" / "sparse.img", "wb") as f:
        f.seek(1000 * 1000)
        f.write(b"data in the middle" * 100)
        f.seek(SPARSE_SIZE - 10)
        f.write(b"end of it!")


def gnu_tar(fmt, *extra, long=True, sparse_file=False, out="x.tar"):
    def make(root):
        if long:
            long_names(root)
        if sparse_file:
            sparse(root)
        sh(tool("tar"), f"--format={fmt}", "--owner=alice:1234", "--group=staff:4321", *extra,
           "-a", "-cf", out, "tree", cwd=root)
        return out
    return make


def bsdtar(*extra, long=True, out="x.tar"):
    def make(root):
        if long:
            long_names(root)
        sh(tool("bsdtar"), *extra, "-cf", out, "tree", cwd=root)
        return out
    return make


def git_archive(out):
    def make(root):
        env = dict(GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.com", GIT_COMMITTER_NAME="t",
                   GIT_COMMITTER_EMAIL="t@example.com", GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")
        sh(tool("git"), "init", "-q", "tree", cwd=root, env=env)
        sh(tool("git"), "add", "-A", ".", cwd=root / "tree", env=env)
        sh(tool("git"), "commit", "-qm", "one", cwd=root / "tree", env=env)
        fmt = "tar.gz" if out.endswith(".gz") else "tar"
        sh(tool("git"), "archive", f"--format={fmt}", "--prefix=tree/", "-o", f"../{out}", "HEAD", cwd=root / "tree",
           env=env)
        return out
    return make


MAKERS = {
    "GNU tar gnu": gnu_tar("gnu"),
    "GNU tar oldgnu": gnu_tar("oldgnu"),
    "GNU tar ustar": gnu_tar("ustar", long=False),
    "GNU tar pax": gnu_tar("pax"),
    "GNU tar gnu sparse": gnu_tar("gnu", "--sparse", sparse_file=True),
    "GNU tar pax sparse 0.0": gnu_tar("pax", "--sparse", "--sparse-version=0.0", sparse_file=True),
    "GNU tar pax sparse 0.1": gnu_tar("pax", "--sparse", "--sparse-version=0.1", sparse_file=True),
    "GNU tar pax sparse 1.0": gnu_tar("pax", "--sparse", "--sparse-version=1.0", sparse_file=True),
    "GNU tar volume label": gnu_tar("gnu", "-V", "label one"),
    "GNU tar gnu sparse .tar.gz": gnu_tar("gnu", "--sparse", sparse_file=True, out="x.tar.gz"),
    "GNU tar pax sparse 1.0 .tar.zst": gnu_tar("pax", "--sparse", sparse_file=True, out="x.tar.zst"),
    "bsdtar": bsdtar(),
    "bsdtar ustar .tar.gz": bsdtar("--format=ustar", "-z", long=False, out="x.tar.gz"),
    "git archive .tar": git_archive("x.tar"),
    "git archive .tar.gz": git_archive("x.tar.gz"),
}


def members(headers):
    return {name: blocks for kind, name, blocks in headers if kind == "member"}


def without(lines, name):
    return [line for line in lines if not line.rstrip("/").endswith(name)]


@pytest.mark.parametrize("maker", MAKERS)
def test_kept_tar_members_are_copied_as_stored(qvl, tmp_path, maker):
    make_tree(tmp_path)
    name = MAKERS[maker](tmp_path)
    archive = tmp_path / name
    before = walk(decoded(archive))
    old = tmp_path / ("old-" + name)
    old.write_bytes(archive.read_bytes())
    listings = {t: listing(t, old, tmp_path) for t in ("tar", "bsdtar")}
    trees = {t: extracted(t, old, tmp_path / f"old-{t}") for t in ("tar", "bsdtar")}

    r = qvl.run("a", name, "--", "new.txt", cwd=tmp_path)
    assert r.rc == 0, r
    added = walk(decoded(archive))
    r = qvl.run("d", name, "--", "tree/gone.txt", cwd=tmp_path)
    assert r.rc == 0, r
    after = walk(decoded(archive))

    # Every kept member's blocks, and the headers that are no member, as
    # they were and where they were; the new member comes last.
    assert added[:len(before)] == before
    assert [h[1] for h in added[len(before):]] == ["new.txt"]
    assert after == [h for h in added if h[1] != "tree/gone.txt"]
    if "sparse" in maker:
        assert len(members(after)["tree/sparse.img"]) < 100000
        assert archive.stat().st_size < 1000 * 1000
    if "label" in maker or "git" in maker:
        assert after[0][0] in ("V", "g") and after[0] == before[0]

    for t in ("tar", "bsdtar"):
        got = listing(t, archive, tmp_path)
        assert without(got, "new.txt") == without(listings[t], "gone.txt"), t
        assert len(got) == len(listings[t]), t
        tree = extracted(t, archive, tmp_path / f"new-{t}")
        assert tree.pop("new.txt")[3] == hashlib.sha256(b"new\n").digest()
        want = dict(trees[t])
        del want["tree/gone.txt"]
        assert tree == want, t


def test_a_one_tebibyte_sparse_member_is_kept_sparse(qvl, tmp_path):
    make_tree(tmp_path)
    with open(tmp_path / "tree" / "huge.img", "wb") as f:
        f.seek(1 << 40)
        f.write(b"!")
    sh(tool("tar"), "--sparse", "-cf", "x.tar", "tree/huge.img", "tree/a.txt", cwd=tmp_path)
    (tmp_path / "tree" / "huge.img").unlink()
    before = walk(decoded(tmp_path / "x.tar"))
    r = qvl.run("a", "x.tar", "--", "new.txt", cwd=tmp_path)
    assert r.rc == 0, r
    after = walk(decoded(tmp_path / "x.tar"))
    assert after[:len(before)] == before
    assert (tmp_path / "x.tar").stat().st_size < 100000
    assert any(" 1099511627777 " in line for line in listing("tar", tmp_path / "x.tar", tmp_path))
