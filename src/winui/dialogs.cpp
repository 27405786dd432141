/*
 * Portable helpers behind the Win32 dialogs, making no system calls, so tests can drive them with
 * plain buffers. openFilter builds the open dialog's NUL-separated filter text, and
 * parseOpenFileNames splits the dialog's answer buffer into full paths. openDialogError maps its
 * failure codes to errors. passwordFrom turns the password edit's UTF-16 text into UTF-8 bytes and
 * wipes every buffer.
 */
#include "winui/dialogs_internal.h"

#include "base/utf.h"
#include "vfs/win_rules.h"

namespace qv::winui::detail {

std::u16string openFilter(std::span<const std::string> filter) {
  // Static, so the span reassigned to it below stays valid through the loop.
  static const std::string kAllFiles[] = {kAllFilesLabel, kAllFilesPattern};
  if (filter.empty() || filter.size() % 2 != 0) filter = kAllFiles;
  std::u16string out;
  for (const std::string& text : filter) {
    out += utf::ToUtf16(text);
    out.push_back(u'\0');
  }
  // The extra NUL ends the list: {"Zip", "*.zip"} becomes "Zip\0*.zip\0\0".
  out.push_back(u'\0');
  return out;
}

OpenNames parseOpenFileNames(std::u16string_view buffer) {
  std::vector<std::u16string_view> texts;
  OpenNames out;
  size_t at = 0;
  while (at < buffer.size()) {
    const size_t end = buffer.find(u'\0', at);
    // No NUL before the buffer's end: the last text was cut short and is dropped.
    if (end == std::u16string_view::npos) {
      out.cut = true;
      break;
    }
    // An empty text, that is two NULs in a row, ends the answer.
    if (end == at) break;
    texts.push_back(buffer.substr(at, end - at));
    at = end + 1;
  }
  // Names go through the lossless conversion, so a file whose name holds an
  // unpaired surrogate can still be opened.
  if (texts.size() == 1) {
    out.paths.push_back(vfs::win::nameOf(texts[0]));
  } else if (texts.size() > 1) {
    // With several texts the first is the folder and the rest are names in it: "C:\a\0x\0y\0\0"
    // gives C:\a\x and C:\a\y.
    const std::string folder = vfs::win::nameOf(texts[0]);
    // A folder such as a drive root "C:\" already ends in a separator, so no second one is added.
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    for (size_t i = 1; i < texts.size(); ++i) {
      const std::string name = vfs::win::nameOf(texts[i]);
      // With an empty folder each name is kept as it is.
      if (folder.empty()) out.paths.push_back(name);
      else out.paths.push_back(separated ? folder + name : folder + "\\" + name);
    }
  }
  return out;
}

Error openDialogError(uint32_t code) {
  if (code == 0) return {};
  if (code == kBufferTooSmall) {
    return NewError("한 번에 고른 파일이 너무 많습니다. 파일을 나누어 더 적게 골라 주십시오");
  }
  // Any other code is shown in hex for the user to report.
  return Errorf("파일 열기 창이 실패했습니다 (코드 0x%04X)", code);
}

namespace {

// Encodes one code point in 1 to 4 bytes by range; passwordFrom has already replaced lone
// surrogates.
void appendUtf8(std::vector<std::byte>& out, char32_t r) {
  const auto put = [&out](unsigned v) { out.push_back(static_cast<std::byte>(v)); };
  if (r < 0x80) {
    put(r);
  } else if (r < 0x800) {
    put(0xC0 | (r >> 6));
    put(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    put(0xE0 | (r >> 12));
    put(0x80 | ((r >> 6) & 0x3F));
    put(0x80 | (r & 0x3F));
  } else {
    put(0xF0 | (r >> 18));
    put(0x80 | ((r >> 12) & 0x3F));
    put(0x80 | ((r >> 6) & 0x3F));
    put(0x80 | (r & 0x3F));
  }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Secret passwordFrom(std::span<char16_t> units, std::span<char32_t> runes) {
  size_t count = 0;
  // Stops at the first NUL, at the end of units, or once runes is full.
  for (size_t i = 0; i < units.size() && units[i] != 0 && count < runes.size(); ++i) {
    const char16_t u = units[i];
    char32_t r = u;
    if (isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
      // Joins a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      r = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (isHigh(u) || isLow(u)) {
      r = utf::kReplacement;
    }
    runes[count++] = r;
  }
  // Reserved up front, so appending never leaves an unwiped old block behind.
  std::vector<std::byte> bytes;
  // Four bytes is the longest UTF-8 form of a code point, so bytes never reallocates.
  bytes.reserve(4 * count);
  for (size_t i = 0; i < count; ++i) appendUtf8(bytes, runes[i]);
  Secret out(std::span<const std::byte>(bytes.data(), bytes.size()));
  // The Secret holds its own copy, so every source is zeroed here.
  SecureWipe(bytes.data(), bytes.size());
  SecureWipe(units.data(), units.size_bytes());
  SecureWipe(runes.data(), runes.size_bytes());
  return out;
}

}  // namespace qv::winui::detail
