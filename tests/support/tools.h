// Finding and running the external tools (zip, 7zz, gzip, ...) that make and
// check archives in the tests. The Windows test binaries run under Wine
// without them: there FindTool finds nothing and the tests that need a tool
// skip.
#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qv::testutil {

// The full path of an executable tool on PATH; nothing on Windows.
inline std::optional<std::string> FindTool(const std::string& name) {
#ifdef _WIN32
  (void)name;
  return std::nullopt;
#else
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string full = dir + "/" + name;
    std::error_code ec;
    if (::access(full.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(full, ec)) return full;
  }
  return std::nullopt;
#endif
}

struct RunResult {
  int exit = -1;    // -1 when it could not run or did not exit normally
  std::string out;  // stdout and stderr together
};

// Runs a shell command line and collects its output.
inline RunResult Shell(const std::string& command) {
  RunResult res;
#ifdef _WIN32
  (void)command;
#else
  FILE* f = popen((command + " 2>&1").c_str(), "r");
  if (f == nullptr) return res;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) res.out.append(buf, n);
  const int status = pclose(f);
  res.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return res;
}

// True when every tool is on PATH; otherwise false, with the first one
// missing in missing (for the skip message).
inline bool HaveTools(std::initializer_list<const char*> tools, std::string& missing) {
  for (const char* t : tools) {
    if (!FindTool(t)) {
      missing = t;
      return false;
    }
  }
  return true;
}

// A word for a shell command line: in single quotes, any single quote in it
// written as '\''.
inline std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command line in the folder dir.
inline RunResult ShellIn(const std::string& dir, const std::string& command) {
  return Shell("cd " + ShellQuote(dir) + " && " + command);
}

}  // namespace qv::testutil
