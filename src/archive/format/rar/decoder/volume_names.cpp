/*
 * Derives neighbouring volume file names from one volume's name, in two schemes. One counts a
 * digit run before the extension up in decimal. The other counts the two digits of the extension
 * up and rolls over into its first letter. The file also builds the first volume's name, joins
 * names into one message, and compares names ignoring ASCII case.
 */
#include "archive/format/rar/decoder/volume_names.h"

#include <cctype>

#include "base/format.h"
#include "base/utf.h"

namespace qv::archive::rar {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct DigitRun {
  size_t begin = 0, end = 0;  // [begin, end) in the name
};

// The last run of digits before the extension.
std::optional<DigitRun> PartNumber(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Walks back from the last dot past any non-digits. In "a.part07.rar" the run is "07"; in a name
  // with no digits the result is nullopt.
  size_t end = dot == std::string_view::npos ? name.size() : dot;
  while (end > 0 && !IsDigit(name[end - 1])) --end;
  if (end == 0) return std::nullopt;
  size_t begin = end;
  while (begin > 0 && IsDigit(name[begin - 1])) --begin;
  return DigitRun{begin, end};
}

std::optional<std::string> NextNew(std::string_view name) {
  const auto run = PartNumber(name);
  if (!run) return std::nullopt;
  std::string out(name);
  size_t i = run->end;
  // Adds one with carry from the right: "part09" becomes "part10". If every digit was 9, all are
  // zero by here and a leading 1 is added, so "part99" becomes "part100".
  while (i > run->begin) {
    --i;
    if (out[i] != '9') {
      ++out[i];
      return out;
    }
    out[i] = '0';
  }
  // 9 -> 10, 99 -> 100
  return std::string(name.substr(0, run->begin)) + "1" + out.substr(run->begin);
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

std::optional<std::string> NextOld(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) return std::nullopt;
  std::string out(name);
  char* ext = out.data() + dot + 1;
  // A ".rar" extension in any case gives the first numbered name, with the first extension letter
  // kept: ".RAR" becomes ".R00".
  if (utf::AsciiLower(std::string_view(ext, 3)) == "rar") {
    ext[1] = '0';
    ext[2] = '0';
    return out;
  }
  if (!std::isalpha(static_cast<unsigned char>(ext[0])) || !IsDigit(ext[1]) || !IsDigit(ext[2])) return std::nullopt;
  // ".r09" becomes ".r10", and ".r99" becomes ".s00". A 'z' or 'Z' with 99 has no successor.
  if (ext[2] != '9') {
    ++ext[2];
  } else if (ext[1] != '9') {
    ++ext[1];
    ext[2] = '0';
  } else {
    if (ext[0] == 'z' || ext[0] == 'Z') return std::nullopt;
    ++ext[0];
    ext[1] = ext[2] = '0';
  }
  return out;
}

}  // namespace

std::optional<std::string> NextVolumeName(std::string_view name, bool new_naming) {
  if (new_naming) {
    if (auto n = NextNew(name)) return n;
  }
  return NextOld(name);
}

std::optional<std::string> FirstVolumeName(std::string_view name, bool new_naming) {
  if (new_naming) {
    if (const auto run = PartNumber(name)) {
      std::string out(name);
      // Rewrites the run as 0…01 at the same width: "part07" becomes "part01", and "part123"
      // becomes "part001".
      for (size_t i = run->begin; i < run->end; ++i) out[i] = i + 1 == run->end ? '1' : '0';
      return out;
    }
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) return std::nullopt;
  std::string out(name.substr(0, dot + 1));
  // The case of the first extension letter picks "RAR" or "rar".
  out += IsUpper(name[dot + 1]) ? "RAR" : "rar";
  return out;
}

std::string TellVolumes(const std::vector<std::string>& names) {
  constexpr size_t kInFull = 5;
  // More than five names are summarized by the first, the last and the count, not listed in full.
  if (names.size() > kInFull) return Sprintf("%s 부터 %s 까지 %d개", names.front(), names.back(), names.size());
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

bool SameVolumeName(std::string_view a, std::string_view b) {
  // Names of different lengths never match; otherwise bytes are compared after ASCII lowering.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (utf::AsciiLower(a[i]) != utf::AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace qv::archive::rar
