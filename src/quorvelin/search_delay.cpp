/*
 * Holds the latest search text and its due time; each Schedule replaces both, and Due hands the
 * text out once.
 */
#include "quorvelin/search_delay.h"

#include <utility>

namespace qv::quorvelin {

void searchDelay::Schedule(std::string text, clock::time_point now) {
  pending_ = std::move(text);
  hasPend_ = true;
  dueAt_ = now + kDelay;
}

std::optional<std::string> searchDelay::Due(clock::time_point now) {
  if (!hasPend_ || now < dueAt_) return std::nullopt;
  hasPend_ = false;
  return std::exchange(pending_, std::string());
}

}  // namespace qv::quorvelin
