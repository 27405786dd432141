// What a reader tells about the damage it met, one record for every format:
// the places in the order they were met, the first few in full and the rest
// only counted, so that an archive damaged in thousands of places still
// gives a message that a console line or a window's box can hold.
//
// A reader fills one while it opens and keeps the error Err gives; one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::archive {

class DamageRecord {
 public:
  // How many places are told in full, and how long one place's text may be
  // (a name read from a damaged archive can be megabytes long).
  static constexpr size_t kShown = 5;
  static constexpr size_t kPlaceBytes = 1024;

  // One more place, told as `text` ("1024 바이트 위치의 ..."). A text may
  // stand for several `places` named together (the volumes of one gap in a
  // set): past the first kShown texts they are all only counted, and the
  // count of those not told stays right either way.
  void Add(std::string text, int64_t places = 1);
  // `n` more places that are only counted: a reader that met them in a run
  // keeps no text for what would not be shown anyway.
  void AddUntold(int64_t n) { count_ += n > 0 ? n : 0; }
  int64_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // The first place (as shown); empty when there is none.
  std::string First() const { return shown_.empty() ? std::string() : shown_.front(); }

  // ErrCorrupt with the first kShown places joined by "; " and, past them,
  // how many more there were; empty when no place was added.
  Error Err() const;

 private:
  std::vector<std::string> shown_;
  int64_t count_ = 0;
  int64_t told_ = 0;  // the places the shown texts stand for
};

}  // namespace qv::archive
