// Tars made at test time by archivers nobody here wrote (GNU tar in every
// format and sparse version, bsdtar, git archive, Python's tarfile), read
// back with every byte compared with the original files; and our own tars
// checked by those tools. Each test skips when its tool is missing, as
// under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "archive/codec/gzip.h"
#include "archive/detect.h"
#include "archive/format/tar/tar_test_util.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "vfs/file.h"

namespace qv::archive::tar::testing {
namespace {

namespace fs = std::filesystem;
using archive::testing::NoiseBytes;
using archive::testing::ReadFileBytes;
using archive::testing::WriteFileBytes;
using testutil::FindTool;

class TarTools : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureRegistered();
    // Short names only, for the formats that hold nothing longer.
    fs::create_directories(fs::u8path(dir.Join("in/sub/deep")));
    fs::create_directories(fs::u8path(dir.Join("in/emptydir")));
    WriteFileBytes(dir.Join("in/a.txt"), "hello from the tar tests\n");
    WriteFileBytes(dir.Join("in/sub/noise.bin"), NoiseBytes(200000, 7));
    WriteFileBytes(dir.Join("in/sub/deep/empty"), "");
    WriteFileBytes(dir.Join("in/block.bin"), std::string(512 * 3, 'b'));
  }

  // Returns whether every named tool is found; when one is not, `missing` names it, and the NEED
  // macro puts that name in its skip message.
  bool Have(std::initializer_list<const char*> tools) { return testutil::HaveTools(tools, missing); }

  // ASSERT_EQ inside a void helper returns only from this helper, so a failing command marks the
  // test failed but the calling test keeps running.
  void Run(const std::string& command) {
    const testutil::RunResult res = testutil::ShellIn(dir.path().string(), command);
    ASSERT_EQ(res.exit, 0) << command << "\n" << res.out;
  }
  // Unlike Run, a failing command is only an EXPECT failure, and its output is still returned so
  // the caller can show it beside its own checks.
  std::string Output(const std::string& command) {
    const testutil::RunResult res = testutil::ShellIn(dir.path().string(), command);
    EXPECT_EQ(res.exit, 0) << command << "\n" << res.out;
    return res.out;
  }

  // Names over 100 and over 255 bytes, a long link name, hard links.
  void AddLongNames() {
    // Nested directories of 60 'd' and 60 'e' under in/, holding a file named with 90 'f'; the
    // whole path is longer than the 100-byte name field.
    const std::string deep = "in/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    fs::create_directories(fs::u8path(dir.Join(deep)));
    WriteFileBytes(dir.Join(deep + "/" + std::string(90, 'f') + ".txt"), "over 255 bytes\n");
    // The 110-'g' name has no slash after "in/", so no split into a ustar prefix and name can hold
    // it.
    WriteFileBytes(dir.Join("in/" + std::string(110, 'g')), "over 100 bytes\n");
    // A 120-byte target is longer than the 100-byte link field; the hard link makes whichever of
    // a.txt and hard.txt the archiver reaches second a link entry.
    fs::create_symlink(std::string(120, 't'), fs::u8path(dir.Join("in/longlink")));
    fs::create_hard_link(fs::u8path(dir.Join("in/a.txt")), fs::u8path(dir.Join("in/hard.txt")));
  }

  // truncate makes a 3 MiB hole, then dd writes "start" at offset 0 and "middle" at offset 1500000
  // without shortening the file, so the hole runs on to 3 MiB.
  void AddSparse() {
    // Two data runs far apart, and a hole at the end.
    Run("truncate -s 3M in/sparse.bin && printf 'start' | dd of=in/sparse.bin conv=notrunc status=none && "
        "printf 'middle' | dd of=in/sparse.bin bs=1 seek=1500000 conv=notrunc status=none");
  }

  // Opens a file under the temp dir through format detection, so compression and format are found
  // from the bytes.
  Result<ReaderPtr> OpenIn(const std::string& name, ReadOptions o = {}) {
    return OpenPath(Context::Background(), dir.Join(name), std::move(o));
  }

