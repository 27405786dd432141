/*
 * Checks a forced name encoding by decoding an empty text with it and passing on any failure.
 */
#include "archive/name_encoding.h"

#include "textenc/textenc.h"

namespace qv::archive {

Error CheckNameEncoding(const std::string& id) {
  if (id.empty()) return {};
  qv::Result<std::string> probe = textenc::Decode("", id);
  return probe ? Error{} : probe.error();
}

}  // namespace qv::archive
