// The reader over a stand-in decoder: what files cannot show. Faults raised
// by the decoder, failure translation, wrong and repeated wants,
// cancellation, and solid members read through background passes (run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "archive/errors.h"
#include "archive/format/rar/rar.h"
#include "archive/format/rar/translate.h"
#include "archive/source_fixtures.h"
#include "base/context.h"
#include "support/entries.h"

namespace qv::archive::rar {
namespace {

// One member served by the fake archive: the header it lists, the bytes it yields and an optional
// error that ends the read.
struct FakeMember {
  MemberHeader h;
  std::string data;
  Error read_err;  // returned after the data instead of the end
};

// What the test sets up and watches; shared with the fake archive.
struct FakeState {
  std::vector<FakeMember> members;
  // Each hook runs first in List, OpenMember or OpenSequential; a test throws from one to stand
  // for a parser fault.
  std::function<void()> on_list, on_open_member, on_open_sequential;
  Error list_err;
  ListDamage damage;                   // what the listing stopped at
  size_t sequential_limit = SIZE_MAX;  // members the sequential pass yields
  // Atomic because passes run on background threads; tests compare the two counts to prove that
  // every opened pass was closed.
  std::atomic<int> sequential_opened{0};
  std::atomic<int> sequential_closed{0};
};

// Serves one member's bytes from its own position. It keeps a reference, so `members` must not
// change while a reader is alive.
class FakeData final : public MemberReader {
 public:
  explicit FakeData(const FakeMember& m) : m_(m) {}
  io::IoResult Read(std::span<std::byte> p) override {
    // The error, if any, appears only after all the data has been delivered, the way a checksum
    // failure shows at a member's end.
    if (pos_ >= m_.data.size()) return {0, m_.read_err ? m_.read_err : io::ErrEOF};
    // Copies what fits: 300000 bytes read into a 1000-byte buffer come out 1000 per call.
    const size_t n = std::min(p.size(), m_.data.size() - pos_);
    std::memcpy(p.data(), m_.data.data() + pos_, n);
    pos_ += n;
    return {n, {}};
  }
  io::CopyResult WriteTo(io::Writer& w) override { return io::Copy(w, *this); }
  Error Close() override { return {}; }

 private:
  const FakeMember& m_;
  size_t pos_ = 0;
};

// Walks members in archive order the way a solid pass does; each Next replaces the current member
// reader.
class FakeSequential final : public SequentialReader {
 public:
  explicit FakeSequential(std::shared_ptr<FakeState> s) : s_(std::move(s)) { ++s_->sequential_opened; }
  Result<const MemberHeader*> Next(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    // Ends at the last member or at sequential_limit, whichever comes first: a limit of 1 over
    // three members yields only the first.
    if (next_ >= s_->members.size() || next_ >= s_->sequential_limit) return io::ErrEOF;
    cur_ = std::make_unique<FakeData>(s_->members[next_]);
    return &s_->members[next_++].h;
  }
  // Read before the first Next reports the end rather than failing.
  io::IoResult Read(std::span<std::byte> p) override { return cur_ ? cur_->Read(p) : io::IoResult{0, io::ErrEOF}; }
  io::CopyResult WriteTo(io::Writer& w) override { return io::Copy(w, *this); }
  Error Close() override {
    // closed_ keeps repeated Close calls from counting more than once.
    if (!closed_) ++s_->sequential_closed;
    closed_ = true;
    return {};
  }

 private:
  std::shared_ptr<FakeState> s_;
  size_t next_ = 0;
  std::unique_ptr<FakeData> cur_;
  bool closed_ = false;
};

class FakeArchive final : public Archive {
 public:
  explicit FakeArchive(std::shared_ptr<FakeState> s) : s_(std::move(s)) {
    // Headers are copied at construction, so members changed afterwards are not listed.
    for (const FakeMember& m : s_->members) headers_.push_back(m.h);
  }
  const std::vector<MemberHeader>& Members() const override { return headers_; }
  std::vector<std::string> VolumesRead() const override { return {"t.rar"}; }
  ListDamage Damaged() const override { return s_->damage; }
  Result<MemberReaderPtr> OpenMember(const Context& ctx, size_t index) override {
    // The hook runs before the context check, so a throwing hook fires even under a cancelled
    // context. at() throws on an index past the end.
    if (s_->on_open_member) s_->on_open_member();
    if (Error err = ctx.Err()) return err;
    return MemberReaderPtr(std::make_unique<FakeData>(s_->members.at(index)));
  }
  Result<SequentialReaderPtr> OpenSequential(const Context& ctx) override {
    if (s_->on_open_sequential) s_->on_open_sequential();
    if (Error err = ctx.Err()) return err;
    return SequentialReaderPtr(std::make_unique<FakeSequential>(s_));
  }

