/*
 * Counts every damaged place, keeps the first kShown texts, each clipped at a UTF-8 boundary, and
 * joins them into one ErrCorrupt message that ends with how many were not shown.
 */
#include "archive/damage.h"

#include "archive/errors.h"
#include "base/format.h"

namespace qv::archive {

namespace {

// Cuts `text` to at most `max` bytes without splitting a UTF-8 sequence.
std::string clipped(std::string text, size_t max) {
  if (text.size() <= max) return text;
  // Steps back over continuation bytes so the cut lands on a lead byte: a 3-byte character at 3..5
  // with max 5 cuts at 3.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

}  // namespace

void DamageRecord::Add(std::string text, int64_t places) {
  if (places < 1) places = 1;
  count_ += places;
  if (shown_.size() < kShown) {
    shown_.push_back(clipped(std::move(text), kPlaceBytes));
    // Err reports count_ minus this as "more".
    told_ += places;
  }
}

Error DamageRecord::Err() const {
  if (count_ == 0) return {};
  std::string text = shown_.front();
  for (size_t i = 1; i < shown_.size(); ++i) text += "; " + shown_[i];
  const int64_t more = count_ - told_;
  if (more > 0) text += Sprintf("; 그 밖에 %d곳 더", more);
  return Errorf("%w: %s", ErrCorrupt, text);
}

}  // namespace qv::archive
