/*
 * Builds the progress window's title and lines from a progress message, with batch figures when
 * more than one job runs. makeView picks per-job or batch variants of each line. A single job uses
 * its own fraction, counts and speed. A batch uses a weighted fraction, its position and bytes,
 * and an estimate from elapsed time. Empty parts drop out of joined lines, and a canceling state
 * or a wait note overrides what the lines would otherwise say.
 */
#include "quorvelin/view_texts.h"

#include <cmath>
#include <algorithm>

#include "base/format.h"
#include "quorvelin/number_texts.h"

namespace qv::quorvelin {
namespace {

using std::chrono::nanoseconds;

constexpr double kDaySeconds = 86400;

double clamp01(double f) {
  if (f < 0) return 0;
  if (f > 1) return 1;
  return f;
}

// Parts of one line, each separated by a middle dot; empty parts drop out
// together with their separator.
std::string joinParts(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

// "약 N 남음" for an estimate of at most a day; longer ones say nothing
// useful and are left out.
std::string remainingPart(double seconds) {
  // The negated comparison also rejects NaN, not just negative estimates.
  if (!(seconds >= 0) || seconds > kDaySeconds) return "";
  const auto d = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds));
  return "약 " + shortDuration(d) + " 남음";
}

std::string speedPart(const archive::Progress& p) {
  if (!(p.Speed > 0)) return "";
  // A speed beyond what int64 holds is no real measurement; cap it rather
  // than convert out of range.
  const double capped = std::min(p.Speed, 9.0e18);
  return humanBytes(static_cast<int64_t>(capped)) + "/s";
}

// The last element of a path that may use either separator.
std::string lastElement(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  while (!p.empty() && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Bytes the batch has done: the ended jobs plus the running job's share.
double batchDoneBytes(const batch& b, double job_fraction) {
  // An unknown fraction (-1) counts as no share of the running job.
  const double f = clamp01(job_fraction < 0 ? 0 : job_fraction);
  // For example, Done 600, Cur 400 and fraction 0.25 give 600 + 100 = 700 bytes.
  return static_cast<double>(b.Done) + std::trunc(static_cast<double>(b.Cur) * f);
}

}  // namespace

std::string phaseWord(archive::Phase p) {
  switch (p) {
    case archive::Phase::kScanning:
      return "준비 중";
    case archive::Phase::kCompressing:
      return "압축 중";
    case archive::Phase::kExtracting:
      return "푸는 중";
    case archive::Phase::kVerifying:
      return "검사 중";
    case archive::Phase::kFinalizing:
      return "마무리 중";
    case archive::Phase::kWaiting:
      return "기다리는 중";
  }
  return "작업 중";
}

double fraction(const archive::Progress& p) {
  // -1 means unknown: before totals are final, or when both totals are zero. Bytes are preferred
  // to items.
  if (!p.TotalsFinal) return -1;
  if (p.BytesTotal >= 1) return clamp01(static_cast<double>(p.BytesDone) / static_cast<double>(p.BytesTotal));
  if (p.ItemsTotal >= 1) return clamp01(static_cast<double>(p.ItemsDone) / static_cast<double>(p.ItemsTotal));
  return -1;
}

double batchFraction(const batch& b, double job_fraction) {
  const double f = job_fraction < 0 ? 0 : job_fraction;
  // Without weights each job counts equally: job 2 of 4 at half gives (0.5 + 1) / 4 = 0.375.
  if (b.All < 1) return clamp01((f + b.Index - 1) / b.Total);
  // With weights, Done 600, Cur 400 and All 2000 at half give (200 + 600) / 2000 = 0.4.
  return clamp01((f * static_cast<double>(b.Cur) + static_cast<double>(b.Done)) / static_cast<double>(b.All));
}

std::string countsLine(const archive::Progress& p) {
  std::string items;
  // Totals show only once they are final. Before that only the done count shows, and a zero count
  // is left out.
  if (p.TotalsFinal && p.ItemsTotal > 0) {
    items = comma(p.ItemsDone) + " / " + comma(p.ItemsTotal) + " 개";
  } else if (p.ItemsDone > 0) {
    items = comma(p.ItemsDone) + " 개";
  }
  std::string bytes;
  if (p.TotalsFinal && p.BytesTotal > 0) {
    bytes = humanBytes(p.BytesDone) + " / " + humanBytes(p.BytesTotal);
  } else if (p.BytesDone > 0) {
    bytes = humanBytes(p.BytesDone);
  }
  return joinParts({items, bytes});
}

std::string speedLine(const archive::Progress& p) {
  std::string remaining;
  // An estimate needs a speed, final byte totals and at least one byte left.
  if (p.Speed > 0 && p.TotalsFinal && p.BytesTotal >= 1 && p.BytesTotal - p.BytesDone >= 1) {
    remaining = remainingPart(static_cast<double>(p.BytesTotal - p.BytesDone) / p.Speed);
  }
  return joinParts({speedPart(p), remaining});
}

std::string waitNote(const archive::Progress& p, nanoseconds still) {
  // The finalizing and waiting notes show at any still time. Otherwise a note appears only after 2
  // s without a change in the message.
  if (p.Phase == archive::Phase::kFinalizing) return "디스크에 저장하고 있습니다 · " + shortDuration(still);
  if (p.Phase == archive::Phase::kWaiting) {
    return "다른 곳에서 이 아카이브를 갱신하고 있어 끝나기를 기다립니다 · " + shortDuration(still);
  }
  if (still >= std::chrono::seconds(2)) return "저장 장치를 기다리고 있습니다 · " + shortDuration(still);
  return "";
}

std::string batchCountsLine(const batch& b, double job_fraction) {
  std::string position = comma(b.Index) + " / " + comma(b.Total) + " 번째";
  std::string bytes;
  if (b.All >= 1) {
    bytes = humanBytes(static_cast<int64_t>(batchDoneBytes(b, job_fraction))) + " / " + humanBytes(b.All);
  }
  return joinParts({position, bytes});
}

std::pair<nanoseconds, bool> batchRemaining(const batch& b, double job_fraction) {
  if (b.All <= 0 || b.Elapsed <= nanoseconds(0)) return {nanoseconds(0), false};
  const double done = batchDoneBytes(b, job_fraction);
  const double left = static_cast<double>(b.All) - done;
  if (!(done > 0) || !(left > 0)) return {nanoseconds(0), false};
  // The elapsed time is extrapolated linearly: 30 s for 600 of 2000 bytes leaves 1400, so 30 ×
  // 1400 / 600 = 70 s.
  const double seconds = std::chrono::duration<double>(b.Elapsed).count() * left / done;
  // As in remainingPart, estimates longer than a day are dropped.
  if (seconds > kDaySeconds) return {nanoseconds(0), false};
  return {std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds)), true};
}

