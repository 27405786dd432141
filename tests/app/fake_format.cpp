/*
 * Implements a line-based fake archive format for tests: a magic line, then for each member a
 * header line "kind size name_len name" followed by exactly size raw bytes, then an end line.
 * Parse turns a whole byte string into members; FakeReader serves them and FakeWriter appends
 * records to a sink. Both read flags and hooks from a shared FakeFormatState, whose counters and
 * added list are changed under its mutex. Fake builds a registry Format around them, and the
 * public helpers convert files to and from a path-to-data map where a trailing slash marks a
 * directory.
 */
#include "app/fake_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "archive/errors.h"
#include "archive/reporter.h"
#include "base/io.h"

namespace qv::app::testing {

namespace {

const std::string kMagic = "QVT1\n";
const std::string kEnd = "END\n";

// One parsed record: kind 'X' sets damaged, and data holds the member's bytes.
struct Member {
  archive::Entry entry;
  std::string data;
  bool damaged = false;
};

// The members of a complete fake archive, or an error.
qv::Result<std::vector<Member>> Parse(const std::string& all) {
  const Error bad = Errorf("%w: 가짜 아카이브가 아니다", archive::ErrCorrupt);
  if (!all.starts_with(kMagic)) return bad;
  size_t at = kMagic.size();
  std::vector<Member> out;
  while (true) {
    // Parsing ends only when the rest of the input is exactly kEnd, so bytes after the end line
    // are read as a header, which fails on its kind or numbers.
    if (all.compare(at, std::string::npos, kEnd) == 0) return out;
    const size_t nl = all.find('\n', at);
    if (nl == std::string::npos) return bad;
    std::istringstream head(all.substr(at, nl - at));
    char kind = 0;
    size_t size = 0, name_len = 0;
    // For the header "F 5 3 a/b" this gives kind 'F', size 5 and name_len 3; get() skips the one
    // space, and read takes exactly 3 bytes, so a name may hold spaces.
    head >> kind >> size >> name_len;
    head.get();
    std::string name(name_len, '\0');
    head.read(name.data(), static_cast<std::streamsize>(name_len));
    if (!head || (kind != 'D' && kind != 'F' && kind != 'X')) return bad;
    at = nl + 1;
    // Data is length-prefixed, so it may hold newlines, but it must fit inside the input.
    if (at + size > all.size()) return bad;
    Member m;
    m.entry.Path = name;
    m.entry.IsDir = kind == 'D';
    m.entry.Size = static_cast<int64_t>(size);
    // Ref is the member's index, which Open uses to find its data again.
    m.entry.Ref = static_cast<int64_t>(out.size());
    m.data = all.substr(at, size);
    m.damaged = kind == 'X';
    at += size;
    out.push_back(std::move(m));
  }
}

// Builds one header plus data in the exact layout that Parse reads.
std::string Record(char kind, const std::string& path, const std::string& data) {
  return std::string(1, kind) + " " + std::to_string(data.size()) + " " + std::to_string(path.size()) + " " + path +
         "\n" + data;
}

// Gives its data, then fails as a damaged member does at its end.
class DamagedStream final : public io::ReadCloser {
 public:
  // Hands out the bytes normally, then turns the closing EOF into a wrapped ErrCorrupt, so callers
  // see the failure only at the end of the member.
  explicit DamagedStream(std::string data) : r_(std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult got = r_.Read(p);
    if (Is(got.err, io::ErrEOF)) got.err = Errorf("%w: CRC 불일치", archive::ErrCorrupt);
    return got;
  }
  Error Close() override { return {}; }

 private:
  io::BytesReader r_;
};

class FakeReader final : public archive::Reader {
 public:
  FakeReader(std::string name, archive::InputPtr in, std::vector<Member> members,
             std::shared_ptr<FakeFormatState> state)
      : name_(std::move(name)), in_(std::move(in)), members_(std::move(members)), state_(std::move(state)) {}

  Error Close() override { return in_ ? in_->Close() : Error{}; }

