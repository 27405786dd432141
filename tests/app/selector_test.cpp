/*
 * Tests the member selector. The glob engine (pattern validation, splitting at / and matching one
 * segment) is checked against Go's path.Match cases and against rules of its own. Whole selectors
 * built from patterns and exact paths are then run over a table of paths. Further tests cover when
 * a selector counts as empty, how a malformed pattern is reported, that copies keep separate exact
 * paths, and that pathological patterns finish within a time bound.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/selector.h"
#include "app/selector_internal.h"

namespace qv::app {
namespace {

// Go's path.Match cases (its package tests, public data): "*" and "?" never
// cross "/", so matching segment by segment must agree with it exactly.
struct GoCase {
  const char* pattern;
  const char* name;
  bool match;
  bool bad;
};

// Rows marked bad must be refused by validatePattern, and match is checked only for the others.
// The ☺ and ζ rows show that ? and a class each take one whole UTF-8 character, not one byte. In
// this raw engine a backslash escapes the next character.
const GoCase kGoMatchCases[] = {
    {"abc", "abc", true, false},
    {"*", "abc", true, false},
    {"*c", "abc", true, false},
    {"a*", "a", true, false},
    {"a*", "abc", true, false},
    {"a*", "ab/c", false, false},
    {"a*/b", "abc/b", true, false},
    {"a*/b", "a/c/b", false, false},
    {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
    {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
    {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
    {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
    {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
    {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
    {"ab[c]", "abc", true, false},
    {"ab[b-d]", "abc", true, false},
    {"ab[e-g]", "abc", false, false},
    {"ab[^c]", "abc", false, false},
    {"ab[^b-d]", "abc", false, false},
    {"ab[^e-g]", "abc", true, false},
    {"a\\*b", "a*b", true, false},
    {"a\\*b", "ab", false, false},
    {"a?b", "a☺b", true, false},
    {"a[^a]b", "a☺b", true, false},
    {"a???b", "a☺b", false, false},
    {"a[^a][^a][^a]b", "a☺b", false, false},
    {"[a-ζ]*", "α", true, false},
    {"*[a-ζ]", "A", false, false},
    {"a?b", "a/b", false, false},
    {"a*b", "a/b", false, false},
    {"[\\]a]", "]", true, false},
    {"[\\-]", "-", true, false},
    {"[x\\-]", "x", true, false},
    {"[x\\-]", "-", true, false},
    {"[x\\-]", "z", false, false},
    {"[\\-x]", "x", true, false},
    {"[\\-x]", "-", true, false},
    {"[\\-x]", "a", false, false},
    {"[]a]", "]", false, true},
    {"[-]", "-", false, true},
    {"[x-]", "x", false, true},
    {"[x-]", "-", false, true},
    {"[x-]", "z", false, true},
    {"[-x]", "x", false, true},
    {"[-x]", "-", false, true},
    {"[-x]", "a", false, true},
    {"\\", "a", false, true},
    {"[a-b-c]", "a", false, true},
    {"[", "a", false, true},
    {"[^", "a", false, true},
    {"[^bc", "a", false, true},
    {"a[", "a", false, true},
    {"a[", "ab", false, true},
    {"a[", "x", false, true},
    {"a/b[", "x", false, true},
    {"*x", "xxx", true, false},
};

TEST(GlobTest, AgreesWithGoPathMatch) {
  for (const GoCase& c : kGoMatchCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    // On a bad row only the error class is asserted and no matching is tried, since a malformed
    // pattern has no defined result.
    const Error err = validatePattern(c.pattern);
    if (c.bad) {
      EXPECT_TRUE(Is(err, ErrBadPattern));
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    // The pattern and the name are split the same way, so matching needs an equal number of
    // segments unless "**" handling steps in.
    EXPECT_EQ(matchSegments(splitSegments(c.pattern), splitSegments(c.name)), c.match);
  }
}

TEST(GlobTest, MalformedForms) {
  struct Case {
    const char* pattern;
    bool bad;
  } cases[] = {
      {"[]", true},          // class with no item
      {"[^]", true},
      {"a\\", true},         // escape at the end of a segment
      {"a\\/b", true},       // ... even when a segment follows
      {"[a-]", true},        // range without its end
      {"[\xff]", true},      // class item that is not UTF-8
      {"a//b", false},       // an empty segment is well formed
      {"**/x/**", false},    // "**" segments are never parsed as globs
      {"[\\\\]", false},     // escaped backslash inside a class
      {"]-", false},         // "]" and "-" outside a class are plain
      {"\xff*", false},      // a literal byte that is not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Only the ErrBadPattern class is compared, so a pattern refused with some other error would
    // pass here as well formed.
    EXPECT_EQ(Is(validatePattern(c.pattern), ErrBadPattern), c.bad);
  }
}

TEST(GlobTest, SegmentRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"a**b", "axyzb", true},        // "**" inside a segment is one star
      {"***", "", true},
      {"?", "", false},
      {"?", "가", true},              // one character, not one byte
      {"??", "가", false},
      {"[가-힣]", "한", true},
      {"[^가-힣]", "a", true},
      {"\\[a\\]", "[a]", true},
      {"[\\\\]", "\\", true},
      {"*.TXT", "a.txt", false},      // case-sensitive
      {"\xff", "\xff", true},         // bytes that are not UTF-8 compare exactly
      {"\xff", "\xfe", false},
      {"?", "\xff", true},
      {"*a", "aaaaaaaaab", false},
      {"*ab*ab", "abababab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    // globSegment sees a single segment with no / handling, so "**" is just two stars. An empty
    // name is matched by "***" but not by "?".
    EXPECT_EQ(globSegment(c.pattern, c.name), c.match);
  }
}

// patterns are globs and exact holds literal member paths. want says whether path is selected, and
// why names the rule the row traces.
struct SelectCase {
  std::vector<std::string> patterns;
  std::vector<std::string> exact;
  const char* path;
  bool want;
  const char* why;
};

// A pattern with no / is tried against the first and the last segment, and a match on the first
// selects everything below it. For example, "docs" takes "docs/a.txt" and "x/docs" but not
// "x/docs/a.txt". A pattern with / is anchored at the root and must cover the whole path, with **
// spanning zero or more segments. Backslashes in patterns and paths act as /. Patterns are trimmed
// of white space, exact paths only of outer separators. A leading or trailing / on a pattern is
// kept, so it matches nothing.
const SelectCase kSelectCases[] = {
    {{"docs"}, {}, "docs", true, "literal"},
    {{"docs"}, {}, "docs/a.txt", true, "literal folder"},
    {{"docs"}, {}, "docs/sub/b.txt", true, "literal folder, deeper"},
    {{"docs"}, {}, "x/docs", true, "last segment"},
    {{"docs"}, {}, "x/docs/a.txt", false, "neither last nor first segment"},
    {{"docs"}, {}, "docs2/a.txt", false, "prefix is not a folder"},
    {{"*.txt"}, {}, "a.txt", true, "last segment"},
    {{"*.txt"}, {}, "x/y/a.txt", true, "last segment at depth"},
    {{"*.txt"}, {}, "notes.txt/a.bin", true, "top-level folder globbed"},
    {{"*.txt"}, {}, "x/notes.txt/a.bin", false, "middle folder not globbed"},
    {{"docs/*.txt"}, {}, "docs/a.txt", true, "anchored"},
    {{"docs/*.txt"}, {}, "x/docs/a.txt", false, "anchored at the root"},
    {{"docs/*.txt"}, {}, "docs/sub/a.txt", false, "star does not cross /"},
    {{"docs/**"}, {}, "docs", true, "** swallows nothing"},
    {{"docs/**"}, {}, "docs/a/b/c", true, "** swallows all"},
    {{"docs/**"}, {}, "docsx/a", false, "** after a literal segment"},
    {{"**/*.log"}, {}, "a.log", true, "** at the root"},
    {{"**/*.log"}, {}, "x/y/z/a.log", true, "** at depth"},
    {{"**/*.log"}, {}, "x/a.log/b", false, "** ends with the last segment"},
    {{"a/**/b"}, {}, "a/b", true, "** of none"},
    {{"a/**/b"}, {}, "a/x/b", true, "** of one"},
    {{"a/**/b"}, {}, "a/x/y/b", true, "** of two"},
    {{"a/**/b"}, {}, "a/x/y/c", false, "wrong tail"},
    {{"a/**/b/**/c"}, {}, "a/1/b/2/3/c", true, "two **"},
    {{"**"}, {}, "x/y", true, "** alone is a star on the last segment"},
    {{"*.TXT"}, {}, "a.txt", false, "case-sensitive"},
    {{}, {"DOCS"}, "docs/a.txt", false, "exact is case-sensitive"},
    {{"docs\\*.txt"}, {}, "docs/a.txt", true, "backslash pattern"},
    {{"docs/*.txt"}, {}, "docs\\a.txt", true, "backslash path"},
    {{"docs/"}, {}, "docs/a.txt", false, "trailing / matches nothing normalised"},
    {{"/docs"}, {}, "docs", false, "leading / matches nothing normalised"},
    {{}, {"docs/"}, "docs/a.txt", true, "exact trimmed of /"},
    {{}, {"docs"}, "docs", true, "exact itself"},
    {{}, {"docs"}, "docs/x/b.txt", true, "exact folder"},
    {{}, {"docs"}, "docs2/a.txt", false, "exact is not a prefix"},
    {{}, {"./docs"}, "docs/a.txt", false, "no further normalisation"},
    {{}, {"\\docs\\"}, "docs/a", true, "exact separators trimmed"},
    // White space belongs to a listed name: trimming it would pick a
    // neighbour (and everything below it).
    {{}, {" a.txt"}, " a.txt", true, "exact leading space kept"},
    {{}, {" a.txt"}, "a.txt", false, "exact leading space is not another member"},
    {{}, {"docs "}, "docs/a", false, "exact trailing space is not the folder"},
    {{}, {"docs "}, "docs /a", true, "exact folder with a trailing space"},
    {{}, {"  \\docs\\ "}, "docs/a", false, "exact spaces around separators stay"},
    {{}, {"a b"}, " a b/c", false, "path spaces stay"},
    {{"a[1].txt"}, {}, "a[1].txt", true, "literal form of a glob"},
    {{"a[1].txt"}, {}, "a1.txt", true, "and its glob"},
    {{}, {"a[1].txt"}, "a[1].txt", true, "exact glob characters"},
    {{}, {"a[1].txt"}, "a1.txt", false, "exact is never a glob"},
    {{}, {"["}, "[", true, "exact [ accepted"},
    {{}, {"*"}, "x", false, "exact * is a name"},
    {{"x", "*.md"}, {}, "doc/r.md", true, "second pattern"},
    {{"  *.md\t"}, {}, "r.md", true, "pattern trimmed"},
    {{}, {}, "anything", true, "empty selector"},
    {{"", "  "}, {}, "anything", true, "blank patterns"},
    {{}, {"/", ""}, "anything", true, "empty exact paths"},
    {{}, {" "}, "anything", false, "a blank exact path names a member"},
    {{}, {" "}, " ", true, "the member named by a blank"},
    {{"*.md"}, {"docs"}, "docs/a.txt", true, "exact beside patterns"},
    {{"*.md"}, {"docs"}, "src/a.txt", false, "neither"},
};

TEST(SelectorTest, Table) {
  for (const SelectCase& c : kSelectCases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.why);
    auto sel = newSelector(c.patterns, c.exact);
    ASSERT_TRUE(sel.ok()) << sel.error().Message();
    // newSelector takes patterns and exact paths together. Every row here must build, which keeps
    // malformed patterns out of this table.
    EXPECT_EQ(sel->Match(c.path), c.want);
  }
}

TEST(SelectorTest, EmptyOnlyWithoutCriteria) {
  auto blank = NewSelector({"", "  ", "\t"});
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->Empty());
  // Exact paths made only of separators, or of nothing, are dropped, so they add no criterion
  // either.
  blank->AddExact({"/", "\\\\", ""});
  EXPECT_TRUE(blank->Empty());
  blank->AddExact({"a"});
  // One exact path that survives trimming is enough to make the selector non-empty.
  EXPECT_FALSE(blank->Empty());

  auto pat = NewSelector({"*.txt"});
  ASSERT_TRUE(pat.ok());
  EXPECT_FALSE(pat->Empty());
  // A default-constructed Selector is empty too.
  EXPECT_TRUE(Selector().Empty());
}

TEST(SelectorTest, MalformedPatternIsRefusedWithItsText) {
  // "ok*" is valid, yet the whole build fails on the second pattern. Backslashes become / before
  // escapes are read, so "\[" here is a separator followed by an open bracket.
  auto sel = NewSelector({"ok*", " a\\[b\\c/x[ "});
  ASSERT_FALSE(sel.ok());
  EXPECT_TRUE(Is(sel.error(), ErrBadPattern));
  // The normalised pattern, quoted.
  EXPECT_EQ(sel.error().Message(), "패턴 \"a/[b/c/x[\": syntax error in pattern");

  // "[" is accepted as an exact path (see the table), but the same text as a pattern is still
  // refused.
  auto bracket = newSelector({"["}, {"["});
  ASSERT_FALSE(bracket.ok());
  EXPECT_EQ(bracket.error().Message(), "패턴 \"[\": syntax error in pattern");
}

TEST(SelectorTest, CopiesKeepTheirOwnExactPaths) {
  Selector a;
  a.AddExact({"one"});
  // The copy gets its own exact paths: adding to b must leave a unchanged.
  Selector b = a;
  b.AddExact({"two"});
  EXPECT_TRUE(b.Match("one"));
  EXPECT_TRUE(b.Match("two"));
  EXPECT_TRUE(a.Match("one"));
  EXPECT_FALSE(a.Match("two"));
}

// Patterns that make a backtracking matcher take exponential time must end
// at once.
TEST(SelectorTest, PathologicalPatternsFinishFast) {
  const auto start = std::chrono::steady_clock::now();

  std::string stars;
  // a*a*...a*b with 40 stars. 4000 a's without a b must fail, and with a b appended must match.
  // Only the elapsed time shows whether the matcher retried every split.
  for (int i = 0; i < 40; ++i) stars += "a*";
  stars += "b";
  const std::string many_a(4000, 'a');
  EXPECT_FALSE(globSegment(stars, many_a));
  EXPECT_TRUE(globSegment(stars, many_a + "b"));

  std::string globstars;
  for (int i = 0; i < 40; ++i) globstars += "**/a*/";
  globstars += "b";
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "aaaa/";
  auto sel = NewSelector({globstars});
  ASSERT_TRUE(sel.ok());
  EXPECT_FALSE(sel->Match(deep + "c"));
  EXPECT_TRUE(sel->Match(deep + "b"));

  const auto spent = std::chrono::steady_clock::now() - start;
  // Both matchers together, all four checks, must finish within five seconds.
  EXPECT_LT(spent, std::chrono::seconds(5));
}

}  // namespace
}  // namespace qv::app
