// The parallel ZIP writer: option checks, what each entry becomes (method,
// name bytes, flags), output identical across thread counts and builds,
// failures of single entries under each answer of the error policy,
// progress, cancellation, spill files, and ZIP64 offsets.
#include <gtest/gtest.h>

#include "archive/binary.h"
#include "archive/format/zip/records.h"
#include "archive/format/zip/writer_test_util.h"
#include "crypto/crypto.h"
#include "support/temp_dir.h"
#include "textenc/textenc.h"

namespace qv::archive::zip::testing {
namespace {

// Runs the parallel ZIP writer through WriteZip and through direct NewWriter/Add/Close calls, then
// checks the archive bytes, the callbacks and what a reader lists. The tests cover refused
// options, per-entry method and name encoding, byte-identical output across thread counts, each
// OnError answer, progress after retries, spill-file cleanup, cancellation and offsets past 4 GiB.
// GateReader holds a worker inside Read for mid-member cancellation, and PrefixedInput presents an
// archive that begins at a large offset. Hex writes each byte as two lowercase digits, high nibble
// first.
std::string Hex(std::span<const std::byte> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::byte x : b) {
    s += digits[static_cast<int>(x) >> 4];
    s += digits[static_cast<int>(x) & 15];
  }
  return s;
}

// A failed hash records a test failure and yields "", which no expected digest equals.
std::string Sha256(const std::string& data) {
  Result<crypto::Digest> d = crypto::Hash::Of(crypto::HashAlgorithm::kSha256, io::AsBytes(data));
  EXPECT_TRUE(d.ok());
  return d ? Hex(d->bytes()) : "";
}

// The local headers' general-purpose flags, in archive order.
std::vector<uint16_t> LocalFlags(const std::string& zip) {
  std::vector<uint16_t> out;
  // Walk the local headers from the start; every member is followed by its
  // data only (no descriptors), so the sizes in the header lead to the next.
  size_t at = 0;
  while (at + 30 <= zip.size() && LE32(zip.data() + at) == kSigLocal) {
    out.push_back(LE16(zip.data() + at + 6));
    // Each step skips the 30-byte fixed header, the name and extra lengths at 26 and 28, and the
    // compressed size at 18; the loop stops at the first other signature, normally the central
    // directory.
    at += 30 + LE16(zip.data() + at + 26) + LE16(zip.data() + at + 28) + LE32(zip.data() + at + 18);
  }
  return out;
}

TEST(ZipWriter, RefusedOptions) {
  EnsureRegistered();
  struct Case {
    const char* why;
    std::function<void(WriteOptions&)> set;
    bool nilOut;
    Error is;            // empty: a plain error
    const char* message;  // a part of the text
  };
  // Each case changes one option and checks the error kind when one is given, plus a fragment of
  // the message; nilOut passes a null output instead.
  const Case cases[] = {
      {"no output", [](WriteOptions&) {}, true, {}, "zip: 출력이 주어지지 않음"},
      {"volumes", [](WriteOptions& o) { o.VolumeSize = 1; }, false, ErrNotSupported, "분할 압축(--volume)"},
      {"password", [](WriteOptions& o) { o.Password = Secret("pw"); }, false, ErrNotSupported, "암호가 걸린 ZIP"},
      {"zstd is not written yet", [](WriteOptions& o) { o.Codec = "zstd"; }, false, ErrNotSupported,
       "ZIP 에 zstd 를 담는 것은 아직 하지 않는다"},
      {"lzma is not written yet", [](WriteOptions& o) { o.Codec = "lzma"; }, false, ErrNotSupported, "ZIP 에 lzma 를"},
      {"identifiers are exact", [](WriteOptions& o) { o.Codec = "Deflate"; }, false, ErrNotSupported,
       "ZIP 은 \"Deflate\" 코덱을 담을 수 없다"},
      {"gzip is no ZIP method", [](WriteOptions& o) { o.Codec = "gzip"; }, false, ErrNotSupported, "\"gzip\""},
      {"unknown name encoding", [](WriteOptions& o) { o.NameEncoding = " koi8-r "; }, false,
       textenc::ErrUnknownEncoding, "\" koi8-r \""},
  };
  for (const Case& c : cases) {
    WriteOptions o;
    c.set(o);
    io::StringWriter sink;
    Result<std::unique_ptr<Writer>> w = NewWriter(Context::Background(), c.nilOut ? nullptr : &sink, o);
    ASSERT_FALSE(w.ok()) << c.why;
    // An empty Error is false, so the no-output case checks only the message.
    if (c.is) {
      EXPECT_TRUE(Is(w.error(), c.is)) << c.why;
    }
    EXPECT_NE(w.error().Message().find(c.message), std::string::npos) << c.why << ": " << w.error().Message();
  }
  // An encryption method alone is not a password: it is not looked at.
  WriteOptions o;
  o.Encryption = "aes256";
  io::StringWriter sink;
  Result<std::unique_ptr<Writer>> w = NewWriter(Context::Background(), &sink, o);
  ASSERT_TRUE(w.ok());
  // With no Add at all, Close succeeds.
  EXPECT_FALSE((*w)->Close());
}

TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
  const Written run = WriteZip({});
  ASSERT_FALSE(run.closeErr);
  // With no members the archive is the 22-byte end record alone: its signature, then 18 zero
  // bytes.
  EXPECT_EQ(run.archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipWriter, CloseTwiceAndAddAfterClose) {
  EnsureRegistered();
  io::StringWriter sink;
  Result<std::unique_ptr<Writer>> w = NewWriter(Context::Background(), &sink, {});
  ASSERT_TRUE(w.ok());
  ASSERT_FALSE((*w)->Add(Context::Background(), FileEntry("a.txt", 3), FromString("abc")));
  EXPECT_FALSE((*w)->Close());
  const std::string first = sink.str();
  // A second Close returns no error and writes nothing more.
  EXPECT_FALSE((*w)->Close());
  EXPECT_EQ(sink.str(), first);
  const Error late = (*w)->Add(Context::Background(), FileEntry("b.txt", 3), FromString("abc"));
  // Add after Close returns an error instead of writing past the end record.
  EXPECT_EQ(late.Message(), "zip: 닫힌 라이터에 Add");
}

// The mixed set the identity and round-trip tests write.
std::vector<ToAdd> MixedInputs() {
  // A folder, 40 texts of 1000 + i*3001 bytes, noise, a listed extension, an empty file, one
  // member just under kWholeLimit and three past it, and a non-ASCII name.
  std::vector<ToAdd> in;
  in.push_back(ToAdd{DirEntry("docs"), nullptr});
  for (int i = 0; i < 40; ++i) in.push_back(FileToAdd("docs/text" + std::to_string(i) + ".txt", TextBytes(1000 + i * 3001, i)));
  in.push_back(FileToAdd("noise.bin", NoiseBytesOf(300000, 1)));
  in.push_back(FileToAdd("photo.JPG", TextBytes(50000, 99)));
  in.push_back(FileToAdd("empty.txt", ""));
  in.push_back(FileToAdd("big/whole.log", TextBytes(static_cast<size_t>(kWholeLimit) - 100, 6)));
  // Past the whole-member limit: compressed in blocks by several threads.
  in.push_back(FileToAdd("big/text.log", TextBytes(3 << 20, 7)));
  in.push_back(FileToAdd("big/noise.dat", NoiseBytesOf(2 << 20, 2)));
  in.push_back(FileToAdd("big/large.log", TextBytes((5 << 20) + 12345, 11)));
  in.push_back(FileToAdd("한글/이름.txt", "내용"));
  return in;
}

TEST(ZipWriter, BudgetSharesHalfAmongSlotsAndHalfAmongBlockThreads) {
  constexpr int64_t kMiB = 1 << 20;
  struct Case {
    int64_t budget;
    int threads;
    int processors;
    int workers, blockThreads;
    int64_t slotLimit;
  };
  // 2.25 MiB per worker and 1.75 MiB per block thread, the figures the case comments divide by.
  const int64_t perWorker = 2 * kMiB + 256 * 1024;
  const int64_t perBlockThread = 1792 * 1024;
  const Case cases[] = {
      {0, 0, 8, 8, 6, 1536 * 1024},          // default 192 MiB: 96 / 64 slots, 96 / (8 x 1.75) threads
      {64 * kMiB, 0, 8, 8, 2, 512 * 1024},   // a small budget leaves each large member two threads
      {8 * kMiB, 0, 8, 1, 1, 512 * 1024},    // one worker fits: never more block threads than workers
      {4 * kMiB, 16, 8, 16, 1, kMinSlot},    // an explicit thread count wins; slots and threads at their floors
      {0, 1, 8, 1, 1, kMaxSlot},             // one thread never starts block threads
  };
  for (const Case& c : cases) {
    // The processor count is an argument, so the results do not depend on the machine running the
    // test.
    const Budget b = resolveBudget(c.budget, c.threads, perWorker, perBlockThread, c.processors);
    EXPECT_EQ(b.workers, c.workers) << c.budget << "/" << c.threads;
    EXPECT_EQ(b.blockThreads, c.blockThreads) << c.budget << "/" << c.threads;
    EXPECT_EQ(b.slotLimit, c.slotLimit) << c.budget << "/" << c.threads;
  }
}

// The worker share counts what a worker holds beyond the codec's own
// estimate: the read buffer, and for deflate the whole-member pair.
TEST(ZipWriter, WorkerMemoryCountsTheBuffersAWorkerKeeps) {
  EnsureRegistered();
  Result<CodecChoice> deflate = resolveCodec(WriteOptions{});
  ASSERT_TRUE(deflate);
  WriteOptions storeOpts;
  storeOpts.Codec = "store";
  Result<CodecChoice> store = resolveCodec(storeOpts);
  ASSERT_TRUE(store);
  const int64_t deflateEstimate = LookupCodec("deflate")->MemoryFor(deflate->params, true);
  EXPECT_EQ(workerMemory(*deflate), 256 * 1024 + deflateEstimate + 2 * kWholeLimit + 1);
  EXPECT_EQ(workerMemory(*store), 256 * 1024 + LookupCodec("store")->MemoryFor(store->params, true));
  // With the default budget, eight processors still get eight workers.
  EXPECT_EQ(resolveBudget(0, 0, workerMemory(*deflate), 1792 * 1024, 8).workers, 8);
}

TEST(ZipWriter, SameArchiveWhateverTheThreadCount) {
  testutil::TempDir spill;
  std::string first;
  for (int threads : {1, 2, 8, 16}) {
    WriteOptions o;
    o.Threads = threads;
    // A 4 MiB budget leaves slots too small for the big members, forcing them to spill or drop.
    o.MemoryBudget = 4 << 20;  // small slots: the big members spill or drop
    o.TempDir = spill.path().string();
    const Written run = WriteZip(MixedInputs(), o);
    ASSERT_FALSE(run.closeErr) << threads << ": " << run.closeErr.Message();
    // Spill files are gone by the end of every run, whatever the thread count.
    EXPECT_EQ(FilesIn(spill.path().string()), 0u) << threads;
    if (first.empty()) {
      first = run.archive;
      continue;
    }
    // Whole-archive byte equality: threads must not change member order, methods or offsets.
    EXPECT_TRUE(run.archive == first) << "threads " << threads;
  }
  // Read back: every member with its bytes, in the order added.
  const auto back = ReadBack(first);
  std::vector<ToAdd> want = MixedInputs();
  ASSERT_EQ(back.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Folders come back with a trailing slash.
    EXPECT_EQ(back[i].first, want[i].e.Path + (want[i].e.IsDir ? "/" : ""));
    if (want[i].src) {
      // Sources are openers, so calling one again gives the original bytes to compare.
      Result<io::ReadCloserPtr> s = want[i].src();
      Result<std::string> data = io::ReadAll(**s);
      EXPECT_TRUE(back[i].second == *data) << back[i].first;
    }
  }
}

TEST(ZipWriter, WhatEachEntryBecomes) {
  ProgressDrain drain;
  WriteOptions o;
  o.Reporter = drain.Reporter();
  o.Threads = 3;
  const Written run = WriteZip(MixedInputs(), o);
  const Progress p = drain.Finish(o.Reporter);
  ASSERT_FALSE(run.closeErr) << run.closeErr.Message();
  std::map<std::string, Added> by;
  std::vector<std::string> order;
  int64_t total = 0;
  for (const Added& a : run.added) {
    by[a.e.Path] = a;
    order.push_back(a.e.Path);
    total += a.e.Size;
  }
  std::vector<std::string> want;
  for (const ToAdd& in : MixedInputs()) want.push_back(in.e.Path);
  EXPECT_EQ(order, want);  // OnAdded in the order of Add

  struct Case {
    const char* path;
    const char* codec;
    bool smaller;
  };
  // The texts shrink under deflate; photo.JPG is stored by extension though its content is text,
  // and the noise members end up stored with compSize equal to Size.
  const Case cases[] = {
      {"docs", "store", false},           {"docs/text3.txt", "deflate", true}, {"noise.bin", "store", false},
      {"photo.JPG", "store", false},      {"empty.txt", "store", false},       {"big/text.log", "deflate", true},
      {"big/noise.dat", "store", false},
  };
  for (const Case& c : cases) {
    const Added& a = by[c.path];
    EXPECT_EQ(a.e.Codec, c.codec) << c.path;
    EXPECT_TRUE(a.e.HasCRC) << c.path;
    if (c.smaller) {
      EXPECT_LT(a.compSize, a.e.Size) << c.path;
    } else {
      EXPECT_EQ(a.compSize, a.e.Size) << c.path;
    }
  }
  // The CRC-32 of no bytes is 0, and HasCRC is still set.
  EXPECT_EQ(by["empty.txt"].e.CRC32, 0u);
  // With no NameEncoding given, the Korean name is recorded as utf-8.
  EXPECT_EQ(by["한글/이름.txt"].e.NameEnc, "utf-8");
  // Bytes that were compressed twice (the store fallback) count once.
  EXPECT_EQ(p.BytesDone, total);
  EXPECT_EQ(p.ItemsDone, static_cast<int>(want.size()));
  // The last phase reported is finalizing.
  EXPECT_EQ(p.Phase, Phase::kFinalizing);
}

TEST(ZipWriter, StoredExtensions) {
  struct Case {
    const char* why;
    std::optional<std::vector<std::string>> list;
    std::string codec;
    const char* path;
    int64_t declared;
    const char* want;
  };
  // Only the text after the last dot of the final path part counts, compared case-insensitively,
  // and an empty list stores nothing by extension. A declared size of 0 is stored, -1 compressed,
  // and codec store overrides both.
  const Case cases[] = {
      {"default list, capitals", std::nullopt, "", "a/b.JPG", 100, "store"},
      {"default list, not listed", std::nullopt, "", "a/b.tar", 100, "deflate"},
      {"default list, dot in a folder only", std::nullopt, "", "x.zip/readme", 100, "deflate"},
      {"given but empty list", std::vector<std::string>{}, "", "b.jpg", 100, "deflate"},
      {"trimmed, dot removed, lower-cased", std::vector<std::string>{"  .Jpg "}, "", "b.jpg", 100, "store"},
      {"blank items skipped", std::vector<std::string>{" ", "."}, "", "b.", 100, "deflate"},
      {"declared size 0", std::nullopt, "", "b.txt", 0, "store"},
      {"unknown size compresses", std::nullopt, "", "b.txt", -1, "deflate"},
      {"codec store", std::nullopt, "store", "b.txt", 100, "store"},
  };
  for (const Case& c : cases) {
    WriteOptions o;
    o.StoreExtensions = c.list;
    o.Codec = c.codec;
    const Written run = WriteZip({ToAdd{FileEntry(c.path, c.declared), FromString(TextBytes(5000))}}, o);
    ASSERT_FALSE(run.closeErr) << c.why;
    ASSERT_EQ(run.added.size(), 1u) << c.why;
    EXPECT_EQ(run.added[0].e.Codec, c.want) << c.why;
  }
  // The default list holds 62 extensions; changing it means changing this count.
  EXPECT_EQ(kDefaultStoreExtensions.size(), 62u);
}

TEST(ZipWriter, LevelIsNormalised) {
  auto archive = [](int level) {
    WriteOptions o;
    o.Level = level;
    return WriteZip({FileToAdd("t.txt", TextBytes(200000, 3))}, o).archive;
  };
  // Level 0 and negatives give the bytes of 7, and levels above 9 those of 9: out-of-range levels
  // are mapped, not refused.
  const std::string l7 = archive(7), l9 = archive(9), l1 = archive(1);
  EXPECT_NE(l7, l1);
  EXPECT_EQ(archive(0), l7);
  EXPECT_EQ(archive(-3), l7);
  EXPECT_EQ(archive(12), l9);
}

TEST(ZipWriter, NamesInTheChosenEncoding) {
  WriteOptions o;
  // Trimmed and lower-cased, this is recorded as cp949.
  o.NameEncoding = " CP949 ";
  // Bytes that are no UTF-8 (from a file system that does not check) go
  // out as they are, never marked as UTF-8.
  const Written run = WriteZip({FileToAdd("한글.txt", "a"), FileToAdd("smile🙂.txt", "b"),
                                FileToAdd("plain.txt", "c"), FileToAdd("\xff\xfe.txt", "d")},
                               o);
  ASSERT_FALSE(run.closeErr);
  ASSERT_EQ(run.added.size(), 4u);
  // Names cp949 can hold go out in cp949 without a note; the emoji name switches that entry alone
  // to UTF-8, with the flag and a note passed to OnAdded.
  EXPECT_EQ(run.added[0].e.NameEnc, "cp949");
  EXPECT_TRUE(run.added[0].notes.empty());
  EXPECT_EQ(run.added[1].e.NameEnc, "utf-8");
  EXPECT_EQ(run.added[1].notes, std::vector<std::string>{"cp949 로 표현할 수 없어 이 항목만 UTF-8 로 기록"});
  EXPECT_EQ(run.added[2].e.NameEnc, "cp949");
  // The invalid bytes produce no note: they are written unchanged and unflagged.
  EXPECT_TRUE(run.added[3].notes.empty());
  EXPECT_EQ(LocalFlags(run.archive), (std::vector<uint16_t>{0, kFlagUTF8, 0, 0}));

  ReadOptions ro;
  ro.NameEncoding = "cp949";
  // Read back with cp949, the raw name bytes are the cp949 encoding and the path is the Korean
  // original.
  Result<ReaderPtr> r = OpenBytes(run.archive, ro);
  ASSERT_TRUE(r.ok());
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), 4u);
  EXPECT_EQ(es[0].RawBytes(), textenc::Encode("한글.txt", "cp949").value());
  EXPECT_EQ(es[3].RawBytes(), "\xff\xfe.txt");
  EXPECT_EQ(es[0].Path, "한글.txt");
  EXPECT_EQ(es[1].Path, "smile🙂.txt");

  // In UTF-8, only names with non-ASCII bytes that are UTF-8 carry the flag.
  const Written utf8 = WriteZip({FileToAdd("한글.txt", "a"), FileToAdd("plain.txt", "c"),
                                 ToAdd{DirEntry("dir"), nullptr}, FileToAdd("\xff\xfe.txt", "d")});
  // Only the valid non-ASCII UTF-8 name carries the flag.
  EXPECT_EQ(LocalFlags(utf8.archive), (std::vector<uint16_t>{kFlagUTF8, 0, 0, 0}));
}

