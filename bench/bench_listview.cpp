// Times the list window's SetCount, RedrawAll and one paint at 500,000 rows
// against the same window at 100 rows, and counts the model's Text calls:
// an owner-data list should cost the same whatever the row count. Prints
// both and their ratio (expected at most 1.5). Windows only; run by hand
// through bench/run_listview.sh.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "winui/list_view.h"
#include "winui/list_window.h"
#include "winui/window.h"

namespace {

using qv::winui::Column;
using qv::winui::ListModel;

class countingModel : public ListModel {
 public:
  explicit countingModel(int rows) : rows_(rows) {}
  int Count() const override { return rows_; }
  std::string Text(int row, int col) const override {
    ++calls;
    return col == 0 ? "항목 " + std::to_string(row) + ".txt" : std::to_string(row);
  }
  mutable long long calls = 0;

 private:
  int rows_;
};

struct sample {
  double seconds = 0;
  long long calls = 0;
};

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

sample measure(int rows, int repeat) {
  sample best{1e9, 0};
  for (int i = 0; i < repeat; i++) {
    auto model = std::make_shared<countingModel>(rows);
    auto made = qv::winui::NewListWindow("bench", 800, 600,
                                         {{"이름", 300, false, true}, {"크기", 90, true, false}}, model);
    if (!made) {
      std::fprintf(stderr, "bench_listview: %s\n", made.error().Message().c_str());
      std::exit(1);
    }
    auto lw = *made;
    lw->win->Show();
    pump();
    model->calls = 0;
    const auto start = std::chrono::steady_clock::now();
    lw->SetCount(rows);
    lw->RedrawAll();
    UpdateWindow(lw->list);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (took < best.seconds) best = {took, model->calls};
    lw->win->Close();
    pump();
  }
  return best;
}

}  // namespace

int main() {
  if (qv::Error err = qv::winui::Init()) {
    std::fprintf(stderr, "bench_listview: %s\n", err.Message().c_str());
    return 1;
  }
  const sample small = measure(100, 5), large = measure(500000, 5);
  std::printf("rows 100: %.6f s, %lld Text calls\n", small.seconds, small.calls);
  std::printf("rows 500000: %.6f s, %lld Text calls\n", large.seconds, large.calls);
  std::printf("RATIO time %.2f calls %.2f\n", large.seconds / std::max(small.seconds, 1e-9),
              static_cast<double>(large.calls) / static_cast<double>(std::max<long long>(small.calls, 1)));
  return 0;
}
