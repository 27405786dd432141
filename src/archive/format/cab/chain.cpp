/*
 * Assembles a cabinet set around the cabinet that was opened. It follows previous-cabinet links
 * back to the head, then next-cabinet links forward, opening siblings from the input's folder. A
 * table keyed by ASCII-lowercased name owns every part opened, so each name is opened at most
 * once. keep() then hands out the chosen parts in order and closes the rest. A failure anywhere
 * only ends a walk; the name it could not follow comes back as missing at that end of the set. The
 * set is kept only when the forward walk passes through the opened cabinet.
 */
#include "archive/format/cab/chain.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/utf.h"
#include "vfs/path.h"

namespace qv::archive::cab {

std::string siblingDir(vfs::FileSystem& fs, const std::string& input_name) {
  // An empty name, a failed Abs or Stat, or a file that is not regular yields an empty folder,
  // which makes buildChain search no sibling.
  if (input_name.empty()) return {};
  Result<std::string> abs = fs.Abs(input_name);
  if (!abs) return {};
  Result<vfs::FileInfo> info = fs.Stat(*abs);
  if (!info || !info->IsRegular()) return {};
  return vfs::Dir(*abs);
}

Result<partPtr> openPartFile(const Context& ctx, vfs::FileSystem& fs, const std::string& folder,
                             const std::string& name) {
  const std::string path = vfs::JoinPath(folder, name);
  Result<vfs::FilePtr> f = fs.Open(path, vfs::OpenMode::kRead, 0);
  if (!f) return f.error();
  vfs::FilePtr file = std::move(*f);
  Result<vfs::FileInfo> info = file->Stat();
  // A file that is not regular is closed before returning. A Stat error is returned as it is,
  // ahead of the generic message.
  if (!info || !info->IsRegular()) {
    (void)file->Close();
    if (!info) return info.error();
    return Errorf("%s 는 보통 파일이 아니다", name);
  }
  // The reference is taken before the file is moved into newPart, so the part reads through the
  // file it comes to own.
  vfs::File& ra = *file;
  return newPart(ctx, ra, info->Size, name, std::move(file));
}

namespace {

// The cabinets opened so far, by lower-cased name, so that a header naming
// one in other letter case finds it instead of opening it twice.
class partTable {
 public:
  explicit partTable(partPtr first) {
    part* p = first.get();
    // The first cabinet is registered too, so a sibling header naming it in other letter case
    // finds it rather than opening it again.
    byName_[utf::AsciiLower(p->name)] = p;
    owned_.push_back(std::move(first));
  }

  // The cabinet named `name`, opened when not yet known; nullptr when it
  // cannot be opened or belongs to another set than setID.
  part* find(const Context& ctx, vfs::FileSystem& fs, const std::string& folder, const std::string& name,
             uint16_t set_id) {
    const std::string key = utf::AsciiLower(name);
    if (auto it = byName_.find(key); it != byName_.end()) return it->second;
    Result<partPtr> opened = openPartFile(ctx, fs, folder, name);
    if (!opened) return nullptr;
    // A cabinet from another set is closed and not recorded, so it counts as unreachable.
    if ((*opened)->setID != set_id) {
      (void)(*opened)->close();
      return nullptr;
    }
    part* p = opened->get();
    byName_[key] = p;
    owned_.push_back(std::move(*opened));
    return p;
  }

  // Hands over the parts of `list` in its order and closes the others.
  std::vector<partPtr> keep(const std::vector<part*>& list) {
    std::vector<partPtr> out;
    out.reserve(list.size());
    for (part* want : list) {
      // Moving the match out leaves a null pointer. The closing loop below then skips it, and a
      // part listed twice is handed out only once.
      for (partPtr& p : owned_) {
        if (p.get() == want) out.push_back(std::move(p));
      }
    }
    for (partPtr& p : owned_) {
      if (p) (void)p->close();
    }
    owned_.clear();
    byName_.clear();
    return out;
  }

 private:
  std::map<std::string, part*> byName_;
  std::vector<partPtr> owned_;
};

part* walkBack(const Context& ctx, vfs::FileSystem& fs, partTable& table, part* first, const std::string& folder) {
  part* cur = first;
  for (int step = 0; step < kMaxChainSteps; ++step) {
    // The walk stops at a cabinet with no previous link, at an unsafe name, or after
    // kMaxChainSteps, so a loop of previous links ends.
    if (!cur->hasPrev() || !safePartName(cur->prevName)) break;
    part* prev = table.find(ctx, fs, folder, cur->prevName, cur->setID);
    // A cabinet whose previous link finds itself ends the walk there.
    if (prev == nullptr || prev == cur) break;
    cur = prev;
  }
  return cur;
}

struct forwardWalk {
  std::vector<part*> list;
  std::optional<std::string> missing;
};

forwardWalk walkForward(const Context& ctx, vfs::FileSystem& fs, partTable& table, part* head,
                        const std::string& folder) {
  forwardWalk w;
  w.list.push_back(head);
  for (;;) {
    part* last = w.list.back();
    if (!last->hasNext()) return w;
    // Reaching the cabinet cap or an unsafe name leaves that name as the missing tail.
    if (w.list.size() >= static_cast<size_t>(kMaxChainSteps) || !safePartName(last->nextName)) {
      w.missing = last->nextName;
      return w;
    }
    part* next = table.find(ctx, fs, folder, last->nextName, head->setID);
    // Meeting a cabinet already listed ends the walk, so a cycle of next links cannot run forever;
    // its name is reported missing.
    if (next == nullptr || std::find(w.list.begin(), w.list.end(), next) != w.list.end()) {
      w.missing = last->nextName;
      return w;
    }
    w.list.push_back(next);
  }
}

}  // namespace

chain buildChain(const Context& ctx, vfs::FileSystem& fs, partPtr first, const std::string& folder) {
  chain c;
  part* f = first.get();
  // A lone cabinet with neither link needs no table or sibling search.
  if (!f->hasPrev() && !f->hasNext()) {
    c.parts.push_back(std::move(first));
    return c;
  }
  std::optional<std::string> own_prev;
  std::optional<std::string> own_next;
  if (f->hasPrev()) own_prev = f->prevName;
  if (f->hasNext()) own_next = f->nextName;
  // With no folder to search, both of the cabinet's own links are reported missing.
  if (folder.empty()) {
    c.parts.push_back(std::move(first));
    c.headMissing = own_prev;
    c.tailMissing = own_next;
    return c;
  }
  partTable table(std::move(first));
  part* head = walkBack(ctx, fs, table, f, folder);
  forwardWalk w = walkForward(ctx, fs, table, head, folder);
  // The set is accepted only if the forward walk from the head passed through the cabinet that was
  // opened.
  if (std::find(w.list.begin(), w.list.end(), f) != w.list.end()) {
    c.parts = table.keep(w.list);
    c.tailMissing = w.missing;
    // The head's own previous link is one that walkBack could not follow, so it is the missing
    // front.
    if (head->hasPrev()) c.headMissing = head->prevName;
    return c;
  }
  // The walk forward never came back to the cabinet that was opened: trust
  // none of what it found.
  c.parts = table.keep({f});
  c.headMissing = own_prev;
  c.tailMissing = own_next;
  return c;
}

}  // namespace qv::archive::cab
