// Writes one folder into a ZIP archive with the ZIP writer, the way archive
// creation feeds it (entries in a sorted walk, each file opened by its own
// SourceOpener), and prints one line of key=value pairs that
// bench/run_zip.sh turns into ratios against 7-Zip and Info-ZIP zip.
//
//   bench_zip --threads N [--level L] [--repeat R] --out FILE DIR
//
// seconds is the best wall time over R runs (walk, compression and writing;
// the archive's file is rewritten each time); size is the archive's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "archive/format/zip/writer.h"
#include "vfs/file.h"
#include "vfs/fs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qv::archive::Entry;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_zip: %s\n", what.c_str());
  std::exit(1);
}

struct Item {
  std::string path;  // in the archive
  std::string full;  // on disk
  bool dir = false;
  int64_t size = 0;
  qv::Time modTime;
};

std::vector<Item> Walk(const std::string& root) {
  std::vector<Item> items;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory() && !e.is_regular_file()) continue;
    Item it;
    const std::u8string rel = e.path().lexically_relative(root).generic_u8string();
    it.path.assign(rel.begin(), rel.end());
    const std::u8string full = e.path().u8string();
    it.full.assign(full.begin(), full.end());
    it.dir = e.is_directory();
    auto info = qv::vfs::Default().Stat(it.full);
    if (!info) Fail(info.error().Message());
    it.size = it.dir ? 0 : info->Size;
    it.modTime = info->ModTime;
    items.push_back(std::move(it));
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
  return items;
}

int64_t WriteOnce(const std::vector<Item>& items, const std::string& out, int threads, int level) {
  auto f = qv::vfs::OpenFile(out, qv::vfs::OpenMode::kCreateTrunc, 0644);
  if (!f) Fail(f.error().Message());
  qv::archive::WriteOptions o;
  o.Threads = threads;
  o.Level = level;
  o.TempDir = fs::path(out).parent_path().string();
  auto w = qv::archive::zip::NewWriter(qv::Context::Background(), f->get(), o);
  if (!w) Fail(w.error().Message());
  for (const Item& it : items) {
    Entry e;
    e.Path = it.path;
    e.IsDir = it.dir;
    e.Size = it.size;
    e.ModTime = it.modTime;
    qv::archive::SourceOpener open;
    if (!it.dir) {
      open = [full = it.full]() -> qv::Result<qv::io::ReadCloserPtr> {
        auto file = qv::vfs::OpenFile(full, qv::vfs::OpenMode::kRead);
        if (!file) return file.error();
        return qv::io::ReadCloserPtr(std::move(*file));
      };
    }
    if (qv::Error err = (*w)->Add(qv::Context::Background(), e, std::move(open))) Fail(err.Message());
  }
  if (qv::Error err = (*w)->Close()) Fail(err.Message());
  const int64_t size = (*w)->Size();
  if (qv::Error err = (*f)->Close()) Fail(err.Message());
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  qv::archive::RegisterBuiltins();
  int threads = 0, level = 0, repeat = 1;
  std::string out, dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--threads") threads = std::atoi(next().c_str());
    else if (a == "--level") level = std::atoi(next().c_str());
    else if (a == "--repeat") repeat = std::max(1, std::atoi(next().c_str()));
    else if (a == "--out") out = next();
    else dir = a;
  }
  if (out.empty() || dir.empty()) Fail("usage: bench_zip --threads N [--level L] [--repeat R] --out FILE DIR");
  const std::vector<Item> items = Walk(dir);
  double best = 0;
  int64_t size = 0;
  for (int r = 0; r < repeat; ++r) {
    const auto start = Clock::now();
    size = WriteOnce(items, out, threads, level);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (r == 0 || s < best) best = s;
  }
  std::printf("entries=%zu seconds=%.6f size=%lld\n", items.size(), best, static_cast<long long>(size));
  return 0;
}
