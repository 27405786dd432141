// Every one- and two-byte sequence of each legacy page (and every GB18030
// four-byte sequence of the BMP), and every BMP character, against Python's
// codecs, which the tables were generated from. The differences are the
// reviewed Windows overrides and nothing else; each accepted difference must
// still occur, so the list cannot go stale.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "support/temp_dir.h"
#include "textenc/textenc.h"

namespace qv::textenc {
namespace {

// Prints "D id bytes result" for decodings and "E id codepoint result" for
// encodings; results are hex, "-" when the codec refuses.
constexpr const char* kScript = R"PY(
import sys
class Out(list):
    write = list.append
PAGES = [("cp949", "cp949", True), ("shift_jis", "cp932", True), ("gb18030", "gb18030", True),
         ("big5", "cp950", True), ("cp1252", "cp1252", False)]
out = Out()
def dec(codec, b):
    try:
        return ".".join("%X" % ord(c) for c in b.decode(codec))
    except UnicodeDecodeError:
        return "-"
def gb4(i):
    b4 = i % 10; i //= 10; b3 = i % 126; i //= 126
    return bytes([0x81 + i // 10, 0x30 + i % 10, 0x81 + b3, 0x30 + b4])
for ident, codec, double in PAGES:
    for b in range(0x80, 0x100):
        out.write("D %s %02X %s\n" % (ident, b, dec(codec, bytes([b]))))
        if double:
            for t in range(0x100):
                out.write("D %s %02X%02X %s\n" % (ident, b, t, dec(codec, bytes([b, t]))))
    if codec == "gb18030":
        for i in list(range(39420 + 10)) + [189000 + k for k in (0, 1, 65535, 65536, 1048575, 1048576)]:
            b = gb4(i)
            out.write("D %s %s %s\n" % (ident, b.hex().upper(), dec(codec, b)))
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        try:
            r = chr(cp).encode(codec).hex().upper()
        except UnicodeEncodeError:
            r = "-"
        out.write("E %s %X %s\n" % (ident, cp, r))
sys.stdout.write("".join(out))
)PY";

// One output line; the four fields are read as whitespace-separated tokens, so none may contain a
// space.
struct Line {
  char kind;  // 'D' or 'E'
  std::string id;
  std::string key;     // the bytes (D) or the code point (E), as hex
  std::string python;  // the decoded text (D) or the bytes (E); "-" when Python refused
};

// Turns a hex string such as "81FF" into two raw bytes; an odd trailing digit is ignored.
std::string FromHexBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Uppercase two-digit hex, the same form the script prints, so E results compare as plain strings.
std::string ToHex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += Sprintf("%02X", static_cast<uint8_t>(c));
  return out;
}

// The script prints decoded text as dot-joined hex code points, so "41.FFFD" becomes "A" followed
// by U+FFFD.
std::string FromCodePoints(const std::string& dotted) {
  std::string out;
  std::stringstream ss(dotted);
  std::string part;
  while (std::getline(ss, part, '.')) utf::AppendRune(out, static_cast<char32_t>(std::stoul(part, nullptr, 16)));
  return out;
}

// Runs the script; false when there is no python3 (as under Wine).
bool RunPython(std::vector<Line>& lines) {
#ifdef _WIN32
  (void)lines;
  // Windows builds always skip the sweep.
  return false;
#else
  // The script goes to a temporary file; stderr is discarded, and all output is read before
  // pclose, whose nonzero status is treated as no python3.
  testutil::TempDir dir;
  const std::string script = dir.Join("sweep.py");
  std::ofstream(script) << kScript;
  FILE* p = popen(("python3 '" + script + "' 2>/dev/null").c_str(), "r");
  if (!p) return false;
  std::string all;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  if (pclose(p) != 0) return false;
  std::stringstream ss(all);
  Line l;
  while (ss >> l.kind >> l.id >> l.key >> l.python) lines.push_back(l);
  // Empty output also counts as unavailable, so the test skips instead of passing with nothing
  // checked.
  return !lines.empty();
#endif
}

std::string Rune(char32_t r) {
  std::string s;
  utf::AppendRune(s, r);
  return s;
}

// Looks for the UTF-8 bytes of U+FFFD.
bool HasReplacement(const std::string& text) { return text.find("\xEF\xBF\xBD") != std::string::npos; }

uint32_t Num(const std::string& hex) { return static_cast<uint32_t>(std::stoul(hex, nullptr, 16)); }

// One reviewed difference. `matches` sees the line, our result and Python's
// (for D lines the decoded texts, for E lines the byte strings as hex with
// "-" for a refusal).
struct Accepted {
  const char* id;
  char kind;
  const char* why;
  std::function<bool(const Line&, const std::string& ours)> matches;
  // Counts the lines this entry excused, so an entry that never fires is reported as stale.
  int hits = 0;
};

bool InRange(const std::string& hex, uint32_t lo, uint32_t hi) {
  const uint32_t v = Num(hex);
  return v >= lo && v <= hi;
}

// A two-byte key inside LEADS x TRAILS, where trails are 40-7E and A1-FE.
bool InUserArea(const std::string& hex, uint32_t lead_lo, uint32_t lead_hi) {
  // Only two-byte keys qualify; a single lead byte is never in a user area.
  if (hex.size() != 4) return false;
  const uint32_t lead = Num(hex.substr(0, 2)), trail = Num(hex.substr(2));
  return lead >= lead_lo && lead <= lead_hi && ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE));
}