TEST(ZipWriter, EntriesRefusedByAdd) {
  struct Case {
    const char* why;
    ToAdd in;
    const char* path;  // in the error
  };
  // Each refusal comes from Add itself; the members before and after still enter the archive.
  const Case cases[] = {
      {"escaping path", FileToAdd("../evil.txt", "x"), "../evil.txt"},
      {"empty path", FileToAdd("", "x"), ""},
      {"file without source", ToAdd{FileEntry("nosrc.txt", 1), nullptr}, "nosrc.txt"},
      {"name too long for its length field", FileToAdd(std::string(70000, 'n'), "x"), ""},
  };
  for (const Case& c : cases) {
    const Written run = WriteZip({FileToAdd("before.txt", "1"), c.in, FileToAdd("after.txt", "2")});
    // WriteZip keeps one result per Add, so index 1 is the refused entry.
    ASSERT_EQ(run.addErrs.size(), 3u);
    const auto* ee = As<ErrEntry>(run.addErrs[1]);
    ASSERT_NE(ee, nullptr) << c.why;
    EXPECT_EQ(ee->Op, "add") << c.why;
    // An empty expected path skips the path check, as for the 70000-byte name.
    if (*c.path) {
      EXPECT_EQ(ee->Path, c.path) << c.why;
    }
    ASSERT_FALSE(run.closeErr) << c.why;
    const auto back = ReadBack(run.archive);
    ASSERT_EQ(back.size(), 2u) << c.why;
    EXPECT_EQ(back[1].first, "after.txt");
  }
}

