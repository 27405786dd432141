/*
 * Tests the Error type: success as the empty value, matching by identity rather than text, and
 * wrapping through Errorf's %w so that Is and As search every cause. Typed nodes derived from
 * ErrorNode take part by reporting their causes or by claiming a sentinel in Is. SysError tests
 * check that native error codes map to portable kinds such as ErrNotExist and ErrDiskFull.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace qv {
namespace {

// Two sentinels with distinct identities; tests match against them by identity, never by text.
const Error ErrRoot = NewError("root");
const Error ErrOther = NewError("other");

// A typed error carrying a code; returning its cause from Causes lets Is reach ErrRoot through it.
class FieldError final : public ErrorNode {
 public:
  FieldError(int code, Error cause) : code_(code), cause_(std::move(cause)) {}
  std::string Message() const override { return "field " + std::to_string(code_) + ": " + cause_.Message(); }
  std::vector<Error> Causes() const override { return {cause_}; }
  int code() const { return code_; }

 private:
  int code_;
  Error cause_;
};

// Stands for ErrOther without wrapping it, as typed errors that match a
// sentinel do.
class ClaimsOther final : public ErrorNode {
 public:
  std::string Message() const override { return "claims"; }
  // Matches ErrOther without holding it as a cause, so Is must ask each node as well as follow
  // causes.
  bool Is(const Error& target) const override { return target == ErrOther; }
};

// The empty Error is falsy with empty text; it matches only another empty Error, and a real error
// never matches it.
TEST(ErrorTest, EmptyIsSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Message(), "");
  EXPECT_TRUE(Is(ok, Error()));
  EXPECT_FALSE(Is(ok, ErrRoot));
  EXPECT_FALSE(Is(ErrRoot, Error()));
}

// Each NewError call makes a new identity, so equal text is not enough; a copy shares the
// identity.
TEST(ErrorTest, IdentityNotText) {
  const Error twin = NewError("root");
  EXPECT_EQ(twin.Message(), ErrRoot.Message());
  EXPECT_FALSE(twin == ErrRoot);
  EXPECT_FALSE(Is(twin, ErrRoot));
  const Error copy = ErrRoot;
  EXPECT_TRUE(copy == ErrRoot);
}

// kEarly keeps its own text but also matches kBase; the match runs one way only, so kBase is not
// kEarly.
TEST(ErrorTest, MatchingSentinelKeepsItsTextAndItsOwnIdentity) {
  static const Error kBase = NewError("base");
  static const Error kEarly = NewErrorMatching("data ended early", &kBase);
  const Error wrapped = Errorf("member: %w", kEarly);
  EXPECT_EQ(kEarly.Message(), "data ended early");
  EXPECT_TRUE(Is(wrapped, kEarly));
  EXPECT_TRUE(Is(wrapped, kBase));
  EXPECT_FALSE(Is(kBase, kEarly));
}

// %w inserts the wrapped message in place, so three reads "third (3): second: root: first" and
// matches every error inside it, not the reverse.
TEST(ErrorTest, WrapKeepsIdentityThroughSeveralLevels) {
  const Error one = Errorf("%w: first", ErrRoot);
  const Error two = Errorf("second: %w", one);
  const Error three = Errorf("third (%d): %w", 3, two);
  EXPECT_EQ(three.Message(), "third (3): second: root: first");
  for (const Error& e : {one, two, three}) {
    EXPECT_TRUE(Is(e, ErrRoot)) << e.Message();
    EXPECT_FALSE(Is(e, ErrOther)) << e.Message();
  }
  EXPECT_TRUE(Is(three, one));
  EXPECT_FALSE(Is(one, three));
}

// Two %w verbs give two direct causes, and Is follows each branch.
TEST(ErrorTest, SeveralCausesAreAllReachable) {
  const Error both = Errorf("%w and %w", ErrRoot, Errorf("deep: %w", ErrOther));
  EXPECT_EQ(both.Message(), "root and deep: other");
  EXPECT_TRUE(Is(both, ErrRoot));
  EXPECT_TRUE(Is(both, ErrOther));
  EXPECT_EQ(both.Causes().size(), 2u);
}

// %v and %s copy the message text only, leaving no cause behind.
TEST(ErrorTest, VerbsOtherThanWDoNotWrap) {
  const Error shown = Errorf("%v / %s", ErrRoot, ErrOther);
  EXPECT_EQ(shown.Message(), "root / other");
  EXPECT_FALSE(Is(shown, ErrRoot));
  EXPECT_FALSE(Is(shown, ErrOther));
}

// The star takes 5 as the width and 42 fills %d as "00042", so %w must bind to the third argument,
// ErrRoot.
TEST(ErrorTest, WrapSkipsStarArgumentsWhenCountingVerbs) {
  const Error e = Errorf("%0*d %w", 5, 42, ErrRoot);
  EXPECT_EQ(e.Message(), "00042 root");
  EXPECT_TRUE(Is(e, ErrRoot));
}

// As returns the first FieldError found anywhere in the chain, or nullptr for a chain without one
// or for the empty Error.
TEST(ErrorTest, AsFindsTypedErrorsAnywhereInTheChain) {
  const Error typed = MakeError<FieldError>(7, ErrRoot);
  const Error wrapped = Errorf("outer: %w", Errorf("%w; %w", ErrOther, typed));
  const FieldError* hit = As<FieldError>(wrapped);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->code(), 7);
  EXPECT_TRUE(Is(wrapped, ErrRoot));  // through the typed error's own cause
  EXPECT_EQ(As<FieldError>(ErrRoot), nullptr);
  EXPECT_EQ(As<FieldError>(Error()), nullptr);
}

TEST(ErrorTest, NodeMayClaimASentinel) {
  const Error claims = MakeError<ClaimsOther>();
  EXPECT_TRUE(Is(claims, ErrOther));
  EXPECT_TRUE(Is(Errorf("x: %w", claims), ErrOther));
  EXPECT_FALSE(Is(claims, ErrRoot));
}

// The message joins operation, path and text as "open /x: missing"; kNotExist makes it match
// ErrNotExist even when wrapped.
TEST(ErrorTest, SysErrorMatchesPortableKinds) {
  const Error e = MakeError<SysError>("open", "/x", 2, SysError::Kind::kNotExist, "missing");
  EXPECT_EQ(e.Message(), "open /x: missing");
  EXPECT_TRUE(Is(Errorf("%w", e), ErrNotExist));
  EXPECT_FALSE(Is(e, ErrExist));
  ASSERT_NE(As<SysError>(e), nullptr);
  EXPECT_EQ(As<SysError>(e)->Code(), 2);
}

TEST(ErrorTest, NativeCodesMapToKinds) {
#ifdef _WIN32
  const int not_exist = ERROR_PATH_NOT_FOUND, exist = ERROR_FILE_EXISTS, denied = ERROR_ACCESS_DENIED,
            full = ERROR_DISK_FULL, quota = 1295 /* ERROR_DISK_QUOTA_EXCEEDED */, too_large = ERROR_FILE_TOO_LARGE,
            other = ERROR_INVALID_DATA;
#else
  const int not_exist = ENOENT, exist = EEXIST, denied = EACCES, full = ENOSPC, quota = EDQUOT, too_large = EFBIG,
            other = EIO;
#endif
  // A null kind means the code must match none of the portable kinds; quota and too-large codes
  // both count as a full disk.
  struct Case {
    int code;
    const Error* kind;
  } cases[] = {{not_exist, &ErrNotExist}, {exist, &ErrExist},        {denied, &ErrPermission}, {full, &ErrDiskFull},
               {quota, &ErrDiskFull},     {too_large, &ErrDiskFull}, {other, nullptr}};
  for (const Case& c : cases) {
    const Error e = NewSysError("op", "p", c.code);
    EXPECT_FALSE(e.Message().empty());
    // Checks every kind against every code, so a code matching an extra kind fails as well as one
    // matching the wrong kind.
    for (const Error* k : {&ErrNotExist, &ErrExist, &ErrPermission, &ErrDiskFull}) {
      EXPECT_EQ(Is(e, *k), k == c.kind) << c.code << " " << k->Message();
    }
  }
}

}  // namespace
}  // namespace qv
