// Times the archive list model over one archive's entries, the work a list
// window does on the UI thread: building the model (names, folder view,
// sort), re-sorting by size, filtering "*.txt" and building the folder tree.
// Prints one line of key=value pairs that bench/run_listmodel.sh turns into
// a ratio against `7zz l` of the same archive.
//
//   bench_listmodel [--repeat R] ARCHIVE
//
// Every time is the best CPU time of the thread in seconds over R runs (a
// machine shared with other work disturbs it less than wall time); opening
// and listing the archive are not counted. rows and folders tell what was
// built.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "archive/builtins.h"
#include "archive/detect.h"
#include "quorvelin/list_model.h"

namespace {

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_listmodel: %s\n", what.c_str());
  std::exit(1);
}

double Best(int repeat, const std::function<void()>& prepare, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    prepare();
    const double start = ThreadSeconds();
    run();
    best = std::min(best, ThreadSeconds() - start);
  }
  return best;
}

size_t CountNodes(const qv::quorvelin::folderNode& n) {
  size_t c = 1;
  for (const auto& child : n.Children) c += CountNodes(child);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      path = a;
    }
  }
  if (path.empty()) Fail("usage: bench_listmodel [--repeat R] ARCHIVE");
  qv::archive::RegisterBuiltins();
  auto r = qv::archive::OpenPath(qv::Context::Background(), path, {});
  if (!r) Fail(r.error().Message());
  auto entries = (*r)->Entries(qv::Context::Background());
  if (!entries) Fail(entries.error().Message());
  const qv::archive::FormatInfo info = (*r)->Format();
  (void)(*r)->Close();

  using qv::quorvelin::listModel;
  std::unique_ptr<listModel> m;
  const auto fresh = [&] { m = std::make_unique<listModel>(qv::quorvelin::newListModel(*entries, info)); };
  const double build = Best(repeat, [&] { m.reset(); }, fresh);
  const double resort = Best(repeat, fresh, [&] { m->SortBy(1); });
  int rows = 0;
  const double filter = Best(repeat, fresh, [&] {
    m->SetFilter("*.txt");
    rows = m->Count();
  });
  size_t folders = 0;
  const double tree = Best(repeat, fresh, [&] { folders = CountNodes(m->FolderTree()) - 1; });
  std::printf("entries=%zu build=%.6f resort=%.6f filter=%.6f tree=%.6f total=%.6f rows=%d folders=%zu\n",
              (*entries)->size(), build, resort, filter, tree, build + resort + filter + tree, rows, folders);
  return 0;
}
