// The reader over single cabinets made by the test writer: entries, Open and
// Stream, the folder stream's checks, and the failures each must report.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "archive/format/cab/cab_builder.h"
#include "archive/format/cab/cab_test_util.h"
#include "archive/format/cab/folder_stream.h"
#include "archive/format/cab/part.h"
#include "textenc/textenc.h"
#include "support/entries.h"

namespace qv::archive::cab {
namespace {

using namespace testing;

std::string Noise(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

ReaderPtr MustOpen(std::string bytes, ReadOptions o = {}) {
  Result<ReaderPtr> r = OpenBytes(std::move(bytes), std::move(o));
  EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  return r ? std::move(*r) : nullptr;
}

TEST(CabReader, EntriesCarryTheFileRecords) {
  CabPlan c;
  c.folders.push_back(FolderPlan{1, MszipBlocks("abcdefgh")});
  c.folders.push_back(FolderPlan{0x1503, StoredBlocks("zz")});
  c.files = {FilePlan{"dir\\ro.txt", 3, 0, 0, 0x5A8C, 0x6000, 0x01 | 0x20}, FilePlan{"hid", 5, 3, 0, 0, 0, 0x02 | 0x04},
             FilePlan{"lzx", 2, 0, 1}};
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  const std::vector<Entry> e = List(*r);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].Path, "dir/ro.txt");
  EXPECT_EQ(e[0].RawBytes(), "dir\\ro.txt");
  EXPECT_EQ(e[0].Mode, 0444u);
  EXPECT_TRUE(e[0].Attrs.ReadOnly);
  EXPECT_TRUE(e[0].Attrs.Archive);
  EXPECT_FALSE(e[0].ModTime.IsZero());
  EXPECT_EQ(e[0].Codec, "mszip");
  EXPECT_EQ(e[0].CompSize, -1);
  EXPECT_EQ(e[1].Mode, 0644u);
  EXPECT_TRUE(e[1].Attrs.Hidden);
  EXPECT_TRUE(e[1].Attrs.System);
  EXPECT_TRUE(e[1].ModTime.IsZero());
  EXPECT_EQ(e[2].Codec, "lzx:21");
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].Ref, static_cast<int64_t>(i));
    EXPECT_FALSE(e[i].IsDir || e[i].HasCRC || e[i].Encrypted);
  }
  const FormatInfo info = r->Format();
  EXPECT_EQ(info.Name, "cab");
  EXPECT_TRUE(info.Solid);
  EXPECT_EQ(info.Volumes, 1);
  EXPECT_FALSE(info.ConcurrentOpen);
  EXPECT_EQ(info.Codecs, (std::vector<std::string>{"lzx:21", "mszip"}));
  EXPECT_EQ(ReadOne(*r, e[0]).data, "abc");
  EXPECT_EQ(ReadOne(*r, e[1]).data, "defgh");
  // "zz" is no LZX stream (block type 7): the decoder refuses it.
  EXPECT_TRUE(Is(ReadOne(*r, e[2]).err, ErrCorrupt));
  EXPECT_FALSE(r->Close());
}

TEST(CabReader, SolidOnlyWhenAFolderHoldsTwoReadableFiles) {
  CabPlan c;
  c.folders.push_back(FolderPlan{0, StoredBlocks("ab")});
  c.folders.push_back(FolderPlan{0, StoredBlocks("cd")});
  c.files = {FilePlan{"a", 2, 0, 0}, FilePlan{"b", 2, 0, 1}};
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Format().Solid);
  EXPECT_EQ(r->Format().Codecs, std::vector<std::string>{"store"});
}

