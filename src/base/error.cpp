/*
 * Implements the error nodes and helpers declared in error.h: text-only leaves, wrapping errors
 * that keep their causes, sentinels that also match another sentinel, and the cause-chain search
 * behind Is. ErrorfArgs formats the text through SprintfArgs, then walks the same format again to
 * collect every non-empty Error consumed by a "%w" verb as a cause; with none, it yields a leaf.
 * SysError builds its message from op, path and text, and maps its kind onto the portable
 * sentinels defined here.
 */
#include "base/error.h"

#include <utility>

namespace qv {

// By default a node is a leaf that matches nothing beyond its own identity. IsIn tests that
// identity itself before asking the node.
std::vector<Error> ErrorNode::Causes() const { return {}; }
bool ErrorNode::Is(const Error&) const { return false; }

// An empty Error has no causes, so walks over the chain stop at success values.
std::vector<Error> Error::Causes() const { return node_ ? node_->Causes() : std::vector<Error>{}; }

namespace {

class TextError final : public ErrorNode {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

// Keeps every error a "%w" verb consumed, in format order, so that Is and As can reach each of
// them.
class WrapError final : public ErrorNode {
 public:
  WrapError(std::string text, std::vector<Error> causes) : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> Causes() const override { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

// Collects the arguments that a "%w" verb consumes, walking the format the
// same way the formatter does (flags, width, precision, "*" arguments).
std::vector<Error> WrappedArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::vector<Error> out;
  auto arg = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    // Skips the flag characters, then the width and precision. A "*" in either place consumes one
    // argument, which keeps the argument index aligned with the verbs. Example: "%*d %w" with (5,
    // 7, err) steps past 5 for the width and 7 for d, then collects err.
    ++i;
    while (i < fmt.size() && std::string_view("+-# 0").find(fmt[i]) != std::string_view::npos) ++i;
    auto skip_number = [&] {
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        if (arg != args.end()) ++arg;
        return;
      }
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    };
    skip_number();
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      skip_number();
    }
    if (i >= fmt.size()) break;
    // "%%" consumes no argument.
    if (fmt[i] == '%') continue;
    // With more verbs than arguments, the remaining verbs have nothing to wrap.
    if (arg == args.end()) break;
    // Only a non-empty Error under "%w" becomes a cause. An empty one, or an Error under another
    // verb, just advances the argument.
    if (fmt[i] == 'w' && arg->kind() == FmtArg::Kind::kError && arg->AsError()) out.push_back(arg->AsError());
    ++arg;
  }
  return out;
}

// Depth-first search through the cause tree. Past 10000 levels the recursion stops and reports no
// match.
bool IsIn(const Error& err, const Error& target, int depth) {
  if (!err || depth > 10000) return false;
  // Identity is tested first, then the node's own claim, so a SysError or MatchingError can stand
  // for a sentinel it does not wrap.
  if (err == target || err.node()->Is(target)) return true;
  for (const Error& cause : err.Causes()) {
    if (IsIn(cause, target, depth + 1)) return true;
  }
  return false;
}

}  // namespace

Error NewError(std::string text) { return MakeError<TextError>(std::move(text)); }

namespace {

// Dereferences the other sentinel only when Is runs, so that global need not be built yet when
// this node is made.
class MatchingError final : public ErrorNode {
 public:
  MatchingError(std::string text, const Error* also) : text_(std::move(text)), also_(also) {}
  std::string Message() const override { return text_; }
  bool Is(const Error& target) const override { return target == *also_; }

 private:
  std::string text_;
  const Error* also_;
};

}  // namespace

Error NewErrorMatching(std::string text, const Error* also) {
  return MakeError<MatchingError>(std::move(text), also);
}

Error ErrorfArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string text = SprintfArgs(fmt, args);
  std::vector<Error> causes = WrappedArgs(fmt, args);
  // Without a wrapped cause, the result is a leaf carrying only the formatted text.
  if (causes.empty()) return MakeError<TextError>(std::move(text));
  return MakeError<WrapError>(std::move(text), std::move(causes));
}

bool Is(const Error& err, const Error& target) {
  // An empty target matches only an empty err.
  if (!target) return !err;
  return IsIn(err, target, 0);
}

// Each sentinel is a distinct node. Is compares by identity, so the texts serve only as messages.
const Error ErrNotExist = NewError("file does not exist");
const Error ErrExist = NewError("파일이 이미 있다");
const Error ErrPermission = NewError("permission denied");

SysError::SysError(std::string op, std::string path, int code, Kind kind, std::string text)
    : op_(std::move(op)), path_(std::move(path)), code_(code), kind_(kind), text_(std::move(text)) {}

// Example: op "open", path "a.txt" and text "t" give "open a.txt: t". With op and path both empty,
// only the text remains.
std::string SysError::Message() const {
  std::string out = op_;
  if (!path_.empty()) {
    if (!out.empty()) out += ' ';
    out += path_;
  }
  if (!out.empty()) out += ": ";
  return out + text_;
}

// Each kind matches exactly one sentinel, and kOther matches none.
bool SysError::Is(const Error& target) const {
  switch (kind_) {
    case Kind::kNotExist: return target == ErrNotExist;
    case Kind::kExist: return target == ErrExist;
    case Kind::kPermission: return target == ErrPermission;
    case Kind::kNoSpace: return target == ErrDiskFull;
    case Kind::kOther: return false;
  }
  return false;
}

const Error ErrDiskFull = NewError("디스크 공간 부족");

}  // namespace qv
