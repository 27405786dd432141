"""add and delete keep the archive FILE as it was: private while the new one
is written, with its owner, mode, ACL and extended attributes afterwards, not
rewritten when the user may not write it, and never losing what another
update or another program did to it meanwhile.

A running qvl is held at a known point without timing: with --json it writes
one line per member to a pipe this test does not read, so once the pipe is
full it waits there, its temporary file written and the archive locked,
until the test reads on."""
import fcntl
import os
import pathlib
import pwd
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import zipfile

import pytest

from conftest import tool

posix_only = pytest.mark.skipif(os.name != "posix", reason="POSIX owners, modes, ACLs and attributes")

# Enough members that their JSON lines fill a pipe several times over.
MANY = 3000


def no_wine(qvl):
    if qvl.wine:
        pytest.skip("POSIX owners, modes, ACLs and attributes do not reach through Wine")


def default_signals():
    # Python ignores these; a child would inherit that.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def start(qvl, *args, cwd, prefix=()):
    cmd = list(prefix) + ([qvl.runner] if qvl.runner else []) + [qvl.exe] + [str(a) for a in args]
    return subprocess.Popen(cmd, cwd=cwd, env=dict(os.environ, TZ="UTC"), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=default_signals)


def temp_files(folder):
    return sorted(p for p in pathlib.Path(folder).iterdir() if ".quorvelin-tmp" in p.name)


def wait_for_temp(folder, proc):
    """The temporary file of the held qvl; the loop is only a bound, the
    pipe is what holds qvl there."""
    for _ in range(3000):
        found = temp_files(folder)
        if found:
            return found[0]
        assert proc.poll() is None, proc.stderr.read().decode()
        time.sleep(0.01)
    pytest.fail("no temporary file appeared")


def many_inputs(folder):
    d = pathlib.Path(folder) / "many"
    d.mkdir()
    for i in range(MANY):
        (d / f"f{i:04}.txt").write_text(f"{i}\n")
    return "many"


def names(archive):
    with zipfile.ZipFile(archive) as z:
        return set(z.namelist())


def acl(path):
    return subprocess.run([tool("getfacl"), "-cp", str(path)], capture_output=True, check=True).stdout.decode()


def attrs(path):
    return {n: os.getxattr(path, n) for n in os.listxattr(path)}


@pytest.fixture
def shared():
    """A folder every user may write and reach, for runs as nobody (pytest's
    own folders are its owner's only)."""
    d = pathlib.Path(tempfile.mkdtemp(prefix="qvl-keeps-", dir="/tmp"))
    d.chmod(0o777)
    yield d
    shutil.rmtree(d)