TEST(CabReader, NameEncodings) {
  const std::string euc = "\xc7\xd1\xb1\xdb.txt";  // "한글.txt" in CP949
  CabPlan c;
  c.folders.push_back(FolderPlan{0, StoredBlocks("xy")});
  c.files = {FilePlan{euc, 1, 0, 0}, FilePlan{"\xed\x95\x9c.txt", 1, 1, 0, 0, 0, 0x80}};
  // Forced: applies to names without the UTF-8 attribute only.
  ReadOptions forced;
  forced.NameEncoding = "cp949";
  ReaderPtr r = MustOpen(c.Build(), forced);
  ASSERT_TRUE(r);
  std::vector<Entry> e = List(*r);
  EXPECT_EQ(e[0].Path, "\xed\x95\x9c\xea\xb8\x80.txt");
  EXPECT_EQ(e[0].NameEnc, "cp949");
  EXPECT_EQ(e[1].Path, "\xed\x95\x9c.txt");
  EXPECT_EQ(e[1].NameEnc, "utf-8");

  // An encoding the system does not know is refused at opening instead of
  // turning every legacy name into "".
  ReadOptions unknown;
  unknown.NameEncoding = "klingon";
  Result<ReaderPtr> bad = OpenBytes(c.Build(), unknown);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), textenc::ErrUnknownEncoding)) << bad.error().Message();

  // Only UTF-8-flagged names: nothing to detect.
  c.files[0].attrs = 0x80;
  c.files[0].name = "plain";
  r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  EXPECT_EQ(List(*r)[0].NameEnc, "utf-8");
}

TEST(CabReader, InputsThatCannotReadAtAnOffsetOrTellTheirSize) {
  const std::string bytes = SimpleCab({{"a", "1"}});
  Result<ReaderPtr> seq =
      NewReader(Context::Background(), std::make_shared<archive::testing::SeqInput>("s.cab", bytes), {});
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error(), ErrNeedsSeek);
}

TEST(CabReader, FailedOpeningLeavesTheInputToTheCaller) {
  auto in = Mem(std::string("MSCF").append(100, '\0'), "x.cab");
  Result<ReaderPtr> r = NewReader(Context::Background(), in, {});
  ASSERT_FALSE(r);
  EXPECT_FALSE(in->closed());
  auto good = Mem(SimpleCab({{"a", "1"}}), "y.cab");
  Result<ReaderPtr> ok = NewReader(Context::Background(), good, {});
  ASSERT_TRUE(ok);
  EXPECT_FALSE((*ok)->Close());
  EXPECT_TRUE(good->closed());
  EXPECT_FALSE((*ok)->Close());  // idempotent
}

TEST(CabReader, StreamDeliversInFolderOrderWithTheCallersEntries) {
  CabPlan c;
  c.folders.push_back(FolderPlan{0, StoredBlocks("0123456789", 4)});
  c.folders.push_back(FolderPlan{1, MszipBlocks("abcdef")});
  c.files = {FilePlan{"f1-late", 4, 6, 0}, FilePlan{"f2", 3, 0, 1}, FilePlan{"f1-early", 6, 0, 0},
             FilePlan{"f2-b", 3, 3, 1}};
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  std::vector<Entry> want = List(*r);
  std::reverse(want.begin(), want.end());
  for (Entry& e : want) e.Comment = "mine";
  std::vector<std::string> order;
  std::map<std::string, std::string> got;
  const Error err =
      dynamic_cast<SolidReader&>(*r).Stream(Context::Background(), want, [&](const Entry& e, io::Reader& s) {
        EXPECT_EQ(e.Comment, "mine");
        order.push_back(e.Path);
        got[e.Path] = Drain(s).data;
        return Error{};
      });
  EXPECT_FALSE(err);
  EXPECT_EQ(order, (std::vector<std::string>{"f1-early", "f1-late", "f2", "f2-b"}));
  EXPECT_EQ(got["f1-early"], "012345");
  EXPECT_EQ(got["f1-late"], "6789");
  EXPECT_EQ(got["f2-b"], "def");
}

TEST(CabReader, StreamRewindsForOverlappingEntriesAndCallbackErrorsEndThePass) {
  CabPlan c;
  c.folders.push_back(FolderPlan{0, StoredBlocks("abcdef")});
  c.files = {FilePlan{"all", 6, 0, 0}, FilePlan{"head", 2, 0, 0}, FilePlan{"tail", 4, 2, 0}};
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  std::map<std::string, Outcome> got = ReadAllStream(*r);
  EXPECT_EQ(got["all"].data, "abcdef");
  EXPECT_EQ(got["head"].data, "ab");
  EXPECT_EQ(got["tail"].data, "cdef");

  const Error stop = NewError("stop");
  int calls = 0;
  const Error err =
      dynamic_cast<SolidReader&>(*r).Stream(Context::Background(), List(*r), [&](const Entry&, io::Reader&) {
        ++calls;
        return stop;
      });
  EXPECT_EQ(err, stop);
  EXPECT_EQ(calls, 1);

  Entry stray;
  stray.Ref = 3;
  const Error range =
      dynamic_cast<SolidReader&>(*r).Stream(Context::Background(), {stray}, [&](const Entry&, io::Reader&) {
        ADD_FAILURE() << "nothing may be read";
        return Error{};
      });
  EXPECT_TRUE(Is(range, ErrCorrupt));
  EXPECT_NE(range.Message().find("항목 참조 3 가 범위(0..3) 밖이다"), std::string::npos) << range.Message();
}

