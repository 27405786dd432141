// What a compressed stream's checks confirm: a member of a compressed tar
// is sound only when every check over its bytes passed, or, where the input
// was cut, when it was decoded whole before the cut (told as unchecked);
// and a one-entry stream's opening tells a cut end from its headers where
// the format has them (zstd and LZ4 blocks, the xz index).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "archive/codec/trailer.h"
#include "archive/codec/xz_end.h"
#include "archive/errors.h"
#include "archive/format/stream/frame_walk.h"
#include "archive/format/stream/kinds.h"
#include "archive/format/tar/tar_test_util.h"
#include "archive/registry.h"
#include "archive/unchecked.h"
#include "support/codec_test_util.h"
#include "support/library_encoders.h"

namespace qv::archive::stream {
namespace {

using tar::testing::EnsureRegistered;
using tar::testing::List;
using tar::testing::Mem;
using tar::testing::ReadMember;

Result<ReaderPtr> OpenAs(const std::string& format, std::string data, std::string name) {
  EnsureRegistered();
  std::optional<Format> f = LookupFormat(format);
  if (!f) return NewError("no format");
  return f->OpenReader(Context::Background(), Mem(std::move(data), std::move(name)), {});
}

std::string Encode(const std::string& codec, const std::string& data) {
  EnsureRegistered();
  return codec::codectest::EncodeFor(codec, data);
}

// Two members, each in a unit of its own (a gzip member, an xz or bzip2
// stream, a zstd or LZ4 frame): the first unit ends where the second
// member's header begins.
struct TwoUnits {
  std::string first, second;  // the members' data
  std::string unit1, unit2;   // encoded
};

TwoUnits Make(const std::string& codec) {
  using namespace tar::testing;
  TwoUnits t;
  t.first = codec::codectest::SampleData(3000, 1);
  t.second = codec::codectest::SampleData(9000, 2);
  t.unit1 = Encode(codec, Member(RawHeader{.name = "a.txt"}, t.first));
  t.unit2 = Encode(codec, Member(RawHeader{.name = "b.txt"}, t.second) + End());
  return t;
}

TEST(CheckedMembers, AMemberIsReadOnlyWhenEveryCheckOverItPassed) {
  for (const std::string codec : {"gzip", "zstd", "xz", "bzip2", "lz4"}) {
    SCOPED_TRACE(codec);
    const TwoUnits t = Make(codec);
    // A cut leaves what was decoded before it as it was: a, decoded whole
    // before a cut in b's data, comes out, and so do both before a cut in
    // the stream's last bytes.
    struct Case {
      const char* why;
      std::string bytes;
      bool a_sound, b_sound;
      bool cut = false;
    };
    std::string second_flipped = t.unit1 + t.unit2;
    second_flipped[t.unit1.size() + t.unit2.size() * 2 / 3] ^= 0x04;
    std::string first_flipped = t.unit1 + t.unit2;
    first_flipped[t.unit1.size() * 2 / 3] ^= 0x04;
    const Case cases[] = {
        {"whole", t.unit1 + t.unit2, true, true},
        {"the second unit damaged: the first member stands", second_flipped, true, false},
        {"the second unit cut in its data", t.unit1 + t.unit2.substr(0, t.unit2.size() / 2), true, false, true},
        {"the second unit cut in its last bytes", t.unit1 + t.unit2.substr(0, t.unit2.size() - 3), true, true, true},
        {"the first unit damaged: both members are in doubt", first_flipped, false, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      Result<ReaderPtr> r = OpenAs(codec, c.bytes, "t.tar");
      if (!r) {
        // Damage in the first header's unit may leave no tar to open.
        EXPECT_FALSE(c.a_sound) << r.error().Message();
        continue;
      }
      const std::vector<Entry> es = List(**r);
      for (const Entry& e : es) {
        const auto got = ReadMember(**r, e);
        const bool want_sound = e.Path == "a.txt" ? c.a_sound : c.b_sound;
        const std::string& want = e.Path == "a.txt" ? t.first : t.second;
        if (want_sound) {
          EXPECT_FALSE(got.err) << e.Path << ": " << got.err.Message();
          EXPECT_TRUE(got.data == want) << e.Path;
        } else {
          EXPECT_TRUE(got.err) << e.Path << " passed";
          EXPECT_TRUE(Is(got.err, ErrCorrupt)) << got.err.Message();
          // Either gives what was decoded of it, before it fails: the bytes
          // before a cut as they were, those a failed check covers as the
          // damaged stream gave them.
          if (c.cut) {
            EXPECT_TRUE(want.starts_with(got.data)) << e.Path;
          } else {
            EXPECT_LE(got.data.size(), want.size()) << e.Path;
          }
        }
      }
      (void)(*r)->Close();
    }
  }
}

// A tar in legacy LZ4 frames, which carry no checksum: a member is read
// when the frame holding it ended cleanly, at the next frame's magic or the
// file's end, or, where the input ran out, when it was decoded whole before
// the cut. A word that is neither a block's size nor a frame's magic is
// damage, not a cut: the members of the frame before it fail, each handing
// over what was decoded of it.
TEST(CheckedMembers, ALegacyLz4FrameConfirmsByEndingCleanlyAndACutKeepsWhatCameBefore) {
  using namespace tar::testing;
  const std::string first = codec::codectest::SampleData(3000, 1), second = codec::codectest::SampleData(9000, 2);
  // Blocks of 1 KiB: the tar's first header decodes from a frame cut later.
  const std::string unit1 = codec::codectest::Lz4Legacy(Member(RawHeader{.name = "a.txt"}, first), 1024);
  const std::string unit2 = codec::codectest::Lz4Legacy(Member(RawHeader{.name = "b.txt"}, second) + End(), 4096);
  struct Case {
    const char* why;
    std::string bytes;
    bool a_sound, b_sound;
    bool cut = false;
  };
  const Case cases[] = {
      {"whole", unit1 + unit2, true, true},
      {"the second cut in a block", unit1 + unit2.substr(0, unit2.size() - 100), true, false, true},
      {"the second cut in a block's size: its end marker decoded", unit1 + unit2 + "\x01\x02", true, true, true},
      {"a word after the second that is no size", unit1 + unit2 + "garbage!", true, false},
      {"the first cut in its last block: a.txt partly decoded", unit1.substr(0, unit1.size() - 5), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenAs("lz4", c.bytes, "t.tar.lz4");
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ((*r)->Format().Name, "tar.lz4");
    for (const Entry& e : List(**r)) {
      const auto got = ReadMember(**r, e);
      const bool want_sound = e.Path == "a.txt" ? c.a_sound : c.b_sound;
      if (want_sound) {
        EXPECT_FALSE(got.err) << e.Path << ": " << got.err.Message();
        EXPECT_TRUE(got.data == (e.Path == "a.txt" ? first : second)) << e.Path;
      } else {
        EXPECT_TRUE(Is(got.err, ErrCorrupt)) << e.Path << ": " << got.err.Message();
        // No byte of these frames was changed: what was decoded is theirs.
        EXPECT_TRUE((e.Path == "a.txt" ? first : second).starts_with(got.data)) << e.Path;
        if (!c.cut) {
          EXPECT_EQ(got.data.size(), second.size()) << e.Path;
        }
      }
    }
    (void)(*r)->Close();
  }
}

// A compressed tar whose input ran out before the stream's end: a cut
// leaves every byte decoded before it as the stream holds it, so each
// member decoded whole before the cut comes out whole, wherever the cut
// falls after it (its padding, the next header, the end marker). Those no
// check of the stream covered are told so; the member the cut goes through
// gives the bytes decoded of it and then fails; none past it is listed. A
// failed check stays what it was: nothing it covers is sound, though what
// was decoded of it is handed over, for a caller that keeps what it can.
TEST(CutMembers, EveryMemberDecodedWholeBeforeTheCutComesOut) {
  using namespace tar::testing;
  const std::string data[] = {codec::codectest::SampleData(3000, 1), codec::codectest::SampleData(9000, 2),
                              codec::codectest::SampleData(5000, 3)};
  const char* const names[] = {"a.txt", "b.txt", "c.txt"};
  const std::string tar = Member(RawHeader{.name = names[0]}, data[0]) + Member(RawHeader{.name = names[1]}, data[1]) +
                          Member(RawHeader{.name = names[2]}, data[2]) + End();
  // b's header, the end of b's data, c's header and the end marker; where
  // each member's blocks end.
  constexpr size_t kB = 3584, kBData = kB + 512 + 9000, kC = 13312, kEnd = 18944;
  constexpr size_t kBlocksEnd[] = {kB, kC, kEnd};
  ASSERT_EQ(tar.substr(kEnd - 512, 512).find_first_not_of('\0'), 0u);
  struct Case {
    const char* why;
    size_t at;       // the decoded bytes left before the cut; 0: the stream's last bytes cut
    size_t whole;    // the members that come out whole, in order
    int64_t failed;  // what the next one gives before it fails; -1: none fails
  };
  const Case cases[] = {
      {"right after b's header", kB + 512, 1, 0},
      {"in the middle of b's data", kB + 512 + 4000, 1, 4000},
      {"one byte short of b's data", kBData - 1, 1, 8999},
      {"in b's padding", kBData + 100, 2, -1},
      {"where c's header would begin", kC, 2, -1},
      {"inside c's header", kC + 200, 2, -1},
      {"inside the end marker's first block", kEnd + 100, 3, -1},
      {"inside the end marker's second block", kEnd + 512 + 100, 3, -1},
      {"in the stream's last bytes", 0, 3, -1},
  };
  for (const std::string codec : {"gzip", "zstd", "xz", "bzip2"}) {
    std::vector<size_t> at;
    for (const Case& c : cases) {
      if (c.at != 0) at.push_back(c.at);
    }
    const codec::codectest::Flushed f = codec::codectest::EncodeFlushed(codec, tar, at);
    size_t flush = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(codec + ": " + c.why);
      const std::string bytes = f.encoded.substr(0, c.at != 0 ? f.decodable[flush++] : f.encoded.size() - 3);
      // What the stream's own checks covered before the cut: bzip2's flushes
      // end blocks, each checked once decoded whole; an xz stream cut in its
      // footer had its block checked; gzip and zstd check only at the end.
      const auto checked = [&](size_t i) {
        if (codec == "bzip2") return c.at == 0 || kBlocksEnd[i] <= c.at;
        return codec == "xz" && c.at == 0;
      };
      Result<ReaderPtr> r = OpenAs(codec, bytes, "t.tar");
      ASSERT_TRUE(r) << r.error().Message();
      ASSERT_TRUE((*r)->Format().Name.starts_with("tar.")) << (*r)->Format().Name;
      const auto* unchecked = dynamic_cast<const UncheckedMembers*>(r->get());
      ASSERT_NE(unchecked, nullptr);
      const std::vector<Entry> es = List(**r);
      ASSERT_EQ(es.size(), c.whole + (c.failed >= 0 ? 1 : 0));
      for (size_t i = 0; i < es.size(); ++i) {
        ASSERT_EQ(es[i].Path, names[i]);
        const auto got = ReadMember(**r, es[i]);
        const std::string why = unchecked->UncheckedWhy(es[i]);
        if (i < c.whole) {
          EXPECT_FALSE(got.err) << names[i] << ": " << got.err.Message();
          EXPECT_TRUE(got.data == data[i]) << names[i];
          EXPECT_EQ(why.empty(), checked(i)) << names[i] << ": " << why;
        } else {
          EXPECT_TRUE(Is(got.err, ErrCorrupt)) << names[i] << ": " << got.err.Message();
          EXPECT_EQ(got.data.size(), static_cast<size_t>(c.failed)) << names[i];
          EXPECT_TRUE(data[i].starts_with(got.data)) << names[i] << ": the bytes decoded before the cut";
          EXPECT_TRUE(why.empty()) << names[i] << ": its failure tells it";
        }
      }
      // Told as the archive's damage, not only with the member it cut: the
      // members before it came out unchecked by the stream's own check.
      const DamageReport::Damage d = DamageOf(**r);
      EXPECT_TRUE(Is(d.Err, ErrCorrupt));
      EXPECT_EQ(d.Ref, -1);
      EXPECT_NE(d.Err.Message().find("압축 스트림이 " + std::to_string(bytes.size()) + " 바이트 위치에서 잘렸다"),
                std::string::npos)
          << d.Err.Message();
      (void)(*r)->Close();
    }
  }
  // Damage a check finds, where the stream goes on to its end.
  const std::string gz = Encode("gzip", tar), zst = Encode("zstd", tar);
  const auto flipped = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
  };
  const struct {
    const char* why;
    std::string codec, bytes;
    bool trailer;  // only the check itself changed
  } failed[] = {
      {"a flipped byte inside the deflate data", "gzip", flipped(gz, gz.size() / 2), false},
      {"the gzip trailer's CRC changed", "gzip", flipped(gz, gz.size() - 8), true},
      {"the zstd checksum changed", "zstd", flipped(zst, zst.size() - 1), true},
  };
  for (const auto& c : failed) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenAs(c.codec, c.bytes, "t.tar");
    if (!r) {
      // zstd fails the frame's last block with its checksum, before any
      // header is given.
      EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << r.error().Message();
      continue;
    }
    const auto* unchecked = dynamic_cast<const UncheckedMembers*>(r->get());
    for (const Entry& e : List(**r)) {
      const auto got = ReadMember(**r, e);
      EXPECT_TRUE(Is(got.err, ErrCorrupt)) << e.Path << " passed";
      EXPECT_TRUE(unchecked->UncheckedWhy(e).empty()) << e.Path << ": failed, not unchecked";
      // What was decoded of it is handed over all the same: where only the
      // check itself changed, every byte of it.
      const size_t i = static_cast<size_t>(std::find(std::begin(names), std::end(names), e.Path) - std::begin(names));
      ASSERT_LT(i, std::size(names));
      EXPECT_LE(got.data.size(), data[i].size()) << e.Path;
      if (c.trailer) {
        EXPECT_NE(got.err.Message().find("검사가 통과하지 못했다"), std::string::npos) << got.err.Message();
        EXPECT_TRUE(got.data == data[i]) << e.Path;
      }
    }
    EXPECT_EQ(DamageOf(**r).Err.Message().find("잘렸다"), std::string::npos) << "no cut is told";
    (void)(*r)->Close();
  }
}

// The zstd and LZ4 walks and the xz index walk: a whole file, the next
// frame or stream cut anywhere, bytes after the last.
TEST(StreamEnds, HeadersTellACutEnd) {
  struct Case {
    std::string codec;
    const char* why;
    int cut;            // bytes taken off the end of two units
    std::string after;  // then appended
    bool damaged, is_cut;
  };
  const Case cases[] = {
      {"zstd", "whole", 0, "", false, false},
      {"zstd", "cut in the checksum", 2, "", true, true},
      {"zstd", "cut inside a block", 500, "", true, true},
      {"zstd", "garbage after", 0, "garbage", true, false},
      {"lz4", "whole", 0, "", false, false},
      {"lz4", "cut in the end mark", 6, "", true, true},
      {"lz4", "cut inside a block", 500, "", true, true},
      {"lz4", "garbage after", 0, "garbage", true, false},
      {"lz4 legacy", "whole", 0, "", false, false},
      {"lz4 legacy", "cut inside a block", 500, "", true, true},
      {"lz4 legacy", "cut inside a block's size", 0, "\x10\x00", true, true},
      {"lz4 legacy", "a word that is neither a size nor a magic", 0, "garbage!", true, false},
      {"lz4 legacy", "then a current frame", 0, codec::codectest::Lz4Frame("more"), false, false},
      {"xz", "whole", 0, "", false, false},
      {"xz", "whole, padded", 0, std::string(8, '\0'), false, false},
      {"xz", "cut in the footer", 1, "", true, true},
      {"xz", "cut inside a block", 500, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + ": " + c.why);
    const std::string one = codec::codectest::SampleData(40000, 1), two = codec::codectest::SampleData(7000, 2);
    const auto encode = [&c](const std::string& data) {
      // Legacy frames of 4 KiB blocks, so that a cut falls inside one.
      return c.codec == "lz4 legacy" ? codec::codectest::Lz4Legacy(data, 4096) : Encode(c.codec, data);
    };
    std::string bytes = encode(one) + encode(two);
    bytes = bytes.substr(0, bytes.size() - static_cast<size_t>(c.cut)) + c.after;
    auto in = Mem(bytes, "x");
    Error damage;
    bool cut = false;
    int64_t size = -1;
    if (c.codec == "xz") {
      const codec::xz::End e = codec::xz::WalkEnd(*in, in->Size());
      std::tie(damage, cut, size) = std::make_tuple(e.damage, e.cut, e.size);
    } else {
      const FrameWalk w = c.codec == "zstd" ? walkZstd(*in, in->Size()) : walkLz4(*in, in->Size());
      std::tie(damage, cut, size) = std::make_tuple(w.damage, w.cut, w.size);
    }
    EXPECT_EQ(static_cast<bool>(damage), c.damaged) << damage.Message();
    if (damage) {
      EXPECT_TRUE(Is(damage, ErrCorrupt));
    }
    EXPECT_EQ(cut, c.is_cut);
    // What follows a legacy frame's blocks is a frame or damage, never
    // bytes after the data: nothing marks the frame's own end.
    if (c.codec == "lz4 legacy") {
      EXPECT_FALSE(Is(damage, codec::ErrTrailingBytes)) << damage.Message();
    }
    // Our zstd frames and the xz index declare their sizes; the LZ4 frames
    // made here do not.
    if (!c.damaged && !c.codec.starts_with("lz4")) {
      EXPECT_EQ(size, 47000);
    }
  }
}

// A one-entry stream whose end its headers show cut is damage at opening,
// naming the one entry; its size is not the cut tail's.
TEST(StreamEnds, ACutOneEntryStreamIsDamagedAtOpening) {
  const std::string data = codec::codectest::SampleData(200000, 3);
  for (const std::string codec : {"gzip", "zstd", "xz", "lz4"}) {
    SCOPED_TRACE(codec);
    const std::string whole = Encode(codec, data);
    Result<ReaderPtr> sound = OpenAs(codec, whole, "d.bin");
    ASSERT_TRUE(sound) << sound.error().Message();
    EXPECT_FALSE(tar::testing::DamageOf(**sound).Err);
    Result<ReaderPtr> r = OpenAs(codec, whole.substr(0, whole.size() / 2), "d.bin");
    ASSERT_TRUE(r) << r.error().Message();
    // zstd and LZ4 tell it at opening; gzip, and an xz file without a
    // footer at its end, only by decoding, which a listing asks for.
    if (codec == "zstd" || codec == "lz4") {
      EXPECT_TRUE(tar::testing::DamageOf(**r).Err);
    }
    auto* end = dynamic_cast<EndCheck*>(r->get());
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(end->CheckEnd(Context::Background()));
    const DamageReport::Damage after = tar::testing::DamageOf(**r);
    EXPECT_TRUE(Is(after.Err, ErrCorrupt)) << after.Err.Message();
    EXPECT_EQ(after.Ref, 0);
    EXPECT_EQ(List(**r).at(0).Size, -1);
  }
}

}  // namespace
}  // namespace qv::archive::stream
