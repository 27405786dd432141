/*
 * Checks that CatchToError runs a callable and turns anything it throws into an Error.
 * std::bad_alloc maps to the first sentinel passed in, and everything else maps to the second. A
 * std::exception also appends its text after a colon. The same table of throwing lambdas is run
 * through three return types, Error, Result<int> and io::IoResult, so each conversion path is
 * covered. A second test shows that normal returns pass through unchanged.
 */
#include "base/exception.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "base/result.h"

namespace qv {
namespace {

const Error ErrTestNoMemory = NewError("test: out of memory");
const Error ErrTestInternal = NewError("test: internal");

// One row per kind of thrown value; raise is a captureless lambda, so it converts to the plain
// function pointer stored here.
struct ThrowCase {
  const char* name;
  void (*raise)();
  Error want_is;          // the sentinel the error must match
  const char* want_text;  // the whole message
};

const ThrowCase kThrowCases[] = {
    {"bad_alloc is the caller's out-of-memory error", [] { throw std::bad_alloc(); }, ErrTestNoMemory,
     "test: out of memory"},
    {"a std::exception keeps its text", [] { throw std::runtime_error("kaput"); }, ErrTestInternal,
     "test: internal: kaput"},
    {"anything else is the internal error", [] { throw 42; }, ErrTestInternal, "test: internal"},
};

TEST(CatchToErrorTest, EachKindOfExceptionBecomesAnError) {
  for (const ThrowCase& c : kThrowCases) {
    SCOPED_TRACE(c.name);
    const Error err = CatchToError(ErrTestNoMemory, ErrTestInternal, [&]() -> Error {
      c.raise();
      return {};
    });
    EXPECT_TRUE(Is(err, c.want_is));
    EXPECT_EQ(err.Message(), c.want_text);

    const Result<int> r = CatchToError(ErrTestNoMemory, ErrTestInternal, [&]() -> Result<int> {
      c.raise();
      return 1;
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), c.want_is));

    const io::IoResult io = CatchToError(ErrTestNoMemory, ErrTestInternal, [&]() -> io::IoResult {
      c.raise();
      return {5, {}};
    });
    // The lambda's {5, {}} is never reached, so the zero count comes from the IoResult that
    // CatchToError builds itself.
    EXPECT_EQ(io.n, 0u) << "a failed call reports no bytes";
    EXPECT_TRUE(Is(io.err, c.want_is));
  }
}

TEST(CatchToErrorTest, PassesResultsThroughUntouched) {
  const Result<int> r = CatchToError(ErrTestNoMemory, ErrTestInternal, []() -> Result<int> { return 7; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), 7);
  const io::IoResult io =
      CatchToError(ErrTestNoMemory, ErrTestInternal, []() -> io::IoResult { return {3, io::ErrEOF}; });
  EXPECT_EQ(io.n, 3u);
  // ErrEOF returned normally is not treated as an exception, so both the count and the error come
  // back as given.
  EXPECT_EQ(io.err, io::ErrEOF);
}

}  // namespace
}  // namespace qv