  // Only regular files count; is_regular_file follows symlinks, so symlinks are skipped first.
  // Paths are relative to the temp dir with '/' separators, for example "in/sub/noise.bin", the
  // same form as archive entry paths.
  std::set<std::string> FilesUnder(const std::string& root) const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(fs::u8path(dir.Join(root)))) {
      if (e.is_symlink() || !e.is_regular_file()) continue;
      const std::u8string rel = e.path().lexically_relative(dir.path()).generic_u8string();
      out.insert(std::string(rel.begin(), rel.end()));
    }
    return out;
  }

  // Lists the archive (one pass through Stream as well as Open one by one)
  // and compares every member with the file of the same path.
  void ExpectMatches(Reader& r, const std::string& root = "in") {
    // Paths are normalised before use: "./" prefixes and trailing slashes, which some archivers
    // write for directories, are stripped, so "./in/sub/" becomes "in/sub".
    std::set<std::string> seen;
    const std::vector<Entry> es = List(r);
    for (const Entry& e : es) {
      SCOPED_TRACE(e.Path);
      std::string path = e.Path;
      if (path.starts_with("./")) path = path.substr(2);
      while (!path.empty() && path.back() == '/') path.pop_back();
      const fs::path onDisk = fs::u8path(dir.Join(path));
      if (e.IsDir) {
        EXPECT_TRUE(fs::is_directory(onDisk));
        continue;
      }
      // Symlinks are checked by target and mode bit before any read, since reading through the
      // path on disk would follow the link.
      if (fs::is_symlink(onDisk)) {
        EXPECT_EQ(e.LinkTarget, fs::read_symlink(onDisk).string());
        EXPECT_NE(e.Mode & mode::kSymlink, 0u);
        continue;
      }
      // Hard link entries must give the bytes of the file they point to, because they are compared
      // with the file on disk under their own path.
      const Outcome o = ReadMember(r, e);
      EXPECT_FALSE(o.err) << o.err.Message();
      EXPECT_TRUE(o.data == ReadFileBytes(dir.Join(path))) << "content differs";
      EXPECT_EQ(static_cast<int64_t>(o.data.size()), e.Size);
      seen.insert(path);
    }
    // Every regular file must be read back at least once; a hard link and its target both appear
    // on disk, so both must be listed.
    EXPECT_EQ(seen, FilesUnder(root));
    // Only solid readers get the Stream pass. It must visit each listed entry exactly once and
    // return no error, and every member that has data must hand over exactly Size bytes.
    if (auto* solid = dynamic_cast<SolidReader*>(&r)) {
      size_t streamed = 0;
      EXPECT_FALSE(solid->Stream(Context::Background(), es, [&](const Entry& e, io::Reader& rd) {
        const Outcome o = ReadAllOf(rd);
        if (!e.IsDir && e.LinkTarget.empty()) {
          EXPECT_EQ(static_cast<int64_t>(o.data.size()), e.Size) << e.Path;
        }
        ++streamed;
        return o.err;
      }));
      EXPECT_EQ(streamed, es.size());
    }
  }

  void ExpectMatches(const std::string& name, ReadOptions o = {}) {
    Result<ReaderPtr> r = OpenIn(name, std::move(o));
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().Message();
    ExpectMatches(**r);
  }

  testutil::TempDir dir;
  std::string missing;
};

// Skips the test when a tool is missing; the do/while lets the macro stand as one statement.
#define NEED(...)                                                      \
  do {                                                                 \
    if (!Have({__VA_ARGS__})) GTEST_SKIP() << missing << " not found"; \
  } while (0)

TEST_F(TarTools, GnuTarEveryFormat) {
  NEED("tar");
  // Every GNU tar output format is tried on the short-name tree, which all of them can hold.
  for (const std::string format : {"v7", "oldgnu", "gnu", "ustar", "posix"}) {
    SCOPED_TRACE(format);
    Run("tar --format=" + format + " -cf " + format + ".tar in");
    ExpectMatches(format + ".tar");
  }
  AddLongNames();
  // Only these three formats can hold the long names added just above, so ustar and v7 are left
  // out here.
  for (const std::string format : {"oldgnu", "gnu", "posix"}) {
    SCOPED_TRACE(format);
    Run("tar --format=" + format + " -cf long-" + format + ".tar in");
    Result<ReaderPtr> r = OpenIn("long-" + format + ".tar");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ExpectMatches(**r);
    const std::vector<Entry> es = List(**r);
    const Entry* hard = Find(es, "in/hard.txt");
    const Entry* first = Find(es, "in/a.txt");
    ASSERT_TRUE(hard && first);
    // Whichever of the two came second is the hard link.
    const Entry* link = hard->Comment.empty() ? first : hard;
    EXPECT_EQ(link->Comment.rfind("하드 링크 → ", 0), 0u);
  }
}

