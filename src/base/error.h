// Error values shared by the whole tree.
//
// An `Error` is either empty (success) or refers to one immutable node. Nodes
// are compared by identity: a sentinel such as `archive::ErrCorrupt` is one
// node created once, and `Is(err, ErrCorrupt)` is true when that node appears
// anywhere in err's chain of causes. Wrapping (`Errorf` with "%w") keeps every
// wrapped cause reachable, also when several are wrapped at once.
//
// Typed errors carry fields: derive from `ErrorNode`, build with
// `MakeError<T>(...)`, and find with `As<T>(err)`.
//
// Thread safety: an Error is a shared pointer to an immutable node; copies may
// be used and destroyed from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace qv {

class Error;

// The node behind a non-empty Error. Override `Message`; override `Causes`
// when the node wraps others and `Is` when it should also match a node that
// is not among its causes (for example a typed error that stands for a
// sentinel).
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  virtual std::vector<Error> Causes() const;
  virtual bool Is(const Error& target) const;
};

class Error {
 public:
  Error() noexcept = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) noexcept : node_(std::move(node)) {}

  explicit operator bool() const noexcept { return node_ != nullptr; }
  // The full text; empty for success.
  std::string Message() const { return node_ ? node_->Message() : std::string(); }
  // Identity of the node, not equality of texts.
  bool operator==(const Error& other) const noexcept { return node_ == other.node_; }
  // The directly wrapped errors (empty for a leaf).
  std::vector<Error> Causes() const;
  const ErrorNode* node() const noexcept { return node_.get(); }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A plain error with a fixed text; use it for sentinels:
//   const Error ErrCorrupt = NewError("archive: ...");
Error NewError(std::string text);

// A sentinel with its own fixed text that also matches another sentinel
// through `Is` (e.g. a decoder's "data ended early" that is `ErrCorrupt`).
// The other one is taken by address because, as a global of another file, it
// may not be built yet while this one is.
Error NewErrorMatching(std::string text, const Error* also);

// Formats like Go's fmt.Errorf: every "%w" argument (an Error) becomes a cause
// and prints as its message; the other verbs format as in `Sprintf`.
Error ErrorfArgs(std::string_view fmt, std::initializer_list<FmtArg> args);
template <class... A>
Error Errorf(std::string_view fmt, const A&... args) {
  return ErrorfArgs(fmt, {FmtArg(args)...});
}

// True when `target` (non-empty) is `err` or anywhere among its causes, or a
// node in the chain claims it through `ErrorNode::Is`.
bool Is(const Error& err, const Error& target);

// The first node in err's chain (depth first, in cause order) of type T.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const T* hit = dynamic_cast<const T*>(err.node())) return hit;
  for (const Error& cause : err.Causes()) {
    if (const T* hit = As<T>(cause)) return hit;
  }
  return nullptr;
}

template <class T, class... A>
Error MakeError(A&&... args) {
  return Error(std::make_shared<const T>(std::forward<A>(args)...));
}

// A failure reported by the operating system, with its native code (errno on
// POSIX, GetLastError() on Windows). `Is` matches the portable sentinels below
// from the code, so callers never look at the numbers themselves.
class SysError final : public ErrorNode {
 public:
  enum class Kind { kOther, kNotExist, kExist, kPermission, kNoSpace };
  SysError(std::string op, std::string path, int code, Kind kind, std::string text);
  // "op path: text", like the messages of the usual file APIs.
  std::string Message() const override;
  bool Is(const Error& target) const override;

  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  int Code() const { return code_; }
  Kind kind() const { return kind_; }

 private:
  std::string op_, path_;
  int code_;
  Kind kind_;
  std::string text_;
};

// What a SysError may stand for; tested with Is().
extern const Error ErrNotExist;
extern const Error ErrExist;
extern const Error ErrPermission;
// The drive, the user's quota or the file size the process may write is
// exhausted (ENOSPC, EDQUOT, EFBIG; ERROR_DISK_FULL and its kin).
extern const Error ErrDiskFull;

// A SysError for a native code: errno on POSIX, a GetLastError() value on
// Windows. The kind and the text come from the platform (sys_error_*.cpp).
Error NewSysError(std::string op, std::string path, int code);

}  // namespace qv