  qv::Result<archive::EntryList> Entries(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    auto out = std::make_shared<std::vector<archive::Entry>>();
    for (const Member& m : members_) {
      archive::Entry e = m.entry;
      // The encrypted flag is read on each call, so tests can flip it between listings;
      // directories are never marked.
      e.Encrypted = state_->encrypted && !e.IsDir;
      out->push_back(e);
    }
    return archive::EntryList(std::move(out));
  }

  archive::FormatInfo Format() const override {
    archive::FormatInfo info;
    // A non-empty reader_name in the shared state overrides the registered name.
    info.Name = state_->reader_name.empty() ? name_ : state_->reader_name;
    info.ConcurrentOpen = true;
    return info;
  }

  qv::Result<io::ReadCloserPtr> Open(const Context& ctx, const archive::Entry& e) override {
    if (Error err = ctx.Err()) return err;
    // The hook runs before the Ref and password checks, so it also sees opens that then fail.
    if (state_->on_open) state_->on_open(e);
    if (e.Ref < 0 || static_cast<size_t>(e.Ref) >= members_.size()) return archive::ErrCorrupt;
    if (state_->encrypted) return archive::ErrPasswordRequired;
    const Member& m = members_[static_cast<size_t>(e.Ref)];
    if (m.damaged) return io::ReadCloserPtr(std::make_unique<DamagedStream>(m.data));
    return io::ReadCloserPtr(std::make_unique<io::BytesReader>(m.data));
  }

 private:
  std::string name_;
  archive::InputPtr in_;
  std::vector<Member> members_;
  std::shared_ptr<FakeFormatState> state_;
};

class FakeWriter final : public archive::Writer {
 public:
  FakeWriter(io::Writer& sink, archive::WriteOptions opts, std::shared_ptr<FakeFormatState> state)
      : sink_(sink), opts_(std::move(opts)), state_(std::move(state)) {
    put(kMagic);
  }

  Error Add(const Context& ctx, const archive::Entry& e, archive::SourceOpener open) override {
    // failure_ is sticky: once set, every later Add and Close return it, and Close writes no end
    // line, so the output will not parse.
    if (failure_) return failure_;
    if (Error err = ctx.Err()) return failure_ = err;
    {
      // The entry is recorded before the hook and before its source is read, so entries that fail
      // are listed too.
      std::lock_guard lock(state_->mu);
      state_->added.push_back(e);
    }
    if (state_->before_add) {
      if (Error err = state_->before_add(e)) return failure_ = err;
    }
    std::string data;
    if (!e.IsDir) {
      // Only files need a source; directories are written with empty data.
      if (!open) return member_failed(e, "open", NewError("no source"));
      auto src = open();
      if (!src.ok()) return member_failed(e, "open", src.error());
      auto all = io::ReadAll(**src);
      (void)(*src)->Close();
      if (!all.ok()) return member_failed(e, "read", all.error());
      data = std::move(*all);
    }
    // The damage hook is asked only about files, and a 'X' record reads back as a DamagedStream.
    const bool damaged = !e.IsDir && state_->damage && state_->damage(e);
    if (Error err = put(Record(e.IsDir ? 'D' : damaged ? 'X' : 'F', e.Path, data))) return failure_ = err;
    // Progress and OnAdded happen only after the record is written, with the member's byte count.
    archive::AddItems(opts_.Reporter, 1);
    if (opts_.OnAdded) opts_.OnAdded(e, static_cast<int64_t>(data.size()), {});
    return {};
  }

  // The close is counted even when the writer has failed.
  Error Close() override {
    {
      std::lock_guard lock(state_->mu);
      ++state_->writers_closed;
    }
    if (failure_) return failure_;
    return put(kEnd);
  }

 private:
  Error put(const std::string& s) {
    const io::IoResult got = sink_.Write(io::AsBytes(s));
    if (got.err) return got.err;
    // A write that takes fewer bytes than given, with no error, still counts as a failure.
    if (got.n != s.size()) return io::ErrShortWrite;
    return {};
  }

