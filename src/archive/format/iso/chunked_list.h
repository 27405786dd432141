// A list that grows without moving what it holds, for the tree walk, which
// cannot know how many entries a tree has until it has read them all.
//
// A vector that doubles holds its old buffer and its new one at once, and
// trimming its spare room at the end copies it whole while the larger
// buffer is still held: for a big listing, about two and a half times the
// listing at its peak. Here the items fill the room the target vector
// already has (a caller that knows the count sizes it), then fixed chunks
// that are never moved, and are moved once into the target, sized exactly,
// when the walk ends: at most the listing twice, and no spare room kept.
// Internal to the iso module.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace qv::archive::iso::detail {

template <typename T>
class ChunkedList {
 public:
  explicit ChunkedList(std::vector<T>& target) : target_(target), base_(target.size()) {}

  size_t size() const { return base_ + count_; }

  T& operator[](size_t i) {
    if (i < base_) return target_[i];
    i -= base_;
    return chunks_[i / kPerChunk][i % kPerChunk];
  }
  const T& operator[](size_t i) const { return const_cast<ChunkedList&>(*this)[i]; }

  void push_back(T&& item) {
    if (chunks_.empty() && target_.size() < target_.capacity()) {
      target_.push_back(std::move(item));
      ++base_;
      return;
    }
    if (count_ % kPerChunk == 0) {
      chunks_.emplace_back();
      chunks_.back().reserve(kPerChunk);
    }
    chunks_.back().push_back(std::move(item));
    ++count_;
  }

  // Moves the chunked items to the end of the target, each chunk released as
  // soon as it is emptied. The list is empty afterwards and must not be used.
  void MoveIntoTarget() {
    if (count_ == 0) return;
    target_.reserve(base_ + count_);
    for (std::vector<T>& chunk : chunks_) {
      std::move(chunk.begin(), chunk.end(), std::back_inserter(target_));
      std::vector<T>().swap(chunk);
    }
    chunks_.clear();
    base_ += count_;
    count_ = 0;
  }

 private:
  // About 256 KiB a chunk: large enough that the allocator gives each its
  // own pages and hands them back as soon as the chunk is released (so the
  // move into the target does not leave a heap of freed chunks behind), and
  // spare room in the last one is pages never touched.
  static constexpr size_t kPerChunk = std::max<size_t>(1, (size_t{256} << 10) / sizeof(T));

  std::vector<T>& target_;
  size_t base_;       // items held by the target
  size_t count_ = 0;  // items held by the chunks
  std::vector<std::vector<T>> chunks_;
};

}  // namespace qv::archive::iso::detail
