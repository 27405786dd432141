#include "quorvelin/list_open.h"

#include <utility>

#include "archive/detect.h"
#include "archive/errors.h"
#include "base/format.h"
#include "quorvelin/error_texts.h"
#include "quorvelin/list_model.h"
#include "quorvelin/number_texts.h"

namespace qv::quorvelin {
namespace {

constexpr const char* kPasswordTitle = "암호 · 다온함";
constexpr const char* kFirstAsk = "이 아카이브는 파일 이름까지 암호로 보호되어 있습니다. 암호를 입력하세요.";
constexpr const char* kRetryAsk = "암호가 맞지 않습니다. 다시 입력하세요.";

bool wantsPassword(const Error& err) {
  return Is(err, archive::ErrPasswordRequired) || Is(err, archive::ErrWrongPassword);
}

}  // namespace

archiveOpener registryOpener() {
  return [](const Context& ctx, std::string_view path, archive::ReadOptions options) {
    return archive::OpenPath(ctx, path, std::move(options));
  };
}

openedArchive openForList(const Context& ctx, std::string_view path, listPrompt& prompt, const archiveOpener& open) {
  openedArchive out;
  bool tried = false;
  while (true) {
    archive::ReadOptions options;
    options.Password = out.password;
    Result<archive::ReaderPtr> r = open(ctx, path, std::move(options));
    if (r.ok()) {
      out.reader = std::move(r.value());
      return out;
    }
    if (!wantsPassword(r.error())) {
      out.password.Clear();
      out.hasPassword = false;
      out.err = r.error();
      return out;
    }
    std::optional<Secret> entered = prompt.AskPassword(kPasswordTitle, tried ? kRetryAsk : kFirstAsk);
    if (!entered) {
      out.password.Clear();
      out.hasPassword = false;
      return out;
    }
    // The assignment drops (and so wipes) the password that was wrong.
    out.password = std::move(*entered);
    out.hasPassword = true;
    tried = true;
  }
}

listedArchive openAndList(const Context& ctx, std::string_view path, listPrompt& prompt, const archiveOpener& open) {
  listedArchive out;
  openedArchive opened = openForList(ctx, path, prompt, open);
  if (opened.err) {
    out.exit = 3;
    out.failure = openFailedText(path, opened.err);
    return out;
  }
  if (opened.cancelled()) return out;
  // The window lists an archive without a warning only where its end was
  // seen, as `qvl l` does: a reader that has not read that far reads on
  // first, and what it finds comes out through listingDamage.
  Error ended = archive::ConfirmEnd(ctx, *opened.reader);
  Result<archive::EntryList> entries = ended ? Result<archive::EntryList>(ended) : opened.reader->Entries(ctx);
  if (!entries.ok()) {
    // Nothing was read through it that a close error could spoil.
    (void)opened.reader->Close();
    out.exit = 3;
    out.failure = listFailedText(path, entries.error());
    return out;
  }
  out.info = opened.reader->Format();
  out.entries = std::move(entries.value());
  out.reader = std::move(opened.reader);
  out.password = std::move(opened.password);
  out.hasPassword = opened.hasPassword;
  return out;
}

Error listingDamage(const archive::Reader& reader) {
  const auto* report = dynamic_cast<const archive::DamageReport*>(&reader);
  return report != nullptr ? report->Damaged().Err : Error();
}

std::string openFailedText(std::string_view path, const Error& err) {
  return Sprintf("%s 을(를) 열지 못했습니다.\n\n%s", baseName(path), errorText(err));
}

std::string listFailedText(std::string_view path, const Error& err) {
  return Sprintf("%s 의 목록을 읽지 못했습니다.\n\n%s", baseName(path), errorText(err));
}

std::string windowFailedText(const Error& err) { return "목록 창을 만들지 못했습니다.\n\n" + errorText(err); }

std::string damagedListText(std::string_view path, const Error& damage) {
  // The reader's account counts what it read before the damage in its own
  // way (whole members, headers): a second count beside it would disagree.
  return Sprintf("%s 은(는) 손상되어 일부를 읽지 못했습니다. 목록에는 손상된 곳 앞에서 읽어 낸 항목만 있습니다.\n\n%s",
                 baseName(path), errorText(damage));
}

}  // namespace qv::quorvelin