 private:
  std::shared_ptr<FakeState> s_;
  std::vector<MemberHeader> headers_;
};

class FakeDecoder final : public Decoder {
 public:
  explicit FakeDecoder(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
  Result<ArchivePtr> List(const Context&, const std::string&, const Options&) override {
    if (s_->on_list) s_->on_list();
    // A list error is only returned after the hook has had its chance to throw.
    if (s_->list_err) return s_->list_err;
    return ArchivePtr(std::make_unique<FakeArchive>(s_));
  }
  std::string Name() const override { return "fake 0"; }

 private:
  std::shared_ptr<FakeState> s_;
};

// Packed and unpacked sizes both equal the data length, as for a stored member.
FakeMember File(std::string name, std::string data, bool solid = false) {
  FakeMember m;
  m.h.name = std::move(name);
  m.h.name_unicode = true;
  m.h.unpacked_size = static_cast<int64_t>(data.size());
  m.h.packed_size = m.h.unpacked_size;
  m.h.solid = solid;
  m.data = std::move(data);
  return m;
}

FakeMember Dir(std::string name) {
  FakeMember m = File(std::move(name), "");
  m.h.is_dir = true;
  return m;
}

// The input holds a RAR 1.5-4 signature padded with zeros; the fake decoder never reads it.
// `state` is declared first because `decoder` copies it.
struct Fixture {
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  FakeDecoder decoder{state};
  std::shared_ptr<archive::testing::MemInput> in =
      std::make_shared<archive::testing::MemInput>("t.rar", std::string("Rar!\x1A\x07\x00", 7) + std::string(40, '\0'));

  Result<ReaderPtr> Open(const Context& ctx = Context::Background(), ReadOptions o = {}) {
    return NewReaderWith(ctx, in, std::move(o), decoder, vfs::Default());
  }
  // dynamic_cast to a reference throws if the reader does not implement SolidReader.
  SolidReader& Solid(Reader& r) { return dynamic_cast<SolidReader&>(r); }
};

std::vector<Entry> List(Reader& r) { return testutil::EntriesOf(r, Context::Background()).value(); }

Result<std::string> ReadAllOf(Reader& r, const Entry& e) {
  Result<io::ReadCloserPtr> rc = r.Open(Context::Background(), e);
  if (!rc) return rc.error();
  Result<std::string> all = io::ReadAll(*rc.value());
  (void)rc.value()->Close();
  return all;
}

// An exception from each decoder entry point (listing, opening a member, starting a pass) must
// come back as ErrCorrupt, not escape.
TEST(RarReaderGuard, FaultsInHeaderParsingBecomeCorrupt) {
  {
    Fixture f;
    f.state->on_list = [] { throw std::out_of_range("vector index"); };
    Result<ReaderPtr> r = f.Open();
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCorrupt));
    EXPECT_NE(r.error().Message().find("RAR 헤더가 RAR 파서를 무너뜨렸다 (vector index)"), std::string::npos)
        << r.error().Message();
    EXPECT_FALSE(f.in->closed_) << "a failed open leaves the input to its owner";
  }
  {
    Fixture f;
    f.state->members = {File("a", "1")};
    f.state->on_open_member = [] { throw std::logic_error("bad member"); };
    Result<ReaderPtr> r = f.Open();
    ASSERT_TRUE(r);
    // The member fault comes back as an ErrEntry naming op and path that still matches ErrCorrupt.
    Result<io::ReadCloserPtr> rc = r.value()->Open(Context::Background(), List(*r.value())[0]);
    ASSERT_FALSE(rc);
    const auto* ee = As<ErrEntry>(rc.error());
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Op, "open");
    EXPECT_EQ(ee->Path, "a");
    EXPECT_TRUE(Is(rc.error(), ErrCorrupt));
  }
  {
    Fixture f;
    f.state->members = {File("a", "1")};
    f.state->on_open_sequential = [] { throw std::runtime_error("pass"); };
    Result<ReaderPtr> r = f.Open();
    ASSERT_TRUE(r);
    // Streaming every entry starts a sequential pass, whose opening hook throws.
    Error err = f.Solid(*r.value()).Stream(Context::Background(), List(*r.value()),
                                            [](const Entry&, io::Reader&) { return Error{}; });
    EXPECT_TRUE(Is(err, ErrCorrupt)) << err.Message();
  }
}