// A folder that ends before a file's last byte must not pass the file off as
// whole, through either road.
TEST(CabReader, FolderEndingInsideAFileFailsThatFile) {
  CabPlan c;
  c.folders.push_back(FolderPlan{0, StoredBlocks("abcdef")});
  c.files = {FilePlan{"short", 1006, 0, 0}, FilePlan{"beyond", 3, 10, 0}, FilePlan{"edge", 0, 6, 0}};
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  const std::vector<Entry> e = List(*r);
  const Outcome open = ReadOne(*r, e[0]);
  EXPECT_EQ(open.data, "abcdef");
  ASSERT_TRUE(Is(open.err, ErrCorrupt));
  EXPECT_NE(open.err.Message().find("short 는 1006 바이트라고 적혀 있는데 폴더가 6 바이트에서 끝난다"), std::string::npos)
      << open.err.Message();
  const Outcome beyond = ReadOne(*r, e[1]);
  EXPECT_TRUE(Is(beyond.err, ErrCorrupt));
  EXPECT_NE(beyond.err.Message().find("beyond: archive: 손상된 아카이브: 항목이 폴더의 끝(6) 너머(10)를 가리킨다"),
            std::string::npos)
      << beyond.err.Message();
  EXPECT_FALSE(ReadOne(*r, e[2]).err);

  std::map<std::string, Outcome> s = ReadAllStream(*r);
  EXPECT_TRUE(Is(s["short"].err, ErrCorrupt)) << s["short"].err.Message();
  EXPECT_TRUE(Is(s["beyond"].err, ErrCorrupt));
  EXPECT_NE(s["beyond"].err.Message().find("너머(10)"), std::string::npos);
}

