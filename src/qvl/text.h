// Small text helpers of the console program: sizes, counts and durations as
// the summaries print them, the visual width of a line, the escaping that
// keeps names from archives from steering the terminal, and the words an
// error is shown in.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::qvl {

// "1023 B", "1.0 KB", "1.5 MB", ... with factor 1024, up to "EB".
std::string humanBytes(int64_t n);

// Digits grouped by three with ",": 1234567 gives "1,234,567".
std::string comma(int64_t n);

// "59s", "1m00s", "1h00m"; truncates at every step.
std::string shortDuration(std::chrono::nanoseconds d);

// Rounds to the nearest millisecond, as the summaries show elapsed times.
std::chrono::nanoseconds roundToMillis(std::chrono::nanoseconds d);

// Code points, each above U+1100 counting 2 (a crude terminal width).
int visualLen(std::string_view s);

// The text with every C0 control, DEL and C1 control (and every byte that is
// not valid UTF-8) written as an escape ("\x1b", "\u009b"), so that a name or
// message shows as text and never as a terminal command. Everything else,
// backslashes included, is kept.
std::string EscapeControls(std::string_view s);

// What an error says to the user: a run cancelled by the console interrupt
// gets a sentence of its own (the runtime's cancellation text is English,
// and wherever the cancellation surfaces it is the whole story); any other
// error its own message.
std::string ErrorText(const Error& err);

// Without leading and trailing ASCII white space.
std::string_view TrimBlanks(std::string_view s);

}  // namespace qv::qvl
