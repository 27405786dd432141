// The fixed help texts: the main usage and each command's own block.
//
// Layout rule for every block: two blanks of indentation; a command's
// description starts at column 17 and an option's at column 27, both counted
// from the start of the line (the indentation included) in code points; an
// option without a one-letter alias is indented by six blanks so long names
// line up under those that have one; a name that reaches the description
// column is followed by one blank; a continuation line starts at the
// description column.
#pragma once

#include <string>

namespace qv::qvl {

std::string usageText();  // the main usage, with the version in its title
std::string createUsage();
std::string extractUsageLine();  // "사용법: qvl x [옵션] <아카이브...> [-- <내부경로...>]"
std::string addUsage();
std::string deleteUsage();

}  // namespace qv::qvl
