"""Cutting and flipping archives: the harness any format's rows use.

A row says how to make an archive and which members it holds; a walker
gives the archive's records as Regions (zip_bytes.Region: kind, start, end,
the bytes worth damaging). From them come the cases: a cut at every record
boundary and a byte to either side of it, and in the middle of each run of
data; and a flip (every bit of one byte) of the fields the walker names,
sampled by a fixed step. Each case is given to qvl l, t and x, and to the
reference extractor, and held to what a damaged archive must never do:

- no member is written by x, or passed by t, with bytes other than its own
  (a member is named by its path; a flip in a length can move a record's
  name, so a file under another path must still hold some member's bytes);
- a cut archive never exits 0 from l, t or x, unless the cut leaves a
  whole archive by its format's own rules (a tar cut where a member's first
  block would begin is a tar without its end marker, which every reader
  takes as whole: the row says where);
- x gives at least as many whole members (bytes equal to the original) as
  the reference gives from the same file, counting only members the
  reference itself did not report as failed: one it writes over an error is
  a guess, right or wrong by luck. Where a flip takes the format's rules and
  the reference's apart, the row names the members it leaves out of this
  comparison, and why.

Every breach of a row is gathered and reported at once, so one run shows all
a reader gets wrong, not just the first.
"""
import concurrent.futures
import subprocess

from conftest import files_under
from jsonl import as_dict, records


class Row:
    """An archive for the sweep. make(work, qvl) writes its inputs in work
    and returns the archive's bytes and its members (path -> content);
    walk(data) gives its Regions; reference(work, name, password) extracts
    the damaged file with an outside tool and returns (folder, paths it
    reported as failed), or is None; spared(flipped, regions, region,
    field) names the members a flip of that field leaves out of the
    comparison with the reference, where the format's rules and the
    reference part ways. whole_at(regions, offset) says whether a cut there
    leaves an archive whole by the format's rules; by default none does."""

    def __init__(self, name, make, walk, reference=None, password=None, spared=None, ext=".zip", whole_at=None):
        self.name, self.make, self.walk = name, make, walk
        self.reference, self.password, self.spared, self.ext = reference, password, spared, ext
        self.whole_at = whole_at or (lambda regions, offset: False)

    def __repr__(self):
        return self.name


class Case:
    """One damaged file. spared names the members the reference comparison
    leaves out, each for a reason the row gives."""

    def __init__(self, label, data, cut, spared=()):
        self.label, self.data, self.cut, self.spared = label, data, cut, set(spared)