  Error member_failed(const archive::Entry& e, const char* op, const Error& cause) {
    const Error failure = archive::NewEntryError(e.Path, op, cause);
    // Without an OnError handler the failure aborts; any other action skips the entry without
    // writing a record, and Add reports success.
    const archive::ErrorAction a = opts_.OnError ? opts_.OnError(failure) : archive::ErrorAction::kAbort;
    if (a == archive::ErrorAction::kAbort) return failure_ = failure;
    return {};
  }

  io::Writer& sink_;
  archive::WriteOptions opts_;
  std::shared_ptr<FakeFormatState> state_;
  Error failure_;
};

std::string Contents(archive::Input& in) {
  auto* ra = dynamic_cast<io::ReaderAt*>(&in);
  // Needs random access and a known size; otherwise it returns an empty string, which Parse
  // rejects for lacking the magic.
  if (ra == nullptr || in.Size() < 0) return {};
  std::string all(static_cast<size_t>(in.Size()), '\0');
  const io::IoResult got = io::ReadFullAt(*ra, {reinterpret_cast<std::byte*>(all.data()), all.size()}, 0);
  // If the read stops early, only the bytes actually read are kept.
  all.resize(got.n);
  return all;
}

archive::Format Fake(std::string name, std::string ext, bool writes, std::shared_ptr<FakeFormatState> state) {
  archive::Format f;
  f.Name = name;
  f.Extensions = {std::move(ext)};
  f.Magics = {{0, kMagic, std::nullopt}};
  f.OpenReader = [name, state](const Context&, archive::InputPtr in,
                               archive::ReadOptions) -> qv::Result<archive::ReaderPtr> {
    // The whole archive is read and parsed up front, and the reader keeps the members in memory.
    auto members = Parse(Contents(*in));
    if (!members.ok()) return members.error();
    return archive::ReaderPtr(std::make_unique<FakeReader>(name, std::move(in), std::move(*members), state));
  };
  if (writes) {
    f.CanWrite = true;
    f.NewWriter = [state](const Context&, io::Writer& sink,
                          archive::WriteOptions opts) -> qv::Result<archive::WriterPtr> {
      {
        std::lock_guard lock(state->mu);
        ++state->writers_made;
      }
      return archive::WriterPtr(std::make_unique<FakeWriter>(sink, std::move(opts), state));
    };
  } else {
    // Formats that cannot write carry a note instead of a NewWriter.
    f.WriteNote = "읽기 전용 포맷이다";
  }
  return f;
}

}  // namespace

void RegisterFakeFormats(archive::Registry& reg, std::shared_ptr<FakeFormatState> state) {
  archive::Format qvt = Fake("qvt", "qvt", true, state);
  qvt.Variants = {"qvt.v2"};
  // A failed ASSERT returns from this function at once, so the formats after it are not
  // registered.
  ASSERT_FALSE(reg.AddFormat(std::move(qvt)));
  ASSERT_FALSE(reg.AddFormat(Fake("qvt.big", "big.qvt", true, state)));
  ASSERT_FALSE(reg.AddFormat(Fake("qro", "qro", false, state)));
}

std::map<std::string, std::string> ReadFakeArchive(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto members = Parse(all);
  if (!members.ok()) {
    ADD_FAILURE() << path << ": " << members.error().Message();
    return {};
  }
  std::map<std::string, std::string> out;
  // Directory keys get a trailing slash, so "d" as a directory becomes "d/".
  for (const Member& m : *members) out[m.entry.Path + (m.entry.IsDir ? "/" : "")] = m.data;
  return out;
}

void WriteFakeArchive(const std::string& path, const std::map<std::string, std::string>& members) {
  std::string all = kMagic;
  for (const auto& [name, data] : members) {
    // std::map yields names in sorted order, and "d/" becomes a 'D' record with path "d" and no
    // data.
    if (name.ends_with('/')) {
      all += Record('D', name.substr(0, name.size() - 1), "");
    } else {
      all += Record('F', name, data);
    }
  }
  all += kEnd;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << all;
}

}  // namespace qv::app::testing
