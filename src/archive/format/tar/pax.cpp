#include "archive/format/tar/pax.h"

namespace qv::archive::tar {

namespace {
const Error ErrPaxRecord = NewError("tar: pax 확장 레코드가 올바르지 않다");
}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> parsePaxRecords(std::string_view data) {
  std::vector<std::pair<std::string, std::string>> out;
  // The header's size says how many bytes of records follow, and every one
  // of them must belong to a record: zeros where a record should begin are
  // records lost (a zeroed sector), not padding, and reading them as none
  // would give the member its header's cut name and no sign of the loss.
  while (!data.empty()) {
    const size_t sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp > 19) return ErrPaxRecord;
    size_t len = 0;
    for (char c : data.substr(0, sp)) {
      if (c < '0' || c > '9') return ErrPaxRecord;
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    if (len <= sp + 1 || len > data.size() || data[len - 1] != '\n') return ErrPaxRecord;
    const std::string_view rec = data.substr(sp + 1, len - sp - 2);
    const size_t eq = rec.find('=');
    if (eq == std::string_view::npos || eq == 0) return ErrPaxRecord;
    out.emplace_back(std::string(rec.substr(0, eq)), std::string(rec.substr(eq + 1)));
    data.remove_prefix(len);
  }
  return out;
}

std::string formatPaxRecord(std::string_view key, std::string_view value) {
  const size_t body = key.size() + value.size() + 3;  // " ", "=", "\n"
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  std::string out = std::to_string(len);
  out += ' ';
  out += key;
  out += '=';
  out += value;
  out += '\n';
  return out;
}

}  // namespace qv::archive::tar