std::string batchSpeedLine(const batch& b, const archive::Progress& p, double job_fraction) {
  std::string remaining;
  if (auto [d, known] = batchRemaining(b, job_fraction); known) {
    remaining = "약 " + shortDuration(d) + " 남음";
  }
  return joinParts({speedPart(p), remaining});
}

view makeView(std::string_view label, std::string_view action, const archive::Progress& p, const batch& b,
              bool canceling, nanoseconds still) {
  const bool is_batch = b.Total > 1;
  const double job_fraction = fraction(p);
  view v;
  // A single job with an unknown fraction gets -1, which drops the percent prefix. A batch's
  // fraction is clamped to 0..1.
  v.Percent = is_batch ? batchFraction(b, job_fraction) : job_fraction;
  const std::string prefix = v.Percent >= 0 ? Sprintf("%.0f%% · ", v.Percent * 100) : std::string();
  // The phase word replaces the action only while verifying, so a read-back test shows as a test
  // rather than as the job's own action.
  const std::string word = p.Phase == archive::Phase::kVerifying ? phaseWord(p.Phase) : std::string(action);
  v.Title = prefix + std::string(label) + " " + word;
  v.Counts = is_batch ? batchCountsLine(b, job_fraction) : countsLine(p);
  // Canceling keeps the counts computed above but replaces the title, without its percent, and the
  // other two lines.
  if (canceling) {
    v.FileName = "취소하는 중입니다";
    v.Speed = "만들다 만 파일을 정리하고 있습니다";
    v.Title = "취소 중 · " + std::string(label);
    return v;
  }
  if (is_batch) {
    v.FileName = b.Label;
  } else {
    v.FileName = lastElement(p.CurrentPath);
    // With no current path, the phase word stands in, such as "압축 중...".
    if (v.FileName.empty()) v.FileName = phaseWord(p.Phase) + "...";
  }
  v.Speed = is_batch ? batchSpeedLine(b, p, job_fraction) : speedLine(p);
  if (std::string note = waitNote(p, still); !note.empty()) v.Speed = std::move(note);
  return v;
}

}  // namespace qv::quorvelin