// A file's size and offset come from its own record alone; another file's
// end or start, or the folder's, is what confirms each end of it, and
// together the files must cover the folder's output. A size or offset that
// moved an end where nothing else is fails the file and the neighbour whose
// end it no longer confirms; a hole no file covers fails the files beside
// it and those lying over another file's bytes (one of them took the lost
// file's place). Either road fails them and the damage is reported; the
// other files come out whole.
TEST(CabReader, FilesWhoseEndsNothingConfirmsFailWithTheirNeighbour) {
  const struct {
    const char* why;
    std::vector<FilePlan> files;
    std::set<std::string> failed;
    bool hole;
  } cases[] = {
      {"sound", {{"a", 4, 0}, {"b", 3, 4}, {"c", 3, 7}}, {}, false},
      {"a size too small", {{"a", 3, 0}, {"b", 3, 4}, {"c", 3, 7}}, {"a", "b"}, true},
      {"a size reaching into the next file", {{"a", 5, 0}, {"b", 3, 4}, {"c", 3, 7}}, {"a", "b"}, false},
      {"an offset moved", {{"a", 4, 0}, {"b", 3, 5}, {"c", 3, 7}}, {"a", "b", "c"}, true},
      {"the last file ending before the folder", {{"a", 4, 0}, {"b", 3, 4}, {"c", 2, 7}}, {"c"}, true},
      {"the first file starting after the folder's start", {{"a", 3, 1}, {"b", 3, 4}, {"c", 3, 7}}, {"a"}, true},
      // Files listed over the same bytes, or inside another's, share its ends.
      {"a file listed twice and one inside another",
       {{"a", 4, 0}, {"again", 4, 0}, {"b", 3, 4}, {"c", 3, 7}, {"bc", 6, 4}},
       {},
       false},
      // Each of these ends is shared, but the bytes the moved file had are
      // left to nobody: it took another's place.
      {"an offset moved onto the first file", {{"a", 4, 0}, {"b", 4, 0}, {"c", 2, 8}}, {"a", "b", "c"}, true},
      {"the last file moved onto the one before", {{"a", 4, 0}, {"b", 3, 4}, {"c", 3, 4}}, {"b", "c"}, true},
  };
  const std::string out = "abcdefghij";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CabPlan cab;
    cab.folders = {FolderPlan{0, StoredBlocks(out)}, FolderPlan{0, StoredBlocks("fine")}};
    cab.files = c.files;
    cab.files.push_back(FilePlan{"other", 4, 0, 1});
    ReaderPtr r = MustOpen(cab.Build());
    ASSERT_TRUE(r);
    const std::map<std::string, Outcome> streamed = ReadAllStream(*r);
    for (const Entry& e : List(*r)) {
      SCOPED_TRACE(e.Path);
      const Outcome one = ReadOne(*r, e);
      const Outcome& s = streamed.at(e.Path);
      if (c.failed.contains(e.Path)) {
        EXPECT_TRUE(Is(one.err, ErrCorrupt)) << one.err.Message();
        EXPECT_NE(one.err.Message().find("크기나 위치가 망가졌다"), std::string::npos) << one.err.Message();
        EXPECT_EQ(one.data, "");
        EXPECT_EQ(s.err.Message(), one.err.Message());
        EXPECT_EQ(s.data, "");
        continue;
      }
      const FilePlan& f = e.Path == "other" ? cab.files.back()
                                            : *std::find_if(c.files.begin(), c.files.end(),
                                                            [&](const FilePlan& x) { return x.name == e.Path; });
      const std::string want = e.Path == "other" ? "fine" : out.substr(f.uoff, f.size);
      EXPECT_FALSE(one.err) << one.err.Message();
      EXPECT_EQ(one.data, want);
      EXPECT_FALSE(s.err) << s.err.Message();
      EXPECT_EQ(s.data, want);
    }
    const DamageReport::Damage d = dynamic_cast<DamageReport&>(*r).Damaged();
    if (c.failed.empty()) {
      EXPECT_FALSE(d.Err) << d.Err.Message();
    } else {
      ASSERT_TRUE(d.Err);
      EXPECT_TRUE(Is(d.Err, ErrCorrupt));
      EXPECT_NE(d.Err.Message().find(Sprintf("파일 %d개의 자리가 폴더 안에서 앞뒤 파일과 맞지 않는다", c.failed.size())),
                std::string::npos)
          << d.Err.Message();
      EXPECT_EQ(d.Err.Message().find("폴더 0 의 ") != std::string::npos &&
                    d.Err.Message().find("바이트를 어느 파일도 덮지 않는다") != std::string::npos,
                c.hole)
          << d.Err.Message();
    }
  }
}

// A folder whose blocks cannot lie where it says fails its own files alone;
// the damage is reported.
TEST(CabReader, AFolderPointingPastTheFileFailsItsOwnFiles) {
  CabPlan cab;
  cab.folders = {FolderPlan{0, StoredBlocks("lost")}, FolderPlan{0, StoredBlocks("fine")}};
  cab.files = {FilePlan{"lost", 4, 0, 0}, FilePlan{"other", 4, 0, 1}};
  std::string bytes = cab.Build();
  // The first folder's coffCabStart, after the 36-byte header.
  bytes[36 + 1] = '\x7F';
  ReaderPtr r = MustOpen(bytes);
  ASSERT_TRUE(r);
  const std::map<std::string, Outcome> got = ReadAllStream(*r);
  EXPECT_TRUE(Is(got.at("lost").err, ErrCorrupt)) << got.at("lost").err.Message();
  EXPECT_EQ(got.at("lost").data, "");
  EXPECT_FALSE(got.at("other").err) << got.at("other").err.Message();
  EXPECT_EQ(got.at("other").data, "fine");
  const DamageReport::Damage d = dynamic_cast<DamageReport&>(*r).Damaged();
  ASSERT_TRUE(d.Err);
  EXPECT_NE(d.Err.Message().find("폴더 0 의 자료가 파일 밖"), std::string::npos) << d.Err.Message();
}

