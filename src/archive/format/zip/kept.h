// What a rewrite keeps of a ZIP member as the old archive stored it: the
// records beside its data that no Entry field holds (the system that made
// it, its attributes, extra fields and comment). Internal to the zip module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::archive::zip {

struct KeptRecord {
  std::string name;  // the stored name bytes
  std::string comment;
  std::string centralExtra;  // without the ZIP64 field, which the writer makes again
  uint32_t externalAttrs = 0;
  uint16_t versionMadeBy = 0;
  uint16_t flags = 0;  // the UTF-8 bit only: the writer decides the rest
  uint16_t internalAttrs = 0;
  uint16_t dosTime = 0, dosDate = 0;
};

// The extra area without the fields of kind `id`. Bytes after the last
// whole field are kept as they are.
std::string withoutField(std::string_view extra, uint16_t id);

}  // namespace qv::archive::zip