bool OneOf(const std::string& hex, std::initializer_list<uint32_t> values) {
  const uint32_t v = Num(hex);
  for (uint32_t x : values) {
    if (v == x) return true;
  }
  return false;
}

// One private-use character.
bool PrivateUse(const std::string& text) {
  // Requires exactly one code point, so extra text decoded from a trail byte does not qualify.
  const char32_t r = utf::DecodeRune(text).rune;
  return utf::RuneCount(text) == 1 && r >= 0xE000 && r <= 0xF8FF;
}

std::vector<Accepted> AcceptedDifferences() {
  using L = const Line&;
  using S = const std::string&;
  // Entries are tried only on lines that already differ and only for their own page and kind; the
  // first match excuses the line.
  return {
      {"cp1252", 'D', "0x81 0x8D 0x8F 0x90 0x9D: Windows reads the C1 control of the same value",
       [](L l, S ours) {
         // The byte decodes to the code point of the same number while Python refused it.
         return OneOf(l.key, {0x81, 0x8D, 0x8F, 0x90, 0x9D}) && l.python == "-" && ours == Rune(Num(l.key));
       }},
      {"cp1252", 'E', "the five C1 controls encode back to their bytes",
       [](L l, S ours) { return OneOf(l.key, {0x81, 0x8D, 0x8F, 0x90, 0x9D}) && ours == l.key; }},
      {"shift_jis", 'E', "NEC-selected IBM extensions (ED, EE): we write the IBM rows FA-FC as Windows",
       [](L l, S ours) {
         // Compares the first byte of each hex result: Python writes ED or EE, the table writes FA
         // to FC.
         return (l.python.starts_with("ED") || l.python.starts_with("EE")) &&
                (ours.starts_with("FA") || ours.starts_with("FB") || ours.starts_with("FC"));
       }},
      {"shift_jis", 'E', "one-way best fits of Python (U+00A2 U+00A3 U+00AC U+2016 U+2212 U+301C): refused",
       [](L l, S ours) { return OneOf(l.key, {0xA2, 0xA3, 0xAC, 0x2016, 0x2212, 0x301C}) && ours == "-"; }},
      {"cp949", 'D', "0x80 and 0xFF read U+0080 and U+F8F7 as on Windows (also before another byte)",
       [](L l, S ours) {
         // Uses starts_with on the result because a two-byte key may decode its trail byte after
         // the first character.
         return (l.key.starts_with("80") && ours.starts_with(Rune(0x80))) ||
                (l.key.starts_with("FF") && ours.starts_with(Rune(0xF8F7)));
       }},
      {"cp949", 'D', "user-defined rows C9 and FE read as private use as on Windows",
       [](L l, S ours) {
         return (InRange(l.key, 0xC9A1, 0xC9FE) || InRange(l.key, 0xFEA1, 0xFEFE)) && PrivateUse(ours);
       }},
      {"cp949", 'E', "U+0080, U+F8F7 and U+E000-U+E0BB encode to them",
       [](L l, S ours) {
         return (OneOf(l.key, {0x80, 0xF8F7}) || InRange(l.key, 0xE000, 0xE0BB)) && l.python == "-" && ours != "-";
       }},
      {"big5", 'D', "0x80 and 0xFF read U+0080 and U+F8F8 as on Windows (also before another byte)",
       [](L l, S ours) {
         return (l.key.starts_with("80") && ours.starts_with(Rune(0x80))) ||
                (l.key.starts_with("FF") && ours.starts_with(Rune(0xF8F8)));
       }},
      {"big5", 'D', "user-defined areas 81-A0, C6A1-C8FE, FA-FE read as private use as on Windows (not ETEN kana)",
       [](L l, S ours) {
         // Row C6 counts only from A1; rows C7 and C8 count whole.
         const bool area = InUserArea(l.key, 0x81, 0xA0) || InUserArea(l.key, 0xFA, 0xFE) ||
                           InRange(l.key, 0xC6A1, 0xC6FE) || InUserArea(l.key, 0xC7, 0xC8);
         return area && PrivateUse(ours);
       }},
      {"big5", 'E', "U+0080, U+F8F8 and the private-use characters of the user-defined areas encode to them",
       [](L l, S ours) {
         return (OneOf(l.key, {0x80, 0xF8F8}) || InRange(l.key, 0xE000, 0xF848)) && l.python == "-" && ours != "-";
       }},
      {"big5", 'E', "the ETEN kana and Cyrillic of Python's C6A1-C7FC: no code on Windows",
       [](L l, S ours) { return ours == "-" && l.python.size() == 4 && InRange(l.python, 0xC6A1, 0xC7FC); }},
      {"big5", 'E', "one-way best fits of Python (U+00A2 U+00A3 U+00A5 U+2022 U+203E U+223C U+2609 U+2641 U+FF64)",
       [](L l, S ours) {
         return OneOf(l.key, {0xA2, 0xA3, 0xA5, 0x2022, 0x203E, 0x223C, 0x2609, 0x2641, 0xFF64}) && ours == "-";
       }},
      {"big5", 'E', "box drawing U+2550 U+255E U+2561 U+256A: the F9 row as Windows, not A2A4-A2A7",
       [](L l, S ours) { return InRange(l.python, 0xA2A4, 0xA2A7) && ours.starts_with("F9"); }},
  };
}

