// The archive kinds' icons: which icon of the window program stands for an
// extension. The numbers are resource numbers of the window program's icon
// groups (1 is the program itself), shared with the Explorer registration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::winui {

struct FormatIcon {
  std::string Group;               // the kind's name
  std::vector<std::string> Exts;   // lower-case, with a leading dot
  std::vector<unsigned char> PNG;  // the kind's 512 x 512 artwork, set once at start-up
};

// The kinds in the order that fixes their numbers: row + 2.
extern std::vector<FormatIcon> FormatIcons;

// Fills the PNG fields from the artwork the program carries; called once
// at start-up, before anything reads the table.
void LoadFormatIcons();

// The icon number for an extension ("tgz", " .TGZ" and ".tgz" are one); 1
// when no kind lists it.
uint16_t FormatIconID(std::string_view ext);

}  // namespace qv::winui
