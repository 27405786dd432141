/*
 * Exercises the terminal front end: the one-line progress bar and how it is redrawn and erased,
 * which stream each kind of message reaches in plain, quiet and JSON modes, the escaping of
 * arguments, the progress sink that throttles or records updates, and the per-entry and final
 * reports. A FakeConsole captures both streams. Tests that depend on write boundaries read its
 * Writes() list rather than the joined text.
 */
#include "qvl/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "qvl/fake_console.h"

namespace qv::qvl {
namespace {

using testing::FakeConsole;

// Builds a progress snapshot. Phase keeps its default, which the last check of the JSON test
// expects to be reported as scanning.
archive::Progress Msg(int64_t bytes_done, int64_t bytes_total, int items_done, int items_total, double speed = 0) {
  archive::Progress p;
  p.BytesDone = bytes_done;
  p.BytesTotal = bytes_total;
  p.ItemsDone = items_done;
  p.ItemsTotal = items_total;
  p.Speed = speed;
  return p;
}

// The bar is always 20 cells, with the filled cells first.
std::string Cells(int filled) {
  std::string s;
  for (int i = 0; i < 20; ++i) s += i < filled ? "█" : "░";
  return s;
}

// With no byte total, the fraction falls back to items, so 2/5 fills 8 of 20 cells at 40%. At 512
// of 1024 bytes and 256 B/s, 512 B remain, which is 2s. Progress past the total is capped at 100%
// with a full bar and no time. 7200 KB left at 1 KB/s gives 7200 s, shown as 2h00m. Remaining time
// appears only when there is a speed and work is left.
TEST(BarLine, FractionCellsAndRemainingTime) {
  const struct {
    archive::Progress p;
    std::string want;
  } cases[] = {
      {Msg(0, 0, 0, 0), "a.zip  [" + Cells(0) + "]    0%  0/0  0 B/s"},
      {Msg(0, 0, 2, 5), "a.zip  [" + Cells(8) + "]   40%  2/5  0 B/s"},
      {Msg(512, 1024, 1, 2, 256), "a.zip  [" + Cells(10) + "]   50%  1/2  256 B/s  2s"},
      {Msg(2048, 1024, 3, 2, 2048.9), "a.zip  [" + Cells(20) + "]  100%  3/2  2.0 KB/s"},
      {Msg(0, 7200 * 1024, 0, 1, 1024), "a.zip  [" + Cells(0) + "]    0%  0/1  1.0 KB/s  2h00m"},
  };
  for (const auto& c : cases) EXPECT_EQ(barLine("a.zip", c.p), c.want);
  // The name goes through EscapeControls, so the ESC byte shows as the four visible characters
  // \x1b.
  EXPECT_EQ(barLine("e\x1b.zip", Msg(0, 0, 0, 0)).substr(0, 10), "e\\x1b.zip ");
}

// Each redraw starts with \r to return to column 0. A shorter line would leave the old line's tail
// on screen, so it is padded with spaces for the difference in width.
TEST(RenderBar, PadsAShorterLineToTheOldWidthAndClears) {
  FakeConsole fc(true);
  ui u(fc.console, false, false, false);
  u.renderBar("긴이름.zip", Msg(0, 0, 100, 1000));
  u.renderBar("a", Msg(0, 0, 1, 2));
  u.clearLine();
  // The second clear writes nothing, which is why exactly three writes are expected.
  u.clearLine();  // nothing left to clear
  const std::vector<std::string> w = fc.err.Writes();
  ASSERT_EQ(w.size(), 3u);
  const std::string first = barLine("긴이름.zip", Msg(0, 0, 100, 1000));
  const std::string second = barLine("a", Msg(0, 0, 1, 2));
  // The padding is counted in cells, not bytes: each Hangul syllable takes two cells but three
  // UTF-8 bytes.
  const int pad = visualLen(first) - visualLen(second);
  EXPECT_EQ(w[0], "\r" + first);
  EXPECT_EQ(w[1], "\r" + second + std::string(static_cast<size_t>(pad), ' '));
  // The padding already blanked the rest; the bar now on screen is the short one.
  EXPECT_EQ(w[2], "\r" + std::string(static_cast<size_t>(visualLen(second)), ' ') + "\r");
}

// In plain mode, printf goes to stdout and logf and errorf go to stderr, and quiet drops only
// logf. In JSON mode, only emitted records reach stdout, printf and logf are dropped, and errors
// still reach stderr.
TEST(UIModes, WhatEachModeWrites) {
  const struct {
    bool json, quiet;
    const char* out;
    const char* err;
  } cases[] = {
      {false, false, "result\n", "note\nerror\n"},
      {false, true, "", "error\n"},
      {true, false, "{\"event\":\"x\"}\n", "error\n"},
      {true, true, "{\"event\":\"x\"}\n", "error\n"},  // quiet does not silence records
  };
  for (const auto& c : cases) {
    FakeConsole fc;
    ui u(fc.console, c.json, c.quiet, false);
    u.printf("result\n");
    u.logf("note\n");
    u.errorf("error\n");
    JSONObject o;
    o.Str("event", "x");
    u.emit(o);
    EXPECT_EQ(fc.out.Text(), c.out);
    EXPECT_EQ(fc.err.Text(), c.err);
  }
}

// Only the substituted arguments are escaped. The format's own newline survives, while the ESC and
// BEL in the name and the \r in the error text show as escapes.
TEST(UIMessages, ArgumentsAreEscapedButFormatsAreNot) {
  FakeConsole fc;
  ui u(fc.console, false, false, false);
  u.errorf("%s: %v\n", "evil\x1b]0;title\x07.zip", Errorf("bad \r name"));
  u.printf("%d files\n", 3);
  EXPECT_EQ(fc.err.Text(), "evil\\x1b]0;title\\x07.zip: bad \\x0d name\n");
  EXPECT_EQ(fc.out.Text(), "3 files\n");
}

// A wrapped cancellation passed as %v is worded through ErrorText, so the user sees the
// cancellation sentence instead of the error chain.
TEST(UIMessages, ACancellationIsWordedForTheUser) {
  FakeConsole fc;
  ui u(fc.console, false, false, false);
  u.errorf("%s: %v\n", "big.zip", Errorf("%w", ErrContextCanceled));
  EXPECT_EQ(fc.err.Text(), "big.zip: 중단 요청(Ctrl+C)을 받아 작업을 취소했습니다\n");
}

TEST(UIMessages, ClearingAndTextAreOneWriteUnderTheLock) {
  // A drawing thread and a message thread run at once; every message must
  // reach the stream with the bar cleared before it, and no redraw may come
  // between the clearing and the message.
  FakeConsole fc(true);
  ui u(fc.console, false, false, false);
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    while (!stop) u.renderBar("a.zip", Msg(1, 2, 1, 2));
  });
  for (int i = 0; i < 200; ++i) u.errorf("message %d\n", i);
  stop = true;
  drawer.join();
  const std::vector<std::string> w = fc.err.Writes();
  for (size_t i = 0; i < w.size(); ++i) {
    // rfind(x, 0) == 0 tests for a prefix. Only writes that begin a message are checked, and the
    // first write has no predecessor.
    if (i == 0 || w[i].rfind("message", 0) != 0) continue;
    // The write before a message is a clearing (or another message), never a bar.
    EXPECT_TRUE(w[i - 1].back() == '\r' || w[i - 1].rfind("message", 0) == 0) << i << ": " << w[i - 1];
  }
}

