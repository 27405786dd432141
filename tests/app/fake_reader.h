// An in-memory archive for the engine's tests, read through the Reader or
// SolidReader contract, with knobs for the cases that matter: concurrent
// open on or off, a failure when a member is opened or at the end of its
// data, delays, a hook on every read (to cancel at a chosen point), members
// of any size made of one repeated byte, and a one-pass reader that hands
// over a member nobody asked for; damage of the archive as a whole, found
// on opening or at the end of a pass, and notes that are no damage; members with a hole before their data;
// what a member can really put on disk (SizeBounds).
//
// Safe for concurrent Open and reads of different members; counters are
// atomics, hooks are called without a lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/errors.h"
#include "archive/reader.h"
#include "archive/unchecked.h"

namespace qv::app::testing {

struct FakeMember {
  archive::Entry entry;
  std::string data;          // the content, unless fill_size is set
  int64_t fill_size = -1;    // >= 0: the content is this many copies of fill
  char fill = 0;
  Error open_err;            // Open fails with this
  Error end_err;             // the last read ends with this instead of EOF
  int64_t hole = 0;          // bytes of a hole before the data, passed over by SkipHole or read as zeros
  archive::SizeBounds::Bounds bounds;  // what the reader's SizeBounds answers for it
  std::string unchecked;  // what the reader's UncheckedMembers answers for it
};

struct FakeArchive {
  std::vector<FakeMember> members;
  archive::FormatInfo info{.Name = "fake", .ConcurrentOpen = true};
  size_t chunk = 64 << 10;                 // bytes per read at most
  std::chrono::microseconds read_delay{0};  // before every read
  // Called before every read of a member's data: the member's path and the
  // bytes handed out so far.
  std::function<void(const std::string& path, int64_t offset)> on_read;
  // A one-pass reader hands this member over too, unasked, first.
  std::optional<archive::Entry> unasked;
  // What the reader reports as damage (DamageReport); a one-pass reader
  // reports stream_damage instead once a Stream pass has ended.
  archive::DamageReport::Damage damage;
  std::optional<archive::DamageReport::Damage> stream_damage;
  std::vector<std::string> notes;  // what the reader tells as no damage (ArchiveNotes)

  std::atomic<int> opens{0};
  std::atomic<int> streams{0};
  std::atomic<int> open_now{0};
  std::atomic<int> most_open{0};
  std::atomic<bool> closed{false};
  std::atomic<int64_t> zeros{0};  // hole bytes handed out as zeros instead of passed over

  // A file member with content; Ref is its position.
  FakeMember& File(std::string path, std::string data) {
    FakeMember m;
    m.entry.Path = std::move(path);
    m.entry.Size = static_cast<int64_t>(data.size());
    m.entry.Mode = 0644;
    m.data = std::move(data);
    return Add(std::move(m));
  }
  // A file member of `size` bytes of `fill`.
  FakeMember& Filled(std::string path, int64_t size, char fill) {
    FakeMember m;
    m.entry.Path = std::move(path);
    m.entry.Size = size;
    m.fill_size = size;
    m.fill = fill;
    return Add(std::move(m));
  }
  FakeMember& Dir(std::string path) {
    FakeMember m;
    m.entry.Path = std::move(path);
    m.entry.IsDir = true;
    m.entry.Mode = archive::mode::kDir | 0755;
    return Add(std::move(m));
  }
  FakeMember& Add(FakeMember m) {
    m.entry.Ref = static_cast<int64_t>(members.size());
    members.push_back(std::move(m));
    return members.back();
  }
  const FakeMember* ByRef(int64_t ref) const {
    if (ref < 0 || static_cast<size_t>(ref) >= members.size()) return nullptr;
    return &members[static_cast<size_t>(ref)];
  }
};

// The data of one member.
class FakeStream final : public io::ReadCloser, public archive::HoleSkipper {
 public:
  FakeStream(FakeArchive& a, const FakeMember& m) : a_(a), m_(m) {
    const int now = ++a_.open_now;
    int seen = a_.most_open.load();
    while (now > seen && !a_.most_open.compare_exchange_weak(seen, now)) {
    }
  }
  ~FakeStream() override { (void)Close(); }