def as_nobody():
    """The command prefix that runs a program as nobody:nogroup."""
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no user nobody")
    if shutil.which("setpriv"):
        return [shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
    if shutil.which("runuser"):
        return [shutil.which("runuser"), "-u", "nobody", "-g", "nogroup", "--"]
    pytest.skip("neither setpriv nor runuser can run a program as another user")


def make_archive(qvl, folder, name="a.zip", members=("one.txt",)):
    for m in members:
        (folder / m).write_text(m + "\n")
    r = qvl.run("c", name, "--", *members, cwd=folder)
    assert r.rc == 0, r
    return folder / name


@posix_only
def test_the_new_archive_is_private_while_written_and_keeps_acl_and_attributes(qvl, tmp_path):
    no_wine(qvl)
    archive = make_archive(qvl, tmp_path)
    os.chmod(archive, 0o600)
    subprocess.run([tool("setfacl"), "-m", "u:nobody:r", str(archive)], check=True)
    os.setxattr(archive, "user.origin", b"downloaded")
    before_acl, before_attrs = acl(archive), attrs(archive)
    assert "user:nobody:r--" in before_acl and stat.S_IMODE(os.stat(archive).st_mode) == 0o640

    p = start(qvl, "a", "--json", "a.zip", "--", many_inputs(tmp_path), cwd=tmp_path)
    tmp = wait_for_temp(tmp_path, p)
    # Only its owner may open what is being written, ACL or not.
    assert stat.S_IMODE(os.stat(tmp).st_mode) == 0o600
    assert "user:nobody" not in acl(tmp)
    assert "user.origin" not in os.listxattr(tmp)
    out, err = p.communicate(timeout=600)
    assert p.returncode == 0, err.decode()

    assert acl(archive) == before_acl
    assert attrs(archive) == before_attrs
    assert stat.S_IMODE(os.stat(archive).st_mode) == 0o640
    assert f"many/f{MANY - 1:04}.txt" in names(archive)
    assert temp_files(tmp_path) == []


@posix_only
def test_a_folders_default_acl_does_not_open_the_archive(qvl, tmp_path):
    no_wine(qvl)
    folder = tmp_path / "shared"
    folder.mkdir()
    subprocess.run([tool("setfacl"), "-d", "-m", "u:nobody:r", str(folder)], check=True)
    archive = make_archive(qvl, folder)
    subprocess.run([tool("setfacl"), "-b", str(archive)], check=True)
    os.chmod(archive, 0o640)
    (folder / "two.txt").write_text("two\n")
    r = qvl.run("a", "a.zip", "--", "two.txt", cwd=folder)
    assert r.rc == 0, r
    assert "user:nobody" not in acl(archive)
    assert stat.S_IMODE(os.stat(archive).st_mode) == 0o640
    assert names(archive) == {"one.txt", "two.txt"}


@posix_only
@pytest.mark.parametrize(
    "why, owner, group, mode, verb",
    [
        ("own archive, read-only: add", "nobody", "nogroup", 0o444, "a"),
        ("own archive, read-only: delete", "nobody", "nogroup", 0o444, "d"),
        ("another's archive, readable through the group", "root", "nogroup", 0o640, "d"),
    ],
)
def test_an_archive_the_user_may_not_write_is_not_rewritten(qvl, shared, why, owner, group, mode, verb):
    no_wine(qvl)
    prefix = as_nobody()
    archive = make_archive(qvl, shared, members=("one.txt", "two.txt"))
    for m in ("one.txt", "two.txt"):
        os.chmod(shared / m, 0o644)
    shutil.chown(archive, owner, group)
    os.chmod(archive, mode)
    before = (archive.read_bytes(), os.stat(archive).st_ino, os.stat(archive).st_uid)
    args = ["a", "a.zip", "--", "one.txt"] if verb == "a" else ["d", "a.zip", "--", "two.txt"]
    p = start(qvl, *args, cwd=shared, prefix=prefix)
    out, err = p.communicate(timeout=600)
    assert p.returncode == 7, (why, out.decode(), err.decode())
    assert "쓸 수 없는 아카이브" in err.decode() and str(archive) in err.decode()
    assert (archive.read_bytes(), os.stat(archive).st_ino, os.stat(archive).st_uid) == before
    assert temp_files(shared) == []


@posix_only
def test_what_cannot_be_kept_is_said_and_never_widens_access(qvl, shared):
    """nobody may write root's archive through an ACL entry of its group,
    but cannot give the new file root's owner or group: the update goes on,
    says so, and the group bits go rather than pass to nogroup."""
    no_wine(qvl)
    prefix = as_nobody()
    archive = make_archive(qvl, shared)
    (shared / "two.txt").write_text("two\n")
    os.chmod(shared / "two.txt", 0o644)
    os.chmod(archive, 0o640)
    subprocess.run([tool("setfacl"), "-m", "g:nogroup:rw", str(archive)], check=True)
    p = start(qvl, "a", "a.zip", "--", "two.txt", cwd=shared, prefix=prefix)
    out, err = p.communicate(timeout=600)
    assert p.returncode == 0, err.decode()
    warning = [l for l in err.decode().splitlines() if "경고" in l]
    assert len(warning) == 1 and "소유자" in warning[0] and "그룹" in warning[0], err.decode()
    st = os.stat(archive)
    assert (pwd.getpwuid(st.st_uid).pw_name, stat.S_IMODE(st.st_mode) & 0o070) == ("nobody", 0)
    assert "group:nogroup:rw-" in acl(archive)  # kept, but masked off with the group bits
    assert names(archive) == {"one.txt", "two.txt"}


@posix_only
def test_a_second_update_waits_for_the_first_and_adds_to_its_result(qvl, tmp_path):
    archive = make_archive(qvl, tmp_path)
    (tmp_path / "two.txt").write_text("two\n")
    first = start(qvl, "a", "--json", "a.zip", "--", many_inputs(tmp_path), cwd=tmp_path)
    wait_for_temp(tmp_path, first)
    second = start(qvl, "a", "--json", "a.zip", "--", "two.txt", cwd=tmp_path)
    # The second says it waits before it reads or writes anything.
    for line in second.stdout:
        if b'"phase":"waiting"' in line:
            break
    else:
        pytest.fail(second.stderr.read().decode())
    assert len(temp_files(tmp_path)) == 1
    out, err = first.communicate(timeout=600)
    assert first.returncode == 0, err.decode()
    out, err = second.communicate(timeout=600)
    assert second.returncode == 0, err.decode()
    assert {"one.txt", "two.txt", f"many/f{MANY - 1:04}.txt"} <= names(archive)
    assert temp_files(tmp_path) == []


@posix_only
def test_a_change_by_a_program_that_ignores_the_lock_is_not_overwritten(qvl, tmp_path):
    archive = make_archive(qvl, tmp_path)
    p = start(qvl, "a", "--json", "a.zip", "--", many_inputs(tmp_path), cwd=tmp_path)
    wait_for_temp(tmp_path, p)
    # Past the kept members: a change while they are copied is damage the
    # reader finds itself. What follows fills the pipe again, so qvl waits.
    for line in p.stdout:
        if b'"event":"entry","path":"many/' in line:
            break
    else:
        pytest.fail(p.stderr.read().decode())
    with zipfile.ZipFile(archive, "a") as z:
        z.writestr("theirs.txt", "added meanwhile")
    out, err = p.communicate(timeout=600)
    assert p.returncode == 7, err.decode()
    assert "그쪽이 바꾼 아카이브를 그대로 두었다" in err.decode()
    assert names(archive) == {"one.txt", "theirs.txt"}
    assert temp_files(tmp_path) == []


def test_an_updated_marked_archive_still_marks_what_is_extracted(qvl, tmp_path):
    if not qvl.wine:
        pytest.skip("the Mark of the Web is a Windows stream (under Wine a plain file beside the archive)")
    zone = "[ZoneTransfer]\r\nZoneId=3\r\n"
    archive = make_archive(qvl, tmp_path, members=("run.exe",))
    (tmp_path / "a.zip:Zone.Identifier").write_bytes(zone.encode())
    (tmp_path / "two.exe").write_text("two\n")
    r = qvl.run("a", "a.zip", "--", "two.exe", cwd=tmp_path)
    assert r.rc == 0, r
    r = qvl.run("x", "a.zip", "-o", "out", cwd=tmp_path)
    assert r.rc == 0, r
    for name in ("run.exe", "two.exe"):
        marks = list((tmp_path / "out").rglob(name + ":Zone.Identifier"))
        assert len(marks) == 1 and marks[0].read_bytes() == zone.encode(), name


@posix_only
@pytest.mark.parametrize("verb", ["a", "d", "c --yes"])
def test_a_readers_lock_is_given_up_on_after_a_bounded_wait(qvl, tmp_path, verb):
    """Anyone who may read the archive may flock it; an update, or a
    creation over it, waits for that once and for a while, then gives up."""
    no_wine(qvl)
    archive = make_archive(qvl, tmp_path, members=("one.txt", "two.txt"))
    before = (archive.read_bytes(), os.stat(archive).st_ino)
    args = {"a": ["a", "a.zip", "--", "one.txt"], "d": ["d", "a.zip", "--", "two.txt"],
            "c --yes": ["c", "--yes", "a.zip", "--", "one.txt"]}[verb]
    with open(archive, "rb") as reader:
        fcntl.flock(reader, fcntl.LOCK_EX)
        r = qvl.run(*args, cwd=tmp_path, env={"QUORVELIN_LOCK_WAIT_MS": "300"})
    assert r.rc == 7, r
    said = [l for l in r.err.splitlines() if "풀리기를 기다린다" in l]
    assert len(said) == 1, r.err
    gave_up = [l for l in r.err.splitlines() if "그만두었다" in l]
    assert len(gave_up) == 1 and str(archive) in gave_up[0] and "다른 프로그램" in gave_up[0], r.err
    assert (archive.read_bytes(), os.stat(archive).st_ino) == before
    assert temp_files(tmp_path) == []


@posix_only
def test_an_append_while_the_update_runs_is_told_as_a_change(qvl, tmp_path):
    """Another program appends in place while the update has begun writing:
    whether the update meets it reading the archive again or at its commit,
    it says the archive was changed, not damaged, and keeps the other's."""
    no_wine(qvl)
    many = many_inputs(tmp_path)
    r = qvl.run("c", "a.zip", "--", many, cwd=tmp_path)
    assert r.rc == 0, r
    (tmp_path / "one.txt").write_text("one\n")
    # Every kept member's JSON line goes to a pipe not read: qvl cannot
    # reach its commit before the test reads on.
    p = start(qvl, "a", "--json", "a.zip", "--", "one.txt", cwd=tmp_path)
    wait_for_temp(tmp_path, p)
    p.send_signal(signal.SIGSTOP)
    try:
        with zipfile.ZipFile(tmp_path / "a.zip", "a") as z:
            z.writestr("theirs.txt", "added meanwhile")
    finally:
        p.send_signal(signal.SIGCONT)
    out, err = p.communicate(timeout=600)
    assert p.returncode == 7, err.decode()
    assert "다른 프로그램이 그사이에 바꿨다" in err.decode() and "손상" not in err.decode(), err.decode()
    assert "theirs.txt" in names(tmp_path / "a.zip") and "one.txt" not in names(tmp_path / "a.zip")
    assert temp_files(tmp_path) == []


@posix_only
def test_an_owner_that_cannot_be_kept_gives_no_one_more_access(qvl, shared):
    """root's archive, owner read-only and group read-write, updated by
    nobody through the group: nobody becomes the owner, and root, which
    could only read, may not write it through the group either."""
    no_wine(qvl)
    prefix = as_nobody()
    archive = make_archive(qvl, shared)
    (shared / "two.txt").write_text("two\n")
    os.chmod(shared / "two.txt", 0o644)
    shutil.chown(archive, "root", "nogroup")
    os.chmod(archive, 0o460)
    p = start(qvl, "a", "a.zip", "--", "two.txt", cwd=shared, prefix=prefix)
    out, err = p.communicate(timeout=600)
    assert p.returncode == 0, err.decode()
    warning = [l for l in err.decode().splitlines() if "경고" in l]
    assert len(warning) == 1 and "소유자" in warning[0] and "권한 일부를 없앴다" in warning[0], err.decode()
    st = os.stat(archive)
    assert (pwd.getpwuid(st.st_uid).pw_name, stat.S_IMODE(st.st_mode)) == ("nobody", 0o440)
    assert names(archive) == {"one.txt", "two.txt"}


@posix_only
@pytest.mark.parametrize("folder_mode, said", [(0o1777, "스티키 비트"), (0o755, "쓸 수 없는 폴더")])
def test_a_folder_where_the_archive_cannot_be_replaced_is_refused_first(qvl, shared, folder_mode, said):
    """root's archive that nobody may write, in a sticky folder or one that
    nobody may not write: refused before anything is written."""
    no_wine(qvl)
    prefix = as_nobody()
    archive = make_archive(qvl, shared)
    (shared / "two.txt").write_text("two\n")
    os.chmod(shared / "two.txt", 0o644)
    os.chmod(archive, 0o666)
    shared.chmod(folder_mode)
    before = (archive.read_bytes(), os.stat(archive).st_ino)
    p = start(qvl, "a", "a.zip", "--", "two.txt", cwd=shared, prefix=prefix)
    out, err = p.communicate(timeout=600)
    assert p.returncode == 7, err.decode()
    assert str(archive) in err.decode() and said in err.decode(), err.decode()
    assert "quorvelin-tmp" not in err.decode(), err.decode()
    assert (archive.read_bytes(), os.stat(archive).st_ino) == before
    assert temp_files(shared) == []