// Each input is wrapped with %w, so translation must see through wrapping. The password flag picks
// between password-required and wrong-password, and the volume list must appear in the
// missing-volume text.
TEST(RarTranslate, ArchiveLevel) {
  struct Case {
    Error in;
    bool password;
    Error kind;
    const char* text;
  };
  const Error other = NewError("disk on fire");
  const Case cases[] = {
      {ErrArchiveEncrypted, false, ErrPasswordRequired, "파일명까지 암호화되어 있다"},
      {ErrMemberEncrypted, true, ErrWrongPassword, "준 암호로 RAR 헤더를 풀지 못했다"},
      {ErrBadPassword, true, ErrWrongPassword, "RAR 의 검증값과 맞지 않는다"},
      {NewSysError("open", "x.part2.rar", 2), false, ErrMissingVolume, "(여기까지 읽었다: a.rar, b.rar)"},
      {ErrDictionaryTooLarge, false, ErrNotSupported, "상한(256 MB)을 넘는다"},
      {ErrNoSignature, false, ErrCorrupt, "RAR 시그니처를 찾지 못했다"},
      {ErrUnknownMethod, false, ErrNotSupported, "우리가 모르는 압축 방식을 쓴다 (rar:"},
      {ErrUnsupportedMethod, false, ErrNotSupported, "우리가 모르는 압축 방식을 쓴다 (rar:"},
      {other, false, ErrCorrupt, "RAR 헤더를 읽을 수 없다: disk on fire"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.Message());
    const Error got = TranslateArchive(Errorf("%w", c.in), c.password, {"a.rar", "b.rar"});
    EXPECT_TRUE(Is(got, c.kind)) << got.Message();
    EXPECT_NE(got.Message().find(c.text), std::string::npos) << got.Message();
  }
  // Cancellation passes through as the same error, not merely one that matches.
  EXPECT_EQ(TranslateArchive(ErrContextCanceled, false, {}), ErrContextCanceled);
}

// The third argument is the format name put into the text; an empty one gives the generic wording
// checked at the end. Errors with no known kind, the end of data included, come back identical.
TEST(RarTranslate, MemberLevel) {
  struct Case {
    Error in;
    bool solid;
    Error kind;
    const char* text;
  };
  const Case cases[] = {
      {ErrChecksum, true, ErrCorrupt, "검사값이 맞지 않는다 (내용이 깨졌다)"},
      {ErrShortData, false, ErrCorrupt, "검사값이 맞지 않는다 (내용이 깨졌다)"},
      {ErrMemberEncrypted, false, ErrPasswordRequired, "암호로 보호되어 있다 (RAR AES)"},
      {ErrBadPassword, false, ErrWrongPassword, "준 암호가 맞지 않는다"},
      {ErrDictionaryTooLarge, false, ErrNotSupported, "이 항목이 요구하는 사전이 상한(256 MB)"},
      {ErrUnknownMethod, false, ErrNotSupported, "이 RAR5 은 우리가 모르는 압축 방식을 쓴다"},
      {NewSysError("open", "x.r00", 2), false, ErrMissingVolume, "이 항목이 이어지는 볼륨을 찾지 못했다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.Message());
    const Error got = TranslateMember(Errorf("%w", c.in), c.solid, "RAR5");
    EXPECT_TRUE(Is(got, c.kind)) << got.Message();
    EXPECT_NE(got.Message().find(c.text), std::string::npos) << got.Message();
    EXPECT_EQ(got.Message().find("결함"), std::string::npos) << "no known defect to blame";
  }
  const Error plain = NewError("x");
  EXPECT_EQ(TranslateMember(plain, false, ""), plain);
  EXPECT_EQ(TranslateMember(io::ErrEOF, false, ""), io::ErrEOF);
  EXPECT_NE(TranslateMember(ErrUnknownMethod, false, "").Message().find("이 RAR 은"), std::string::npos);
}

// A checksum failure met while reading becomes ErrCorrupt itself and is not wrapped in an
// ErrEntry.
TEST(RarReader, ReadFailuresAreTranslatedNotWrapped) {
  Fixture f;
  FakeMember m = File("a", "some");
  m.read_err = Errorf("%w: crc", ErrChecksum);
  f.state->members = {m};
  Result<ReaderPtr> r = f.Open();
  ASSERT_TRUE(r);
  Result<std::string> got = ReadAllOf(*r.value(), List(*r.value())[0]);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCorrupt));
  EXPECT_EQ(As<ErrEntry>(got.error()), nullptr);
}