TEST(ZipWriter, AnEntryThatFailsUnderEachAnswer) {
  const Error boom = NewError("boom");
  // The opener always fails, so the error carries Op "open" before any byte is read.
  auto unopenable = [&] { return ToAdd{FileEntry("bad.txt", 10), [boom]() -> Result<io::ReadCloserPtr> { return boom; }}; };
  struct Case {
    const char* why;
    ErrorAction answer;
    bool ok;
    size_t members;
  };
  // Retry reopens once; the second failure goes to OnError again and, answered retry once more,
  // ends the run as abort would.
  const Case cases[] = {
      {"skip leaves it out", ErrorAction::kSkip, true, 2},
      {"abort fails the archive", ErrorAction::kAbort, false, 0},
      {"retry twice counts as abort", ErrorAction::kRetry, false, 0},
  };
  for (const Case& c : cases) {
    const Written run = WriteZip({FileToAdd("a.txt", "1"), unopenable(), FileToAdd("c.txt", "3")}, {},
                             [&](const Error&) { return c.answer; });
    EXPECT_EQ(!run.closeErr, c.ok) << c.why << ": " << run.closeErr.Message();
    ASSERT_FALSE(run.onError.empty()) << c.why;
    const auto* ee = As<ErrEntry>(run.onError[0]);
    ASSERT_NE(ee, nullptr) << c.why;
    EXPECT_EQ(ee->Op, "open");
    EXPECT_EQ(ee->Path, "bad.txt");
    EXPECT_TRUE(Is(run.onError[0], boom));
    if (c.answer == ErrorAction::kRetry) {
      EXPECT_EQ(run.onError.size(), 2u);
    }
    if (c.ok) {
      EXPECT_EQ(ReadBack(run.archive).size(), c.members) << c.why;
    } else {
      EXPECT_TRUE(Is(run.closeErr, boom)) << c.why;
      // A failed run writes no end record.
      EXPECT_EQ(run.archive.find("PK\x05\x06"), std::string::npos) << c.why;
    }
  }
  // Without OnError the failure aborts.
  const Written plain = WriteZip({FileToAdd("a.txt", "1"), unopenable()});
  EXPECT_TRUE(Is(plain.closeErr, boom));
}