// With this console the sink prints plain lines, not a bar. An update with no items done is
// dropped, the first one with progress prints name, items and speed, and later updates within the
// same second are dropped. Here stop adds nothing to the output.
TEST(ProgressSink, PlainLinesSkipEmptyMessagesAndLimitToOneASecond) {
  FakeConsole fc(false);
  ui u(fc.console, false, false, false);
  auto sink = u.startProgress("a.zip");
  sink->ch()->Send(Msg(0, 0, 0, 5));   // nothing done yet: skipped
  sink->ch()->Send(Msg(10, 0, 1, 5, 2048));
  sink->ch()->Send(Msg(20, 0, 2, 5));  // within the second: skipped
  sink->stop();
  EXPECT_EQ(fc.err.Text(), "a.zip  1/5  2.0 KB/s\n");
}

// In JSON mode each update becomes one progress record on stdout even when quiet is set, and a
// whole speed is printed without a fraction. A quiet ui that is not in JSON mode draws nothing on
// stderr.
TEST(ProgressSink, JSONRecordsAndQuietDrops) {
  FakeConsole fc(true);
  ui u(fc.console, true, true, false);
  auto sink = u.startProgress("a.zip");
  archive::Progress p = Msg(1, 2, 3, 4, 1024.0);
  p.Phase = archive::Phase::kVerifying;
  sink->ch()->Send(p);
  sink->stop();
  EXPECT_EQ(fc.out.Text(),
            "{\"event\":\"progress\",\"phase\":\"verifying\",\"bytesDone\":1,\"bytesTotal\":2,\"itemsDone\":3,"
            "\"itemsTotal\":4,\"speed\":1024}\n");
  FakeConsole quiet(true);
  ui q(quiet.console, false, true, false);
  auto s2 = q.startProgress("a.zip");
  s2->ch()->Send(Msg(1, 2, 1, 2));
  s2->stop();
  EXPECT_EQ(quiet.err.Text(), "");
  // A snapshot left at the default phase is written with phase scanning directly after the event
  // key.
  EXPECT_EQ(progressRecord(Msg(0, 0, 0, 0)).Line().rfind("{\"event\":\"progress\",\"phase\":\"scanning\",", 0), 0u);
}

