// Archives written by the ZIP writer, checked by archivers nobody here
// wrote: Info-ZIP unzip and zipinfo, 7-Zip, bsdtar and Python's zipfile.
// Each test skips when its tool is missing, as under Wine. The test over
// 4 GiB runs only when QV_ZIP_LARGE_TEST=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "archive/format/zip/writer_test_util.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "archive/detect.h"
#include "vfs/file.h"
#include "vfs/fs.h"

namespace qv::archive::zip::testing {
namespace {

namespace fs = std::filesystem;
using testutil::FindTool;

class ZipWriterTools : public ::testing::Test {
 protected:
  void SetUp() override { EnsureRegistered(); }

  // Skips (through the caller) when a tool is missing.
  bool Have(std::initializer_list<const char*> tools) { return testutil::HaveTools(tools, missing); }

  testutil::RunResult Run(const std::string& command) {
    return testutil::ShellIn(dir.path().string(), command);
  }

  // Writes the inputs into the file `name` in the test folder.
  void WriteFile(const std::string& name, std::vector<ToAdd> inputs, WriteOptions o = {}) {
    Result<vfs::FilePtr> f = vfs::Default().Open(dir.Join(name), vfs::OpenMode::kCreateTrunc, 0644);
    ASSERT_TRUE(f.ok()) << f.error().Message();
    Result<std::unique_ptr<Writer>> w = NewWriter(Context::Background(), f->get(), std::move(o));
    ASSERT_TRUE(w.ok()) << w.error().Message();
    for (ToAdd& in : inputs) ASSERT_FALSE((*w)->Add(Context::Background(), in.e, std::move(in.src)));
    ASSERT_FALSE((*w)->Close());
    ASSERT_FALSE((*f)->Close());
  }

  testutil::TempDir dir;
  std::string missing;
};

// A tree like the ones people archive: folders, text, noise, an empty file,
// a stored photo, times and attributes.
std::vector<std::pair<std::string, std::string>> TreeFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 30; ++i) files.emplace_back("src/file" + std::to_string(i) + ".txt", TextBytes(500 + i * 2000, i));
  files.emplace_back("bin/noise.dat", NoiseBytesOf(700000, 5));
  files.emplace_back("bin/photo.jpg", NoiseBytesOf(300000, 6));
  files.emplace_back("big.log", TextBytes(5 << 20, 9));
  files.emplace_back("empty", "");
  files.emplace_back("문서/한글 이름.txt", "한글 내용\n");
  return files;
}

std::vector<ToAdd> TreeInputs() {
  std::vector<ToAdd> in;
  for (const char* d : {"src", "bin", "문서", "empty dir"}) {
    ToAdd dir{DirEntry(d), nullptr};
    dir.e.ModTime = Time::FromUnix(1700000000);
    dir.e.Attrs.UnixMode = 0755;
    in.push_back(dir);
  }
  int i = 0;
  for (auto& [path, data] : TreeFiles()) {
    ToAdd f = FileToAdd(path, data);
    f.e.ModTime = Time::FromUnix(1700000000 + 3600 * i++);
    f.e.Attrs.UnixMode = 0644;
    f.e.Attrs.CreatedAt = Time::FromUnix(1600000000);
    in.push_back(f);
  }
  return in;
}

TEST_F(ZipWriterTools, EveryOutsideReaderAcceptsTheArchive) {
  if (!Have({"unzip", "zipinfo", "7zz", "bsdtar", "python3"})) GTEST_SKIP() << missing << " missing";
  WriteOptions o;
  o.Threads = 4;
  o.MemoryBudget = 8 << 20;  // the big member spills, the stored noise drops
  o.TempDir = dir.path().string();
  WriteFile("out.zip", TreeInputs(), o);
  for (const char* check : {"unzip -t out.zip", "zipinfo -v out.zip", "7zz t out.zip", "bsdtar -tvf out.zip",
                            "python3 -m zipfile -t out.zip"}) {
    const testutil::RunResult r = Run(check);
    EXPECT_EQ(r.exit, 0) << check << "\n" << r.out;
  }
  const testutil::RunResult list = Run("zipinfo -v out.zip");
  EXPECT_NE(list.out.find("file system or operating system of origin:      Unix"), std::string::npos);

  ASSERT_EQ(Run("unzip -q out.zip -d x").exit, 0);
  for (const auto& [path, data] : TreeFiles()) {
    std::ifstream f(fs::u8path(dir.Join("x/" + path)), std::ios::binary);
    ASSERT_TRUE(f.good()) << path;
    const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == data) << path;
  }
  EXPECT_TRUE(fs::is_directory(fs::u8path(dir.Join("x/empty dir"))));
  // Only the archive is left in the folder: no spill file, no temporary.
  size_t others = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) others += e.is_regular_file() && e.path().filename() != "out.zip";
  EXPECT_EQ(others, 0u);
}

TEST_F(ZipWriterTools, Cp949NamesReadBackInPython) {
  if (!Have({"python3"})) GTEST_SKIP() << missing << " missing";
  WriteOptions o;
  o.NameEncoding = "cp949";
  WriteFile("cp949.zip", {FileToAdd("한글/문서.txt", "a"), FileToAdd("plain.txt", "b")}, o);
  const testutil::RunResult r = Run(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile('cp949.zip', metadata_encoding='cp949'); "
      "sys.stdout.buffer.write('|'.join(z.namelist()).encode('utf-8')); z.testzip()\"");
  ASSERT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(r.out, "한글/문서.txt|plain.txt");
}

