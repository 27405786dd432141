// File-name encodings: the fixed list of encodings the system knows,
// conversion of names between bytes and text in each of them, and a
// statistical guess of the encoding of raw names.
//
// The six encodings, in registry order (ties in detection keep this order,
// and the front ends list them in it): "utf-8", "cp949", "shift_jis",
// "gb18030", "big5", "cp1252". Identifiers are compared byte for byte: no
// trimming, no case folding ("UTF-8" is a label, not an identifier); callers
// that take user input normalise it first. The empty identifier means
// "utf-8" to Decode and Encode but is not an entry.
//
// The legacy pages are the project's own table-driven codecs, identical on
// every platform; see codec.h for how undecodable bytes are replaced.
//
// Thread safety: every function may be called from any number of threads at
// once; nothing here keeps state a caller can change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qv::textenc {

// "textenc: 알 수 없는 인코딩": wrapped by every error about an identifier
// that is not in the registry.
extern const Error ErrUnknownEncoding;

// One registry entry.
struct Info {
  std::string ID;     // machine identifier
  std::string Label;  // display name, Korean
};

// What the caller already knows about a name.
struct Hint {
  bool UTF8Flag = false;        // the archive marks the name as UTF-8 (ZIP flag bit 11)
  std::string UnicodePath;      // a UTF-8 name from the archive; non-empty wins over the raw bytes
  std::string PreferredLocale;  // an identifier that earns a bonus (pass LocaleEncoding())
  std::vector<std::string> Restrict;  // non-empty: only these, in this order; unknown ones drop out
};

// One scored decoding.
struct Candidate {
  std::string Encoding;
  std::string Text;    // empty in DetectMany's candidates
  double Score = 0;    // [0, 1]
  std::string Reason;  // Korean notes joined by ", "; empty in DetectMany's candidates
};

// The outcome of detection.
struct Detection {
  std::string Encoding;
  std::string Text;         // the decoded name; empty from DetectMany
  double Confidence = 0;    // [0, 1]
  bool Certain = false;     // the answer did not come from scoring
  std::vector<Candidate> Candidates;  // best first; empty for some certain answers
};

// A fresh copy of the registry, in registry order.
std::vector<Info> Encodings();

// The label of the entry with this identifier, or the identifier itself.
std::string Label(std::string_view id);

// Bytes to UTF-8 text. Fails only for an identifier that is not known
// (wrapping ErrUnknownEncoding) or when memory runs out; undecodable input
// becomes U+FFFD.
qv::Result<std::string> Decode(std::string_view raw, std::string_view id);

// UTF-8 text to bytes. "utf-8" gives the text's own bytes; a legacy page
// fails when a character has no representation in it (or the text is not
// valid UTF-8).
qv::Result<std::string> Encode(std::string_view text, std::string_view id);

// True when Encode succeeds and Decode of its bytes gives the text back
// byte for byte. For "utf-8": exactly when the text is valid UTF-8.
bool CanEncode(std::string_view text, std::string_view id);

// The encoding of one raw name.
Detection Detect(std::string_view raw, const Hint& h);

// One encoding for a whole set of names (archives sample up to 512).
Detection DetectMany(const std::vector<std::string>& raws, const Hint& h);

// The identifier of the operating system's active ANSI code page, or ""
// when it is none of the registry's; computed once per process.
std::string LocaleEncoding();

}  // namespace qv::textenc
