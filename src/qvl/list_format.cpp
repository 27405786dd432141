#include "qvl/list_format.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf.h"
#include "qvl/text.h"

namespace qv::qvl {

namespace {

double ratioOf(const archive::Entry& e) {
  if (e.Size < 1 || e.CompSize < 0) return 1;
  return static_cast<double>(e.CompSize) / static_cast<double>(e.Size);
}

std::string amount(int64_t n) { return n < 0 ? std::string("-") : comma(n); }

// Local time as the table shows it; 19 blanks for no time.
std::string tableTime(const Time& t) {
  if (t.IsZero()) return std::string(19, ' ');
  const CivilTime c = t.In(LocalOffsetAt(t.Unix())).Civil();
  return Sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool validSortKey(std::string_view key) {
  return key.empty() || key == "name" || key == "size" || key == "ratio" || key == "time";
}

void sortEntries(EntryRefs& entries, std::string_view key) {
  using E = const archive::Entry*;
  if (key == "name") {
    std::stable_sort(entries.begin(), entries.end(), [](E a, E b) { return a->Path < b->Path; });
  } else if (key == "size") {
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
  if (off == 0) return s + "Z";
  const int32_t mag = off < 0 ? -off : off;
  return s + Sprintf("%s%02d:%02d", off < 0 ? "-" : "+", mag / 3600, (mag / 60) % 60);
}

JSONObject jsonListEntry(const archive::Entry& e) {
  JSONObject o;
  o.Str("path", e.Path).Int("size", e.Size);
  if (e.CompSize == -1) {
    o.Null("compSize");
  } else {
    o.Int("compSize", e.CompSize);
  }
  o.Str("crc32", e.HasCRC ? Sprintf("%08x", e.CRC32) : std::string())
      .Str("modTime", rfc3339(e.ModTime))
      .Str("codec", e.Codec)
      .Bool("encrypted", e.Encrypted)
      .Bool("isDir", e.IsDir)
      .Str("nameEncoding", e.NameEnc);
  return o;
}

std::string pct(int64_t size, int64_t comp) {
  if (size < 1 || comp < 0) return "   -";
  return Sprintf("%3.0f%%", static_cast<double>(comp) / static_cast<double>(size) * 100);
}

std::string rawName(std::string_view bytes) {
  if (bytes.empty()) return "\"\"";
  if (utf::Valid(bytes)) return Quote(bytes);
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

std::string tableText(std::string_view path, const EntryRefs& entries, bool technical,
                      const archive::FormatInfo& info) {
  const std::string rule = std::string(92, '-') + "\n";
  std::string s = EscapeControls(path) + "\n";
  s += Sprintf("   날짜/시간            %14s %14s  압축률  코덱      이름\n", "크기", "압축");
  s += rule;
  int64_t files = 0, dirs = 0, total = 0, total_comp = 0;
  bool have_comp = false;
  for (const archive::Entry* ep : entries) {
    const archive::Entry& e = *ep;
    const std::string codec = e.Codec.size() > 9 ? e.Codec.substr(0, 9) : e.Codec;
    s += Sprintf("%s %14s %14s %6s  %-9s %s%s\n", tableTime(e.ModTime), amount(e.Size), amount(e.CompSize),
                 pct(e.Size, e.CompSize), EscapeControls(codec), EscapeControls(e.Path), e.IsDir ? "/" : "");
    if (technical) {
      s += Sprintf("%22s crc=%s 인코딩=%s 원본이름=%s%s\n", "", e.HasCRC ? Sprintf("%08x", e.CRC32) : "없음",
                   EscapeControls(e.NameEnc), rawName(e.RawName), e.Encrypted ? " 암호화" : "");
    }
    if (e.IsDir) {
      ++dirs;
      continue;
    }
    ++files;
    if (e.Size > 0) total += e.Size;
    if (e.CompSize > 0) {
      total_comp += e.CompSize;
      have_comp = true;
    }
  }
  s += rule;
  s += Sprintf("%s개 항목 (파일 %s, 폴더 %s) %14s %14s %6s   %s\n", comma(static_cast<int64_t>(entries.size())),
               comma(files), comma(dirs), comma(total), have_comp ? comma(total_comp) : std::string("-"),
               have_comp ? pct(total, total_comp) : std::string("   -"), EscapeControls(formatSummary(info)));
  return s;
}

}  // namespace qv::qvl
