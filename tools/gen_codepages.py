#!/usr/bin/env python3
"""Writes the legacy code-page tables of src/textenc as a C++ source file.

    gen_codepages.py OVERRIDES OUTPUT.cpp

The mappings come from Python's own codecs (cp949, cp932, gb18030, cp950 and
cp1252), corrected where Windows differs by the reviewed list in OVERRIDES
(tools/codepage_overrides.txt). The build runs this script, so the tables are
never checked in; the checks below stop the build rather than let a different
Python produce different tables without anyone noticing.

What is written per page:
  - the meaning of each byte 0x80-0xFF on its own (a character, or nothing),
    and which of those bytes lead a two-byte sequence;
  - the two-byte table: leads 0x81-0xFE by trails 0x40-0xFE, 0 = unmapped;
  - the sequences the encoder must not produce (the losing duplicates), so
    the encoder is the exact inverse of the decoder over what remains;
  - for gb18030, the four-byte BMP ranges: GB18030 orders the four-byte
    sequences by a linear index, and the code points not reached by one or
    two bytes follow that index in runs; each run is one (index, first code
    point) pair, the published range table. Python's gb18030 is the 2000
    edition (0xA8BC is U+E7C7, 0x8135F437 is U+1E3F); the checks pin it.
"""

import codecs
import sys

TRAIL_FIRST, TRAIL_LAST = 0x40, 0xFE
TRAILS = TRAIL_LAST - TRAIL_FIRST + 1
LEAD_FIRST, LEAD_LAST = 0x81, 0xFE
LEADS = LEAD_LAST - LEAD_FIRST + 1
GB_BMP_INDICES = 39420  # four-byte indices 0x81308130..0x8431A439

# (registry identifier, C++ name, Python codec, lead-byte ranges as Windows
# reports them; empty for a single-byte page)
PAGES = [
    ("cp949", "Cp949", "cp949", [(0x81, 0xFE)]),
    ("shift_jis", "ShiftJis", "cp932", [(0x81, 0x9F), (0xE0, 0xFC)]),
    ("gb18030", "Gb18030", "gb18030", [(0x81, 0xFE)]),
    ("big5", "Big5", "cp950", [(0x81, 0xFE)]),
    ("cp1252", "Cp1252", "cp1252", []),
]

# Values the tables must keep whatever Python builds them.
SPOT_CHECKS = [
    ("gb18030", b"\xa8\xbc", 0xE7C7),
    ("gb18030", b"\x81\x35\xf4\x37", 0x1E3F),
    ("gb18030", b"\xfe\x51", 0xE816),
    ("gb18030", b"\x84\x31\xa4\x39", 0xFFFF),
    ("cp949", b"\xb0\xa1", 0xAC00),
    ("cp949", b"\x81\x41", 0xAC02),
    ("cp932", b"\x82\xa0", 0x3042),
    ("cp932", b"\x87\x40", 0x2460),
    ("cp950", b"\xa4\x40", 0x4E00),
    ("cp950", b"\xf9\xf9", 0x2550),
    ("cp1252", b"\x80", 0x20AC),
]


class Fail(Exception):
    pass


def decode_one(codec, data):
    """The single code point `data` decodes to, or None."""
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return None
    if len(text) != 1:
        return None
    return ord(text)


def parse_byte_codes(codes):
    """A list of byte strings from "81", "C9A1" or "LEADS:TRAILS"."""
    def byte_range(text):
        lo, _, hi = text.partition("-")
        lo = int(lo, 16)
        hi = int(hi, 16) if hi else lo
        if not 0 <= lo <= hi <= 0xFF:
            raise Fail("bad byte range %r" % text)
        return range(lo, hi + 1)

    if ":" in codes:
        leads, trails = codes.split(":")
        trail_values = [t for part in trails.split(",") for t in byte_range(part)]
        return [bytes([l, t]) for l in byte_range(leads) for t in trail_values]
    if len(codes) == 2:
        return [bytes([int(codes, 16)])]
    if len(codes) == 4:
        return [bytes([int(codes[:2], 16), int(codes[2:], 16)])]
    raise Fail("bad byte codes %r" % codes)


