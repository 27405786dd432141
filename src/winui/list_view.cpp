/*
 * Stateless decisions for the list window: column widths at a DPI, the flexible column and its
 * width, cell text copied into the control's buffer, and the header's sort flags.
 */
#include "winui/list_view.h"

#include <algorithm>

#include "base/utf.h"
#include "winui/layout.h"

namespace qv::winui::detail {

int32_t columnWidthAt(int32_t base, int dpi) { return ScaleLength(base, dpi < 1 ? kBaseDPI : dpi); }

int32_t flexMinAt(int dpi) { return columnWidthAt(kFlexMinBase, dpi); }

int flexColumnOf(std::span<const Column> columns) {
  // The scan runs backward, so the last Flex column wins. An empty span gives −1.
  for (size_t i = columns.size(); i > 0; i--) {
    if (columns[i - 1].Flex) return static_cast<int>(i - 1);
  }
  return static_cast<int>(columns.size()) - 1;
}

int32_t fitFlexWidth(std::span<const int32_t> widths, int flex, int32_t client_width, int32_t flex_min) {
  // 64-bit sums: dragged widths are whatever the control reports.
  int64_t others = 0;
  for (size_t i = 0; i < widths.size(); i++) {
    if (static_cast<int>(i) != flex) others += widths[i];
  }
  const int64_t left = static_cast<int64_t>(client_width) - others;
  // Example: widths 200, 100 and 150 with column 0 flexible leave 250 of a 500 client width; a
  // client width of 300 leaves 50, so the minimum of 120 is used.
  return left > flex_min ? static_cast<int32_t>(left) : flex_min;
}

size_t writeUTF16(const std::string& text, char16_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const std::u16string wide = utf::ToUtf16(text);
  size_t n = std::min(wide.size(), static_cast<size_t>(size) - 1);
  // Cutting between the halves of a pair would leave half a character.
  if (n < wide.size() && n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) n--;
  std::copy_n(wide.data(), n, buffer);
  buffer[n] = u'\0';
  return n;
}

uint32_t sortFormat(uint32_t format, int col, int sort_col, bool desc) {
  // Both marks are cleared first, so only one column ever carries a mark.
  format &= ~(kHeaderSortDown | kHeaderSortUp);
  if (col == sort_col) format |= desc ? kHeaderSortDown : kHeaderSortUp;
  return format;
}

int sortStateOf(uint32_t format) {
  // The up mark is tested first, so a format with both bits set reads as +1.
  if (format & kHeaderSortUp) return 1;
  if (format & kHeaderSortDown) return -1;
  return 0;
}

}  // namespace qv::winui::detail