def cut_points(data, regions, beside):
    """(offset, label) of every record boundary, and `beside` more among
    the bytes to either side of one and the middle of each region longer
    than a few bytes, taken at a fixed step through them in file order; one
    label for each offset, never 0 or the whole file."""
    boundaries, others = {}, {}
    for r in regions:
        boundaries.setdefault(r.start, f"at {r.kind} {r.start}")
        others.setdefault(r.start - 1, f"before {r.kind} {r.start}")
        others.setdefault(r.start + 1, f"after the start of {r.kind} {r.start}")
        if r.end - r.start > 8:
            others.setdefault((r.start + r.end) // 2, f"inside {r.kind} {r.start}")
    inside = lambda p: 0 < p < len(data)
    chosen = {p: label for p, label in boundaries.items() if inside(p)}
    rest = sorted((p, label) for p, label in others.items() if inside(p) and p not in chosen)
    if len(rest) > beside:
        rest = [rest[i * len(rest) // beside] for i in range(beside)]
    chosen.update(rest)
    return sorted(chosen.items())


def flip_points(regions, budget):
    """(offset, label, region, field) of at most `budget` named fields:
    shared out over the kinds of region in turn, so that each kind gets a
    flip before any gets two, and taken within a kind at a fixed step that
    moves one field further for each kind and each pick, so that records
    of one layout do not all lose the same field."""
    by_kind = {}
    for r in regions:
        for name, o in r.fields:
            by_kind.setdefault(r.kind, []).append((o, f"{name} of {r.kind} {r.start}", r, name))
    share = dict.fromkeys(by_kind, 0)
    left = budget
    while left > 0 and any(share[k] < len(v) for k, v in by_kind.items()):
        for k, v in by_kind.items():
            if left > 0 and share[k] < len(v):
                share[k] += 1
                left -= 1
    chosen = {}
    for turn, (k, v) in enumerate(by_kind.items()):
        n, s = len(v), share[k]
        for i in range(s):
            pick = v[(i * n // s + turn + i) % n]
            chosen.setdefault(pick[0], pick)
    return [chosen[o] for o in sorted(chosen)]


def flipped(data, at):
    b = bytearray(data)
    b[at] ^= 0xFF
    return bytes(b)


def cases(row, data, regions, beside, flips, every=1):
    """The cuts and flips of one archive; with every > 1 (a slow runner),
    one of each `every` in order."""
    out = [Case(f"cut {p} ({label})", data[:p], not row.whole_at(regions, p))
           for p, label in cut_points(data, regions, beside)]
    for p, label, region, field in flip_points(regions, flips):
        damaged = flipped(data, p)
        spared = row.spared(damaged, regions, region, field) if row.spared else ()
        out.append(Case(f"flip {p} ({label})", damaged, False, spared))
    return out[::every]


class Outcome:
    """What one case gave: exit codes, the members x wrote whole, and each
    breach of the rules as a line for the report."""

    def __init__(self, case):
        self.case = case
        self.codes = {}
        self.whole = set()
        self.reference_whole = None
        self.breaches = []


def check_case(qvl, work, row, members, case):
    work.mkdir()
    name = "d" + row.ext
    (work / name).write_bytes(case.data)
    pw = [f"--password={row.password}"] if row.password else []
    got = Outcome(case)
    originals = set(members.values())

    def breach(text):
        got.breaches.append(f"{case.label}: {text}")

    if case.cut:
        got.codes["l"] = qvl.run("l", *pw, name, cwd=work).rc
    t = qvl.run("t", "--json", *pw, name, cwd=work)
    got.codes["t"] = t.rc
    x = qvl.run("x", "--here", "-o", "out", *pw, name, cwd=work)
    got.codes["x"] = x.rc

    for path, content in sorted(files_under(work / "out").items()):
        if members.get(path) == content:
            got.whole.add(path)
        elif path in members:
            breach(f"x wrote {path} with {len(content)} bytes that are not its own "
                   f"({len(members[path])} bytes; x exit {x.rc})")
        elif content not in originals:
            breach(f"x wrote {path!r}, {len(content)} bytes that are no member's (x exit {x.rc})")
    passed = [as_dict(e)["path"] for e in records(t.out)
              if as_dict(e).get("event") == "entry" and as_dict(e).get("status") == "ok"] if t.out else []
    for path in passed:
        if path in members and path not in got.whole:
            breach(f"t passed {path}, which x did not give whole (t exit {t.rc}, x exit {x.rc})")
    if case.cut:
        for cmd, rc in got.codes.items():
            if rc == 0:
                breach(f"{cmd} exits 0 for a cut archive")

    compared = got.whole - case.spared
    if row.reference is not None and len(compared) < len(set(members) - case.spared):
        folder, failed = row.reference(work, name, row.password)
        ref = {p for p, c in files_under(folder).items()
               if members.get(p) == c and p not in failed and p not in case.spared}
        got.reference_whole = ref
        if len(compared) < len(ref):
            breach(f"x gave {len(compared)} whole ({', '.join(sorted(compared)) or 'none'}); "
                   f"the reference gave {len(ref)} ({', '.join(sorted(ref))}); "
                   f"codes {' '.join(f'{k} {v}' for k, v in got.codes.items())}")
    return got


def sweep(qvl, work, row, made, beside, flips, every=1, threads=3):
    """Every case of one archive (made: its bytes and members), run
    `threads` at a time; the outcomes in the cases' order."""
    data, members = made
    todo = cases(row, data, row.walk(data), beside, flips, every)
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        futures = [pool.submit(check_case, qvl, work / f"case{i}", row, members, c) for i, c in enumerate(todo)]
        return [f.result() for f in futures]


def made_once(tmp_path_factory, qvl):
    """A getter of each row's archive and members, made on its first use and
    kept: the body of a module's `made` fixture."""
    cache = {}

    def get(row):
        if row.name not in cache:
            cache[row.name] = row.make(tmp_path_factory.mktemp("make"), qvl)
        return cache[row.name]

    return get


def assert_rules_hold(qvl, work, row, made, beside, flips):
    """Sweeps one row and fails with every breach of its cases at once.
    Each case starts qvl two or three times: under Wine a sample of them."""
    outcomes = sweep(qvl, work, row, made, beside, flips, every=6 if qvl.wine else 1)
    broken = [o for o in outcomes if o.breaches]
    assert not broken, (f"{row.name}: {len(broken)} of {len(outcomes)} cases break the rules:\n"
                        + "\n".join(b for o in broken for b in o.breaches))


def seven_zip(exe):
    """A reference extractor for rows 7zz reads: its folder and the members
    its report names as failed ("ERROR: <what> : <path>")."""

    def run(work, name, password):
        out = work / "ref"
        p = subprocess.run([exe, "x", "-y", "-bd", f"-o{out}", f"-p{password or '-'}", name], cwd=work,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        text = (p.stdout + p.stderr).decode("utf-8", "replace")
        failed = {line.rsplit(" : ", 1)[1].strip() for line in text.splitlines()
                  if line.startswith("ERROR: ") and " : " in line}
        return out, failed

    return run