TEST(ZipWriter, RetriedCompressionCountsItsBytesOnce) {
  const std::string data = TextBytes(600000, 5);
  auto attempts = std::make_shared<std::atomic<int>>(0);
  SourceOpener flaky = [data, attempts]() -> Result<io::ReadCloserPtr> {
    // The first opening fails after 400000 bytes; the retry reads the whole data.
    if (++*attempts == 1) return io::ReadCloserPtr(std::make_unique<FailingReader>(data, 400000, NewError("disk")));
    return io::ReadCloserPtr(std::make_unique<io::BytesReader>(data));
  };
  ProgressDrain drain;
  WriteOptions o;
  o.Reporter = drain.Reporter();
  const Written run = WriteZip({ToAdd{FileEntry("flaky.txt", static_cast<int64_t>(data.size())), flaky}}, o,
                           [](const Error&) { return ErrorAction::kRetry; });
  const Progress p = drain.Finish(o.Reporter);
  ASSERT_FALSE(run.closeErr) << run.closeErr.Message();
  ASSERT_EQ(run.onError.size(), 1u);
  EXPECT_EQ(As<ErrEntry>(run.onError[0])->Op, "read");
  EXPECT_EQ(ReadBack(run.archive).at(0).second, data);
  // The 400000 bytes read before the failure are not counted again.
  EXPECT_EQ(p.BytesDone, static_cast<int64_t>(data.size()));
}

