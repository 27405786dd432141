// A console for tests: both streams collect what is written, one Write call
// per record, so tests can see how writes were grouped.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qvl/console.h"

namespace qv::qvl::testing {

class RecordingStream final : public OutStream {
 public:
  void Write(std::string_view text) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(text);
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const std::string& w : writes_) all += w;
    return all;
  }
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

struct FakeConsole {
  RecordingStream out, err;
  Console console{&out, &err, false, nullptr};

  explicit FakeConsole(bool tty = false) { console.errIsTTY = tty; }
};

}  // namespace qv::qvl::testing
