"""Cutting and flipping archives: the harness any format's rows use.

A row says how to make an archive and which members it holds; a walker
gives the archive's records as Regions (kind, start, end, the bytes worth
damaging and the numbers worth falsifying). From them come these kinds of
case, each sampled by a fixed step (or spread over the kinds of region)
within its own budget, so that a row costs about the same whatever its
size:

- a cut at record boundaries, a byte to either side of one and in the
  middle of each run of data;
- a flip of one bit of a field the walker names, a different bit at each
  place (a whole byte inverted turns an octal digit into a non-digit and an
  offset into one far away; one bit makes a digit into another digit and an
  offset into a near one);
- a plausible value: a size or an offset set to another record's value of
  the same kind, or moved by one byte or by one of the format's blocks,
  written as the field writes it;
- a run of zeros of 512 bytes and of 4 KiB, at a multiple of its length
  as a lost sector lies, over the first bytes of a record (a header, a
  directory, a member's first data) or in the middle of a run of data;
- a chunk of 512 bytes or 4 KiB deleted, or repeated, as a bad copy does:
  astride the boundary where a record begins, or in the middle of a run of
  data;
- two adjacent bytes swapped in a field that holds a check, a size, a
  count or a name;
- a CR-LF conversion: every line feed made a carriage return and a line
  feed, as a transfer in text mode does (one case, where the file holds a
  line feed).

A damage that changes nothing (zeros over zeros, a swap of equal bytes) is
no case. A row may name members a damage leaves blind: their bytes or name
changed where the format keeps nothing a reader could tell it by (a tar's
data between sound headers, an image's files past a chunk that moved
them). They are held to none of the rules below, and a damage that reaches
no record and leaves only blind members is no case either.

Each case is given to qvl l, t and x, and to the reference extractor, and
held to what a damaged archive must never do:

- no member is written by x, or passed by t or x, with bytes other than its
  own (a member is named by its path; a flip in a length can move a
  record's name, so a file under another path must still hold some
  member's bytes);
- t or x exits 0 only where every member came out whole: by its own name
  where the format checks names, under some name where it does not;
- a cut archive never exits 0 from l, t or x, unless the cut leaves a
  whole archive by its format's own rules (a tar cut where a member's first
  block would begin is a tar without its end marker, which every reader
  takes as whole: the row says where), and then exit 0 means every member
  before the cut came out whole;
- where the format can check its names (a ZIP records each twice, a tar
  header and a RAR header are under a checksum), t and x never exit 0 with
  a member missing or under another name;
- x gives at least as many whole members (bytes equal to the original) as
  the reference gives from the same file, counting only members the
  reference itself did not report as failed: one it writes over an error is
  a guess, right or wrong by luck. Where damage takes the format's rules and
  the reference's apart, the row names the members it leaves out of this
  comparison, and why.

Each case is a test of its own, named "<row> / <case>". A case the readers
are known to get wrong is listed in KNOWN_FAULTS with the reason, and runs
as a strict expected failure: once the reader is mended it passes, which
fails the run until the entry is taken out.

Sampling: each case starts qvl two or three times. Under Wine (QVL_RUNNER
set) one case of every 6 runs; QVL_SWEEP_EVERY=N (N >= 1) overrides that,
and the sanitizer build's test sets it to 2 (tests/e2e/CMakeLists.txt),
since qvl under ASan is several times slower. The sample is a fixed step
through each row's cases in order, so every run of one build takes the same
ones; the native run, which takes them all, is the one that covers them.
"""
import atexit
import concurrent.futures
import hashlib
import os
import pathlib
import pickle
import shutil
import subprocess
import tempfile

import pytest

from conftest import SHARED_ENV, Qvl, files_under, tool
from jsonl import as_dict, records

# The cases the readers are known to fail, "<row> / <case>" -> why. Each runs
# as a strict expected failure; take an entry out once its reader is mended.
GNU, OLDGNU, PAX = ("GNU tar, gnu format, a long name", "GNU tar, oldgnu format, sparse",
                    "GNU tar, pax format, sparse 1.0 and a long name")