// Small members are read whole and compressed in one call, larger ones
// stream; a source that turns out larger than listed must still come out
// whole, counted once, whichever way it went.
TEST(ZipWriter, MembersAroundTheWholeBufferLimit) {
  const std::string atLimit = TextBytes(static_cast<size_t>(kWholeLimit), 21);
  const std::string past = TextBytes(static_cast<size_t>(kWholeLimit) + 1, 22);
  const std::string grown = TextBytes(static_cast<size_t>(kWholeLimit) + 70000, 23);
  const std::string noise = NoiseBytesOf(200000, 24);
  struct Case {
    const char* path;
    const std::string* data;
    int64_t listed;
    const char* codec;
  } const cases[] = {
      {"at-limit.txt", &atLimit, kWholeLimit, "deflate"},
      {"past-limit.txt", &past, kWholeLimit + 1, "deflate"},
      {"grew-since-listed.txt", &grown, 1000, "deflate"},
      {"shrank-since-listed.txt", &atLimit, kWholeLimit + 5, "deflate"},
      {"noise-is-stored.dat", &noise, 200000, "store"},
  };
  std::vector<ToAdd> in;
  int64_t total = 0;
  for (const Case& c : cases) {
    in.push_back(ToAdd{FileEntry(c.path, c.listed), FromString(*c.data)});
    total += static_cast<int64_t>(c.data->size());
  }
  ProgressDrain drain;
  WriteOptions o;
  o.Reporter = drain.Reporter();
  o.Threads = 3;
  const Written run = WriteZip(in, o);
  const Progress p = drain.Finish(o.Reporter);
  ASSERT_FALSE(run.closeErr) << run.closeErr.Message();
  const auto back = ReadBack(run.archive);
  ASSERT_EQ(back.size(), std::size(cases));
  ASSERT_EQ(run.added.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(back[i].first, cases[i].path);
    EXPECT_TRUE(back[i].second == *cases[i].data) << cases[i].path;
    EXPECT_EQ(run.added[i].e.Codec, cases[i].codec) << cases[i].path;
    // The recorded Size is the number of bytes read, not the listed size.
    EXPECT_EQ(run.added[i].e.Size, static_cast<int64_t>(cases[i].data->size())) << cases[i].path;
  }
  EXPECT_EQ(p.BytesDone, total);
}

