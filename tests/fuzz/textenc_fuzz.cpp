// Name decoding and detection over arbitrary bytes: decoding is total,
// gives valid UTF-8, and a decoded name without U+FFFD encodes back to bytes
// that decode to the same text; detection stays in [0, 1], best first.
//
// The input is split at 0x00 bytes into names (as an archive's name list).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf.h"
#include "textenc/textenc.h"

namespace qv::textenc {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckResult(const Detection& r) {
  Check(r.Confidence >= 0 && r.Confidence <= 1);
  for (size_t i = 0; i < r.Candidates.size(); ++i) {
    Check(r.Candidates[i].Score >= 0 && r.Candidates[i].Score <= 1);
    if (i > 0) Check(r.Candidates[i - 1].Score >= r.Candidates[i].Score);
  }
  if (!r.Candidates.empty()) Check(r.Encoding == r.Candidates[0].Encoding);
}

}  // namespace
}  // namespace qv::textenc

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::textenc;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      names.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  for (const Info& info : Encodings()) {
    for (const std::string& raw : names) {
      const auto text = Decode(raw, info.ID);
      Check(text.ok() && qv::utf::Valid(text.value()));
      if (text.value().find("\xEF\xBF\xBD") != std::string::npos) continue;
      const auto bytes = Encode(text.value(), info.ID);
      Check(bytes.ok());
      Check(Decode(bytes.value(), info.ID).value() == text.value());
    }
  }
  for (const std::string& raw : names) CheckResult(Detect(raw, {}));
  CheckResult(DetectMany(names, {.PreferredLocale = "cp949"}));
  return 0;
}