// A Ref of -1, a Ref one past the last of two members, and kMaxRef are each refused by Open and by
// Stream.
TEST(RarReader, WantsOutsideTheArchiveAreRefusedBeforeReading) {
  Fixture f;
  f.state->members = {File("a", "1"), File("b", "2")};
  Result<ReaderPtr> r = f.Open();
  ASSERT_TRUE(r);
  std::vector<Entry> es = List(*r.value());
  for (int32_t ref : {-1, 2, int32_t{kMaxRef}}) {
    SCOPED_TRACE(ref);
    Entry bad = es[0];
    bad.Ref = ref;
    Result<io::ReadCloserPtr> rc = r.value()->Open(Context::Background(), bad);
    ASSERT_FALSE(rc);
    const auto* ee = As<ErrEntry>(rc.error());
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Op, "open");
    EXPECT_EQ(ee->Err.Message(), "이 아카이브의 항목이 아니다");
    int calls = 0;
    // es[1] is valid and comes first, yet the callback never runs: the whole want list is checked
    // before any pass starts.
    Error err = f.Solid(*r.value()).Stream(Context::Background(), {es[1], bad}, [&](const Entry&, io::Reader&) {
      ++calls;
      return Error{};
    });
    EXPECT_NE(As<ErrEntry>(err), nullptr) << err.Message();
    EXPECT_EQ(calls, 0);
  }
  // No sequential pass was ever opened for any bad ref.
  EXPECT_EQ(f.state->sequential_opened, 0);
}

// An empty want list returns without opening a pass.
TEST(RarReader, EmptyAndRepeatedWants) {
  Fixture f;
  f.state->members = {File("a", "A"), Dir("d"), File("b", "B"), File("c", "C")};
  Result<ReaderPtr> r = f.Open();
  ASSERT_TRUE(r);
  std::vector<Entry> es = List(*r.value());
  SolidReader& s = f.Solid(*r.value());
  ASSERT_FALSE(s.Stream(Context::Background(), {}, [](const Entry&, io::Reader&) { return Error{}; }));
  EXPECT_EQ(f.state->sequential_opened, 0) << "nothing wanted, nothing read";

  Entry first_c = es[3];
  first_c.Comment = "first";
  Entry second_c = es[3];
  second_c.Comment = "second";
  std::vector<std::string> seen;
  // Wants are out of order and repeated. One pass delivers them in archive order, each once: a, d,
  // then c. "b" is never wanted and is skipped, and c carries the first of its two entries, whose
  // Comment is "first".
  Error err = s.Stream(Context::Background(), {first_c, es[1], es[0], second_c, es[0]},
                       [&](const Entry& e, io::Reader& data) -> Error {
                         Result<std::string> all = io::ReadAll(data);
                         if (!all) return all.error();
                         seen.push_back(e.Path + ":" + all.value() + ":" + e.Comment);
                         return {};
                       });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"a:A:", "d::", "c:C:first"}));
  EXPECT_EQ(f.state->sequential_closed, 1);
}

// The pass stops after "a" while index 2 is still wanted. That gives ErrCorrupt naming where the
// pass ended, and the pass is still closed.
TEST(RarReader, PassEndingBeforeTheListIsCorrupt) {
  Fixture f;
  f.state->members = {File("a", "A"), File("b", "B"), File("c", "C")};
  f.state->sequential_limit = 1;
  Result<ReaderPtr> r = f.Open();
  ASSERT_TRUE(r);
  Error err = f.Solid(*r.value()).Stream(Context::Background(), {List(*r.value())[2]},
                                          [](const Entry&, io::Reader&) { return Error{}; });
  EXPECT_TRUE(Is(err, ErrCorrupt));
  EXPECT_NE(err.Message().find("목록보다 항목이 적다 (1번째에서 끝났다)"), std::string::npos) << err.Message();
  EXPECT_EQ(f.state->sequential_closed, 1);
}

