/*
 * Builds the text and JSON forms of an archive listing. Small helpers format single cells: sizes,
 * the ratio percent, times, raw names and the format summary. sortEntries reorders the pointer
 * list in place. tableWriter gathers the header, member lines and running totals in one buffer,
 * hands it to the sink whenever it passes the flush threshold, and hands over the rest at finish.
 * tableText drives a writer into one string.
 */
#include "qvl/list_format.h"

#include <algorithm>
#include <charconv>

#include "archive/binary.h"
#include "base/format.h"
#include "base/utf.h"
#include "qvl/text.h"

namespace qv::qvl {

namespace {

double ratioOf(const archive::Entry& e) {
  // A member with no declared size or an unknown compressed size counts as ratio 1, as if stored
  // without compression.
  if (e.Size < 1 || e.CompSize < 0) return 1;
  return static_cast<double>(e.CompSize) / static_cast<double>(e.Size);
}

// Any negative count prints as "-" rather than as a number.
std::string amount(int64_t n) { return n < 0 ? std::string("-") : comma(n); }

// Text with nothing EscapeControls would change: printable ASCII only.
bool plainText(std::string_view s) {
  // Bytes of 0x80 and above fail this test whether char is signed or not, so any non-ASCII text is
  // escaped.
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; });
}

void appendEscaped(std::string& out, std::string_view s) {
  if (plainText(s)) {
    out.append(s);
  } else {
    out += EscapeControls(s);
  }
}

// Code points of valid UTF-8 (what a width counts).
size_t codePoints(std::string_view s) {
  // Every byte that is not a UTF-8 continuation byte (10xxxxxx) is counted, so a three-byte Hangul
  // syllable counts as one.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

void padLeft(std::string& out, std::string_view s, size_t width) {
  // Text at or past the width is appended whole, never cut.
  if (const size_t n = codePoints(s); n < width) out.append(width - n, ' ');
  out.append(s);
}

void padRight(std::string& out, std::string_view s, size_t width) {
  out.append(s);
  if (const size_t n = codePoints(s); n < width) out.append(width - n, ' ');
}

// "%08x".
std::string hex8(uint32_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  // Fills from the last place backward, one nibble each: 0x1a2b gives "00001a2b".
  for (size_t i = 8; i-- > 0; v >>= 4) out[i] = kHex[v & 15];
  return out;
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    // Only ASCII letters change; multibyte UTF-8 bytes pass through untouched.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool validSortKey(std::string_view key) {
  // An empty key is valid, and sortEntries leaves the order alone for it.
  return key.empty() || key == "name" || key == "size" || key == "ratio" || key == "time";
}

void sortEntries(EntryRefs& entries, std::string_view key) {
  using E = const archive::Entry*;
  if (key == "name") {
    std::stable_sort(entries.begin(), entries.end(), [](E a, E b) { return a->Path < b->Path; });
  } else if (key == "size") {
    // Size sorts largest first, while the other keys sort ascending; being stable, ties keep
    // archive order.
    std::stable_sort(entries.begin(), entries.end(), [](E a, E b) { return a->Size > b->Size; });
  } else if (key == "ratio") {
    std::stable_sort(entries.begin(), entries.end(), [](E a, E b) { return ratioOf(*a) < ratioOf(*b); });
  } else if (key == "time") {
    std::stable_sort(entries.begin(), entries.end(), [](E a, E b) { return a->ModTime < b->ModTime; });
  }
}

std::string rfc3339(const Time& t) {
  if (t.IsZero()) return "";
  const CivilTime c = t.Civil();
  std::string s = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  const int32_t off = t.Offset();
  // The offset is in seconds east of UTC; zero is written as "Z".
  if (off == 0) return s + "Z";
  const int32_t mag = off < 0 ? -off : off;
  // Leftover seconds are dropped: -19800 gives "-05:30".
  return s + Sprintf("%s%02d:%02d", off < 0 ? "-" : "+", mag / 3600, (mag / 60) % 60);
}

JSONObject jsonListEntry(const archive::Entry& e) {
  JSONObject o;
  o.Str("path", e.Path).Int("size", e.Size);
  // Only -1 becomes null; any other value, negative ones included, is written as a number.
  if (e.CompSize == -1) {
    o.Null("compSize");
  } else {
    o.Int("compSize", e.CompSize);
  }
  // Members without a CRC get an empty string, not null.
  o.Str("crc32", e.HasCRC ? hex8(e.CRC32) : std::string())
      .Str("modTime", rfc3339(e.ModTime))
      .Str("codec", e.Codec.str())
      .Bool("encrypted", e.Encrypted)
      .Bool("isDir", e.IsDir)
      .Str("nameEncoding", e.NameEnc.str());
  return o;
}

std::string pct(int64_t size, int64_t comp) {
  if (size < 1 || comp < 0) return "   -";
  // "%3.0f%%": the exact value rounded half to even, as the formatter does.
  char digits[64];
  // Precision 0 gives the nearest whole percent: comp 1 of size 8 is 12.5, which becomes " 12%";
  // shares over 100 simply take more digits.
  const double share = static_cast<double>(comp) / static_cast<double>(size) * 100;
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, share, std::chars_format::fixed, 0);
  std::string out;
  padLeft(out, std::string_view(digits, static_cast<size_t>(r.ptr - digits)), 3);
  out.push_back('%');
  return out;
}

