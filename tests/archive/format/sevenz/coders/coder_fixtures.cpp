/*
 * Supplies the coder tests with shared inputs and with 7zz-made archives parsed into folders.
 * Inputs are built once, on first use, and reused by every later call. Make7z writes each input to
 * a temporary directory as inN.bin and runs 7zz over those names with the given switches. It then
 * parses out.7z with ParseLayout; the one-input form also requires exactly one folder. Source and
 * ReadToEnd wrap PieceReader and Drain so tests can feed streams in pieces and collect their
 * output.
 */
#include "archive/format/sevenz/coders/coder_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/codec_test_util.h"
#include "support/temp_dir.h"

namespace qv::archive::sevenz::coders::testing {

namespace codectest = archive::codec::codectest;

const std::vector<NamedInput>& Inputs() {
  // Built in a static initializer, so the list and its order are fixed for the whole run. The text
  // and noise entries always come first.
  static const std::vector<NamedInput> inputs = [] {
    std::vector<NamedInput> v;
    v.push_back({"text", codectest::SampleData(120 * 1024, 3)});
    v.push_back({"noise", codectest::NoiseData(70 * 1024, 5)});
    // Only the first of these paths that exists is read, so at most one native_exe is added.
    for (const char* exe : {"/bin/ls", "/usr/bin/ls"}) {
      std::error_code ec;
      // The error_code overload makes an unreadable or missing path count as absent instead of
      // throwing.
      if (std::filesystem::is_regular_file(exe, ec)) {
        v.push_back({"native_exe", codectest::ReadFile(exe)});
        break;
      }
    }
    // A program of the Windows build, when one was built beside this one.
    for (const char* rel : {"build/windows/src/qvl/qvl.exe",
                            "build/windows/tests/archive/format/sevenz/coders/sevenz_coders_test.exe"}) {
      const std::filesystem::path win = std::filesystem::path(QV_SOURCE_DIR) / rel;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(win, ec)) continue;
      std::string exe = codectest::ReadFile(win.string());
      // Cut to 256 KiB (262144 bytes) to keep each archive small.
      if (exe.size() > (256u << 10)) exe.resize(256u << 10);
      v.push_back({"windows_exe", exe});
      break;
    }
    // An E8 opcode byte alone, followed by three bytes, and followed by a full four, so the
    // filters meet an opcode at the stream's very end.
    v.push_back({"one_byte", "\xE8"});
    v.push_back({"four_bytes", std::string("\xE8\x01\x02\x03", 4)});
    v.push_back({"five_bytes", std::string("\xE8\x00\x01\x00\x00", 5)});
    return v;
  }();
  return inputs;
}

std::optional<Layout> Make7z(const std::vector<NamedInput>& inputs, const std::string& switches) {
  const std::optional<std::string> tool = codectest::FindTool("7zz");
  if (!tool) {
    ADD_FAILURE() << "7zz not found";
    return std::nullopt;
  }
  testutil::TempDir dir;
  std::string names;
  for (size_t i = 0; i < inputs.size(); i++) {
    const std::string name = "in" + std::to_string(i) + ".bin";
    codectest::WriteFile(dir.Join(name), inputs[i].data);
    names += " " + name;
  }
  // The cd lets the archive store the bare names. -mhc=off keeps the header uncompressed for
  // ParseLayout, and -ms=off makes the archive non-solid.
  const testutil::RunResult run = codectest::Shell("cd " + codectest::Q(dir.path().string()) + " && " + *tool +
                                                   " a -mhc=off -ms=off " + switches + " out.7z" + names);
  if (run.exit != 0) {
    ADD_FAILURE() << "7zz failed: " << run.out;
    return std::nullopt;
  }
  std::optional<Layout> layout = ParseLayout(codectest::ReadFile(dir.Join("out.7z")));
  if (!layout) ADD_FAILURE() << "could not parse the archive made with " << switches;
  return layout;
}

// The single input is named "data". Callers get a copy of the one folder, so the layout can go out
// of scope.
std::optional<Folder> Make7z(const std::string& data, const std::string& switches) {
  std::optional<Layout> layout = Make7z(std::vector<NamedInput>{{"data", data}}, switches);
  if (!layout) return std::nullopt;
  if (layout->folders.size() != 1) {
    ADD_FAILURE() << "expected one folder, got " << layout->folders.size();
    return std::nullopt;
  }
  return layout->folders[0];
}

// With the default piece of SIZE_MAX, the whole string is served in one read.
io::ReadCloserPtr Source(std::string data, size_t piece) {
  return std::make_unique<codectest::PieceReader>(std::move(data), piece);
}

ReadOutcome ReadToEnd(io::Reader& r, size_t chunk) {
  codectest::Drained d = codectest::Drain(r, chunk);
  return {std::move(d.data), std::move(d.err)};
}

}  // namespace qv::archive::sevenz::coders::testing
