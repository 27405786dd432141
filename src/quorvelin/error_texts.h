// How the engine's errors read in a window. The engine's texts are written
// for the console program and for developers: they start with the name of
// the component that failed ("zip: archive: ..."), name console options as
// remedies, and carry the operating system's own wording. A window shows
// the same facts as a user of the window program can act on them.
#pragma once

#include <string>
#include <vector>

#include "archive/errors.h"
#include "base/error.h"

namespace qv::quorvelin {

// The text of err for a message box or an outcome line: the password
// errors in the window program's own words, system failures by their kind
// in Korean, and no component prefixes. Empty for no error.
std::string errorText(const Error& err);
// One member's failure: its path, then errorText of its cause.
std::string errorText(const archive::ErrEntry& failure);

// What stopped one member, as the window program tells it apart.
enum class failureCause { kDamage, kWrongPassword, kNoPassword, kCanceled };
failureCause causeOf(const Error& err);

// The `failed` members of a run, counted by cause from the recorded
// failures and the `more` beyond them. Those beyond are counted with the
// password when every recorded one failed for it (a wrong password fails
// every encrypted member alike); whatever is neither password nor cancel
// is damage.
struct failureTally {
  int damaged = 0;
  int wrongPassword = 0;
  int noPassword = 0;
  int canceled = 0;
  std::vector<archive::ErrEntry> damages;    // the recorded damage, in order
  std::vector<archive::ErrEntry> passwords;  // the recorded password failures, in order

  int password() const { return wrongPassword + noPassword; }
};
failureTally tallyFailures(const std::vector<archive::ErrEntry>& errors, int more, int failed);

// The password given was refused: the run failed for it as a whole, or some
// member did. The window then forgets it and asks again.
bool passwordRefused(const Error& err, const std::vector<archive::ErrEntry>& errors);

// " · 암호가 맞지 않아 <verb>지 못한 항목 N개" and the like for the password
// failures of a tally; empty without any. verb: "풀", "검사하".
std::string passwordNote(const failureTally& t, const std::string& verb);

}  // namespace qv::quorvelin