// A name past the longest one read costs its own file alone, read one at a
// time or in one pass; the files around it are read, and the damage reported.
TEST(CabReader, ANameTooLongFailsItsOwnFile) {
  CabPlan cab;
  cab.folders = {FolderPlan{0, StoredBlocks("onetwothree")}};
  const std::string endless(static_cast<size_t>(kMaxNameLength) + 1, 'n');
  cab.files = {FilePlan{"one", 3, 0, 0}, FilePlan{endless, 3, 3, 0}, FilePlan{"three", 5, 6, 0}};
  ReaderPtr r = MustOpen(cab.Build());
  ASSERT_TRUE(r);
  const std::string listed = endless.substr(0, kMaxNameRead);
  for (const auto& got : {ReadAllOpen(*r), ReadAllStream(*r)}) {
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.at("one").data, "one");
    EXPECT_EQ(got.at("three").data, "three");
    EXPECT_FALSE(got.at("three").err) << got.at("three").err.Message();
    EXPECT_TRUE(Is(got.at(listed).err, ErrCorrupt));
    EXPECT_NE(got.at(listed).err.Message().find(Sprintf("이름이 %d 바이트다", kMaxNameLength + 1)), std::string::npos)
        << got.at(listed).err.Message();
    EXPECT_EQ(got.at(listed).data, "");
  }
  const DamageReport::Damage d = dynamic_cast<DamageReport&>(*r).Damaged();
  ASSERT_TRUE(d.Err);
  EXPECT_NE(d.Err.Message().find(Sprintf("파일 1 의 이름이 %d 바이트 안에서 끝나지 않는다", kMaxNameLength)),
            std::string::npos)
      << d.Err.Message();
}

TEST(CabReader, UnreadableMethodsAreListedAndRefusedWithTheirTexts) {
  CabPlan c;
  c.folders.push_back(FolderPlan{0x0702, StoredBlocks("q")});
  c.folders.push_back(FolderPlan{0x1603, StoredBlocks("l")});
  c.folders.push_back(FolderPlan{0x0004, StoredBlocks("u")});
  c.folders.push_back(FolderPlan{0, StoredBlocks("s")});
  c.files = {FilePlan{"q", 1, 0, 0}, FilePlan{"l", 1, 0, 1}, FilePlan{"u", 1, 0, 2}, FilePlan{"s", 1, 0, 3}};
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Format().Codecs, (std::vector<std::string>{"lzx:22", "quantum", "store", "unknown:0x4"}));
  const std::pair<const char*, const char*> want[] = {
      {"q", "q 는 Quantum 으로 담겨 있다"},
      {"l", "l 는 LZX 로 담겨 있는데 창이 22비트다"},
      {"u", "u 의 압축 방식(0x4)을 모른다"},
  };
  const std::vector<Entry> e = List(*r);
  std::map<std::string, Outcome> streamed = ReadAllStream(*r);
  for (size_t i = 0; i < 3; ++i) {
    const Outcome o = ReadOne(*r, e[i]);
    EXPECT_TRUE(Is(o.err, ErrNotSupported)) << o.err.Message();
    EXPECT_NE(o.err.Message().find(want[i].second), std::string::npos) << o.err.Message();
    EXPECT_EQ(streamed[want[i].first].err.Message(), o.err.Message());
  }
  EXPECT_EQ(streamed["s"].data, "s");
}

