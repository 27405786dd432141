// What a rewrite keeps of a ZIP member as the old archive stored it: the
// records beside its data that no Entry field holds (the system that made
// it, its attributes, extra fields and comment) and the fields that
// describe its compressed bytes, which are copied as they are. Internal to
// the zip module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// The flags a kept member is written with: as stored, without the
// data-descriptor bit but for a ZipCrypto member, whose encryption header
// ends in the byte a password is checked against, taken from the time when
// the bit is set and from the CRC-32 when it is not. Such a member keeps the
// bit and is followed by a descriptor.
uint16_t keptFlags(uint16_t flags, uint16_t method);

struct KeptRecord {
  std::string name;  // the stored name bytes
  std::string comment;
  std::string centralExtra;  // without the ZIP64 field, which the writer makes again
  uint32_t externalAttrs = 0;
  uint32_t crc = 0;
  int64_t size = 0;
  int64_t compSize = 0;
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;  // keptFlags
  uint16_t method = 0;  // as stored (99 for WinZip AES)
  uint16_t internalAttrs = 0;
  uint16_t dosTime = 0, dosDate = 0;
};

// Where a kept member's local header says its data lies.
struct KeptLocal {
  std::string extra;      // the local extra field, without the ZIP64 field
  uint16_t versionNeeded = 0;  // as the local header stores it; it may differ from the central one
  int64_t dataStart = 0;  // in the input
};

// What the ZIP reader offers a writer that copies its members as stored.
// Found once, by the writer's KeepFrom. Thread safety: LocalOf and Data may
// be called from several threads at once.
class KeptSource {
 public:
  virtual ~KeptSource() = default;
  // Every member's stored records, at its Ref.
  virtual Result<std::vector<KeptRecord>> KeptRecords(const Context& ctx) = 0;
  // The member's local header, read again.
  virtual Result<KeptLocal> LocalOf(const Entry& e) = 0;
  // The member's compressed bytes, as stored, from where its local header
  // says they start; refused when they run past the input.
  virtual Result<io::ReadCloserPtr> Data(const KeptLocal& local, int64_t comp_size) = 0;
  // Copies what lies before the first member (a self-extractor's program)
  // to w; nothing for a split set.
  virtual Error CopyPrefix(const Context& ctx, io::Writer& w) = 0;
  // The archive's comment.
  virtual std::string Comment() const = 0;
};

// The extra area without the fields of kind `id`. Bytes after the last
// whole field are kept as they are.
std::string withoutField(std::string_view extra, uint16_t id);

}  // namespace qv::archive::zip
