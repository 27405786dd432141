/*
 * Turns a folder's coder graph into a chain of decoder streams. CheckFolder verifies the binds,
 * the pack indexes and that every coder is reachable, and FolderMemory sums what each coder's
 * method needs. NewFolderReader runs both, refuses a graph over the memory ceiling, and then has a
 * Builder walk the graph down from the main output. Graph gives each coder the global number of
 * its first in-stream and first out-stream, which both the check and the build use to map stream
 * numbers to coders.
 */
#include "archive/format/sevenz/folder.h"

#include <algorithm>

#include "archive/errors.h"
#include "archive/format/sevenz/methods.h"
#include "archive/format/sevenz/streams.h"

namespace qv::archive::sevenz {

namespace {

Error FolderError(std::string_view what) { return Errorf("%w: 7z 블록: %s", ErrCorrupt, what); }

// in_base[i] and out_base[i] are the global numbers of coder i's first in-stream and first
// out-stream: coders with 2 and 1 inputs give in_base {0, 2}.
struct Graph {
  const Folder& f;
  std::vector<uint64_t> in_base, out_base;

  explicit Graph(const Folder& folder) : f(folder) {
    uint64_t in = 0, out = 0;
    for (const Coder& c : f.coders) {
      in_base.push_back(in);
      out_base.push_back(out);
      in += c.num_in;
      out += c.num_out;
    }
  }

  // Returns the last coder whose first out-stream is at or below out: with out_base {0, 1, 3}, out
  // 2 maps to coder 1.
  size_t CoderOfOut(uint64_t out) const {
    size_t c = 0;
    while (c + 1 < out_base.size() && out_base[c + 1] <= out) ++c;
    return c;
  }
};

class Builder {
 public:
  Builder(io::ReaderAt& in, const Folder& f, const std::vector<PackRange>& packs, const Secret& password)
      : in_(in), g_(f), packs_(packs), password_(password) {}

  // Builds the decoder that produces out-stream out. Each input is either the recursively built
  // producer of the output bound to it or a pack stream read straight from the archive, and the
  // coder's decoder is given this output's unpack size.
  Result<io::ReadCloserPtr> Build(uint64_t out, size_t depth) {
    const Folder& f = g_.f;
    // The depth bound ends the recursion even on a graph that CheckFolder has not seen.
    if (depth > f.coders.size()) return FolderError("코더 그래프에 고리가 있다");
    const size_t ci = g_.CoderOfOut(out);
    const Coder& c = f.coders[ci];
    std::vector<io::ReadCloserPtr> inputs;
    for (uint64_t k = 0; k < c.num_in; ++k) {
      const uint64_t j = g_.in_base[ci] + k;
      auto bind = std::find_if(f.binds.begin(), f.binds.end(), [j](const BindPair& b) { return b.in == j; });
      if (bind != f.binds.end()) {
        Result<io::ReadCloserPtr> r = Build(bind->out, depth + 1);
        if (!r) return r;
        inputs.push_back(std::move(*r));
        continue;
      }
      auto p = std::find(f.packed.begin(), f.packed.end(), j);
      if (p == f.packed.end()) return FolderError("읽을 곳이 없는 입력 스트림");
      // A pack stream's position in f.packed is its index in packs, whose length NewFolderReader
      // has checked.
      const PackRange& range = packs_[static_cast<size_t>(p - f.packed.begin())];
      inputs.push_back(NewPackReader(in_, range.offset, range.size));
    }
    return NewMethodDecoder(c, std::move(inputs), f.unpack_sizes[out], password_);
  }

 private:
  io::ReaderAt& in_;
  Graph g_;
  const std::vector<PackRange>& packs_;
  const Secret& password_;
};

}  // namespace

Error CheckFolder(const Folder& f) {
  if (f.coders.empty()) return FolderError("코더가 없다");
  if (f.unpack_sizes.size() != f.num_out_total) return FolderError("풀린 크기 수가 출력 스트림 수와 다르다");
  // Each bind consumes one out-stream, so exactly one stays unbound: the main output.
  if (f.binds.size() + 1 != f.num_out_total) return FolderError("묶음 수가 맞지 않다");
  std::vector<bool> in_used(f.num_in_total), out_used(f.num_out_total);
  for (const BindPair& b : f.binds) {
    if (b.in >= f.num_in_total || b.out >= f.num_out_total || in_used[b.in] || out_used[b.out]) {
      return FolderError("묶음이 잘못되었다");
    }
    in_used[b.in] = out_used[b.out] = true;
  }
  for (uint64_t p : f.packed) {
    if (p >= f.num_in_total || in_used[p]) return FolderError("팩 스트림 번호가 잘못되었다");
    in_used[p] = true;
  }
  // Every in-stream must be either bound or packed, and the loops above already refuse one that is
  // both.
  if (std::find(in_used.begin(), in_used.end(), false) != in_used.end()) return FolderError("읽을 곳이 없는 입력 스트림");
  // Following the main output through the binds must reach every coder
  // once: anything else is a cycle or a coder nobody reads.
  Graph g(f);
  std::vector<bool> seen(f.coders.size());
  std::vector<uint64_t> todo{f.MainOut()};
  size_t visits = 0;
  while (!todo.empty()) {
    const uint64_t out = todo.back();
    todo.pop_back();
    const size_t ci = g.CoderOfOut(out);
    // visits is a second stop, since no coder can be visited more times than there are coders.
    if (seen[ci] || ++visits > f.coders.size()) return FolderError("코더 그래프에 고리가 있다");
    seen[ci] = true;
    for (uint64_t k = 0; k < f.coders[ci].num_in; ++k) {
      const uint64_t j = g.in_base[ci] + k;
      for (const BindPair& b : f.binds) {
        if (b.in == j) todo.push_back(b.out);
      }
    }
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) return FolderError("아무도 읽지 않는 코더가 있다");
  return {};
}

Result<uint64_t> FolderMemory(const Folder& f) {
  uint64_t total = 0;
  Graph g(f);
  for (size_t i = 0; i < f.coders.size(); ++i) {
    // Each method is sized by the unpack size of its coder's first out-stream.
    Result<uint64_t> m = MethodMemory(f.coders[i], f.unpack_sizes[g.out_base[i]]);
    if (!m) return m;
    // The total saturates at UINT64_MAX instead of wrapping, so it still compares as too large.
    total = *m > UINT64_MAX - total ? UINT64_MAX : total + *m;
  }
  return total;
}

Result<io::ReadCloserPtr> NewFolderReader(io::ReaderAt& in, const Folder& f, const std::vector<PackRange>& packs,
                                          const Secret& password, uint64_t memory_ceiling) {
  if (Error err = CheckFolder(f)) return err;
  if (packs.size() != f.packed.size()) return FolderError("팩 스트림 수가 맞지 않다");
  Result<uint64_t> need = FolderMemory(f);
  if (!need) return need.error();
  if (*need > memory_ceiling) {
    // Both figures are shown in MiB: the need is rounded up, so 1.5 MiB shows as 2, and the
    // ceiling is rounded down.
    return Errorf("%w: 7z 블록을 풀려면 메모리 %d MiB 가 필요한데 상한은 %d MiB 다", ErrNotSupported,
                  (*need + (1 << 20) - 1) >> 20, memory_ceiling >> 20);
  }
  Builder b(in, f, packs, password);
  return b.Build(f.MainOut(), 0);
}

}  // namespace qv::archive::sevenz
