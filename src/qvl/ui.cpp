/*
 * Implements the output object and its progress drawing. A progressSink owns a queue and a thread
 * whose run loop receives Progress messages until the queue is closed. Each message becomes a JSON
 * record, nothing when quiet, a single waiting note, a bar redrawn in place on a console, or a
 * throttled plain line. The ui serializes every write under mu_ and keeps lastLen_, the width of
 * the bar now on screen, so that any message first blanks that bar and the next redraw pads over a
 * longer earlier one.
 */
#include "qvl/ui.h"

#include <cmath>

namespace qv::qvl {

namespace {

std::string phaseName(archive::Phase p) {
  switch (p) {
    case archive::Phase::kScanning: return "scanning";
    case archive::Phase::kCompressing: return "compressing";
    case archive::Phase::kExtracting: return "extracting";
    case archive::Phase::kVerifying: return "verifying";
    case archive::Phase::kFinalizing: return "finalizing";
    case archive::Phase::kWaiting: return "waiting";
  }
  return "unknown";
}

// Bytes per second as a whole number of bytes, safe for any double.
int64_t speedBytes(double speed) {
  // The negated comparison also sends NaN to 0, and values from 9.2e18 up are clamped before the
  // conversion to int64 could go out of range.
  if (!(speed > 0)) return 0;
  if (speed >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(speed);
}

}  // namespace

ui::ui(Console& console, const flagSet& flags)
    : ui(console, flags.Truthy("json"), flags.Truthy("quiet"), flags.Truthy("verbose")) {}

ui::ui(Console& console, bool json, bool quiet, bool verbose)
    : console_(console), tty_(console.errIsTTY), json_(json), quiet_(quiet), verbose_(verbose) {}

void ui::clearLocked() {
  // With no bar drawn, nothing is written.
  if (lastLen_ <= 0) return;
  std::string blank = "\r";
  // A carriage return, spaces over the old bar's width and a second carriage return leave the
  // cursor at the start of a blank line.
  blank.append(static_cast<size_t>(lastLen_), ' ');
  blank.push_back('\r');
  console_.err->Write(blank);
  lastLen_ = 0;
}

void ui::clearLine() {
  std::lock_guard lock(mu_);
  clearLocked();
}

void ui::write(OutStream& stream, std::string_view text) {
  // The clearing and the text are one write as far as the bar is concerned:
  // no redraw can come between them.
  std::lock_guard lock(mu_);
  clearLocked();
  stream.Write(text);
}

void ui::raw(std::string_view text) { write(*console_.out, text); }

void ui::emit(const JSONObject& record) {
  if (!json_ || !record.ok()) return;
  const std::string line = record.Line();
  std::lock_guard lock(mu_);
  console_.out->Write(line);
}

void ui::renderBar(std::string_view label, const archive::Progress& p) {
  const std::string line = barLine(label, p);
  const int width = visualLen(line);
  std::lock_guard lock(mu_);
  std::string text = "\r" + line;
  // A narrower line is padded with spaces over the rest of the old one: 60 columns after 64
  // appends 4 blanks.
  if (lastLen_ > width) text.append(static_cast<size_t>(lastLen_ - width), ' ');
  console_.err->Write(text);
  lastLen_ = width;
}

std::unique_ptr<progressSink> ui::startProgress(std::string label) {
  return std::make_unique<progressSink>(*this, std::move(label));
}

std::string barLine(std::string_view label, const archive::Progress& p) {
  double fraction = 0;
  // Byte counts give the fraction when known, item counts otherwise; with neither, the bar stays
  // empty.
  if (p.BytesTotal >= 1) {
    fraction = static_cast<double>(p.BytesDone) / static_cast<double>(p.BytesTotal);
  } else if (p.ItemsTotal >= 1) {
    fraction = static_cast<double>(p.ItemsDone) / static_cast<double>(p.ItemsTotal);
  }
  if (fraction > 1) fraction = 1;
  if (!(fraction > 0)) fraction = 0;
  // Twenty cells, so a fraction of 0.47 fills 9 of them; the clamp above also turns NaN or a
  // negative fraction into 0.
  const int filled = static_cast<int>(fraction * 20);
  std::string bar;
  for (int i = 0; i < 20; ++i) bar += i < filled ? "█" : "░";
  std::string suffix;
  // The remaining time shows only with a positive speed and bytes still to go: 10 MB left at 2
  // MB/s gives "5s".
  if (p.Speed > 0 && p.BytesTotal > 0 && p.BytesDone < p.BytesTotal) {
    const double secs = static_cast<double>(p.BytesTotal - p.BytesDone) / p.Speed;
    // The seconds are capped before the int64 conversion, so a tiny speed cannot overflow it.
    const int64_t whole = secs >= 9.2e9 ? int64_t{9200000000} : static_cast<int64_t>(secs);
    suffix = "  " + shortDuration(std::chrono::seconds(whole));
  }
  return Sprintf("%s  [%s]  %3.0f%%  %d/%d  %s/s%s", EscapeControls(label), bar, fraction * 100, p.ItemsDone,
                 p.ItemsTotal, humanBytes(speedBytes(p.Speed)), suffix);
}

std::string plainProgressLine(std::string_view label, const archive::Progress& p) {
  return Sprintf("%s  %d/%d  %s/s\n", EscapeControls(label), p.ItemsDone, p.ItemsTotal,
                 humanBytes(speedBytes(p.Speed)));
}

JSONObject progressRecord(const archive::Progress& p) {
  JSONObject o;
  o.Str("event", "progress")
      .Str("phase", phaseName(p.Phase))
      .Int("bytesDone", p.BytesDone)
      .Int("bytesTotal", p.BytesTotal)
      .Int("itemsDone", p.ItemsDone)
      .Int("itemsTotal", p.ItemsTotal)
      .Float("speed", p.Speed);
  return o;
}

progressSink::progressSink(ui& u, std::string label)
    : ui_(u), label_(std::move(label)), ch_(std::make_shared<archive::ProgressChan>(16)) {
  // The thread starts in the body, after the label and queue are built, because run reads both.
  task_ = std::thread([this] { run(); });
}

progressSink::~progressSink() { stop(); }

void progressSink::stop() {
  // Closing the queue ends the Recv loop in run, and join waits for the last message to be drawn;
  // a later call from the destructor skips the join because the thread is no longer joinable.
  ch_->Close();
  if (task_.joinable()) task_.join();
}

void progressSink::run() {
  using Clock = std::chrono::steady_clock;
  bool printed = false;
  bool said_waiting = false;
  Clock::time_point last{};
  while (std::optional<archive::Progress> p = ch_->Recv()) {
    if (ui_.json()) {
      ui_.emit(progressRecord(*p));
    } else if (ui_.quiet()) {
      continue;
    } else if (p->Phase == archive::Phase::kWaiting) {
      // Said once, on its own line, however often the engine tells it: the
      // wait may be long and has no bar.
      if (!said_waiting) {
        ui_.write(*ui_.console_.err, EscapeControls(label_) +
                                         ": 다른 프로그램이 이 아카이브를 잠가 두어 풀리기를 기다린다 (오래 풀리지 "
                                         "않으면 그만둔다, Ctrl+C: 지금 그만두기)\n");
      }
      said_waiting = true;
    } else if (ui_.tty()) {
      ui_.renderBar(label_, *p);
    } else {
      // Messages sent before any item or byte is done are skipped, so a log does not open with an
      // empty progress line.
      if (p->ItemsDone < 1 && p->BytesDone < 1) continue;
      const Clock::time_point now = Clock::now();
      // At most one plain line a second; the first qualifying message always prints.
      if (printed && now - last < std::chrono::seconds(1)) continue;
      printed = true;
      last = now;
      ui_.write(*ui_.console_.err, plainProgressLine(label_, *p));
    }
  }
}

void reportEntry(ui& u, entryStyle style, const entryReport& e) {
  if (u.json()) {
    JSONObject o;
    o.Str("event", "entry").Str("path", e.path);
    // Only extraction reports a destination, and only when one is set.
    if (style == entryStyle::extract) o.StrIfSet("dest", e.dest);
    o.Str("status", e.status).Int("size", e.size).StrIfSet("error", e.err);
    std::vector<std::string> notes = e.notes;
    // The unchecked reason joins the renaming notes as one more note in the record.
    if (!e.unchecked.empty()) notes.push_back(e.unchecked);
    if (!notes.empty()) o.StrList("notes", notes);
    u.emit(o);
    return;
  }
  if (e.status == "error") {
    // Errors print in every mode; skips print for every style but test, and for extraction only
    // when verbose.
    u.errorf("  오류  %s: %v\n", e.path, e.err);
  } else if (e.status == "skip" && style != entryStyle::test) {
    if (style != entryStyle::extract || u.verbose()) u.logf("  건너뜀 %s: %v\n", e.path, e.err);
  } else if (u.verbose()) {
    switch (style) {
      case entryStyle::extract: u.logf("  %s\n", e.dest); break;
      case entryStyle::test: u.logf("  확인  %s\n", e.path); break;
      default: u.logf("  %s\n", e.path);
    }
  }
  // Renaming notes print only for create and extract, while the unchecked reason prints for any
  // style; logf still silences both in quiet mode.
  if (style == entryStyle::create || style == entryStyle::extract) {
    for (const std::string& note : e.notes) u.logf("  이름 변경  %s: %s\n", e.path, note);
  }
  if (!e.unchecked.empty()) u.logf("  참고  %s: %s\n", e.path, e.unchecked);
}

JSONObject doneJSON(const doneRecord& d) {
  JSONObject o;
  o.Str("event", "done")
      .Str("status", d.status)
      .Int("ok", d.ok)
      .Int("failed", d.failed)
      .Int("skipped", d.skipped)
      .Int("bytes", d.bytes)
      .Int("elapsedMs", std::chrono::duration_cast<std::chrono::milliseconds>(d.elapsed).count())
      .IntIfSet("workers", d.workers)
      .IntIfSet("unchecked", d.unchecked)
      .StrIfSet("root", d.root)
      .StrIfSet("layout", d.layout)
      .StrIfSet("rootNote", d.rootNote);
  if (!d.notes.empty()) o.StrList("notes", d.notes);
  return o;
}

}  // namespace qv::qvl
