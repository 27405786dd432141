// Helpers shared by the input and detection tests: sources over memory, a
// recording format hook, and the external archivers the tests drive.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "archive/input.h"
#include "archive/registry.h"
#include "support/tools.h"

namespace qv::archive::testing {

// The parts of a source over memory, combined into the kinds tests need.
class MemCore {
 public:
  MemCore(std::string name, std::string data) : name_(std::move(name)), data_(std::move(data)) {}

  io::IoResult ReadAtImpl(std::span<std::byte> p, int64_t off) {
    if (closed_) return {0, io::ErrClosed};
    if (off < 0) return {0, NewError("negative offset")};
    if (off >= static_cast<int64_t>(data_.size())) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), data_.size() - static_cast<size_t>(off));
    std::memcpy(p.data(), data_.data() + off, n);
    return {n, n < p.size() ? io::ErrEOF : Error{}};
  }
  io::IoResult ReadImpl(std::span<std::byte> p) {
    if (p.empty()) return {0, {}};
    io::IoResult r = ReadAtImpl(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
    return r;
  }
  Result<std::string> PeekImpl(size_t n) {
    if (closed_) return io::ErrClosed;
    if (pos_ >= static_cast<int64_t>(data_.size())) return std::string();
    return data_.substr(static_cast<size_t>(pos_), std::min<size_t>(n, 65536));
  }

  std::string name_;
  std::string data_;
  int64_t pos_ = 0;
  bool closed_ = false;
  int close_calls_ = 0;
};

// A seekable, peekable source over memory that remembers being closed.
class MemInput final : public SeekableInput, public Peeker, public MemCore {
 public:
  MemInput(std::string name, std::string data) : MemCore(std::move(name), std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override { return ReadImpl(p); }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override { return ReadAtImpl(p, off); }
  Result<int64_t> Seek(int64_t off, io::Whence whence) override {
    if (seek_error) return seek_error;
    const int64_t base = whence == io::Whence::kStart ? 0 : whence == io::Whence::kCurrent ? pos_ : Size();
    if (base + off < 0) return io::ErrInvalidSeek;
    pos_ = base + off;
    ++seeks;
    return pos_;
  }
  Result<std::string> Peek(size_t n) override { return PeekImpl(n); }
  std::string Name() const override { return name_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override {
    ++close_calls_;
    closed_ = true;
    return {};
  }
  bool closed() const { return closed_; }
  int64_t pos() const { return pos_; }
  int seeks = 0;
  Error seek_error;  // when set, every Seek fails with it
};

// A stream that can only be read forwards and peeked at (a pipe).
class SeqInput final : public Input, public Peeker, public MemCore {
 public:
  SeqInput(std::string name, std::string data) : MemCore(std::move(name), std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override { return ReadImpl(p); }
  Result<std::string> Peek(size_t n) override { return PeekImpl(n); }
  std::string Name() const override { return name_; }
  int64_t Size() const override { return -1; }
  Error Close() override {
    closed_ = true;
    return {};
  }
};

// Positional reads but no Seek: a source Open cannot rewind or window.
class FixedInput final : public Input, public io::ReaderAt, public Peeker, public MemCore {
 public:
  FixedInput(std::string name, std::string data) : MemCore(std::move(name), std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override { return ReadImpl(p); }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override { return ReadAtImpl(p, off); }
  Result<std::string> Peek(size_t n) override { return PeekImpl(n); }
  std::string Name() const override { return name_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override {
    closed_ = true;
    return {};
  }
};

// A source that cannot be peeked at.
class BlindInput final : public Input, public MemCore {
 public:
  BlindInput(std::string name, std::string data) : MemCore(std::move(name), std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override { return ReadImpl(p); }
  std::string Name() const override { return name_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }
};

// A reader standing in for a format's: it owns the source it was opened on.
class FakeReader final : public Reader {
 public:
  FakeReader(std::string format, InputPtr in) : format_(std::move(format)), in_(std::move(in)) {}
  Error Close() override { return in_->Close(); }
  Result<EntryList> Entries(const Context&) override { return EntryList(std::make_shared<const std::vector<Entry>>()); }
  FormatInfo Format() const override { return FormatInfo{.Name = format_}; }
  Result<io::ReadCloserPtr> Open(const Context&, const Entry&) override { return ErrNotSupported; }
  const InputPtr& input() const { return in_; }

 private:
  std::string format_;
  InputPtr in_;
};

// What one call of a format hook saw.
struct HookCall {
  std::string format;
  InputPtr input;
  std::string name;
  int64_t size = 0;
  std::string head;  // the first 8 bytes at offset 0, read positionally
};

// Records every hook call; each format's answer is chosen per test.
class HookLog {
 public:
  using Answer = std::function<Error(const HookCall&)>;

  // Accepts every source.
  static Error Accept(const HookCall&) { return {}; }

  OpenReaderFn Hook(std::string format, Answer answer = Accept) {
    return [this, format, answer](const Context&, InputPtr in, ReadOptions) -> Result<ReaderPtr> {
      HookCall call{format, in, in->Name(), in->Size(), {}};
      if (auto* ra = dynamic_cast<io::ReaderAt*>(in.get())) {
        std::string head(8, '\0');
        const io::IoResult r = ra->ReadAt({reinterpret_cast<std::byte*>(head.data()), head.size()}, 0);
        head.resize(r.n);
        call.head = head;
      }
      {
        std::lock_guard lock(mu_);
        calls_.push_back(call);
      }
      if (Error err = answer(call)) return err;
      return ReaderPtr(std::make_unique<FakeReader>(format, in));
    };
  }

  std::vector<HookCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> formats() const {
    std::vector<std::string> out;
    for (const HookCall& c : calls()) out.push_back(c.format);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<HookCall> calls_;
};

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, std::string_view data, bool append = false) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Bytes no compressor shrinks, the same on every run.
inline std::string NoiseBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

using testutil::FindTool;

// Runs a shell command quietly; true when it exited with 0.
inline bool RunQuiet(const std::string& command) {
  return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

// A small but well-formed Windows executable image: DOS header pointing at a
// PE header for x64 with one empty section. Enough for "MZ" sniffing and for
// anything that walks e_lfanew to the PE signature.
inline std::string MinimalExecutable() {
  std::string img(512, '\0');
  auto put16 = [&](size_t at, uint16_t v) {
    img[at] = static_cast<char>(v & 0xFF);
    img[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  img[0] = 'M';
  img[1] = 'Z';
  put16(0x02, 0x90);  // bytes on the last page
  put16(0x04, 3);     // pages
  put16(0x08, 4);     // header paragraphs
  put16(0x18, 0x40);  // relocation table offset
  put32(0x3C, 0x80);  // e_lfanew
  const std::string dos = "This program cannot be run in DOS mode.\r\r\n$";
  img.replace(0x4E, dos.size(), dos);
  img.replace(0x80, 4, std::string("PE\0\0", 4));
  put16(0x84, 0x8664);  // machine: x64
  put16(0x86, 1);       // one section
  put16(0x94, 0xF0);    // size of the optional header
  put16(0x96, 0x22);    // executable, large-address aware
  put16(0x98, 0x20B);   // PE32+
  // Section table after the optional header: ".text", empty.
  img.replace(0x98 + 0xF0, 5, ".text");
  return img;
}

}  // namespace qv::archive::testing
