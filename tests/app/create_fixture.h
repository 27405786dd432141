// What the walk, creation and update tests share: a scratch folder with
// helpers to build input trees, a test registry holding the fake formats,
// and an event log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/creator_internal.h"
#include "app/fake_format.h"
#include "app/options.h"
#include "app/results.h"
#include "archive/registry.h"
#include "support/temp_dir.h"
#include "vfs/path.h"

namespace qv::app::testing {

namespace fs = std::filesystem;

// Every event of a run, in the order OnEntry received them.
struct EventLog {
  std::mutex mu;
  std::vector<EntryEvent> events;

  OnEntryFn Fn() {
    return [this](const EntryEvent& ev) {
      std::lock_guard lock(mu);
      events.push_back(ev);
    };
  }
  // "status path" lines.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const EntryEvent& ev : events) out.push_back(ev.Status + " " + ev.Path);
    return out;
  }
  // The first event for path, with this status when one is given.
  const EntryEvent* Find(const std::string& path, const std::string& status = "") {
    std::lock_guard lock(mu);
    for (const EntryEvent& ev : events) {
      if (ev.Path == path && (status.empty() || ev.Status == status)) return &ev;
    }
    return nullptr;
  }
};

class CreateFixture : public ::testing::Test {
 protected:
  CreateFixture() : state(std::make_shared<FakeFormatState>()) { RegisterFakeFormats(reg, state); }

  std::string P(const std::string& rel) const { return tmp.Join(rel); }
  static fs::path Native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
  // A relative path with the host's separator, as file-system calls see it.
  static std::string NativeRel(std::string rel) {
    for (char& c : rel) {
      if (c == '/') c = vfs::Separator(vfs::kHostStyle);
    }
    return rel;
  }

  // A file with this content, its folders made first.
  void File(const std::string& rel, const std::string& data = "x") const {
    const fs::path p = Native(P(rel));
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  void Dir(const std::string& rel) const {
    fs::create_directories(Native(P(rel)));
  }
  std::string Bytes(const std::string& abs) const {
    std::ifstream in(Native(abs), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Names in a folder holding the system's temporary marker.
  std::vector<std::string> TempFiles(const std::string& rel_dir = "") const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(rel_dir.empty() ? tmp.path() : Native(P(rel_dir)))) {
      const std::string name = e.path().filename().string();
      if (name.find(".quorvelin-tmp") != std::string::npos) out.push_back(name);
    }
    return out;
  }

  // Creation options without the read-back test (tests turn it on), with
  // the log attached.
  CreateOptions Opts(std::vector<std::string> inputs) {
    CreateOptions o = DefaultCreateOptions();
    o.Inputs = std::move(inputs);
    o.Test = false;
    o.OnEntry = log.Fn();
    return o;
  }

  detail::Env Env(vfs::FileSystem* fsys = nullptr) const { return detail::Env{&reg, fsys}; }

  std::pair<CreateResult, Error> Run(const std::string& out, CreateOptions o, vfs::FileSystem* fsys = nullptr,
                                     const Context& ctx = Context::Background()) {
    return detail::createWith(ctx, out, std::move(o), Env(fsys));
  }

  // Paths of the entries the writers were handed, in order.
  std::vector<std::string> Added() {
    std::lock_guard lock(state->mu);
    std::vector<std::string> out;
    for (const archive::Entry& e : state->added) out.push_back(e.Path + (e.IsDir ? "/" : ""));
    return out;
  }

  testutil::TempDir tmp;
  archive::Registry reg;
  std::shared_ptr<FakeFormatState> state;
  EventLog log;
};

}  // namespace qv::app::testing
