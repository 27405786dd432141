// qvl l: the members of one or more archives, as a table or as one JSON
// object per member.
#include <algorithm>
#include <optional>

#include "archive/detect.h"
#include "archive/reader.h"
#include "qvl/commands.h"
#include "qvl/common.h"
#include "qvl/exit_codes.h"
#include "qvl/list_format.h"
#include "qvl/select.h"
#include "qvl/ui.h"

namespace qv::qvl {

namespace {

constexpr const char* kListUsage = "사용법: qvl l [옵션] <아카이브...>";

int listOne(const Context& ctx, ui& u, const std::string& path, const std::string& encoding,
            const std::string& sort_key, const Secret& password, bool technical,
            const std::vector<std::string>& patterns) {
  archive::ReadOptions ro;
  ro.Password = password;
  ro.NameEncoding = encoding;
  Result<archive::ReaderPtr> opened = archive::OpenPath(ctx, path, std::move(ro));
  if (!opened) {
    u.errorf("%s: %v\n", baseName(path), opened.error());
    return exitFor(opened.error());
  }
  archive::Reader& reader = *opened.value();
  // A listing that exits 0 says the archive is whole: where the reader has
  // not yet seen its end, it reads on to there first.
  if (Error err = archive::ConfirmEnd(ctx, reader)) {
    u.errorf("%s: %v\n", baseName(path), stoppedBy(ctx, err));
    reader.Close();
    return exitFor(err);
  }
  Result<archive::EntryList> listed = reader.Entries(ctx);
  if (!listed) {
    u.errorf("%s: %v\n", baseName(path), listed.error());
    reader.Close();
    return exitFor(listed.error());
  }
  Result<memberFilter> filter = newMemberFilter(patterns);
  if (!filter) {
    u.errorf("%v\n", filter.error());
    reader.Close();
    return kExitUsage;
  }
  const archive::EntryList table = std::move(*listed);
  const archive::FormatInfo info = reader.Format();
  std::optional<tableWriter> writer;
  if (!u.json()) writer.emplace(path, technical, [&u](std::string_view piece) { u.raw(piece); });
  auto show = [&](const archive::Entry& e) {
    if (writer) {
      writer->add(e);
    } else {
      u.emit(jsonListEntry(e));
    }
  };
  if (filter->empty && sort_key.empty()) {
    // Archive order, every member: straight from the reader's table.
    for (const archive::Entry& e : *table) show(e);
  } else {
    EntryRefs members;
    members.reserve(table->size());
    for (const archive::Entry& e : *table) {
      if (filter->empty || filter->match(e.Path)) members.push_back(&e);
    }
    sortEntries(members, sort_key);
    for (const archive::Entry* e : members) show(*e);
  }
  if (writer) writer->finish(info);
  // Notes are no damage: every member is listed, and the exit stays 0.
  for (const std::string& note : archive::NotesOf(reader)) u.logf("%s: 참고: %s\n", baseName(path), note);
  // Damage the reader met after these members: what lay beyond it is not
  // listed, so the listing is not the whole archive.
  int code = kExitOK;
  if (const auto* report = dynamic_cast<const archive::DamageReport*>(&reader)) {
    if (const Error damage = report->Damaged().Err) {
      u.errorf("%s: %v\n", baseName(path), damage);
      code = exitFor(damage);
    }
  }
  reader.Close();
  return code;
}

}  // namespace

int cmdList(const Context& ctx, const Args& args, Console& c) {
  flagSet f;
  f.OptString("password", "p");
  f.String("password-file");
  f.String("name-encoding");
  f.String("sort");
  f.Bool("technical");
  f.Bool("tree");
  addGlobalFlags(f);
  if (Error err = f.Parse(args)) {
    writeErr(c, Sprintf("%v\n\n%s\n", EscapeControls(err.Message()), kListUsage));
    return kExitUsage;
  }
  if (f.Truthy("tree")) {
    writeErr(c, "--tree 는 아직 구현되지 않았습니다. 계획: docs/10-roadmap.md\n");
    return kExitUnsupported;
  }
  if (f.Pos().empty()) {
    writeErr(c, Sprintf("아카이브를 지정해야 한다.\n%s\n", kListUsage));
    return kExitUsage;
  }
  auto [encoding, enc_code] = resolveEncoding(f, c);
  if (enc_code != 0) return enc_code;
  auto [password, pw_code] = resolvePassword(f, c);  // wipes itself on every way out
  if (pw_code != 0) return pw_code;
  ui u(c, f);
  const std::string sort_key = f.Str("sort");
  if (!validSortKey(sort_key)) {
    writeErr(c, Sprintf("--sort 는 name|size|ratio|time 이어야 한다 (받은 값: %q)\n", sort_key));
    return kExitUsage;
  }
  int code = kExitOK;
  for (const std::string& path : f.Pos()) {
    code = std::max(code, listOne(ctx, u, path, encoding, sort_key, password, f.Truthy("technical"), f.Rest()));
  }
  return code;
}

}  // namespace qv::qvl
