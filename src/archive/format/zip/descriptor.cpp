#include "archive/format/zip/descriptor.h"

#include "archive/binary.h"

namespace qv::archive::zip {

namespace {

// The descriptor at the start of b read as one form; nothing when b is too
// short for it or lacks the signature the form begins with.
std::optional<DescriptorForm> ReadAs(std::string_view b, bool signed_form, bool wide) {
  const int64_t len = (signed_form ? 4 : 0) + 4 + (wide ? 16 : 8);
  if (static_cast<int64_t>(b.size()) < len) return std::nullopt;
  const char* p = b.data();
  if (signed_form) {
    if (LE32(p) != kSigDescriptor) return std::nullopt;
    p += 4;
  }
  DescriptorForm f{len, signed_form, LE32(p), 0, 0};
  f.comp = wide ? LE64(p + 4) : LE32(p + 4);
  f.size = wide ? LE64(p + 12) : LE32(p + 8);
  return f;
}

}  // namespace

std::vector<DescriptorForm> descriptorForms(std::string_view b, const DescriptorWant& want, bool signed_only) {
  std::vector<DescriptorForm> out;
  for (const bool signed_form : {true, false}) {
    if (!signed_form && signed_only) continue;
    for (const bool wide : {true, false}) {
      const std::optional<DescriptorForm> f = ReadAs(b, signed_form, wide);
      if (!f) continue;
      if ((!want.crc || f->crc == *want.crc) && (!want.comp || f->comp == *want.comp) &&
          (!want.size || f->size == *want.size)) {
        out.push_back(*f);
      }
    }
  }
  return out;
}

bool descriptorStands(std::string_view b) {
  if (static_cast<int64_t>(b.size()) < kMinDescriptor) return false;
  const uint32_t sig = LE32(b.data());
  return sig != kSigLocal && sig != kSigCentral && sig != kSigEnd && sig != kSigZip64End;
}

DescriptorForm likelyDescriptor(std::string_view b, bool wide) {
  const bool signed_form = LE32(b.data()) == kSigDescriptor;
  // A wide form cut by the end of the input is read narrow, and a signed
  // one the same way without its signature, so some values are always read.
  for (const auto& [s, w] : {std::pair{signed_form, wide}, std::pair{signed_form, false}, std::pair{false, false}}) {
    if (const std::optional<DescriptorForm> f = ReadAs(b, s, w)) return *f;
  }
  return DescriptorForm{};
}

}  // namespace qv::archive::zip