TEST_F(TarTools, GnuTarSparseVersions) {
  NEED("tar", "truncate", "dd");
  AddSparse();
  // GNU sparse maps in the old GNU header, and the three pax sparse versions, each written from
  // the same sparse file.
  struct Case {
    std::string args, name;
  } cases[] = {
      {"--format=gnu --sparse", "old-gnu"},
      {"--format=oldgnu --sparse", "oldgnu"},
      {"--format=posix --sparse --sparse-version=0.0", "pax00"},
      {"--format=posix --sparse --sparse-version=0.1", "pax01"},
      {"--format=posix --sparse --sparse-version=1.0", "pax10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run("tar " + c.args + " -cf " + c.name + ".tar in");
    // The archive holds the data runs only.
    EXPECT_LT(fs::file_size(fs::u8path(dir.Join(c.name + ".tar"))), 1u << 20);
    ExpectMatches(c.name + ".tar");
    // gzip -k keeps the .tar, so the same archive is read a second time through the gzip codec.
    Run("gzip -k " + c.name + ".tar");
    ExpectMatches(c.name + ".tar.gz");
  }
}

TEST_F(TarTools, CompressedByGnuTar) {
  NEED("tar", "gzip", "bzip2", "xz", "zstd", "lz4");
  AddLongNames();
  // The tgz is piped through gzip -n, with no name or time stored. zstd writes no content size in
  // the frame. t.gz carries no tar in its name, yet must still be found as "tar.gz" from its
  // contents.
  struct Case {
    std::string file, command, format;
  } cases[] = {
      {"t.tar.gz", "tar -czf t.tar.gz in", "tar.gz"},
      {"t.tgz", "tar -cf - in | gzip -n > t.tgz", "tar.gz"},
      {"t.tar.bz2", "tar -cjf t.tar.bz2 in", "tar.bz2"},
      {"t.tar.xz", "tar -cJf t.tar.xz in", "tar.xz"},
      {"t.tar.zst", "tar -cf - in | zstd -q --no-content-size > t.tar.zst", "tar.zst"},
      {"t.tar.lz4", "tar -cf - in | lz4 -q > t.tar.lz4", "tar.lz4"},
      {"t.gz", "tar -cf - in | gzip > t.gz", "tar.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Run(c.command);
    Result<ReaderPtr> r = OpenIn(c.file);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, c.format);
    // A compressed tar cannot open members side by side, since each one is reached by decoding the
    // stream from its start.
    EXPECT_FALSE((*r)->Format().ConcurrentOpen);
    ExpectMatches(**r);
  }
}

TEST_F(TarTools, DamagedTarGzDoesNotTestSound) {
  NEED("tar", "gzip");
  Run("tar -czf t.tar.gz in");
  std::string gz = ReadFileBytes(dir.Join("t.tar.gz"));
  // A gzip trailer is its last 8 bytes, the CRC-32 and then the length, so size-7 is the CRC's
  // second byte; xor 0x20 flips one bit of it.
  gz[gz.size() - 7] ^= 0x20;  // inside the CRC-32 of the trailer
  WriteFileBytes(dir.Join("bad.tar.gz"), gz);
  // Shell with a quoted absolute path runs gzip's own test, which must reject the file before our
  // reader is judged on it.
  const testutil::RunResult check = testutil::Shell("gzip -t '" + dir.Join("bad.tar.gz") + "'");
  ASSERT_NE(check.exit, 0) << "gzip itself rejects it";
  Result<ReaderPtr> r = OpenIn("bad.tar.gz");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The failed CRC covers every member: each fails, with the checksum as
  // its reason, after handing over what was decoded of it (here its own
  // bytes: only the CRC changed); the damage is the archive's too.
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  ASSERT_NE(solid, nullptr);
  // The callback returns no error, so the stream goes on past each member's checksum failure; the
  // data is compared with the file on disk to show the decoded bytes are handed over.
  EXPECT_FALSE(solid->Stream(Context::Background(), List(**r), [&](const Entry& e, io::Reader& rd) {
    const auto got = ReadAllOf(rd);
    if (!e.IsDir) {
      EXPECT_TRUE(Is(got.err, codec::gzip::ErrChecksum)) << e.Path << ": " << got.err.Message();
      EXPECT_TRUE(got.data == ReadFileBytes(dir.Join(e.Path))) << e.Path;
    }
    return Error();
  }));
  // The archive-level damage must carry both the generic corruption error and the gzip checksum
  // error beneath it.
  const DamageReport::Damage d = DamageOf(**r);
  EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
  EXPECT_TRUE(Is(d.Err, codec::gzip::ErrChecksum)) << d.Err.Message();
}

TEST_F(TarTools, BsdtarAndGitArchive) {
  NEED("bsdtar", "git");
  AddLongNames();
  // bsdtar's default format takes the long names. The ustar copy excludes the 'g' and 'd' names,
  // which ustar cannot hold, and is only checked to open.
  Run("bsdtar -cf b.tar in && bsdtar --format=ustar -cf bu.tar --exclude '*ggg*' --exclude '*ddd*' in");
  ExpectMatches("b.tar");
  Result<ReaderPtr> bu = OpenIn("bu.tar");
  ASSERT_TRUE(bu.ok());

  // git needs a committer identity, given inline with -c. g.tar gets the in/ prefix; g.tgz has
  // none, so only entry names are checked, not contents.
  Run("cd in && git init -q && git add . && git -c user.name=t -c user.email=t@e commit -q -m c && "
      "git archive --format=tar --prefix=in/ HEAD > ../g.tar && git archive --format=tar.gz HEAD > ../g.tgz");
  for (const std::string name : {"g.tar", "g.tgz"}) {
    Result<ReaderPtr> r = OpenIn(name);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    for (const Entry& e : List(**r)) {
      // git archive writes a pax global header, which must not show up as an entry.
      EXPECT_EQ(e.Path.find("pax_global_header"), std::string::npos) << name;
    }
  }
}

TEST_F(TarTools, PythonTarfile) {
  NEED("python3");
  // Names are stored as cp949 bytes in the legacy tar. 8**11 is 2**33, one past the largest value
  // eleven octal digits hold, so that mtime goes out in base-256.
  const std::string script = R"(
import tarfile, io, time
def add(t, name, data, **kw):
    ti = tarfile.TarInfo(name); ti.size = len(data); ti.mtime = kw.get('mtime', 1700000000)
    ti.pax_headers = kw.get('pax', {})
    t.addfile(ti, io.BytesIO(data))
with tarfile.open('legacy.tar', 'w', format=tarfile.GNU_FORMAT, encoding='cp949') as t:
    add(t, '한글/문서.txt', b'korean bytes')
    add(t, '다른 이름.bin', b'more korean')
    add(t, 'future.txt', b'base-256 time', mtime=8**11 + 5)
with tarfile.open('pax.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    add(t, 'created.txt', b'c', pax={'LIBARCHIVE.creationtime': '1500000000.25', 'SCHILY.xattr.user.x': 'y'})
    add(t, 'négatif.txt', b'n', mtime=-86400)
)";
  WriteFileBytes(dir.Join("make.py"), script);
  Run("python3 make.py");
  Result<ReaderPtr> legacy = OpenIn("legacy.tar");
  ASSERT_TRUE(legacy.ok()) << legacy.error().Message();
  std::vector<Entry> es = List(**legacy);
  // Exactly three entries: no extension records surface as members.
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].Path, "한글/문서.txt");
  EXPECT_EQ(es[0].NameEnc, "cp949");
  EXPECT_EQ(ReadMember(**legacy, es[1]).data, "more korean");
  // 8**11 + 5 read back as (1 << 33) + 5 shows the base-256 time was decoded.
  EXPECT_EQ(es[2].ModTime.Unix(), (int64_t{1} << 33) + 5);

  Result<ReaderPtr> pax = OpenIn("pax.tar");
  ASSERT_TRUE(pax.ok()) << pax.error().Message();
  es = List(**pax);
  ASSERT_EQ(es.size(), 2u);
  // The creation time "1500000000.25" becomes 1500000000 seconds and 250000000 nanoseconds.
  EXPECT_EQ(es[0].Attrs.CreatedAt, Time::FromUnix(1500000000, 250000000));
  EXPECT_EQ(es[1].Path, "négatif.txt");
  // A negative mtime, which an octal field cannot hold, must come back as -86400.
  EXPECT_EQ(es[1].ModTime.Unix(), -86400);
}

