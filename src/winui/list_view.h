// The toolkit's member list: what a list window asks of its model, the
// column descriptions, and the portable decisions of the list (column widths
// at a DPI, which column is flexible and how wide it gets, how a cell text is
// handed to the control, the header's sort flags), tested on every platform.
// The window itself is in list_window.h (Windows only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qv::winui {

// The rows of a list, pulled on demand. The view asks for Text only with
// 0 <= row < Count().
class ListModel {
 public:
  virtual ~ListModel() = default;
  virtual int Count() const = 0;
  virtual std::string Text(int row, int col) const = 0;
};

// A second interface a model may also implement: the name whose extension
// picks the shell's small icon for column 0, and whether the row is a folder.
class ListIconModel {
 public:
  virtual ~ListIconModel() = default;
  virtual std::pair<std::string, bool> IconFor(int row) const = 0;
};

struct Column {
  std::string Title;
  int32_t Width = 0;   // pixels at 96 DPI
  bool Right = false;  // text and header right-aligned
  bool Flex = false;   // takes the width the other columns leave
};

namespace detail {

// The flexible column's minimum width at 96 DPI.
inline constexpr int32_t kFlexMinBase = 120;

// A 96-DPI width at dpi, truncated toward zero; a dpi below 1 counts as 96.
int32_t columnWidthAt(int32_t base, int dpi);
// The flexible column's minimum at dpi.
int32_t flexMinAt(int dpi);
// The last column flagged Flex, else the last column; -1 without columns.
int flexColumnOf(std::span<const Column> columns);
// The flexible column's width: what the client width leaves after every
// other column (as the control reports them), never below flex_min.
int32_t fitFlexWidth(std::span<const int32_t> widths, int flex, int32_t client_width, int32_t flex_min);

// Copies text as UTF-16 into a control's buffer of size units: at most
// size − 1 units and a closing NUL, so a long text is cut, never written
// past the buffer. Nothing at all for an absent buffer or a size of 0 or
// less. Returns the units written before the NUL.
size_t writeUTF16(const std::string& text, char16_t* buffer, int size);

// Header item format flags of the sort mark, as the system defines them.
inline constexpr uint32_t kHeaderSortDown = 0x0200;
inline constexpr uint32_t kHeaderSortUp = 0x0400;
inline constexpr uint32_t kHeaderRight = 0x0001;
// The format of header item col after sorting by sort_col: the mark cleared,
// then down (desc) or up set on the sorted column only.
uint32_t sortFormat(uint32_t format, int col, int sort_col, bool desc);
// +1 for the up mark, −1 for the down mark, else 0.
int sortStateOf(uint32_t format);

}  // namespace detail
}  // namespace qv::winui
