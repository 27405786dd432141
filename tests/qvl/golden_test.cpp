// The fixed texts against their frozen copies (shared with the end-to-end
// suite, which checks the program's own output against the same files).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qvl/listings.h"
#include "qvl/usage.h"

namespace qv::qvl {
namespace {

// QVL_UPDATE_GOLDEN=1 rewrites the files from the code; review the diff.
std::string Golden(const std::string& name, const std::string& now) {
  const std::string path = std::string(QVL_GOLDEN_DIR) + "/" + name;
  if (std::getenv("QVL_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << now;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Golden, FixedTexts) {
  EXPECT_EQ(usageText(), Golden("usage.txt", usageText()));
  EXPECT_EQ(createUsage(), Golden("create_usage.txt", createUsage()));
  EXPECT_EQ(addUsage(), Golden("add_usage.txt", addUsage()));
  EXPECT_EQ(deleteUsage(), Golden("delete_usage.txt", deleteUsage()));
  EXPECT_EQ(encodingsText(), Golden("encodings.txt", encodingsText()));
}

TEST(Version, RevisionLine) {
  EXPECT_EQ(versionText({"", "", "GNU 12.2.0"}).find("  커밋"), std::string::npos);
  const std::string rev(40, 'a');
  EXPECT_NE(versionText({rev, "true", "x"}).find("\n  커밋 aaaaaaaaaaaa (수정됨)\n"), std::string::npos);
  EXPECT_NE(versionText({"abc", "false", "x"}).find("\n  커밋 abc\n"), std::string::npos);
  EXPECT_EQ(versionText({"abc", "", "x"}).rfind("다온함 (quorvelin) 1.0.2\n  ", 0), 0u);
}

}  // namespace
}  // namespace qv::qvl