TEST_F(TarTools, TruncatedCopies) {
  NEED("tar");
  Run("tar --format=posix -cf t.tar in");
  const std::string whole = ReadFileBytes(dir.Join("t.tar"));
  // Cut inside the first member's headers: nothing to list.
  WriteFileBytes(dir.Join("head.tar"), whole.substr(0, 700));
  Result<ReaderPtr> head = OpenIn("head.tar");
  ASSERT_FALSE(head.ok());
  EXPECT_TRUE(Is(head.error(), ErrCorrupt));
  // Cuts after the first block run, at the middle and near the end, each inside some member or its
  // headers.
  for (const size_t cut : {size_t{2048}, whole.size() / 2, whole.size() - 1500}) {
    SCOPED_TRACE(cut);
    WriteFileBytes(dir.Join("cut.tar"), whole.substr(0, cut));
    Result<ReaderPtr> r = OpenIn("cut.tar");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // Members wholly before the cut must read back exactly. At most the one member the cut falls
    // in may fail, and it must fail as corruption.
    int damaged = 0;
    for (const Entry& e : List(**r)) {
      const Outcome o = ReadMember(**r, e);
      if (o.err) {
        ++damaged;
        EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
        continue;
      }
      if (!e.IsDir) {
        EXPECT_TRUE(o.data == ReadFileBytes(dir.Join(e.Path))) << e.Path;
      }
    }
    EXPECT_LE(damaged, 1);
  }
}

