// The output object of an archive command: result lines on standard output,
// notes and errors on standard error, a progress bar redrawn in place when
// standard error is a console (plain lines, at most one a second,
// otherwise), or JSON Lines records on standard output.
//
// Every write (a message, a bar redraw, the clearing of the bar, a JSON
// record) happens whole under one mutex, so a message and the bar never mix
// within a line. Every string argument of printf/logf/errorf (names, error
// texts) is shown with its control characters escaped, and an error as
// ErrorText words it; the format strings are the program's own.
//
// Thread safety: all methods may be called from any thread (the engine calls
// the entry callbacks from its workers while the drawing task runs).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "archive/progress.h"
#include "base/error.h"
#include "base/format.h"
#include "qvl/console.h"
#include "qvl/flags.h"
#include "base/json.h"
#include "qvl/text.h"

namespace qv::qvl {

namespace detail {
inline std::string safeArg(std::string_view s) { return EscapeControls(s); }
inline std::string safeArg(const std::string& s) { return EscapeControls(s); }
inline std::string safeArg(const char* s) { return EscapeControls(s ? s : ""); }
inline std::string safeArg(const Error& e) { return EscapeControls(ErrorText(e)); }
template <class T>
  requires std::is_arithmetic_v<T>
T safeArg(T v) {
  return v;
}
}  // namespace detail

// Sprintf with every string and error argument escaped for a terminal.
template <class... A>
std::string SafeSprintf(std::string_view fmt, const A&... args) {
  return Sprintf(fmt, detail::safeArg(args)...);
}

class ui;

// One archive operation's progress queue and the task that draws it.
class progressSink {
 public:
  progressSink(ui& u, std::string label);
  ~progressSink();  // stops when the command did not
  progressSink(const progressSink&) = delete;
  progressSink& operator=(const progressSink&) = delete;

  // The queue to hand to the engine.
  const archive::ProgressSink& ch() const { return ch_; }
  // Closes the queue and waits until the drawing task has ended.
  void stop();

 private:
  void run();

  ui& ui_;
  std::string label_;
  archive::ProgressSink ch_;
  std::thread task_;
};

class ui {
 public:
  // Reads json, quiet and verbose from the parsed options.
  ui(Console& console, const flagSet& flags);
  ui(Console& console, bool json, bool quiet, bool verbose);

  bool json() const { return json_; }
  bool quiet() const { return quiet_; }
  bool verbose() const { return verbose_; }
  bool tty() const { return tty_; }

  // Results to standard output; silent in quiet and JSON mode.
  template <class... A>
  void printf(std::string_view fmt, const A&... args) {
    if (quiet_ || json_) return;
    write(*console_.out, SafeSprintf(fmt, args...));
  }
  // Notes to standard error; silent in quiet and JSON mode.
  template <class... A>
  void logf(std::string_view fmt, const A&... args) {
    if (quiet_ || json_) return;
    write(*console_.err, SafeSprintf(fmt, args...));
  }
  // Errors to standard error, in every mode.
  template <class... A>
  void errorf(std::string_view fmt, const A&... args) {
    write(*console_.err, SafeSprintf(fmt, args...));
  }
  // Text to standard output as it is, in every mode (listings; the caller
  // escapes what came from an archive).
  void raw(std::string_view text);

  // One JSON Lines record on standard output (JSON mode only; quiet does
  // not suppress it). A record that cannot be encoded is not written.
  void emit(const JSONObject& record);

  void clearLine();
  // Redraws the bar line for one progress message.
  void renderBar(std::string_view label, const archive::Progress& p);

  // Starts the drawing task for one archive operation.
  std::unique_ptr<progressSink> startProgress(std::string label);

 private:
  friend class progressSink;
  void write(OutStream& stream, std::string_view text);
  void clearLocked();

  Console& console_;
  bool tty_ = false;
  bool json_ = false;
  bool quiet_ = false;
  bool verbose_ = false;
  std::mutex mu_;
  int lastLen_ = 0;
};

// The bar line for one message, without the carriage return or padding.
std::string barLine(std::string_view label, const archive::Progress& p);
// The plain progress line written when standard error is not a console.
std::string plainProgressLine(std::string_view label, const archive::Progress& p);
// The "progress" record of a message.
JSONObject progressRecord(const archive::Progress& p);

// One per-entry event as the commands report it; filled from the engine's
// event by each command.
struct entryReport {
  std::string path;
  std::string dest;    // extraction only
  std::string status;  // "ok", "skip" or "error"
  int64_t size = 0;
  std::string err;     // the error's text, empty when none
  std::vector<std::string> notes;  // renaming notes
  std::string unchecked;  // why no check covers its bytes; empty when one does
};

enum class entryStyle { create, extract, test, update };

// Reports one entry: a JSON "entry" record, or the lines the command's
// style asks for.
void reportEntry(ui& u, entryStyle style, const entryReport& e);

// The counts of one "done" record.
struct doneRecord {
  std::string status;  // "ok", "partial", "error"
  int64_t ok = 0, failed = 0, skipped = 0, bytes = 0;
  std::chrono::nanoseconds elapsed{};
  int64_t workers = 0;
  int64_t unchecked = 0;  // of ok, those no check covers; omitted when none
  std::string root, layout, rootNote;
  std::vector<std::string> notes;  // the archive's notes (no damage); omitted when none
};
JSONObject doneJSON(const doneRecord& d);

}  // namespace qv::qvl
