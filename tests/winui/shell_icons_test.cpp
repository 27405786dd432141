#include "winui/shell_icons.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qv::winui::detail {
namespace {

TEST(ExtOf, LastPartFromItsLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", ".gz"}, {"x.GZ", ".gz"},       {"README", ""},         {".bashrc", ""},
      {"dir/.hidden", ""},       {"a\\b.txt", ".txt"},  {"dir.d/file", ""},     {"dir.d\\file", ""},
      {"..x", ".x"},             {"name.", "."},        {"사진.JPG", ".jpg"},   {"", ""},
      {"a/b/", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(extOf(name), want) << name;
}

// Counts the questions and answers from a table; names not in it get -1.
class CountingShell : public ShellIconPort {
 public:
  uintptr_t list = 0x1234;
  std::map<std::string, int> answers;
  int listQuestions = 0;
  std::vector<std::pair<std::string, uint32_t>> questions;

  uintptr_t smallImageList() override {
    ++listQuestions;
    return list;
  }
  int querySysIcon(std::string_view name, uint32_t attributes) override {
    questions.emplace_back(std::string(name), attributes);
    const auto hit = answers.find(std::string(name));
    return hit == answers.end() ? -1 : hit->second;
  }
};

TEST(IconCache, OneQuestionPerKey) {
  CountingShell shell;
  shell.answers = {{"a.gz", 7}, {"a", 3}, {"a.txt", 5}};
  IconCache cache(shell);
  EXPECT_EQ(cache.iconIndex("archive.tar.gz", false), 7);
  EXPECT_EQ(cache.iconIndex("x.GZ", false), 7);
  EXPECT_EQ(cache.iconIndex("README", false), 3);
  EXPECT_EQ(cache.iconIndex(".bashrc", false), 3);
  EXPECT_EQ(cache.iconIndex("dir/.hidden", false), 3);
  EXPECT_EQ(cache.iconIndex("a\\b.txt", false), 5);
  // An unknown extension's -1 is kept too.
  EXPECT_EQ(cache.iconIndex("x.weird", false), -1);
  EXPECT_EQ(cache.iconIndex("y.WEIRD", false), -1);
  const std::vector<std::pair<std::string, uint32_t>> want = {
      {"a.gz", kAttrNormal}, {"a", kAttrNormal}, {"a.txt", kAttrNormal}, {"a.weird", kAttrNormal}};
  EXPECT_EQ(shell.questions, want);
  EXPECT_EQ(shell.listQuestions, 1);
  EXPECT_EQ(cache.imageList(), 0x1234u);
  EXPECT_EQ(shell.listQuestions, 1);
}

TEST(IconCache, FolderAskedAgainUntilFound) {
  CountingShell shell;
  IconCache cache(shell);
  EXPECT_EQ(cache.iconIndex("any", true), -1);
  EXPECT_EQ(cache.iconIndex("any", true), -1);
  shell.answers["folder"] = 4;
  EXPECT_EQ(cache.iconIndex("other", true), 4);
  EXPECT_EQ(cache.iconIndex("other", true), 4);
  ASSERT_EQ(shell.questions.size(), 3u);
  for (const auto& q : shell.questions) EXPECT_EQ(q, (std::pair<std::string, uint32_t>{"folder", kAttrDirectory}));
}

TEST(IconCache, NoImageListMeansNoIconsAndNoQuestions) {
  CountingShell shell;
  shell.list = 0;
  shell.answers = {{"a.gz", 7}, {"folder", 4}};
  IconCache cache(shell);
  EXPECT_EQ(cache.iconIndex("a.gz", false), -1);
  EXPECT_EQ(cache.iconIndex("d", true), -1);
  EXPECT_EQ(cache.imageList(), 0u);
  EXPECT_TRUE(shell.questions.empty());
  EXPECT_EQ(shell.listQuestions, 1);
}

}  // namespace
}  // namespace qv::winui::detail