// Each line is compared against the library; a difference must be excused by exactly one accepted
// entry or it counts as a failure.
TEST(PythonSweepTest, TablesMatchPythonExceptTheWindowsOverrides) {
  std::vector<Line> lines;
  if (!RunPython(lines)) GTEST_SKIP() << "python3 is not available";
  std::vector<Accepted> accepted = AcceptedDifferences();
  std::map<std::string, size_t> counted;
  int failures = 0;
  for (const Line& l : lines) {
    // Counts lines per identifier and kind, keyed as id followed by 'D' or 'E', for the coverage
    // checks at the end.
    ++counted[l.id + l.kind];
    std::string ours;
    bool same;
    if (l.kind == 'D') {
      // Decoding returns text even for refused bytes, marking them with U+FFFD.
      ours = Decode(FromHexBytes(l.key), l.id).value();
      if (l.python == "-") {
        same = HasReplacement(ours);  // Python refuses: so must we, somewhere
      } else {
        same = ours == FromCodePoints(l.python);
      }
    } else {
      std::string text;
      // E keys are BMP code points that are not surrogates.
      utf::AppendRune(text, Num(l.key));
      const auto bytes = Encode(text, l.id);
      // An encoding failure becomes "-", the same marker the script prints for a refusal.
      ours = bytes ? ToHex(bytes.value()) : "-";
      same = ours == l.python;
    }
    if (same) continue;
    bool excused = false;
    for (Accepted& a : accepted) {
      if (a.id == l.id && a.kind == l.kind && a.matches(l, ours)) {
        ++a.hits;
        excused = true;
        break;
      }
    }
    // Every unexcused line counts, but only the first 40 are printed.
    if (!excused && ++failures <= 40) {
      ADD_FAILURE() << l.kind << " " << l.id << " " << l.key << ": python " << l.python << ", ours "
                    << (l.kind == 'D' ? Quote(ours) : ours);
    }
  }
  EXPECT_EQ(failures, 0);
  for (const Accepted& a : accepted) EXPECT_GT(a.hits, 0) << "stale accepted difference: " << a.id << " " << a.why;
  // The sweep really covered every page.
  EXPECT_EQ(counted["cp1252D"], 128u);
  // 128 single lead bytes plus 128 * 256 pairs gives 128 * 257.
  EXPECT_EQ(counted["cp949D"], 128u * 257);
  // Plus 39420 + 10 consecutive four-byte indices and 6 chosen beyond them.
  EXPECT_EQ(counted["gb18030D"], 128u * 257 + 39430 + 6);
  // Code points 0x80 to 0xFFFF minus the 0x800 surrogates.
  EXPECT_EQ(counted["big5E"], 0x10000u - 0x80 - 0x800);
}

}  // namespace
}  // namespace qv::textenc
