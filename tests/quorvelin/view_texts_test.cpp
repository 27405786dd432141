/*
 * Tests how makeView turns an archive name, a verb, a Progress, single() or a batch, a cancelling
 * flag and a still-time into view texts. It also tests the helpers fraction, batchRemaining and
 * batchSpeedLine. A Percent below zero means a marquee bar, and Percent is otherwise a fraction of
 * one. The title rounds Percent to a whole number before the name. Cases show where items stand in
 * for bytes, when the time left is shown, and how a batch blends finished jobs with the running
 * one.
 */
#include "quorvelin/view_texts.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qv::quorvelin {
namespace {

using archive::Phase;
using archive::Progress;
using std::chrono::seconds;

// Sets every field so each table row reads as one call; final maps to TotalsFinal.
Progress progress(Phase phase, std::string path, int64_t bytesDone, int64_t bytesTotal, int itemsDone,
                  int itemsTotal, double speed, bool final) {
  Progress p;
  p.Phase = phase;
  p.CurrentPath = std::move(path);
  p.BytesDone = bytesDone;
  p.BytesTotal = bytesTotal;
  p.ItemsDone = itemsDone;
  p.ItemsTotal = itemsTotal;
  p.Speed = speed;
  p.TotalsFinal = final;
  return p;
}

// The second row traces 400 of 1000 bytes to 40%; 600 bytes left at 100 B/s gives 6 s. The
// day-limit rows use 1 B/s, so 86400 bytes is exactly 24 hours and shown, and 86401 is not;
// 86400/1024 = 84.375 prints as 84.4 KB.
TEST(ViewTexts, SingleJob) {
  const struct {
    const char* why;
    Progress p;
    bool canceling;
    std::chrono::nanoseconds still;
    const char* title;
    bool marquee;
    const char* fileName;
    const char* counts;
    const char* speed;
  } cases[] = {
      {"totals not final: marquee, no percentage, only what is done",
       progress(Phase::kExtracting, "dir\\sub\\f.txt", 2048, 0, 3, 0, 0, false), false, seconds(0), "a.zip 풀기",
       true, "f.txt", "3 개 · 2.0 KB", ""},
      {"final totals: percentage, both counts, speed with the time left",
       progress(Phase::kExtracting, "dir/f.txt", 400, 1000, 4, 10, 100, true), false, seconds(0),
       "40% · a.zip 풀기", false, "f.txt", "4 / 10 개 · 400 B / 1000 B", "100 B/s · 약 6초 남음"},
      {"items stand in when no bytes are counted", progress(Phase::kExtracting, "d/", 0, 0, 1, 4, 0, true), false,
       seconds(0), "25% · a.zip 풀기", false, "d", "1 / 4 개", ""},
      {"no current path: the phase word", progress(Phase::kCompressing, "", 0, 0, 0, 0, 0, false), false, seconds(0),
       "a.zip 풀기", true, "압축 중...", "", ""},
      {"verifying names itself in the title", progress(Phase::kVerifying, "x", 1, 2, 0, 0, 0, true), false,
       seconds(0), "50% · a.zip 검사 중", false, "x", "1 B / 2 B", ""},
      {"cancelling replaces the texts but keeps the counts",
       progress(Phase::kExtracting, "x", 400, 1000, 0, 0, 100, true), true, seconds(5), "취소 중 · a.zip", false,
       "취소하는 중입니다", "400 B / 1000 B", "만들다 만 파일을 정리하고 있습니다"},
      {"still for 2 s: the waiting note replaces the speed",
       progress(Phase::kExtracting, "x", 400, 1000, 0, 0, 100, true), false, seconds(2), "40% · a.zip 풀기", false,
       "x", "400 B / 1000 B", "저장 장치를 기다리고 있습니다 · 2초"},
      {"finalizing says so at once", progress(Phase::kFinalizing, "x", 0, 0, 0, 0, 0, false), false, seconds(0),
       "a.zip 풀기", true, "x", "", "디스크에 저장하고 있습니다 · 1초"},
      {"waiting for another update says why at once", progress(Phase::kWaiting, "", 0, 0, 0, 0, 0, false), false,
       seconds(0), "a.zip 풀기", true, "기다리는 중...", "",
       "다른 곳에서 이 아카이브를 갱신하고 있어 끝나기를 기다립니다 · 1초"},
      {"exactly a day left is shown", progress(Phase::kExtracting, "x", 0, 86400, 0, 0, 1, true), false, seconds(0),
       "0% · a.zip 풀기", false, "x", "0 B / 84.4 KB", "1 B/s · 약 24시간 0분 남음"},
      {"more than a day left is not", progress(Phase::kExtracting, "x", 0, 86401, 0, 0, 1, true), false, seconds(0),
       "0% · a.zip 풀기", false, "x", "0 B / 84.4 KB", "1 B/s"},
      {"speed without final totals has no time left", progress(Phase::kExtracting, "x", 10, 0, 0, 0, 2048, false),
       false, seconds(0), "a.zip 풀기", true, "x", "10 B", "2.0 KB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // single() marks a lone archive, so FileName is the current path's last part and Counts show
    // items and bytes.
    const view v = makeView("a.zip", "풀기", c.p, single(), c.canceling, c.still);
    EXPECT_EQ(v.Title, c.title);
    EXPECT_EQ(v.Percent < 0, c.marquee);
    EXPECT_EQ(v.FileName, c.fileName);
    EXPECT_EQ(v.Counts, c.counts);
    EXPECT_EQ(v.Speed, c.speed);
  }
}

// 1500 of 1000 bytes clamps to 1.0; with no bytes and no items counted the fraction is negative,
// the marquee signal.
TEST(ViewTexts, FractionClampsOverrun) {
  EXPECT_EQ(fraction(progress(Phase::kExtracting, "", 1500, 1000, 0, 0, 0, true)), 1.0);
  EXPECT_LT(fraction(progress(Phase::kExtracting, "", 0, 0, 0, 0, 0, true)), 0);
}

// Without byte weights each job is a third: index i half done gives (i - 0.5) / 3, so 1/6, 1/2 and
// 5/6, and FileName becomes the batch Label.
TEST(ViewTexts, BatchWithoutWeightsMovesByThirds) {
  batch b;
  b.Total = 3;
  b.Label = "b.zip";
  for (int index = 1; index <= 3; ++index) {
    b.Index = index;
    // The running job is half done: each third is filled by it.
    const view v = makeView("아카이브 3개", "풀기", progress(Phase::kExtracting, "x", 5, 10, 0, 0, 0, true), b, false,
                            seconds(0));
    EXPECT_DOUBLE_EQ(v.Percent, (index - 0.5) / 3);
    EXPECT_EQ(v.FileName, "b.zip");
    EXPECT_EQ(v.Counts, std::to_string(index) + " / 3 번째");
  }
  // A job whose totals are not known yet counts as not started, never as a
  // marquee.
  b.Index = 2;
  const view v =
      makeView("아카이브 3개", "풀기", progress(Phase::kScanning, "", 0, 0, 0, 0, 0, false), b, false, seconds(0));
  // Job 2 with unknown totals leaves only job 1 done: 1/3, shown as 33%.
  EXPECT_DOUBLE_EQ(v.Percent, 1.0 / 3);
  EXPECT_EQ(v.Title, "33% · 아카이브 3개 풀기");
}

TEST(ViewTexts, BatchByWeights) {
  batch b;
  b.Index = 2;
  b.Total = 3;
  b.Label = "b.zip";
  b.Done = 1000;
  b.Cur = 1000;
  b.All = 4000;
  b.Elapsed = seconds(30);
  const Progress half = progress(Phase::kExtracting, "x", 50, 100, 0, 0, 2048, true);
  const view v = makeView("아카이브 3개", "풀기", half, b, false, seconds(0));
  // Done 1000 plus half of Cur 1000 over All 4000 gives 1500/4000 = 0.375, titled 38%; Counts show
  // 1500 and 4000 bytes as 1.5 KB and 3.9 KB.
  EXPECT_DOUBLE_EQ(v.Percent, 0.375);
  EXPECT_EQ(v.Title, "38% · 아카이브 3개 풀기");
  EXPECT_EQ(v.Counts, "2 / 3 번째 · 1.5 KB / 3.9 KB");
  // 1500 bytes took 30 s, so 2500 more take 50 s.
  EXPECT_EQ(v.Speed, "2.0 KB/s · 약 50초 남음");

  b.Elapsed = seconds(0);
  // With no time elapsed there is no rate, so no estimate; after 100 hours the same 1500 bytes
  // leave far more than a day.
  EXPECT_FALSE(batchRemaining(b, 0.5).second) << "nothing elapsed yet";
  b.Elapsed = std::chrono::hours(100);
  EXPECT_FALSE(batchRemaining(b, 0.5).second) << "more than a day";
  b.Elapsed = seconds(30);
  b.Done = 0;
  EXPECT_FALSE(batchRemaining(b, 0).second) << "nothing done yet";
  // With speed 0 and nothing done the speed line is empty.
  EXPECT_EQ(batchSpeedLine(b, Progress{}, 0), "");
}

}  // namespace
}  // namespace qv::quorvelin