TEST(ZipWriter, DroppedStoredDataIsCopiedAgain) {
  testutil::TempDir spill;
  // 1 MiB of noise is stored; with 256 KiB slots its data cannot be kept until its turn, so the
  // source is opened a second time to copy it.
  const std::string before = NoiseBytesOf(1 << 20, 3);
  struct Case {
    const char* why;
    std::string second;  // what the second opening gives
    bool ok;
  };
  std::string changed = before;
  changed[777] ^= 1;
  const Case cases[] = {
      {"unchanged", before, true},
      {"grown: only the first bytes are kept", before + "tail", true},
      {"changed", changed, false},
      {"shrunk", before.substr(0, 1000), false},
  };
  for (const Case& c : cases) {
    auto opens = std::make_shared<std::atomic<int>>(0);
    SourceOpener src = [&, opens]() -> Result<io::ReadCloserPtr> {
      // The first opening gives the original bytes, every later one c.second.
      const std::string& d = ++*opens == 1 ? before : c.second;
      return io::ReadCloserPtr(std::make_unique<io::BytesReader>(d));
    };
    WriteOptions o;
    o.MemoryBudget = 1 << 20;  // slots of 256 KiB
    o.TempDir = spill.path().string();
    const Written run = WriteZip({ToAdd{FileEntry("movie.mp4", static_cast<int64_t>(before.size())), src}}, o);
    // Two openings in every case: one to compress, one to copy.
    EXPECT_EQ(*opens, 2) << c.why;
    EXPECT_EQ(FilesIn(spill.path().string()), 0u) << c.why;
    if (c.ok) {
      ASSERT_FALSE(run.closeErr) << c.why << ": " << run.closeErr.Message();
      EXPECT_TRUE(ReadBack(run.archive).at(0).second == before) << c.why;
      continue;
    }
    // A mismatch fails the whole archive with Op "write", and the message cites the 1048576 bytes
    // seen when compressing.
    const auto* ee = As<ErrEntry>(run.closeErr);
    ASSERT_NE(ee, nullptr) << c.why;
    EXPECT_EQ(ee->Op, "write");
    EXPECT_NE(ee->Err.Message().find("압축하는 동안 원본이 바뀌었다 (크기 1048576→"), std::string::npos)
        << ee->Err.Message();
  }
}

// A spill file that cannot be made is the archive's failure, not the
// member's: it is never put to OnError, even under skip, and Close fails.
TEST(ZipWriter, SpillFailureFailsTheArchiveEvenUnderSkip) {
  testutil::TempDir dir;
  WriteOptions o;
  o.MemoryBudget = 1 << 20;
  // The folder does not exist, so no spill file can be created.
  o.TempDir = dir.Join("no/such/folder");
  // Half noise and half text: it still deflates, but to more than a 256 KiB slot, so it has to
  // spill.
  const std::string big = NoiseBytesOf(400000, 4) + TextBytes(400000, 4);  // deflates to more than a slot
  const Written run = WriteZip({FileToAdd("a.txt", "1"), FileToAdd("big.bin", big), FileToAdd("c.txt", "3")}, o,
                               [](const Error&) { return ErrorAction::kSkip; });
  ASSERT_TRUE(run.closeErr);
  EXPECT_TRUE(Is(run.closeErr, ErrOutputFailed)) << run.closeErr.Message();
  EXPECT_TRUE(Is(run.closeErr, ErrNotExist)) << run.closeErr.Message();
  EXPECT_TRUE(run.onError.empty());
}