// Damaged data blocks: each failure names the block and ends only its folder.
TEST(CabReader, DamagedBlocks) {
  struct Case {
    const char* why;
    FolderPlan folder;
    Error wraps;
    const char* text;
    int size = 5;  // bad's size: the folder's output, so that its blocks are what fail it
  };
  BlockPlan badSum{"hello", 5};
  badSum.forceSum = 0x1234;
  BlockPlan noSum{"hello", 5, false};
  const std::vector<Case> cases = {
      {"checksum differs", FolderPlan{0, {badSum}}, ErrCorrupt, "블록 0 의 검사값이 다르다 (적힌 값 0x00001234, 잰 값 0x"},
      {"stored counts differ", FolderPlan{0, {BlockPlan{"hello", 4}}}, ErrCorrupt,
       "무압축 블록 1 의 크기가 5 와 4 로 다르다"},
      {"no CK", FolderPlan{1, {BlockPlan{"XKabc", 3}}}, ErrCorrupt, "블록 1 에 MSZIP 표시(CK)가 없다"},
      {"deflate damage", FolderPlan{1, {BlockPlan{"CK\xff\xff\xff", 3}}}, ErrCorrupt, "블록 1 을 푸는 중: "},
      {"deflate short", FolderPlan{1, {BlockPlan{MszipBlocks("ab")[0].data, 5}}}, ErrCorrupt, "블록 1 을 푸는 중: "},
      {"output above 32768", FolderPlan{0, {BlockPlan{"a", 32769}}}, ErrCorrupt,
       "블록 0 이 32769 바이트를 낸다고 한다 (상한 32768)", 32769},
      {"split block with no next cabinet", FolderPlan{0, {BlockPlan{"ab", 0}}}, ErrMissingVolume,
       "블록 1 이 다음 조각으로 이어진다고 하는데 이어지는 조각 을 열지 못했다"},
      // Pieces are joined into room for the largest block: the third would
      // overrun it, and is refused before it is read.
      {"joined pieces above 69632",
       FolderPlan{0,
                  {BlockPlan{std::string(30000, 'a'), 0}, BlockPlan{std::string(30000, 'b'), 0},
                   BlockPlan{std::string(30000, 'c'), 32768}}},
       ErrCorrupt, "블록 하나의 압축 바이트가 90000 를 넘는다 (상한 69632)", 32768},
  };
  for (const Case& c : cases) {
    CabPlan cab;
    cab.folders = {c.folder, FolderPlan{0, StoredBlocks("fine")}};
    cab.files = {FilePlan{"bad", static_cast<uint32_t>(c.size), 0, 0}, FilePlan{"good", 4, 0, 1}};
    ReaderPtr r = MustOpen(cab.Build());
    ASSERT_TRUE(r) << c.why;
    std::map<std::string, Outcome> got = ReadAllStream(*r);
    EXPECT_TRUE(Is(got["bad"].err, c.wraps)) << c.why << ": " << got["bad"].err.Message();
    EXPECT_NE(got["bad"].err.Message().find(c.text), std::string::npos) << c.why << ": " << got["bad"].err.Message();
    EXPECT_EQ(got["good"].data, "fine") << c.why;
    EXPECT_FALSE(got["good"].err) << c.why;
  }
  // A checksum of 0 is not tested; 32768 bytes of output are allowed.
  CabPlan ok;
  ok.folders = {FolderPlan{0, {noSum, BlockPlan{std::string(32768, 'x'), 32768}}}};
  ok.files = {FilePlan{"f", 32773, 0, 0}};
  ReaderPtr r = MustOpen(ok.Build());
  ASSERT_TRUE(r);
  const Outcome o = ReadOne(*r, List(*r)[0]);
  EXPECT_FALSE(o.err) << o.err.Message();
  EXPECT_EQ(o.data, std::string("hello").append(32768, 'x'));
}

TEST(CabReader, MszipBlocksReachIntoThePreviousBlocks) {
  // The second and later blocks copy long runs from the one before, so they
  // decode only with the previous 32 KiB as dictionary.
  const std::string unit = Noise(20000, 7);
  const std::string data = unit + unit + unit + unit + Noise(100, 9);
  CabPlan c;
  c.folders = {FolderPlan{1, MszipBlocks(data)}};
  c.files = {FilePlan{"f", static_cast<uint32_t>(data.size()), 0, 0}};
  ASSERT_LT(c.folders[0].blocks[1].data.size(), 10000u);
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  const Outcome o = ReadOne(*r, List(*r)[0]);
  EXPECT_FALSE(o.err) << o.err.Message();
  EXPECT_TRUE(o.data == data);
}

TEST(CabReader, SegmentsWithoutBlocksArePassedOver) {
  folder f;
  f.codec = codecInfo{0, 0, 0};
  CabPlan empty;
  empty.folders = {FolderPlan{0, {}}};
  empty.files = {FilePlan{"an-empty-file-name-long-enough", 0, 0, 0}};
  const std::string e = empty.Build() + "pad";  // a data offset must lie inside the file
  const std::string full = SimpleCab({{"a", "abc"}});
  io::BytesReader er(e), fr(full);
  Result<partPtr> pe = newPart(Context::Background(), er, static_cast<int64_t>(e.size()), "e", nullptr);
  Result<partPtr> pf = newPart(Context::Background(), fr, static_cast<int64_t>(full.size()), "f", nullptr);
  ASSERT_TRUE(pe && pf);
  f.segs = {folderSeg{pe->get(), (*pe)->folders[0].dataStart, 0}, folderSeg{pf->get(), (*pf)->folders[0].dataStart, 1},
            folderSeg{pe->get(), (*pe)->folders[0].dataStart, 0}};
  folderStream s(Context::Background(), f, nullptr);
  const Outcome o = Drain(s);
  EXPECT_FALSE(o.err);
  EXPECT_EQ(o.data, "abc");
  EXPECT_EQ(s.skipTo(3), Error{});
  const Error back = s.skipTo(1);
  EXPECT_NE(back.Message().find("폴더 안에서 뒤로 갈 수 없다 (지금 3, 요구 1)"), std::string::npos) << back.Message();
}