// Our writer over the files under `root`, with their times and modes.
void WriteOurs(const testutil::TempDir& dir, const std::string& root, const std::string& out,
               const std::string& format) {
  // The archive is built in memory and written to the file only after Close.
  io::StringWriter sink;
  Result<WriterPtr> w = archive::NewWriter(Context::Background(), format, sink, {});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  std::vector<fs::path> paths;
  // Directory iteration order is unspecified, so paths are sorted; a directory sorts before what
  // it holds because its path is a prefix of theirs.
  for (const auto& e : fs::recursive_directory_iterator(fs::u8path(dir.Join(root)))) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    const std::u8string rel8 = p.lexically_relative(dir.path()).generic_u8string();
    Entry e;
    e.Path = std::string(rel8.begin(), rel8.end());
    const std::u8string abs8 = p.u8string();
    const std::string abs(abs8.begin(), abs8.end());
    Result<vfs::FileInfo> info = vfs::Stat(abs);
    ASSERT_TRUE(info.ok());
    e.ModTime = info->ModTime;
    e.Attrs.UnixMode = info->Perm;
    e.IsDir = info->IsDir();
    e.Size = e.IsDir ? 0 : info->Size;
    // Directories get no opener. For files, the lambda captures the absolute path by value and
    // reads the whole file only when the writer opens it.
    SourceOpener src;
    if (!e.IsDir) {
      src = [abs]() -> Result<io::ReadCloserPtr> {
        return io::ReadCloserPtr(std::make_unique<io::BytesReader>(ReadFileBytes(abs)));
      };
    }
    ASSERT_FALSE((*w)->Add(Context::Background(), e, src)) << e.Path;
  }
  // Close must come before sink.str(), so that the end of the archive and any compressor tail are
  // in the sink.
  ASSERT_FALSE((*w)->Close());
  WriteFileBytes(dir.Join(out), sink.str());
}

TEST_F(TarTools, OurTarsPassTheirChecks) {
  NEED("tar", "bsdtar", "python3", "gzip", "zstd");
  const std::string longName = "in/" + std::string(110, 'g');
  WriteFileBytes(dir.Join(longName), "over 100 bytes\n");
  WriteFileBytes(dir.Join("in/이름.txt"), "non-ASCII name\n");
  // Gives a.txt a sub-second mtime. The check below expects no pax header for it, so the fraction
  // alone must not bring one.
  Run("touch -d '2021-02-03 04:05:06.789' in/a.txt");
  WriteOurs(dir, "in", "ours.tar", "tar");
  WriteOurs(dir, "in", "ours.tar.gz", "tar.gz");
  WriteOurs(dir, "in", "ours.tar.zst", "tar.zst");

  Run("tar -tvf ours.tar");
  // tar --compare, run in the temp dir, checks each member's contents and metadata against the
  // files on disk.
  Run("tar --compare -f ours.tar");
  Run("bsdtar -tvf ours.tar");
  Run("python3 -m tarfile -l ours.tar");
  Run("gzip -t ours.tar.gz && tar -tzf ours.tar.gz");
  Run("zstd -q -t ours.tar.zst");
  // The zstd archive is decoded to stdout and compared in the same way through a pipe.
  Run("zstd -q -dc ours.tar.zst | tar --compare -f -");
  // ustar where it holds the entry, pax only where it does not.
  const std::string script =
      "import tarfile\n"
      "for m in tarfile.open('ours.tar'):\n"
      "    print(m.name, sorted(m.pax_headers))\n";
  WriteFileBytes(dir.Join("pax.py"), script);
  const std::string out = Output("python3 pax.py");
  // Long and non-ASCII names need a pax header carrying path, and mtime goes with it; a.txt and
  // the empty directory fit plain ustar and have no pax keys.
  EXPECT_NE(out.find(longName + " ['mtime', 'path']"), std::string::npos) << out;
  EXPECT_NE(out.find("in/이름.txt ['mtime', 'path']"), std::string::npos) << out;
  EXPECT_NE(out.find("in/a.txt []"), std::string::npos) << out;
  EXPECT_NE(out.find("in/emptydir []"), std::string::npos) << out;
}

}  // namespace
}  // namespace qv::archive::tar::testing