NESTED = "GNU tar, a tar stored in the tar"
STORED_AS_OWN = ("tar: where the header of a member holding a tar is lost, the stored tar's headers, sound in every "
                 "check, are read as the archive's own: its a.txt comes out under the archive's a.txt")
KNOWN_FAULTS = {
    **{f"{NESTED} / {label}": STORED_AS_OWN for label in (
        "zeros 512 at 2048 (over header 2048)",
        "delete 512 at 256 (astride the start of data 512)", "delete 4096 at 0 (astride the start of header 2048)")},
}


class Number:
    """A size or an offset in a record, as the record writes it: `form` is
    "le" or "be" (width bytes), "octal" (width - 1 digits and the
    terminator, left as it is) or "vint" (a variable-length integer of
    width bytes, kept at that width by continuation bits). Numbers of one
    kind ("size", "offset", ...) may stand in for each other; step is one
    block of the format in the number's unit."""

    def __init__(self, name, at, width, form, kind, step):
        self.name, self.at, self.width, self.form, self.kind, self.step = name, at, width, form, kind, step

    def read(self, data):
        raw = data[self.at : self.at + self.width]
        if self.form == "le":
            return int.from_bytes(raw, "little")
        if self.form == "be":
            return int.from_bytes(raw, "big")
        if self.form == "octal":
            digits = raw[:-1].split(b"\0", 1)[0].strip(b" ")
            return int(digits or b"0", 8)
        value = 0
        for i, b in enumerate(raw):
            value |= (b & 0x7F) << (7 * i)
        return value

    def encode(self, value):
        """The field's bytes for value, or None where the field cannot hold
        it."""
        if value < 0:
            return None
        if self.form in ("le", "be"):
            if value >= 1 << (8 * self.width):
                return None
            return value.to_bytes(self.width, "little" if self.form == "le" else "big")
        if self.form == "octal":
            digits = self.width - 1
            if value >= 8**digits:
                return None
            return b"%0*o" % (digits, value)
        if value >= 1 << (7 * self.width):
            return None
        return bytes(((value >> (7 * i)) & 0x7F) | (0x80 if i + 1 < self.width else 0) for i in range(self.width))

    def write(self, data, value):
        raw = self.encode(value)
        if raw is None:
            return None
        b = bytearray(data)
        b[self.at : self.at + len(raw)] = raw
        return bytes(b)


class Region:
    """One record or data run of an archive: where it lies, the bytes in it
    worth damaging as (field, offset) pairs, and the Numbers in it worth
    falsifying."""

    def __init__(self, kind, start, end, fields=(), member=None, numbers=()):
        self.kind, self.start, self.end, self.fields = kind, start, end, tuple(fields)
        self.member = member  # the path of the member it belongs to, if any
        self.numbers = tuple(numbers)

    def shift(self, base):
        """The same region base bytes further into a file."""
        self.start, self.end = self.start + base, self.end + base
        self.fields = tuple((f, o + base) for f, o in self.fields)
        for n in self.numbers:
            n.at += base

    def __repr__(self):
        return f"{self.kind}@{self.start}..{self.end}"


class Row:
    """An archive for the sweep. make(work, qvl) writes its inputs in work
    and returns the archive's bytes and its members (path -> content, or
    path -> SHA-256 in hex where only the digest is known); walk(data) gives
    its Regions; reference(work, name, password) extracts the damaged file
    with an outside tool and returns (folder, paths it reported as failed),
    or is None; spared(damaged, regions, region, field) names the members a
    change of that field leaves out of the comparison with the reference,
    where the format's rules and the reference's part ways. whole_at(regions,
    offset) says whether a cut there leaves an archive whole by the format's
    rules; by default none does. names_checked: the format can tell a
    damaged name; names_summed: every name lies under a checksum of its
    header, so no member's bytes pass under a name no member has.
    blind(data, damaged, regions, damage) names the members
    whose bytes or name a zero run, chunk, swap or CR-LF conversion (a
    Damage) changes where the format keeps nothing a reader could tell it
    by (a tar's data between sound headers, an image's files); by default
    the format checks all. file_name is what the damaged file is called,
    and companions (name -> bytes) are written beside it: the other volumes
    of a set."""

    def __init__(self, name, make, walk, reference=None, password=None, spared=None, ext=".zip", whole_at=None,
                 names_checked=False, file_name=None, companions=None, blind=None, names_summed=False):
        self.name, self.make, self.walk, self.blind = name, make, walk, blind
        self.reference, self.password, self.spared, self.ext = reference, password, spared, ext
        self.whole_at = whole_at or (lambda regions, offset: False)
        self.names_checked, self.names_summed = names_checked, names_summed
        self.file_name = file_name or "d" + ext
        self.companions = companions or (lambda: {})

    def __repr__(self):
        return self.name