// A file sink that leaves holes where the data is zeros, so that an archive
// of over 4 GiB of zeros costs almost no disk.
class SparseFileSink final : public io::Writer {
 public:
  explicit SparseFileSink(const std::string& path) : path_(fs::u8path(path)), f_(path_, std::ios::binary) {}
  io::IoResult Write(std::span<const std::byte> p) override {
    static const std::vector<std::byte> zeros(1 << 20);
    const bool hole = p.size() <= zeros.size() && std::memcmp(p.data(), zeros.data(), p.size()) == 0;
    if (!hole) {
      f_.seekp(static_cast<std::streamoff>(pos_));
      f_.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
      if (!f_.good()) return {0, NewError("write failed")};
    }
    pos_ += static_cast<int64_t>(p.size());
    return {p.size(), {}};
  }
  Error Finish() {
    f_.close();
    std::error_code ec;
    fs::resize_file(path_, static_cast<uintmax_t>(pos_), ec);
    return ec ? NewError(ec.message()) : Error();
  }

 private:
  fs::path path_;
  std::ofstream f_;
  int64_t pos_ = 0;
};

// A source of n zero bytes.
class ZeroSource final : public io::ReadCloser {
 public:
  explicit ZeroSource(int64_t n) : left_(n) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (left_ == 0) return {0, io::ErrEOF};
    const size_t n = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(p.size())));
    std::memset(p.data(), 0, n);
    left_ -= static_cast<int64_t>(n);
    return {n, {}};
  }
  Error Close() override { return {}; }

 private:
  int64_t left_;
};

// The members after a stored member of zeros that ends just short of 4 GiB
// have their local headers past 0xFFFFFFFF: ZIP64 offsets in the central
// directory and the ZIP64 end record and locator, checked by 7-Zip and by
// this reader over the same file.
TEST_F(ZipWriterTools, Zip64OffsetsAcceptedBy7zip) {
  if (!Have({"7zz"})) GTEST_SKIP() << missing << " missing";
  const int64_t pad = 0xFFFFFFFFll - 2000;
  auto zeros = [pad]() -> Result<io::ReadCloserPtr> { return io::ReadCloserPtr(std::make_unique<ZeroSource>(pad)); };
  std::vector<ToAdd> in;
  in.push_back(ToAdd{FileEntry("pad.iso", pad), zeros});  // stored by its extension
  for (int i = 0; i < 4; ++i) in.push_back(FileToAdd("m" + std::to_string(i) + ".txt", TextBytes(3000, i)));
  SparseFileSink sink(dir.Join("z64.zip"));
  Result<std::unique_ptr<Writer>> w = NewWriter(Context::Background(), &sink, {});
  ASSERT_TRUE(w.ok());
  for (ToAdd& a : in) ASSERT_FALSE((*w)->Add(Context::Background(), a.e, std::move(a.src)));
  ASSERT_FALSE((*w)->Close());
  ASSERT_FALSE(sink.Finish());
  // The small members only: reading 4 GiB of holes back costs half a minute.
  const testutil::RunResult r = Run("7zz t z64.zip 'm*.txt'");
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("Files: 4"), std::string::npos) << r.out;
  const testutil::RunResult l = Run("7zz l -slt z64.zip pad.iso");
  EXPECT_NE(l.out.find("Size = 4294965295"), std::string::npos) << l.out;

  Result<ReaderPtr> reader = OpenPath(Context::Background(), dir.Join("z64.zip"), {});
  ASSERT_TRUE(reader.ok()) << reader.error().Message();
  const std::vector<Entry> es = List(**reader);
  ASSERT_EQ(es.size(), 5u);
  for (size_t i = 1; i < es.size(); ++i) {
    Outcome got = ReadMember(**reader, es[i]);
    EXPECT_FALSE(got.err) << es[i].Path;
    EXPECT_EQ(got.data, TextBytes(3000, static_cast<int>(i - 1)));
  }
}

// A source of n bytes of repeated text, made as it is read.
class TextSource final : public io::ReadCloser {
 public:
  explicit TextSource(int64_t n) : left_(n), pattern_(TextBytes(1 << 20, 1)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (left_ == 0) return {0, io::ErrEOF};
    const size_t n = static_cast<size_t>(std::min<int64_t>({left_, static_cast<int64_t>(p.size()),
                                                            static_cast<int64_t>(pattern_.size() - at_)}));
    std::memcpy(p.data(), pattern_.data() + at_, n);
    at_ = (at_ + n) % pattern_.size();
    left_ -= static_cast<int64_t>(n);
    return {n, {}};
  }
  Error Close() override { return {}; }

 private:
  int64_t left_;
  std::string pattern_;
  size_t at_ = 0;
};

TEST_F(ZipWriterTools, RealArchiveOverFourGiB) {
  const char* on = std::getenv("QV_ZIP_LARGE_TEST");
  if (on == nullptr || std::string(on) != "1") GTEST_SKIP() << "set QV_ZIP_LARGE_TEST=1 to write 4.3 GiB";
  if (!Have({"7zz", "unzip"})) GTEST_SKIP() << missing << " missing";
  const int64_t big = (int64_t{4} << 30) + 12345;
  auto source = [big]() -> Result<io::ReadCloserPtr> { return io::ReadCloserPtr(std::make_unique<TextSource>(big)); };
  WriteOptions o;
  o.Codec = "store";  // the data goes to the archive itself: over 4 GiB of output
  o.TempDir = dir.path().string();
  WriteFile("large.zip", {ToAdd{FileEntry("huge.txt", big), source}, FileToAdd("after.txt", "after")}, o);
  EXPECT_GT(fs::file_size(fs::u8path(dir.Join("large.zip"))), uintmax_t{4} << 30);
  for (const char* check : {"7zz t large.zip", "unzip -t large.zip"}) {
    const testutil::RunResult r = Run(check);
    EXPECT_EQ(r.exit, 0) << check << "\n" << r.out;
  }
}

}  // namespace
}  // namespace qv::archive::zip::testing