TEST(CabReader, RewindBudget) {
  const std::string data = Noise(4 * 32768, 3);
  CabPlan c;
  c.folders = {FolderPlan{0, StoredBlocks(data)}};
  c.files = {FilePlan{"f", static_cast<uint32_t>(data.size()), 0, 0}};
  const std::string bytes = c.Build();
  io::BytesReader br(bytes);
  Result<partPtr> p = newPart(Context::Background(), br, static_cast<int64_t>(bytes.size()), "b", nullptr);
  ASSERT_TRUE(p);
  folder f;
  f.codec = codecInfo{};
  f.segs = {folderSeg{p->get(), (*p)->folders[0].dataStart, 4}};
  int64_t budget = 100000;
  folderStream s(Context::Background(), f, &budget);
  const Outcome o = Drain(s);
  EXPECT_EQ(o.data.size(), 3u * 32768);
  EXPECT_TRUE(Is(o.err, ErrCorrupt));
  EXPECT_NE(o.err.Message().find("같은 자리를 가리키는 항목이 너무 많아"), std::string::npos) << o.err.Message();
}

TEST(CabReader, ThousandsOfEntriesAtOneOffsetEndWithTheBudget) {
  const std::string data = Noise(40 * 32768, 5);
  CabPlan c;
  c.folders = {FolderPlan{0, StoredBlocks(data)}};
  // One file covers the folder, so the layout is whole and each entry at
  // offset 0 is only one more rewind.
  c.files.push_back(FilePlan{"all", static_cast<uint32_t>(data.size()), 0, 0});
  for (int i = 0; i < 65534; ++i) c.files.push_back(FilePlan{Sprintf("e%d", i), 1, 0, 0});
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  size_t failures = 0;
  std::string firstText;
  const Error err =
      dynamic_cast<SolidReader&>(*r).Stream(Context::Background(), List(*r), [&](const Entry&, io::Reader& s) {
        const Outcome o = Drain(s);
        if (o.err) {
          if (failures++ == 0) firstText = o.err.Message();
        }
        return Error{};
      });
  EXPECT_FALSE(err);
  EXPECT_GT(failures, 60000u);
  // Every entry past the budget fails at once instead of reading the folder
  // again: the failures are the proof, not the time it took.
  EXPECT_NE(firstText.find("같은 자리를 가리키는 항목이 너무 많아"), std::string::npos) << firstText;
}

TEST(CabReader, Cancellation) {
  const std::string data = Noise(3 * 32768, 11);
  CabPlan c;
  c.folders = {FolderPlan{0, StoredBlocks(data)}};
  c.files = {FilePlan{"a", 40000, 0, 0}, FilePlan{"b", 3 * 32768 - 40000, 40000, 0}};
  ReaderPtr r = MustOpen(c.Build());
  ASSERT_TRUE(r);
  CancelScope scope(Context::Background());
  int calls = 0;
  const Error err = dynamic_cast<SolidReader&>(*r).Stream(scope.Ctx(), List(*r), [&](const Entry&, io::Reader& s) {
    ++calls;
    std::string buf(100, '\0');
    EXPECT_FALSE(s.Read({reinterpret_cast<std::byte*>(buf.data()), buf.size()}).err);
    scope.Cancel();
    // The rest of the current block is still handed out; the next block is not read.
    const Outcome rest = Drain(s);
    EXPECT_EQ(rest.data.size(), 32768u - 100);
    EXPECT_EQ(rest.err, scope.Ctx().Err());
    return Error{};
  });
  EXPECT_EQ(err, scope.Ctx().Err());
  EXPECT_EQ(calls, 1);
  Result<std::vector<Entry>> listed = testutil::EntriesOf(*r, scope.Ctx());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), scope.Ctx().Err());
}

}  // namespace
}  // namespace qv::archive::cab
