// The run record shared by creation and update: options, output path,
// writer, progress, selectors and the result being filled, with the writer's
// callbacks, the read-back test and the input walk as its methods.
//
// Threads: the walk, Close, the commit and the test run on the caller's
// thread. A writer may call onAdded and onWriteError from its own threads
// while the walk goes on; they and skip take `mu` for the counters of `res`,
// and emit calls OnEntry under `mu`, so OnEntry calls never overlap.
// totalItems and totalBytes belong to the walk alone.
//
// Internal to the engine.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine_internal.h"
#include "app/options.h"
#include "app/results.h"
#include "app/selector.h"
#include "app/update_names.h"
#include "app/walk_names.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "archive/registry.h"
#include "archive/reporter.h"
#include "base/context.h"
#include "base/error.h"
#include "vfs/file.h"
#include "vfs/fs.h"

namespace qv::app::detail {

// The archive format that `name` (a format name or an extension) or, when
// it is empty, the output path's extension selects; refused with a message
// naming the writable formats when none is found or it cannot be written.
qv::Result<std::string> resolveWriteFormat(std::string_view name, std::string_view out,
                                           const archive::Registry& registry);

// Why a format cannot be written, and the writable formats joined for a
// message.
std::string writeNote(const archive::Format& f);
std::string writableList(const archive::Registry& registry);

// True when err is, or wraps, the cancellation error, or ctx has fired.
bool canceled(const Error& err, const Context& ctx);

// Create and Update over a chosen registry and file system.
std::pair<CreateResult, Error> createWith(const Context& ctx, std::string_view out, CreateOptions o,
                                          const Env& env);
std::pair<UpdateResult, Error> updateWith(const Context& ctx, std::string_view path, UpdateOptions o,
                                          const Env& env);

class creator {
 public:
  creator(const CreateOptions& o, std::string out_path, std::string format, Env run_env);

  // inc from Include, then exc from Exclude.
  Error buildSelectors();

  archive::WriteOptions writeOptions();
  void onAdded(const archive::Entry& e, int64_t comp_size, const std::vector<std::string>& notes);
  archive::ErrorAction onWriteError(const Error& failure);
  void skip(const std::string& path, const Error& reason);
  void emit(const EntryEvent& ev);
  bool excluded(std::string_view path) const;
  // The test after writing; a cancelled test is no error. With `undecoded`,
  // members that cannot be read for want of a password or of a decoder for
  // their method (kept members copied as stored) are named there instead of
  // failing the test.
  Error verify(const Context& ctx, std::vector<std::string>* undecoded = nullptr);

  // The walk (walk.cpp).
  Error scan(const Context& ctx);
  // What a walk of the inputs without writing or telling anything finds:
  // the names it gives now, and ErrSameName when two inputs would become
  // one member (any other refusal is the real walk's to report). With
  // `open_each`, a file that cannot be opened now gives no name (the update
  // sorts its old members by these names); nothing the walk leaves out
  // gives one.
  struct WalkPlan {
    NewNames names;
    Error err;
  };
  WalkPlan planWalk(const Context& ctx, bool open_each = true);

  CreateOptions opts;
  std::string out;              // absolute path of the archive being written
  archive::Writer* w = nullptr;  // none in a dry run
  archive::ReporterPtr rep;
  Selector inc;
  Selector exc;
  CreateResult res;
  int64_t totalBytes = 0;
  int totalItems = 0;
  std::mutex mu;
  Env env;
  // Update: the first failure a writer reported for a kept entry, one that
  // matches archive::ErrKeptLost (under mu). It answers abort whatever the
  // policy: an update never commits without a member it was told to keep.
  Error keptErr;
  // The cleaned names of the entries a writer reported failed (under mu),
  // and whether one of them stayed in what was written (its bytes went
  // where the writer cannot take them back, archive::ErrNotTakenBack): such
  // a writing is written again without the failed inputs.
  std::set<std::string> failedNames;
  bool failedStayed = false;

 private:
  Error scanInput(const Context& ctx, const std::string& input);
  qv::Result<std::string> prefixFor(const std::string& input, const std::string& abs_input);
  Error walk(const Context& ctx, const std::string& folder, const std::string& name);
  bool isOutput(const std::string& path) const;
  Error addLink(const Context& ctx, const std::string& path, const std::string& name);
  Error addDir(const Context& ctx, const std::string& path, const std::string& name, const vfs::FileInfo& st);
  Error addFile(const Context& ctx, const std::string& path, const std::string& name, const vfs::FileInfo& st);
  void applyMeta(archive::Entry& e, const vfs::FileInfo& st) const;
  // The identity of a walked file whose record had none; unknown when the
  // file system cannot tell.
  vfs::FileId identify(const std::string& path);
  // Whether a walked file is the archive being updated or overwritten, by
  // identity: reached through a hard link or a followed symbolic link.
  bool isArchive(const std::string& path, const vfs::FileInfo& st);

  // Whether a file can be opened for reading now.
  bool readable(const std::string& path);

  // While planWalk runs: where the names go instead of the writer, and
  // whether only files that open now give one.
  NewNames* planning_ = nullptr;
  bool planOpens_ = true;
  // The current scan's names, and the identity of the archive's file as
  // the scan began (unknown when there is none yet).
  WalkNames names_{[this](const std::string& path) { return identify(path); }};
  vfs::FileId outId_;
};

}  // namespace qv::app::detail
