// Helpers shared by the ZIP writer's tests: sources over memory (also ones
// that fail, change or count their openings), a progress consumer, and a
// run that writes entries into memory and collects what the writer reported.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/format/zip/writer.h"
#include "archive/format/zip/writer_internal.h"
#include "archive/format/zip/zip_test_util.h"
#include "archive/reporter.h"

namespace qv::archive::zip::testing {

// Deterministic bytes: text that compresses well, or noise that does not.
inline std::string TextBytes(size_t n, int seed = 0) {
  static const std::string words[] = {"archive ", "member ", "압축 ", "header\n", "data ", "0123 ", "파일 "};
  std::string s;
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % std::size(words)];
  }
  s.resize(n);
  return s;
}

inline std::string NoiseBytesOf(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Opens a new stream over data each time; counts the openings.
inline SourceOpener FromString(std::string data, std::shared_ptr<std::atomic<int>> opens = nullptr) {
  auto shared = std::make_shared<const std::string>(std::move(data));
  return [shared, opens]() -> Result<io::ReadCloserPtr> {
    if (opens) ++*opens;
    return io::ReadCloserPtr(std::make_unique<io::BytesReader>(*shared));
  };
}

// A stream that gives `good` bytes of data, then fails with err.
class FailingReader final : public io::ReadCloser {
 public:
  FailingReader(std::string data, size_t good, Error err) : data_(std::move(data)), good_(good), err_(std::move(err)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (pos_ >= good_) return {0, err_};
    const size_t n = std::min(p.size(), good_ - pos_);
    std::memcpy(p.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
  }
  Error Close() override { return {}; }

 private:
  std::string data_;
  size_t good_, pos_ = 0;
  Error err_;
};

inline Entry FileEntry(std::string path, int64_t size) {
  Entry e;
  e.Path = std::move(path);
  e.Size = size;
  return e;
}

inline Entry DirEntry(std::string path) {
  Entry e;
  e.Path = std::move(path);
  e.IsDir = true;
  return e;
}

// One entry to add, with its source.
struct ToAdd {
  Entry e;
  SourceOpener src;
};

inline ToAdd FileToAdd(std::string path, std::string data) {
  const auto size = static_cast<int64_t>(data.size());
  return ToAdd{FileEntry(std::move(path), size), FromString(std::move(data))};
}

// What OnAdded reported for one member.
struct Added {
  Entry e;
  int64_t compSize = 0;
  std::vector<std::string> notes;
};

// Drains a progress queue on its own thread and keeps the last snapshot.
class ProgressDrain {
 public:
  ProgressDrain() : ch_(std::make_shared<ProgressChan>(64)) {
    thread_ = std::thread([this] {
      while (std::optional<Progress> p = ch_->Recv()) {
        std::lock_guard lock(mu_);
        last_ = *p;
      }
    });
  }
  ~ProgressDrain() { Stop(); }
  // A reporter that sends on every update.
  ReporterPtr Reporter() {
    return NewReporterWithClock(ch_, 0, 0, [] { return int64_t{0}; }, std::chrono::nanoseconds(0));
  }
  // Flushes rep, stops draining and gives the last snapshot.
  Progress Finish(const ReporterPtr& rep) {
    Flush(rep, Context::Background());
    Stop();
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  void Stop() {
    ch_->Close();
    if (thread_.joinable()) thread_.join();
  }
  ProgressSink ch_;
  std::thread thread_;
  std::mutex mu_;
  Progress last_;
};

// One run of the writer into memory.
struct Written {
  std::string archive;
  std::vector<Error> addErrs;  // one per input, in order
  Error closeErr;
  std::vector<Added> added;
  std::vector<Error> onError;  // what OnError was asked, in order of asking
};

// Writes the inputs with the options (OnAdded and, when `answer` is set,
// OnError are filled in here) and closes the writer.
inline Written WriteZip(std::vector<ToAdd> inputs, WriteOptions o = {},
                    std::function<ErrorAction(const Error&)> answer = nullptr, int64_t start = 0) {
  EnsureRegistered();
  Written run;
  std::mutex mu;
  o.OnAdded = [&](const Entry& e, int64_t comp, const std::vector<std::string>& notes) {
    std::lock_guard lock(mu);
    run.added.push_back(Added{e, comp, notes});
  };
  if (answer) {
    o.OnError = [&](const Error& err) {
      {
        std::lock_guard lock(mu);
        run.onError.push_back(err);
      }
      return answer(err);
    };
  }
  io::StringWriter sink;
  Result<std::unique_ptr<Writer>> w = newWriterAt(Context::Background(), &sink, std::move(o), start);
  if (!w) {
    ADD_FAILURE() << w.error().Message();
    return run;
  }
  for (ToAdd& in : inputs) run.addErrs.push_back((*w)->Add(Context::Background(), in.e, std::move(in.src)));
  run.closeErr = (*w)->Close();
  EXPECT_EQ((*w)->Size(), start + static_cast<int64_t>(sink.str().size()));
  run.archive = sink.Take();
  return run;
}

// Every member's path and data, read back with the ZIP reader.
inline std::vector<std::pair<std::string, std::string>> ReadBack(const std::string& archive, ReadOptions o = {}) {
  std::vector<std::pair<std::string, std::string>> out;
  Result<ReaderPtr> r = OpenBytes(archive, std::move(o));
  if (!r) {
    ADD_FAILURE() << r.error().Message();
    return out;
  }
  for (const Entry& e : List(**r)) {
    if (e.IsDir) {
      out.emplace_back(e.Path + "/", "");
      continue;
    }
    Outcome got = ReadMember(**r, e);
    EXPECT_FALSE(got.err) << e.Path << ": " << got.err.Message();
    out.emplace_back(e.Path, got.data);
  }
  return out;
}

// The files left in a folder.
inline size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(dir), ec)) ++n;
  return n;
}

}  // namespace qv::archive::zip::testing