  io::IoResult Read(std::span<std::byte> p) override {
    if (a_.on_read) a_.on_read(m_.entry.Path, off_);
    if (a_.read_delay.count() > 0) std::this_thread::sleep_for(a_.read_delay);
    if (hole_ < m_.hole) {
      const size_t n = static_cast<size_t>(std::min<int64_t>({m_.hole - hole_, static_cast<int64_t>(p.size()),
                                                               static_cast<int64_t>(a_.chunk)}));
      std::memset(p.data(), 0, n);
      hole_ += static_cast<int64_t>(n);
      a_.zeros += static_cast<int64_t>(n);
      return {n, {}};
    }
    const int64_t size = m_.fill_size >= 0 ? m_.fill_size : static_cast<int64_t>(m_.data.size());
    const int64_t left = size - off_;
    if (left <= 0) return {0, m_.end_err ? m_.end_err : io::ErrEOF};
    const size_t n = static_cast<size_t>(std::min<int64_t>({left, static_cast<int64_t>(p.size()),
                                                             static_cast<int64_t>(a_.chunk)}));
    if (m_.fill_size >= 0) {
      std::memset(p.data(), m_.fill, n);
    } else {
      std::memcpy(p.data(), m_.data.data() + off_, n);
    }
    off_ += static_cast<int64_t>(n);
    return {n, {}};
  }
  int64_t SkipHole(int64_t max) override {
    const int64_t n = std::min(max, m_.hole - hole_);
    hole_ += n;
    return n;
  }
  Error Close() override {
    if (!closed_) {
      closed_ = true;
      --a_.open_now;
    }
    return {};
  }

 private:
  FakeArchive& a_;
  const FakeMember& m_;
  int64_t hole_ = 0;
  int64_t off_ = 0;
  bool closed_ = false;
};

// A reader that opens members one by one (concurrently when the archive's
// info says so).
template <class Base>
class FakeReaderOf : public Base,
                     public archive::DamageReport,
                     public archive::ArchiveNotes,
                     public archive::SizeBounds,
                     public archive::UncheckedMembers {
 public:
  explicit FakeReaderOf(std::shared_ptr<FakeArchive> a) : a_(std::move(a)) {}
  Error Close() override {
    a_->closed = true;
    return {};
  }
  qv::Result<archive::EntryList> Entries(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    auto out = std::make_shared<std::vector<archive::Entry>>();
    for (const FakeMember& m : a_->members) out->push_back(m.entry);
    return archive::EntryList(std::move(out));
  }
  archive::FormatInfo Format() const override { return a_->info; }
  Damage Damaged() const override { return a_->damage; }
  std::vector<std::string> Notes() const override { return a_->notes; }
  Bounds BoundsOf(const archive::Entry& e) const override {
    const FakeMember* m = a_->ByRef(e.Ref);
    return m != nullptr ? m->bounds : Bounds{};
  }
  std::string UncheckedWhy(const archive::Entry& e) const override {
    const FakeMember* m = a_->ByRef(e.Ref);
    return m != nullptr ? m->unchecked : std::string();
  }
  qv::Result<io::ReadCloserPtr> Open(const Context& ctx, const archive::Entry& e) override {
    if (Error err = ctx.Err()) return err;
    ++a_->opens;
    const FakeMember* m = a_->ByRef(e.Ref);
    if (m == nullptr) return archive::NewEntryError(e.Path, "open", archive::ErrCorrupt);
    if (m->open_err) return m->open_err;
    return io::ReadCloserPtr(std::make_unique<FakeStream>(*a_, *m));
  }

 protected:
  std::shared_ptr<FakeArchive> a_;
};

using FakeReader = FakeReaderOf<archive::Reader>;

// A one-pass reader: Stream visits the asked members in archive order.
class FakeSolidReader final : public FakeReaderOf<archive::SolidReader> {
 public:
  using FakeReaderOf::FakeReaderOf;
  Error Stream(const Context& ctx, const std::vector<archive::Entry>& entries, const StreamFn& fn) override {
    ++a_->streams;
    if (a_->unasked) {
      FakeMember m;
      m.entry = *a_->unasked;
      FakeStream s(*a_, m);
      if (Error err = fn(m.entry, s)) return err;
    }
    std::vector<int64_t> refs;
    for (const archive::Entry& e : entries) refs.push_back(e.Ref);
    std::sort(refs.begin(), refs.end());
    for (int64_t ref : refs) {
      if (Error err = ctx.Err()) return err;
      const FakeMember* m = a_->ByRef(ref);
      if (m == nullptr) continue;
      FakeStream s(*a_, *m);
      if (Error err = fn(m->entry, s)) return err;
    }
    if (a_->stream_damage) a_->damage = *a_->stream_damage;
    return {};
  }
};

}  // namespace qv::app::testing