// A context cancelled before opening makes Open fail.
TEST(RarReader, Cancellation) {
  Fixture f;
  f.state->members = {File("a", "A"), File("b", "B")};
  {
    CancelScope scope(Context::Background());
    scope.Cancel();
    Result<ReaderPtr> r = f.Open(scope.Ctx());
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrContextCanceled));
  }
  Result<ReaderPtr> r = f.Open();
  ASSERT_TRUE(r);
  std::vector<Entry> es = List(*r.value());
  CancelScope scope(Context::Background());
  std::vector<std::string> seen;
  // Cancelling inside the callback after "a" stops the pass with ErrContextCanceled. Entries and
  // Open under the same context fail the same way.
  Error err = f.Solid(*r.value()).Stream(scope.Ctx(), es, [&](const Entry& e, io::Reader&) {
    seen.push_back(e.Path);
    scope.Cancel();
    return Error{};
  });
  EXPECT_TRUE(Is(err, ErrContextCanceled)) << err.Message();
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  EXPECT_TRUE(Is(r.value()->Entries(scope.Ctx()).error(), ErrContextCanceled));
  EXPECT_TRUE(Is(r.value()->Open(scope.Ctx(), es[0]).error(), ErrContextCanceled));
}

// Solid members are not opened concurrently; each read runs a background pass whose bytes reach
// the caller through a pipe.
TEST(RarReaderSolid, MembersComeThroughBackgroundPasses) {
  Fixture f;
  const std::string big(300000, 'z');
  f.state->members = {File("a", big, true), Dir("d"), File("b", "bee", true)};
  Result<ReaderPtr> r = f.Open();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.value()->Format().Solid);
  EXPECT_FALSE(r.value()->Format().ConcurrentOpen);
  std::vector<Entry> es = List(*r.value());

  // Half a member, then closed: its pass ends and the next Open works.
  Result<io::ReadCloserPtr> half = r.value()->Open(Context::Background(), es[0]);
  ASSERT_TRUE(half);
  std::string buf(1000, '\0');
  io::IoResult got = io::ReadFull(*half.value(), std::as_writable_bytes(std::span(buf)));
  ASSERT_FALSE(got.err);
  EXPECT_EQ(buf, big.substr(0, 1000));
  // A second Close on the same member succeeds too.
  ASSERT_FALSE(half.value()->Close());
  ASSERT_FALSE(half.value()->Close());

  // "b" is read after the abandoned pass, then "a" again from its start, which takes a fresh pass.
  Result<std::string> b = ReadAllOf(*r.value(), es[2]);
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b.value(), "bee");
  Result<std::string> a = ReadAllOf(*r.value(), es[0]);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a.value(), big);
  EXPECT_EQ(ReadAllOf(*r.value(), es[1]).value(), "");
  // Every pass opened, including the one abandoned halfway, was closed.
  EXPECT_EQ(f.state->sequential_opened, f.state->sequential_closed);
}

TEST(RarReaderSolid, DamageReachesTheReaderOfThePipe) {
  Fixture f;
  FakeMember m = File("a", std::string(100000, 'q'), true);
  // The checksum error raised after 100000 bytes crosses the pipe and reaches ReadAll as
  // ErrCorrupt.
  m.read_err = Errorf("%w", ErrChecksum);
  f.state->members = {m};
  Result<ReaderPtr> r = f.Open();
  ASSERT_TRUE(r);
  Result<std::string> got = ReadAllOf(*r.value(), List(*r.value())[0]);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCorrupt)) << got.error().Message();
}

TEST(RarReaderSolid, CloseEndsPassesStillRunning) {
  Fixture f;
  f.state->members = {File("a", std::string(1 << 20, 'w'), true)};
  Result<ReaderPtr> r = f.Open();
  ASSERT_TRUE(r);
  Result<io::ReadCloserPtr> open = r.value()->Open(Context::Background(), List(*r.value())[0]);
  ASSERT_TRUE(open);
  std::string buf(10, '\0');
  ASSERT_FALSE(io::ReadFull(*open.value(), std::as_writable_bytes(std::span(buf))).err);
  // The reader's Close ends the pass feeding the open member and closes the input. The member's
  // next Read fails, and the opened and closed pass counts match.
  ASSERT_FALSE(r.value()->Close());  // returns although the member was neither read nor closed
  EXPECT_TRUE(f.in->closed_);
  io::IoResult after = open.value()->Read(std::as_writable_bytes(std::span(buf)));
  EXPECT_TRUE(after.err);
  EXPECT_EQ(f.state->sequential_opened, f.state->sequential_closed);
}

}  // namespace
}  // namespace qv::archive::rar