// A stream that blocks in Read until released.
class GateReader final : public io::ReadCloser {
 public:
  explicit GateReader(std::shared_ptr<std::atomic<bool>> open) : open_(std::move(open)) {}
  // Polls the flag every millisecond, then hands out 10000 'g' bytes across calls and reports EOF
  // with no bytes afterwards.
  io::IoResult Read(std::span<std::byte> p) override {
    while (!open_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (left_ == 0) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), left_);
    std::memset(p.data(), 'g', n);
    left_ -= n;
    return {n, {}};
  }
  Error Close() override { return {}; }

 private:
  std::shared_ptr<std::atomic<bool>> open_;
  // 10000 matches the size gate.txt is listed with.
  size_t left_ = 10000;
};

// Cancelled after every member was written (only Close can notice) and
// while a worker still reads: either way no central directory, no spill file.
TEST(ZipWriter, CancelledRunIsNeverAFinishedArchive) {
  for (bool whileWorking : {false, true}) {
    EnsureRegistered();
    testutil::TempDir spill;
    CancelScope scope(Context::Background());
    std::atomic<int> added{0};
    WriteOptions o;
    o.MemoryBudget = 1 << 20;
    o.Threads = 2;
    o.TempDir = spill.path().string();
    // OnAdded counts finished members, which tells the first case when all four are done.
    o.OnAdded = [&](const Entry&, int64_t, const std::vector<std::string>&) { ++added; };
    io::StringWriter sink;
    Result<std::unique_ptr<Writer>> w = NewWriter(scope.Ctx(), &sink, o);
    ASSERT_TRUE(w.ok());
    // Open from the start in the first case; shut in the second, so gate.txt holds a worker inside
    // Read.
    auto gate = std::make_shared<std::atomic<bool>>(!whileWorking);
    // Members that wait in spill files, then one that can hold a worker.
    for (int i = 0; i < 3; ++i) {
      const std::string data = NoiseBytesOf(600000, 10 + i) + TextBytes(100000);
      // Add uses the background context; only the writer's own context is cancelled.
      ASSERT_FALSE((*w)->Add(Context::Background(), FileEntry("s" + std::to_string(i) + ".bin", 1), FromString(data)));
    }
    ASSERT_FALSE((*w)->Add(Context::Background(), FileEntry("gate.txt", 10000), [gate]() -> Result<io::ReadCloserPtr> {
      return io::ReadCloserPtr(std::make_unique<GateReader>(gate));
    }));
    if (whileWorking) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      while (added.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    scope.Cancel();
    // The gate opens after cancelling, so a blocked worker can return and Close can finish.
    gate->store(true);
    const Error err = (*w)->Close();
    EXPECT_TRUE(Is(err, ErrContextCanceled)) << whileWorking << ": " << err.Message();
    EXPECT_EQ(sink.str().find("PK\x05\x06"), std::string::npos) << whileWorking;
    EXPECT_EQ(sink.str().find("PK\x01\x02"), std::string::npos) << whileWorking;
    EXPECT_EQ(FilesIn(spill.path().string()), 0u) << whileWorking;
    // A later Close returns the same error again.
    EXPECT_EQ((*w)->Close(), err);
  }
}

TEST(ZipWriter, DestroyedWithoutCloseLeavesNoSpillFile) {
  EnsureRegistered();
  testutil::TempDir spill;
  io::StringWriter sink;
  {
    WriteOptions o;
    o.MemoryBudget = 1 << 20;
    o.TempDir = spill.path().string();
    Result<std::unique_ptr<Writer>> w = NewWriter(Context::Background(), &sink, o);
    ASSERT_TRUE(w.ok());
    for (int i = 0; i < 4; ++i) {
      ASSERT_FALSE((*w)->Add(Context::Background(), FileEntry("s.bin", 1), FromString(NoiseBytesOf(600000, i) + "x")));
    }
  }
  // Leaving the block destroyed the writer without Close; that removed every spill file and wrote
  // no end record.
  EXPECT_EQ(FilesIn(spill.path().string()), 0u);
  EXPECT_EQ(sink.str().find("PK\x05\x06"), std::string::npos);
}

// A source over an archive written from offset `start` on: zeros, then the
// bytes the writer produced.
class PrefixedInput final : public SeekableInput {
 public:
  // start_ zero bytes precede data_, so offsets past 4 GiB can be read without storing them.
  PrefixedInput(int64_t start, std::string data) : start_(start), data_(std::move(data)) {}
  // Fills p in pieces, zeros below start_ and then a copy from data_, stopping at Size(); a short
  // fill reports EOF.
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    size_t n = 0;
    while (n < p.size()) {
      const int64_t at = off + static_cast<int64_t>(n);
      if (at >= Size()) break;
      if (at < start_) {
        // The zero run ends at start_ or at the end of p, whichever comes first.
        const size_t z = static_cast<size_t>(std::min<int64_t>(start_ - at, static_cast<int64_t>(p.size() - n)));
        std::memset(p.data() + n, 0, z);
        n += z;
      } else {
        const size_t k = std::min(p.size() - n, data_.size() - static_cast<size_t>(at - start_));
        std::memcpy(p.data() + n, data_.data() + (at - start_), k);
        n += k;
      }
    }
    return {n, n < p.size() ? io::ErrEOF : Error{}};
  }
  // A partial read at the end returns without EOF; the next call gives zero bytes and EOF.
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult r = ReadAt(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
    return r;
  }
  Result<int64_t> Seek(int64_t off, io::Whence whence) override {
    const int64_t base = whence == io::Whence::kStart ? 0 : whence == io::Whence::kCurrent ? pos_ : Size();
    pos_ = base + off;
    return pos_;
  }
  Error Close() override { return {}; }
  std::string Name() const override { return "prefixed.zip"; }
  int64_t Size() const override { return start_ + static_cast<int64_t>(data_.size()); }

 private:
  int64_t start_;
  std::string data_;
  int64_t pos_ = 0;
};