std::string rawName(std::string_view bytes) {
  // An empty name is shown as two quote marks.
  if (bytes.empty()) return "\"\"";
  if (utf::Valid(bytes)) return Quote(bytes);
  // Invalid UTF-8 is shown byte by byte as two lowercase hex digits each.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "hex:";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string formatSummary(const archive::FormatInfo& info) {
  std::vector<std::string> parts{upperASCII(info.Name)};
  if (info.Solid) parts.push_back("솔리드");
  // A single volume is not mentioned.
  if (info.Volumes >= 2) parts.push_back(Sprintf("볼륨 %d개", info.Volumes));
  if (!info.Codecs.empty()) {
    std::string codecs;
    for (size_t i = 0; i < info.Codecs.size(); ++i) codecs += (i > 0 ? "+" : "") + info.Codecs[i];
    parts.push_back(codecs);
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? ", " : "") + parts[i];
  return out;
}

namespace {

// The buffer is handed to the sink once it holds 64 KiB.
constexpr size_t kFlushAt = size_t{64} << 10;

std::string rule() { return std::string(92, '-') + "\n"; }

}  // namespace

tableWriter::tableWriter(std::string_view path, bool technical, Sink sink)
    : sink_(std::move(sink)), technical_(technical) {
  // The extra room is for the line that crosses the threshold, so the buffer usually need not
  // grow.
  buf_.reserve(kFlushAt + 1024);
  buf_ += EscapeControls(path);
  buf_ += "\n";
  buf_ += Sprintf("   날짜/시간            %14s %14s  압축률  코덱      이름\n", "크기", "압축");
  buf_ += rule();
}

// Local time, "2006-01-02 15:04:05"; 19 blanks for no time.
void tableWriter::time(const Time& t) {
  if (t.IsZero()) {
    buf_.append(19, ' ');
    return;
  }
  const CivilTime c = zone_.Local(t).Civil();
  // Years outside 0 to 9999 do not fit four hand-written digits and go through the formatter
  // instead.
  if (c.year < 0 || c.year > 9999) {
    buf_ += Sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return;
  }
  const auto year = static_cast<int>(c.year);
  const int fields[] = {c.month, c.day, c.hour, c.minute, c.second};
  static constexpr char kSeparators[] = "-- ::";
  char text[19];
  text[0] = static_cast<char>('0' + year / 1000);
  text[1] = static_cast<char>('0' + year / 100 % 10);
  text[2] = static_cast<char>('0' + year / 10 % 10);
  text[3] = static_cast<char>('0' + year % 10);
  for (size_t i = 0; i < 5; ++i) {
    // Separators land at offsets 4, 7, 10, 13 and 16, each followed by two digits of a field,
    // giving YYYY-MM-DD HH:MM:SS in exactly 19 characters.
    text[4 + 3 * i] = kSeparators[i];
    text[5 + 3 * i] = static_cast<char>('0' + fields[i] / 10);
    text[6 + 3 * i] = static_cast<char>('0' + fields[i] % 10);
  }
  buf_.append(text, sizeof text);
}

