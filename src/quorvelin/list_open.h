// Opening an archive for the list window, before the window exists: the
// archive is opened with no password; only when even its names cannot be
// read without one is the user asked, again after each wrong one, until the
// archive opens, fails otherwise, or the user cancels. Then its entries are
// read. Archives whose names are readable open without any question (their
// actions ask later).
//
// The question goes through listPrompt and the opening through an injected
// function, so the loop runs natively against fakes; the window program
// backs the prompt with the toolkit's password dialog. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive/options.h"
#include "archive/reader.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::quorvelin {

// The password question at opening; there is no owner window yet.
class listPrompt {
 public:
  virtual ~listPrompt() = default;
  // The password entered; nothing when the user cancelled.
  virtual std::optional<Secret> AskPassword(const std::string& title, const std::string& message) = 0;
};

using archiveOpener =
    std::function<Result<archive::ReaderPtr>(const Context& ctx, std::string_view path, archive::ReadOptions options)>;

// The registry's OpenPath.
archiveOpener registryOpener();

struct openedArchive {
  archive::ReaderPtr reader;  // null when the opening failed or was cancelled
  Secret password;            // the one the archive opened with
  bool hasPassword = false;   // a prompt gave it
  Error err;                  // set when the opening failed

  bool cancelled() const { return !reader && !err; }
};

// The opening loop: a password is asked only for the password-required and
// wrong-password errors (anywhere in the wrap chain).
openedArchive openForList(const Context& ctx, std::string_view path, listPrompt& prompt, const archiveOpener& open);

// An archive opened and listed, or why not.
struct listedArchive {
  archive::ReaderPtr reader;  // open while the listing succeeded; null otherwise
  archive::EntryList entries;
  archive::FormatInfo info;
  Secret password;
  bool hasPassword = false;
  // Without a reader: 0 when the user cancelled the prompt, 3 after a
  // failure, whose box text is in failure.
  int exit = 0;
  std::string failure;
};

// Opening (openForList) and listing with ctx, after the reader has read on
// to its end where it had not yet seen it (archive::ConfirmEnd); a reader
// whose listing failed is closed before this returns.
listedArchive openAndList(const Context& ctx, std::string_view path, listPrompt& prompt, const archiveOpener& open);

// The damage a reader met after the entries it listed (any reader with the
// archive::DamageReport ability): what lay beyond it is not in the listing.
// Empty when it found none or cannot tell.
Error listingDamage(const archive::Reader& reader);

// The texts of the list road's failure boxes.
std::string openFailedText(std::string_view path, const Error& err);
std::string listFailedText(std::string_view path, const Error& err);
std::string windowFailedText(const Error& err);
// The warning over a list that stops at damage: the listing holds what was
// read before it; then the reader's own account of where it stopped.
std::string damagedListText(std::string_view path, const Error& damage);

}  // namespace qv::quorvelin
