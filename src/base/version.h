// The product's name and version, shared by both programs.
#pragma once

namespace qv {

inline constexpr const char* kProductName = "다온함";
inline constexpr const char* kProgramName = "quorvelin";
inline constexpr const char* kVersion = "1.0.2";
// The first line of "qvl version".
inline constexpr const char* kVersionLine = "다온함 (quorvelin) 1.0.2";

}  // namespace qv