TEST(ZipWriter, OffsetsPastFourGiBUseZip64) {
  // The archive begins 100 bytes below 0xFFFFFFFF, so the offsets cross the 32-bit limit at the
  // latest by the central directory.
  const int64_t start = 0xFFFFFFFFll - 100;
  std::vector<ToAdd> in;
  in.push_back(FileToAdd("first.txt", TextBytes(50)));  // its header starts below the boundary
  for (int i = 0; i < 3; ++i) in.push_back(FileToAdd("after" + std::to_string(i) + ".txt", TextBytes(5000, i)));
  const Written run = WriteZip(in, {}, nullptr, start);
  ASSERT_FALSE(run.closeErr) << run.closeErr.Message();
  // The ZIP64 end record and locator precede the end record.
  const std::string& z = run.archive;
  // 98 is the 56-byte ZIP64 end record, the 20-byte locator and the 22-byte end record, counted
  // back from the end.
  ASSERT_GE(z.size(), 98u);
  EXPECT_EQ(LE32(z.data() + z.size() - 22), kSigEnd);
  EXPECT_EQ(LE32(z.data() + z.size() - 42), kSigZip64Locator);
  EXPECT_EQ(LE32(z.data() + z.size() - 98), kSigZip64End);
  // The end record's directory offset is all ones, sending a reader to the ZIP64 record.
  EXPECT_EQ(LE32(z.data() + z.size() - 22 + 16), 0xFFFFFFFFu);

  EnsureRegistered();
  // PrefixedInput puts the archive back at offset start, where the recorded offsets point.
  Result<ReaderPtr> r = NewReader(Context::Background(), std::make_shared<PrefixedInput>(start, z), {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<Entry> es = List(**r);
  ASSERT_EQ(es.size(), in.size());
  for (size_t i = 0; i < es.size(); ++i) {
    EXPECT_EQ(es[i].Path, in[i].e.Path);
    Outcome got = ReadMember(**r, es[i]);
    EXPECT_FALSE(got.err) << es[i].Path << ": " << got.err.Message();
    Result<io::ReadCloserPtr> s = in[i].src();
    EXPECT_EQ(got.data, io::ReadAll(**s).value()) << es[i].Path;
  }
}

// A fixed archive whose hash is the same on every build: times in UTC
// fields only (no local DOS time), every record kind, both methods, and a
// member deflated in joined blocks.
TEST(ZipWriter, FixedArchiveHasTheSameBytesOnEveryBuild) {
  std::vector<ToAdd> in;
  ToAdd dir{DirEntry("폴더"), nullptr};
  dir.e.Attrs.UnixMode = 0755;
  dir.e.Attrs.CreatedAt = Time::FromUnix(1700000000, 123456789);
  in.push_back(dir);
  ToAdd text = FileToAdd("폴더/text.txt", TextBytes(100000, 11));
  // Read-only and hidden flags, a mode, an access time and a comment each add bytes the pinned
  // hash covers.
  text.e.Attrs = {.ReadOnly = true, .Hidden = true, .UnixMode = 0644, .AccessedAt = Time::FromUnix(1600000000)};
  text.e.Comment = "설명";
  in.push_back(text);
  in.push_back(FileToAdd("noise.bin", NoiseBytesOf(70000, 12)));
  in.push_back(FileToAdd("empty", ""));
  in.push_back(FileToAdd("large.log", TextBytes(static_cast<size_t>(kWholeLimit) + 300000, 13)));
  WriteOptions o;
  o.Threads = 2;
  const Written run = WriteZip(in, o);
  ASSERT_FALSE(run.closeErr);
  // Size and SHA-256 are pinned; any change in record layout, method choice or compressed output
  // changes them and needs new values here.
  EXPECT_EQ(run.archive.size(), 214215u);
  EXPECT_EQ(Sha256(run.archive), "3f0fb2b8aa279c0de1dde30480bc05645e553c8dd00cfdd894bbc5150196bf72");
}

}  // namespace
}  // namespace qv::archive::zip::testing