def read_overrides(path, page_ids):
    rules = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 5 or not fields[4]:
                raise Fail("%s:%d: want 5 fields with a reason" % (path, number))
            page, action, codes, first, reason = fields
            if page not in page_ids:
                raise Fail("%s:%d: unknown page %r" % (path, number, page))
            if action not in ("map", "decode-only"):
                raise Fail("%s:%d: unknown action %r" % (path, number, action))
            cp = None
            if action == "map":
                if not first.startswith("U+"):
                    raise Fail("%s:%d: map needs a code point" % (path, number))
                cp = int(first[2:], 16)
            elif first != "-":
                raise Fail("%s:%d: %s takes no code point" % (path, number, action))
            rules.append((page, action, parse_byte_codes(codes), cp, "%s:%d" % (path, number)))
    return rules


class Page:
    def __init__(self, ident, cname, codec, lead_ranges):
        self.ident, self.cname, self.codec = ident, cname, codec
        self.lead = [any(lo <= b <= hi for lo, hi in lead_ranges) for b in range(256)]
        self.high = [0] * 128
        self.pairs = [0] * (LEADS * TRAILS)
        self.decode_only = set()  # byte strings
        self.ranges = []          # gb18030: [index, first code point]

    def pair_slot(self, seq):
        lead, trail = seq
        if not self.lead[lead] or not TRAIL_FIRST <= trail <= TRAIL_LAST:
            raise Fail("%s: %s is not a two-byte slot" % (self.ident, seq.hex()))
        return (lead - LEAD_FIRST) * TRAILS + (trail - TRAIL_FIRST)

    def set(self, seq, cp):
        if len(seq) == 1:
            if seq[0] < 0x80 or self.lead[seq[0]]:
                raise Fail("%s: byte %s cannot stand alone" % (self.ident, seq.hex()))
            self.high[seq[0] - 0x80] = cp
        else:
            self.pairs[self.pair_slot(seq)] = cp

    def get(self, seq):
        if len(seq) == 1:
            return self.high[seq[0] - 0x80]
        return self.pairs[self.pair_slot(seq)]

    def sequences(self):
        """(bytes, code point) of every mapped one- and two-byte sequence."""
        for b in range(0x80, 0x100):
            if self.high[b - 0x80]:
                yield bytes([b]), self.high[b - 0x80]
        for slot, cp in enumerate(self.pairs):
            if cp:
                yield bytes([LEAD_FIRST + slot // TRAILS, TRAIL_FIRST + slot % TRAILS]), cp


def load_from_python(page):
    codec = page.codec
    for b in range(0x80, 0x100):
        cp = decode_one(codec, bytes([b]))
        if cp is not None:
            if page.lead[b]:
                raise Fail("%s: lead byte %02X decodes alone" % (page.ident, b))
            page.high[b - 0x80] = cp
    for lead in range(0x81, 0x100):
        for trail in range(0x100):
            seq = bytes([lead, trail])
            cp = decode_one(codec, seq)
            if cp is None:
                continue
            if not page.lead[lead]:
                raise Fail("%s: %s decodes but %02X is no lead byte" % (page.ident, seq.hex(), lead))
            page.set(seq, cp)
    if codec == "gb18030":
        load_gb_ranges(page)


def gb_four(index):
    b4 = index % 10
    index //= 10
    b3 = index % 126
    index //= 126
    return bytes([0x81 + index // 10, 0x30 + index % 10, 0x81 + b3, 0x30 + b4])


def load_gb_ranges(page):
    ranges = []
    for index in range(GB_BMP_INDICES):
        cp = decode_one("gb18030", gb_four(index))
        if cp is None:
            raise Fail("gb18030: four-byte index %d does not decode" % index)
        if ranges and cp == ranges[-1][1] + (index - ranges[-1][0]):
            continue
        ranges.append([index, cp])
    if decode_one("gb18030", gb_four(GB_BMP_INDICES)) is not None:
        raise Fail("gb18030: four-byte BMP indices run past %d" % GB_BMP_INDICES)
    page.ranges = ranges


def apply_overrides(pages, rules):
    for ident, action, seqs, cp, where in rules:
        page = pages[ident]
        try:
            if action == "map":
                for i, seq in enumerate(seqs):
                    page.set(seq, cp + i)
            else:  # decode-only; unmapped cells inside a range are fine
                mapped = [seq for seq in seqs if page.get(seq)]
                if not mapped:
                    raise Fail("marks no mapped sequence")
                page.decode_only.update(mapped)
        except Fail as e:
            raise Fail("%s: %s" % (where, e))


def settle_duplicates(page):
    """Keep one encodable sequence per code point; mark the rest decode-only.

    The winner is Python's encoder's choice when that sequence is still
    allowed, else the lowest sequence."""
    by_cp = {}
    for seq, cp in page.sequences():
        by_cp.setdefault(cp, []).append(seq)
    for cp, seqs in by_cp.items():
        allowed = [s for s in seqs if s not in page.decode_only]
        if not allowed:
            raise Fail("%s: U+%04X would not be encodable" % (page.ident, cp))
        try:
            preferred = chr(cp).encode(page.codec)
        except UnicodeEncodeError:
            preferred = None
        keep = preferred if preferred in allowed else min(allowed)
        page.decode_only.update(s for s in seqs if s != keep)


def check(page):
    for seq, cp in page.sequences():
        if cp < 0x80 and not (len(seq) == 1 and seq[0] == cp):
            raise Fail("%s: %s decodes to ASCII" % (page.ident, seq.hex()))
        if 0xD800 <= cp <= 0xDFFF or cp > 0xFFFF:
            raise Fail("%s: %s decodes to U+%04X" % (page.ident, seq.hex(), cp))
    if page.ranges:
        two = {cp for _, cp in page.sequences()}
        bounds = page.ranges + [[GB_BMP_INDICES, None]]
        for (index, first), (next_index, next_first) in zip(bounds, bounds[1:]):
            last = first + (next_index - index) - 1
            if next_first is not None and last >= next_first:
                raise Fail("gb18030: four-byte ranges out of order at index %d" % index)
            if any(cp in two for cp in range(first, last + 1)):
                raise Fail("gb18030: four-byte range at index %d overlaps two-byte" % index)


def spot_check(pages):
    by_codec = {p.codec: p for p in pages.values()}
    for codec, seq, want in SPOT_CHECKS:
        if decode_one(codec, seq) != want:
            raise Fail("Python's %s no longer maps %s to U+%04X: review the tables"
                       % (codec, seq.hex(), want))
        if len(seq) == 4:
            continue
        if by_codec[codec].get(seq) != want:
            raise Fail("%s: table lost %s" % (codec, seq.hex()))


def c_array(ctype, name, values, per_line=16, fmt="0x%04X"):
    out = ["constexpr %s %s[%d] = {" % (ctype, name, len(values))]
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt % v for v in values[i:i + per_line]) + ",")
    out.append("};")
    return out


def emit(pages, out_path):
    lines = [
        "// Generated by tools/gen_codepages.py from Python %d.%d.%d's codecs and"
        % sys.version_info[:3],
        "// tools/codepage_overrides.txt. Do not edit.",
        '#include "textenc/tables.h"',
        "",
        "namespace qv::textenc::detail {",
        "namespace {",
        "",
    ]
    for page in pages.values():
        n = page.cname
        lines += c_array("char16_t", "k%sHigh" % n, page.high)
        lines += c_array("uint8_t", "k%sLead" % n, [int(x) for x in page.lead[0x80:]],
                         per_line=32, fmt="%d")
        if any(page.lead):
            lines += c_array("char16_t", "k%sPairs" % n, page.pairs)
        only = sorted(int.from_bytes(s, "big") for s in page.decode_only)
        if only:
            lines += c_array("uint16_t", "k%sDecodeOnly" % n, only)
        if page.ranges:
            lines.append("constexpr GbRange k%sRanges[%d] = {" % (n, len(page.ranges)))
            lines += ["    {%d, 0x%04X}," % (i, cp) for i, cp in page.ranges]
            lines.append("};")
        lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    for page in pages.values():
        n = page.cname
        only = bool(page.decode_only)
        lines += [
            "extern const PageTables k%sTables = {" % n,
            "    k%sHigh," % n,
            "    k%sLead," % n,
            "    %s," % ("k%sPairs" % n if any(page.lead) else "nullptr"),
            "    {%s}," % ("k%sDecodeOnly" % n if only else ""),
            "    {%s}," % ("k%sRanges" % n if page.ranges else ""),
            "};",
        ]
    lines.append("")
    lines.append("}  // namespace qv::textenc::detail")
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    for _, _, codec, _ in PAGES:
        codecs.lookup(codec)
    pages = {ident: Page(ident, cname, codec, leads) for ident, cname, codec, leads in PAGES}
    for page in pages.values():
        load_from_python(page)
    apply_overrides(pages, read_overrides(argv[1], pages))
    spot_check(pages)
    for page in pages.values():
        settle_duplicates(page)
        check(page)
    emit(pages, argv[2])
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Fail as e:
        print("gen_codepages.py: %s" % e, file=sys.stderr)
        sys.exit(1)
