/*
 * Tests treePane against a fake tree control that records inserts and calls instead of driving a
 * window. Rebuild clears the control, inserts the root item and then the TreeNode forest depth
 * first. Each item's param is resolved through the pane's path table by PathOf, and Select goes
 * through the same table. Labels containing a NUL and inserts the control refuses drop that item
 * and lift its children to the top level. When two nodes share a path, the later item wins.
 */
#include "winui/folder_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"

namespace qv::winui::detail {
namespace {

// A tree control that records what it is told; items are numbered from 1.
class fakeTree : public treeControlPort {
 public:
  struct node {
    item parent;
    std::string text;
    intptr_t param;
    bool hasChildren;
  };
  std::vector<node> items;  // item n is items[n - 1]
  std::vector<std::string> calls;
  std::string refuse;  // a label the control will not insert
  item selected = 0;

  void DeleteAll() override {
    items.clear();
    calls.push_back("delete");
  }
  item Insert(item parent, const std::u16string& text, intptr_t param, bool hasChildren) override {
    const std::string label = utf::FromUtf16(text);
    // A refused insert returns 0, like a failed control insert; otherwise it returns the new
    // 1-based number, so 0 never names an item.
    if (label == refuse) return 0;
    items.push_back({parent, label, param, hasChildren});
    return items.size();
  }
  // Expand and Select index items[it - 1], so the pane must never hand them a dropped item's 0.
  void Expand(item it) override { calls.push_back("expand " + items[it - 1].text); }
  void Select(item it) override {
    selected = it;
    calls.push_back("select " + items[it - 1].text);
  }
  // "parent>label" per item, in insertion order.
  std::vector<std::string> Shape() const {
    std::vector<std::string> out;
    for (const node& n : items) {
      // A parent of 0 prints "-" for the top level, and "+" marks an item flagged as having
      // children.
      out.push_back((n.parent == 0 ? std::string("-") : items[n.parent - 1].text) + ">" + n.text +
                    (n.hasChildren ? "+" : ""));
    }
    return out;
  }
};

std::vector<TreeNode> Docs() {
  // Each node is a label, a path and its children; raw sits three levels down, under docs and img.
  return {
      {"docs", "docs", {{"img", "docs/img", {{"raw", "docs/img/raw", {}}}}, {"txt", "docs/txt", {}}}},
      {"src", "src", {}},
  };
}

TEST(FolderTree, RebuildInsertsRootThenNodesDepthFirst) {
  fakeTree tree;
  treePane pane;
  pane.Rebuild(tree, "a.zip", Docs());
  EXPECT_EQ(tree.Shape(), (std::vector<std::string>{"->a.zip+", "a.zip>docs+", "docs>img+", "img>raw", "docs>txt",
                                                    "a.zip>src"}));
  EXPECT_EQ(tree.calls, (std::vector<std::string>{"delete", "expand a.zip", "select a.zip"}));
  // Each item's parameter indexes the path it hands back.
  for (const auto& n : tree.items) ASSERT_TRUE(pane.PathOf(n.param));
  EXPECT_EQ(pane.PathOf(tree.items[3].param), "docs/img/raw");
  EXPECT_EQ(pane.PathOf(tree.items[0].param), "");
  EXPECT_EQ(pane.PathOf(-1), std::nullopt);
  EXPECT_EQ(pane.PathOf(6), std::nullopt);

  tree.calls.clear();
  EXPECT_TRUE(pane.Select(tree, "docs/img"));
  EXPECT_EQ(tree.calls, (std::vector<std::string>{"select img"}));
  EXPECT_FALSE(pane.Select(tree, "docs/none"));
  // Select needs the exact stored path, so a trailing slash matches nothing.
  EXPECT_FALSE(pane.Select(tree, "docs/img/"));

  // A second rebuild starts over.
  pane.Rebuild(tree, "b.zip", {});
  // With an empty forest the root gets no "+", and the old paths are gone; only the root's empty
  // path remains.
  EXPECT_EQ(tree.Shape(), (std::vector<std::string>{"->b.zip"}));
  EXPECT_EQ(pane.paths(), (std::vector<std::string>{""}));
  EXPECT_FALSE(pane.Select(tree, "docs"));
  EXPECT_TRUE(pane.Select(tree, ""));
}

TEST(FolderTree, ALabelWithNulDropsTheItemAndLiftsItsChildren) {
  fakeTree tree;
  treePane pane;
  std::vector<TreeNode> roots = Docs();
  roots[0].Label = std::string("do\0cs", 5);
  pane.Rebuild(tree, "a.zip", roots);
  // docs is dropped, so img and txt go in at the top level, while img still carries raw. The docs
  // path cannot be selected, but docs/txt still can.
  EXPECT_EQ(tree.Shape(),
            (std::vector<std::string>{"->a.zip+", "->img+", "img>raw", "->txt", "a.zip>src"}));
  EXPECT_FALSE(pane.Select(tree, "docs"));
  EXPECT_TRUE(pane.Select(tree, "docs/txt"));

  // A root label with a NUL: nothing to expand or select, children on top.
  fakeTree bare;
  treePane other;
  other.Rebuild(bare, std::string("a\0b", 3), {{"x", "x", {}}});
  EXPECT_EQ(bare.Shape(), (std::vector<std::string>{"->x"}));
  // Without a root item, nothing follows the delete: no expand and no select.
  EXPECT_EQ(bare.calls, (std::vector<std::string>{"delete"}));

  // An item the control refuses behaves the same for its children.
  fakeTree refusing;
  refusing.refuse = "img";
  treePane third;
  third.Rebuild(refusing, "a.zip", Docs());
  EXPECT_EQ(refusing.Shape(),
            (std::vector<std::string>{"->a.zip+", "a.zip>docs+", "->raw", "docs>txt", "a.zip>src"}));
  // The refused img takes its path with it, and raw is lifted to the top.
  EXPECT_FALSE(third.Select(refusing, "docs/img"));
}

TEST(FolderTree, ALaterDuplicatePathReplacesTheEarlierItem) {
  fakeTree tree;
  treePane pane;
  pane.Rebuild(tree, "a.zip", {{"one", "same", {}}, {"two", "same", {}}});
  tree.calls.clear();
  EXPECT_TRUE(pane.Select(tree, "same"));
  // Both nodes share the path "same", and selecting it picks the later item, two.
  EXPECT_EQ(tree.calls, (std::vector<std::string>{"select two"}));
}

}  // namespace
}  // namespace qv::winui::detail