class Case:
    """One damaged file: the original with one edit. spared names the
    members the reference comparison leaves out, each for a reason the row
    gives; blind, those the damage changed where nothing could tell it;
    expected, the members a sound outcome must hold (all of them, but after
    a cut that leaves an archive whole)."""

    def __init__(self, label, edit, cut, expected, spared=(), blind=()):
        self.label, self.edit, self.cut = label, edit, cut
        self.expected, self.spared, self.blind = set(expected), set(spared), set(blind)


def cut_points(data, regions, beside, most=None):
    """(offset, label) of record boundaries (all of them, or `most` taken at
    a fixed step), and `beside` more among the bytes to either side of one
    and the middle of each region longer than a few bytes, taken at a fixed
    step through them in file order; one label for each offset, never 0 or
    the whole file."""
    boundaries, others = {}, {}
    for r in regions:
        boundaries.setdefault(r.start, f"at {r.kind} {r.start}")
        others.setdefault(r.start - 1, f"before {r.kind} {r.start}")
        others.setdefault(r.start + 1, f"after the start of {r.kind} {r.start}")
        if r.end - r.start > 8:
            others.setdefault((r.start + r.end) // 2, f"inside {r.kind} {r.start}")
    inside = lambda p: 0 < p < len(data)
    chosen = sorted((p, label) for p, label in boundaries.items() if inside(p))
    if most is not None and len(chosen) > most:
        chosen = [chosen[i * len(chosen) // most] for i in range(most)]
    chosen = dict(chosen)
    rest = sorted((p, label) for p, label in others.items() if inside(p) and p not in chosen)
    if len(rest) > beside:
        rest = [rest[i * len(rest) // beside] for i in range(beside)]
    chosen.update(rest)
    return sorted(chosen.items())


def spread(by_kind, budget):
    """At most `budget` items of by_kind (kind -> items), shared out over the
    kinds in turn so that each kind gets one before any gets two, and taken
    within a kind one from each of `share` equal slots, at a place in its
    slot that moves for each kind and each pick, so that records of one
    layout do not all lose the same field."""
    share = dict.fromkeys(by_kind, 0)
    left = budget
    while left > 0 and any(share[k] < len(v) for k, v in by_kind.items()):
        for k, v in by_kind.items():
            if left > 0 and share[k] < len(v):
                share[k] += 1
                left -= 1
    out = []
    for turn, (k, v) in enumerate(by_kind.items()):
        n, s = len(v), share[k]
        # Pick i from its own slot of n // s items, at a place that moves
        # with the kind and the pick: no two picks meet.
        out += [v[i * n // s + (turn + i) % (n // s)] for i in range(s)]
    return out


def flip_points(regions, budget):
    """(offset, label, region, field) of at most `budget` named fields,
    spread over the kinds of region."""
    by_kind = {}
    for r in regions:
        for name, o in r.fields:
            by_kind.setdefault(r.kind, []).append((o, f"{name} of {r.kind} {r.start}", r, name))
    chosen = {}
    for pick in spread(by_kind, budget):
        chosen.setdefault(pick[0], pick)
    return [chosen[o] for o in sorted(chosen)]


VARIANTS = ("another's below", "another's above", "+1", "-1", "+one block", "-one block")


def plausible(number, value, peers, variant):
    """The value a variant gives, or None: another record's value of the
    same kind (the nearest below or above), or the value moved by one or by
    one block."""
    if variant == "another's below":
        return max((p for p in peers if p < value), default=None)
    if variant == "another's above":
        return min((p for p in peers if p > value), default=None)
    delta = {"+1": 1, "-1": -1, "+one block": number.step, "-one block": -number.step}[variant]
    return value + delta


def value_points(data, regions, budget):
    """(number, value, label, region) of at most `budget` plausible values,
    spread over the kinds of number (sizes, offsets, counts: a record kind
    with one size must not take as many as one with three); each number's
    candidates in the order of VARIANTS, so that the step through them
    varies the variant too."""
    peers = {}
    for r in regions:
        for n in r.numbers:
            peers.setdefault(n.kind, set()).add(n.read(data))
    by_kind = {}
    for r in regions:
        for n in r.numbers:
            was = n.read(data)
            seen = set()
            for variant in VARIANTS:
                v = plausible(n, was, peers[n.kind], variant)
                if v is None or v == was or v in seen or n.encode(v) is None:
                    continue
                seen.add(v)
                label = f"{n.name} of {r.kind} {r.start} {was} -> {v} ({variant})"
                by_kind.setdefault(n.kind, []).append((n, v, label, r))
    chosen = {}
    for pick in spread(by_kind, budget):
        chosen.setdefault((pick[0].at, pick[1]), pick)
    return [chosen[k] for k in sorted(chosen)]


def flipped(data, at, bit):
    b = bytearray(data)
    b[at] ^= 1 << bit
    return bytes(b)


# The lengths in which disks lose data and bad copies drop or repeat it: a
# run of zeros starts at a multiple of its own length, as a sector does.
SECTORS = (512, 4096)


class Damage:
    """What a zero run, chunk, swap or CR-LF conversion does, for a row's
    `blind` and `spared`: its kind ("zeros", "delete", "repeat", "swap" or
    "crlf"), the bytes of the original it touches [start, end) (after a
    delete, a repeat or a CR-LF conversion all that follows start moves
    too) and, for a swap, the region and field it aims at."""

    def __init__(self, kind, start, end, region=None, field=None):
        self.kind, self.start, self.end, self.region, self.field = kind, start, end, region, field

    def touches(self, r):
        return r.start < self.end and self.start < r.end

    def changes(self, data, r):
        """Whether it changes region r's bytes: zeros over bytes already
        zero (an end marker, padding) leave them as they were."""
        if self.kind == "zeros":
            return any(data[max(self.start, r.start) : min(self.end, r.end)])
        return self.touches(r)

    @property
    def moves(self):
        return self.kind in ("delete", "repeat", "crlf")


def zeroed(data, at, length):
    return data[:at] + bytes(len(data[at : at + length])) + data[at + length :]


def deleted(data, at, length):
    return data[:at] + data[at + length :]


def repeated(data, at, length):
    return data[: at + length] + data[at : at + length] + data[at + length :]


def swapped(data, at):
    b = bytearray(data)
    b[at], b[at + 1] = b[at + 1], b[at]
    return bytes(b)


def crlf(data):
    """What a transfer in text mode makes of the file."""
    return data.replace(b"\n", b"\r\n")


def zero_runs(data, regions, length):
    """kind -> (label, edit, Damage) of runs of `length` zeros, each at a
    multiple of its length: over the first bytes of each region (a header,
    a directory, a member's first data) and in the middle of each region
    that holds two runs."""
    by_kind = {}
    for r in regions:
        places = [(r.start // length * length, f"over {r.kind} {r.start}")]
        if r.end - r.start >= 2 * length:
            places.append(((r.start + r.end) // 2 // length * length, f"inside {r.kind} {r.start}"))
        for at, label in places:
            by_kind.setdefault(r.kind, []).append((f"zeros {length} at {at} ({label})",
                                                   lambda d, a=at, n=length: zeroed(d, a, n),
                                                   Damage("zeros", at, min(at + length, len(data)))))
    return by_kind


def chunk_places(data, regions, length, kind, edit):
    """kind -> (label, edit, Damage) of chunks of `length` bytes dropped or
    repeated (`kind`, by `edit`) as a bad copy does: astride the boundary
    where a region begins, and in the middle of a region longer than the
    chunk (a member's data)."""
    by_kind = {}
    for r in regions:
        places = []
        if length // 2 <= r.start <= len(data) - length + length // 2:
            places.append(("astride", r.start - length // 2, f"astride the start of {r.kind} {r.start}"))
        if r.end - r.start > length:
            places.append(("inside", (r.start + r.end - length) // 2, f"inside {r.kind} {r.start}"))
        for where, at, label in places:
            by_kind.setdefault((where, r.kind), []).append((f"{kind} {length} at {at} ({label})",
                                                           lambda d, a=at: edit(d, a, length),
                                                           Damage(kind, at, at + length)))
    return by_kind


# Fields that hold a check, a size, a count, a place or a name: where a swap
# of two bytes is a plausible wrong value (a cabinet's are named c..., cb...,
# coff..., uoff...).
def _worth_swapping(field):
    f = field.lower()
    return (any(w in f for w in ("crc", "checksum", "csum", "size", "count", "name", "length", "offset", "extent",
                                 "location", "map"))
            or field[:1] == "c" and field[1:2].isupper() or field.startswith(("cb", "coff", "uoff")))


def swap_points(data, regions):
    """kind -> (label, edit, Damage) of pairs of adjacent bytes in fields
    that hold a check, a size, a count or a name (all the walker's fields
    where it names none such): the byte a field names and the one after it,
    or the one before where the field is a number that ends there."""
    named = [(r, name, o) for r in regions for name, o in r.fields]
    worth = [f for f in named if _worth_swapping(f[1])] or named
    by_kind = {}
    for r, name, o in worth:
        if any(n.at <= o == n.at + n.width - 1 for n in r.numbers):
            o -= 1
        if 0 <= o < len(data) - 1:
            by_kind.setdefault(r.kind, []).append((f"swap {o} and {o + 1} ({name} of {r.kind} {r.start})",
                                                   lambda d, a=o: swapped(d, a), Damage("swap", o, o + 2, r, name)))
    return by_kind


def damage_case(row, data, regions, members, label, edit, damage):
    """The Case of one zero run, chunk, swap or CR-LF conversion, or None
    where it is no test: a damage that changes nothing (zeros over zeros, a
    swap of equal bytes), or one that reaches no record and changes only
    blind members, which tells a reader nothing."""
    damaged = edit(data)
    if damaged == data:
        return None
    blind = set(row.blind(data, damaged, regions, damage)) if row.blind else set()
    if blind and not any(r.fields and damage.changes(data, r) for r in regions):
        return None
    spared = set()
    if row.spared:
        for r in [damage.region] if damage.region else [r for r in regions if damage.changes(data, r)]:
            spared |= set(row.spared(damaged, regions, r, damage.field))
    return Case(label, edit, False, members, spared, blind)


def damage_cases(row, data, regions, budget, members):
    """The zero runs of each length, the chunks of each length deleted and
    repeated, the swaps (each kind within its budget, spread over the kinds
    of region, the cases that are no test left out before the pick) and the
    CR-LF conversion, where the file holds a line feed."""
    kinds = [(zero_runs(data, regions, n), budget.zeros) for n in SECTORS]
    kinds += [(chunk_places(data, regions, n, kind, edit), budget.chunks)
              for kind, edit in (("delete", deleted), ("repeat", repeated)) for n in SECTORS]
    kinds.append((swap_points(data, regions), budget.swaps))
    out = []
    for by_kind, most in kinds:
        worth, seen = {}, set()
        for k, picks in by_kind.items():
            for label, edit, damage in picks:
                if damage.start in seen:
                    continue
                case = damage_case(row, data, regions, members, label, edit, damage)
                if case:
                    seen.add(damage.start)
                    worth.setdefault(k, []).append((damage.start, case))
        out += [case for _, case in sorted(spread(worth, most), key=lambda pick: pick[0])]
    if b"\n" in data:
        case = damage_case(row, data, regions, members, "CR-LF", crlf, Damage("crlf", data.index(b"\n"), len(data)))
        out += [case] if case else []
    return out


class Budget:
    """How many cases of each kind one archive of a row gets: `beside` cuts
    besides its record boundaries (at most `boundaries` of those, or all),
    `flips` bit flips and `values` plausible values; `zeros` zero runs of
    each length, `chunks` chunks of each length deleted and as many
    repeated, `swaps` swapped byte pairs; and one CR-LF conversion."""

    def __init__(self, beside, flips, values, boundaries=None, zeros=3, chunks=2, swaps=4):
        self.beside, self.flips, self.values, self.boundaries = beside, flips, values, boundaries
        self.zeros, self.chunks, self.swaps = zeros, chunks, swaps


def cases(row, data, regions, budget, members):
    """The cuts, flips and values of one archive, then its zero runs,
    chunks deleted and repeated, swaps and CR-LF conversion, in that
    order."""
    out = []
    for p, label in cut_points(data, regions, budget.beside, budget.boundaries):
        whole = row.whole_at(regions, p)
        # What a cut that leaves a whole archive keeps: the members wholly
        # before it. Any other cut is damage, and a sound answer is wrong
        # whatever it lists.
        kept = set(members) - {r.member for r in regions if r.member and r.end > p} if whole else set(members)
        out.append(Case(f"cut {p} ({label})", lambda d, p=p: d[:p], not whole, kept))
    for i, (p, label, region, field) in enumerate(flip_points(regions, budget.flips)):
        bit = i % 8
        spared = row.spared(flipped(data, p, bit), regions, region, field) if row.spared else ()
        out.append(Case(f"flip {p} bit {bit} ({label})", lambda d, p=p, bit=bit: flipped(d, p, bit), False,
                        members, spared))
    for number, value, label, region in value_points(data, regions, budget.values):
        damaged = number.write(data, value)
        spared = row.spared(damaged, regions, region, number.name) if row.spared else ()
        out.append(Case(f"value {number.at} ({label})", lambda d, n=number, v=value: n.write(d, v), False,
                        members, spared))
    return out + damage_cases(row, data, regions, budget, members)


def digest(content):
    """A member's SHA-256: the content's, or the digest a row gave."""
    return content if isinstance(content, str) else hashlib.sha256(content).hexdigest()


class Outcome:
    """What one case gave: exit codes, the members x wrote whole, and each
    breach of the rules as a line for the report."""

    def __init__(self, case):
        self.case = case
        self.codes = {}
        self.whole = set()
        self.reference_whole = None
        self.breaches = []


def reported(run):
    """The "entry" records of a t or x run's JSON report."""
    return [d for d in map(as_dict, records(run.out)) if d.get("event") == "entry"] if run.out else []


def check_case(qvl, work, row, data, members, case):
    """The Outcome of one case, or the exception that stopped it (kept with
    its case, so that one broken case does not take its row with it)."""
    try:
        return _check_case(qvl, work, row, data, members, case)
    except Exception as e:
        return e


def _check_case(qvl, work, row, data, members, case):
    work.mkdir()
    name = row.file_name
    for other, content in row.companions().items():
        (work / other).write_bytes(content)
    (work / name).write_bytes(case.edit(data))
    pw = [f"--password={row.password}"] if row.password else []
    got = Outcome(case)
    sums = {p: digest(c) for p, c in members.items()}
    originals = set(sums.values())

    def breach(text):
        got.breaches.append(text)

    if case.cut:
        got.codes["l"] = qvl.run("l", *pw, name, cwd=work).rc
    t = qvl.run("t", "--json", *pw, name, cwd=work)
    got.codes["t"] = t.rc
    x = qvl.run("x", "--json", "--here", "-o", "out", *pw, name, cwd=work)
    got.codes["x"] = x.rc

    written = {p: hashlib.sha256(c).hexdigest() for p, c in files_under(work / "out").items()}
    entries = reported(t)
    listed = [e["path"] for e in entries]
    # Where nothing vouches for names, a flip can give a member another's
    # name: of two members under one path, neither can be told for the
    # owner, and the file holds whichever was written.
    twice = {p for p in listed if listed.count(p) > 1} if not row.names_checked else set()
    # What no reader could tell is held to nothing.
    unheld = twice | case.blind
    for path, sha in sorted(written.items()):
        if sums.get(path) == sha:
            got.whole.add(path)
        elif path in unheld and (sha in originals or path in case.blind):
            continue
        elif path in sums:
            breach(f"x wrote {path} with bytes that are not its own (x exit {x.rc})")
        elif sha not in originals:
            breach(f"x wrote {path!r}, bytes that are no member's (x exit {x.rc})")
    for path in [e["path"] for e in entries if e.get("status") == "ok"]:
        if path in sums and path not in got.whole and path not in unheld:
            breach(f"t passed {path}, which x did not give whole (t exit {t.rc}, x exit {x.rc})")
    for e in reported(x):
        path, dest = e["path"], e.get("dest")
        # A folder the damage gave a member's name is not that member.
        folder = dest not in written and dest is not None and (work / "out" / dest).is_dir()
        if e.get("status") == "ok" and path in sums and path not in unheld and not folder and written.get(dest) != sums[path]:
            breach(f"x reported {path} ok, but {dest!r} does not hold its bytes (x exit {x.rc})")
        # Where a checksum covers every name, a member's bytes passed under
        # a name no member has came from a header nothing confirmed.
        if (row.names_summed and e.get("status") == "ok" and path not in sums and path not in unheld
                and written.get(dest) in originals):
            breach(f"x reported {path!r} ok, a member's bytes under a name no member has (x exit {x.rc})")
    if case.cut:
        for cmd, rc in got.codes.items():
            if rc == 0:
                breach(f"{cmd} exits 0 for a cut archive")
    # Exit 0 says every member came out whole: by its own name where the
    # format checks names, else under any name.
    came = got.whole if row.names_checked else {p for p, sha in sums.items() if sha in set(written.values())}
    for cmd, rc in (("t", t.rc), ("x", x.rc)):
        short = sorted(case.expected - case.blind - came)
        if rc == 0 and short:
            breach(f"{cmd} exits 0, but {', '.join(short)} did not come out whole")
    if row.names_checked:
        for cmd, rc, paths in (("t", t.rc, {e["path"] for e in entries}), ("x", x.rc, set(written))):
            if rc != 0:
                continue
            # A blind member may come out under the name the damage gave it.
            missing = sorted(case.expected - case.blind - paths)
            other = sorted(paths - case.expected) if not case.blind else []
            if missing or other:
                breach(f"{cmd} exits 0 with {', '.join(missing) or 'no member'} missing"
                       f" and {', '.join(other) or 'no member'} under another name")

    compared = got.whole - case.spared
    if row.reference is not None and len(compared) < len(set(members) - case.spared):
        folder, failed = row.reference(work, name, row.password)
        ref = {p for p, c in files_under(folder).items()
               if sums.get(p) == hashlib.sha256(c).hexdigest() and p not in failed and p not in case.spared}
        got.reference_whole = ref
        if len(compared) < len(ref):
            breach(f"x gave {len(compared)} whole ({', '.join(sorted(compared)) or 'none'}); "
                   f"the reference gave {len(ref)} ({', '.join(sorted(ref))}); "
                   f"codes {' '.join(f'{k} {v}' for k, v in got.codes.items())}")
    return got


def every():
    """One case of how many runs: QVL_SWEEP_EVERY, or 6 under Wine."""
    return int(os.environ.get("QVL_SWEEP_EVERY") or (6 if os.environ.get("QVL_RUNNER") else 1))


_MADE = {}  # row name -> (data, members, regions, cases), or the error that made none
_WORK = None


def _work():
    """A folder for making rows' archives while the tests are collected."""
    global _WORK
    if _WORK is None:
        _WORK = pathlib.Path(tempfile.mkdtemp(prefix="qvl-sweep-"))
        atexit.register(shutil.rmtree, _WORK, True)
    return _WORK


def made(row, qvl):
    """The row's archive and members, made once in a run and shared by
    every worker: the cases follow from the archive's bytes, an encrypted
    archive's salt differs each time it is made, and workers that collected
    different cases could not share the run."""
    work = pathlib.Path(tempfile.mkdtemp(dir=_work()))
    shared = os.environ.get(SHARED_ENV)
    if not shared:
        return row.make(work, qvl)
    path = pathlib.Path(shared) / f"sweep-{hashlib.sha256(row.name.encode()).hexdigest()[:16]}.pickle"
    if not path.exists():
        mine = work / "made.pickle"
        mine.write_bytes(pickle.dumps(row.make(work, qvl)))
        try:
            os.link(mine, path)  # the first worker's archive stands
        except FileExistsError:
            pass
    return pickle.loads(path.read_bytes())


def made_archive(row_name):
    """The sound archive of a row, as collect made it: what a reference
    compares a damaged file with."""
    return _MADE[row_name][0]


def collect(rows, budget):
    """The cases of every row as pytest parameters (row name, case label),
    each named "<row> / <case>" and marked as a strict expected failure where
    KNOWN_FAULTS lists it. The archives are made now, since the cases follow
    from their bytes; a row whose archive cannot be made gives one case that
    fails with the reason."""
    exe = os.environ.get("QVL")
    qvl = Qvl(os.path.abspath(exe), os.environ.get("QVL_RUNNER", "")) if exe else None
    params = []
    for row in rows:
        try:
            data, members = made(row, qvl)
            regions = row.walk(data)
            todo = cases(row, data, regions, budget, members)[:: every()]
            _MADE[row.name] = (data, members, regions, {c.label: c for c in todo})
            labels = [c.label for c in todo]
        except (Exception, pytest.fail.Exception) as e:
            _MADE[row.name] = e
            labels = ["making the archive"]
        for label in labels:
            key = f"{row.name} / {label}"
            marks = [pytest.mark.xfail(strict=True, reason=KNOWN_FAULTS[key])] if key in KNOWN_FAULTS else []
            params.append(pytest.param(row.name, label, id=key, marks=marks))
    return params


class Sweeper:
    """The outcomes of the selected cases of each row, run `threads` at a
    time when the row's first case is asked for: one case at a time would
    leave most of the machine idle while qvl starts."""

    def __init__(self, qvl, tmp_path_factory, rows, selected, threads=4):
        self.qvl, self.factory, self.threads = qvl, tmp_path_factory, threads
        self.rows = {r.name: r for r in rows}
        self.selected = selected
        self.done = {}

    def outcome(self, row_name, label):
        made = _MADE[row_name]
        if isinstance(made, BaseException):
            raise made
        if row_name not in self.done:
            data, members, _, todo = made
            row = self.rows[row_name]
            work = self.factory.mktemp("sweep")
            labels = [l for l in todo if (row_name, l) in self.selected]
            with concurrent.futures.ThreadPoolExecutor(self.threads) as pool:
                futures = {l: pool.submit(check_case, self.qvl, work / f"case{i}", row, data, members, todo[l])
                           for i, l in enumerate(labels)}
                self.done[row_name] = {l: f.result() for l, f in futures.items()}
        return self.done[row_name][label]


def sweeper(request, qvl, tmp_path_factory, rows):
    """The body of a module's fixture of its Sweeper: the cases selected in
    this session are those of its test items."""
    selected = {(i.callspec.params["row"], i.callspec.params["label"]) for i in request.session.items
                if getattr(i, "callspec", None) and "label" in i.callspec.params and i.module is request.module}
    return Sweeper(qvl, tmp_path_factory, rows, selected)


def assert_case_holds(swept, row, label):
    o = swept.outcome(row, label)
    if isinstance(o, Exception):
        raise o
    assert not o.breaches, f"{row} / {label}:\n" + "\n".join(o.breaches)


def seven_zip():
    """A reference extractor for rows 7zz reads: its folder and the members
    its report names as failed ("ERROR: <what> : <path>")."""

    def run(work, name, password):
        out = work / "ref"
        p = subprocess.run([tool("7zz"), "x", "-y", "-bd", f"-o{out}", f"-p{password or '-'}", name], cwd=work,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        text = (p.stdout + p.stderr).decode("utf-8", "replace")
        failed = {line.rsplit(" : ", 1)[1].strip() for line in text.splitlines()
                  if line.startswith("ERROR: ") and " : " in line}
        return out, failed

    return run