// Without verbose, create shows renames, skips and errors; extract shows renames and errors; test
// shows only errors; update shows skips and errors. Verbose adds a line for each ok entry: its
// source path for create, its destination for extract. For test, verbose prints 확인 for every entry
// that did not fail, the skipped one included. All report lines go to stderr.
TEST(ReportEntry, LinesPerStyle) {
  const entryReport ok{"in/a.txt", "a.txt", "ok", 5, "", {"a.txt → a (2).txt"}};
  const entryReport skip{"in/b.txt", "b.txt", "skip", 1, "exists", {}};
  // The ESC byte in this path checks that report lines are escaped as well.
  const entryReport fail{"in/c\x1b.txt", "c.txt", "error", 1, "crc", {}};
  const struct {
    entryStyle style;
    bool verbose;
    const char* err;
  } cases[] = {
      {entryStyle::create, false, "  이름 변경  in/a.txt: a.txt → a (2).txt\n  건너뜀 in/b.txt: exists\n  오류  in/c\\x1b.txt: crc\n"},
      {entryStyle::create, true,
       "  in/a.txt\n  이름 변경  in/a.txt: a.txt → a (2).txt\n  건너뜀 in/b.txt: exists\n  오류  in/c\\x1b.txt: crc\n"},
      {entryStyle::extract, false, "  이름 변경  in/a.txt: a.txt → a (2).txt\n  오류  in/c\\x1b.txt: crc\n"},
      {entryStyle::extract, true,
       "  a.txt\n  이름 변경  in/a.txt: a.txt → a (2).txt\n  건너뜀 in/b.txt: exists\n  오류  in/c\\x1b.txt: crc\n"},
      {entryStyle::test, false, "  오류  in/c\\x1b.txt: crc\n"},
      {entryStyle::test, true, "  확인  in/a.txt\n  확인  in/b.txt\n  오류  in/c\\x1b.txt: crc\n"},
      {entryStyle::update, false, "  건너뜀 in/b.txt: exists\n  오류  in/c\\x1b.txt: crc\n"},
  };
  for (const auto& c : cases) {
    FakeConsole fc;
    ui u(fc.console, false, false, c.verbose);
    for (const entryReport* e : {&ok, &skip, &fail}) reportEntry(u, c.style, *e);
    EXPECT_EQ(fc.err.Text(), c.err) << static_cast<int>(c.style) << c.verbose;
    EXPECT_EQ(fc.out.Text(), "");
  }
}

TEST(ReportEntry, JSONRecordsKeepDestOnlyForExtraction) {
  FakeConsole fc;
  ui u(fc.console, true, true, false);
  reportEntry(u, entryStyle::extract, {"p", "d/p", "error", 3, "bad <x>", {}});
  reportEntry(u, entryStyle::create, {"p", "d/p", "ok", 3, "", {}});
  EXPECT_EQ(fc.out.Text(),
            "{\"event\":\"entry\",\"path\":\"p\",\"dest\":\"d/p\",\"status\":\"error\",\"size\":3,"
            "\"error\":\"bad \\u003cx\\u003e\"}\n"
            "{\"event\":\"entry\",\"path\":\"p\",\"status\":\"ok\",\"size\":3}\n");
  EXPECT_EQ(fc.err.Text(), "");
}

// An elapsed time of 1999 µs is truncated to 1 ms. The counters are always written, even at zero,
// while workers, root, layout and notes appear only once set, after elapsedMs and in that order.
TEST(DoneRecord, OmitsEmptyKeys) {
  doneRecord d;
  d.status = "partial";
  d.ok = 2;
  d.failed = 1;
  d.elapsed = std::chrono::microseconds(1999);
  EXPECT_EQ(doneJSON(d).Line(),
            "{\"event\":\"done\",\"status\":\"partial\",\"ok\":2,\"failed\":1,\"skipped\":0,\"bytes\":0,"
            "\"elapsedMs\":1}\n");
  d.workers = 4;
  d.root = "/out";
  d.layout = "smart";
  const std::string line = doneJSON(d).Line();
  EXPECT_TRUE(line.ends_with("\"elapsedMs\":1,\"workers\":4,\"root\":\"/out\",\"layout\":\"smart\"}\n")) << line;
  d.notes = {"이어졌다", "또 <이어졌다>"};
  const std::string noted = doneJSON(d).Line();
  EXPECT_TRUE(noted.ends_with(",\"notes\":[\"이어졌다\",\"또 \\u003c이어졌다\\u003e\"]}\n")) << noted;
}

}  // namespace
}  // namespace qv::qvl