// The line "%s %14s %14s %6s  %-9s %s%s\n", and with technical the line
// "%22s crc=%s 인코딩=%s 원본이름=%s%s\n".
void tableWriter::add(const archive::Entry& e) {
  time(e.ModTime);
  buf_.push_back(' ');
  padLeft(buf_, amount(e.Size), 14);
  buf_.push_back(' ');
  padLeft(buf_, amount(e.CompSize), 14);
  buf_.push_back(' ');
  padLeft(buf_, pct(e.Size, e.CompSize), 6);
  buf_.append("  ");
  // Codec names are cut to nine bytes so that the name column stays aligned.
  const std::string_view codec = std::string_view(static_cast<const std::string&>(e.Codec)).substr(0, 9);
  if (plainText(codec)) {
    padRight(buf_, codec, 9);
  } else {
    padRight(buf_, EscapeControls(codec), 9);
  }
  buf_.push_back(' ');
  appendEscaped(buf_, e.Path);
  // Folders get a trailing slash after their escaped path.
  if (e.IsDir) buf_.push_back('/');
  buf_.push_back('\n');
  if (technical_) {
    // The second line is indented 22 blanks under the first.
    buf_.append(22, ' ');
    buf_ += " crc=";
    buf_ += e.HasCRC ? hex8(e.CRC32) : std::string("없음");
    buf_ += " 인코딩=";
    appendEscaped(buf_, e.NameEnc.str());
    buf_ += " 원본이름=";
    buf_ += rawName(e.RawBytes());
    if (e.Encrypted) buf_ += " 암호화";
    buf_.push_back('\n');
  }
  ++count_;
  // Totals count folders apart and add sizes of files only, and only when they are positive.
  if (e.IsDir) {
    ++dirs_;
  } else {
    ++files_;
    // Declared sizes: a hostile archive may sum them past the range.
    if (e.Size > 0) total_ = archive::CheckedAdd(total_, e.Size).value_or(INT64_MAX);
    if (e.CompSize > 0) {
      totalComp_ = archive::CheckedAdd(totalComp_, e.CompSize).value_or(INT64_MAX);
      // If no file declared a positive compressed size, the totals line shows "-" for both the
      // compressed total and the percent.
      haveComp_ = true;
    }
  }
  // Checked after each member, so a piece handed to the sink always ends at a line boundary.
  flushFull();
}

void tableWriter::flushFull() {
  if (buf_.size() < kFlushAt) return;
  sink_(buf_);
  buf_.clear();
}

void tableWriter::finish(const archive::FormatInfo& info) {
  buf_ += rule();
  buf_ += Sprintf("%s개 항목 (파일 %s, 폴더 %s) %14s %14s %6s   %s\n", comma(count_), comma(files_), comma(dirs_),
                  comma(total_), haveComp_ ? comma(totalComp_) : std::string("-"),
                  haveComp_ ? pct(total_, totalComp_) : std::string("   -"), EscapeControls(formatSummary(info)));
  // finish always hands over what remains, however small, and leaves the buffer empty.
  sink_(buf_);
  buf_.clear();
}

std::string tableText(std::string_view path, const EntryRefs& entries, bool technical,
                      const archive::FormatInfo& info) {
  std::string out;
  // Every piece the writer hands over is appended, so out ends up holding the complete table.
  tableWriter w(path, technical, [&out](std::string_view piece) { out.append(piece); });
  for (const archive::Entry* e : entries) w.add(*e);
  w.finish(info);
  return out;
}

}  // namespace qv::qvl
