/*
 * Maps file extensions to icon numbers by the row of the kind that lists them, and copies each
 * kind's embedded artwork into its row.
 */
#include "winui/format_icons.h"

#include <span>

#include "base/utf.h"

namespace qv::winui {

namespace icon_data {
// The artwork, embedded at build time from assets/icons.
extern const std::span<const unsigned char> kzip, k7z, ktar, kstream, krar;
}  // namespace icon_data

std::vector<FormatIcon> FormatIcons = {
    {"zip", {".zip"}, {}},
    {"7z", {".7z"}, {}},
    {"tar", {".tar", ".tgz", ".tzst"}, {}},
    {"stream", {".gz", ".zst"}, {}},
    {"rar", {".rar"}, {}},
};

// Example: " .TGZ" is trimmed to ".TGZ", lower-cased to ".tgz", and found in row 2, giving 4.
// "tgz" gains the dot first. Blank input becomes "." and gets 1.
uint16_t FormatIconID(std::string_view ext) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = ext.find_first_not_of(kSpace);
  ext = first == std::string_view::npos ? std::string_view() : ext.substr(first, ext.find_last_not_of(kSpace) - first + 1);
  std::string e = utf::ToLower(ext);
  if (e.empty() || e[0] != '.') e = "." + e;
  for (size_t row = 0; row < FormatIcons.size(); ++row) {
    for (const std::string& x : FormatIcons[row].Exts) {
      if (x == e) return static_cast<uint16_t>(row + 2);
    }
  }
  return 1;
}

void LoadFormatIcons() {
  // art[row] pairs with FormatIcons[row] by position, so both lists must keep the same order.
  const std::span<const unsigned char> art[] = {icon_data::kzip, icon_data::k7z, icon_data::ktar,
                                                icon_data::kstream, icon_data::krar};
  for (size_t row = 0; row < FormatIcons.size(); ++row) {
    FormatIcons[row].PNG.assign(art[row].begin(), art[row].end());
  }
}

}  // namespace qv::winui
