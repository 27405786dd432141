// LZX folders through the cabinet reader. The input is not a cabinet: it is
// the LZX data of one folder, which this target wraps in a well-formed
// cabinet (checksums left out) so that every run reaches the folder stream
// and the decoder instead of stopping in the cabinet's headers. Listing,
// reading every file with Open (backwards, so folders are decoded again)
// and in one Stream pass must end in data or an error, never read outside a
// buffer, allocate beyond a window and the per-block buffers, or hang.
//
// Byte 0: window bits (15 + byte % 7); byte 1: files (1 + byte % 4), which
// share the folder's output evenly. Then data blocks, each as a 2-byte
// uncompressed count (taken modulo 32770, so 32769 tests the refusal), a
// 2-byte compressed length (cut to what is left) and that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/cab/cab.h"
#include "archive/input.h"
#include "fuzz_input.h"

namespace {

using namespace qv;
using namespace qv::archive;

void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

struct Block {
  uint32_t uncompressed;
  std::string data;
};

// One cabinet of one LZX folder holding `files` files over the blocks.
std::string Cabinet(int windowBits, int files, const std::vector<Block>& blocks) {
  uint64_t total = 0;
  for (const Block& b : blocks) total += b.uncompressed;
  std::string fileTable;
  for (int i = 0; i < files; i++) {
    const uint64_t from = total * uint64_t(i) / uint64_t(files);
    const uint64_t to = total * uint64_t(i + 1) / uint64_t(files);
    Put32(fileTable, uint32_t(to - from));
    Put32(fileTable, uint32_t(from));
    Put16(fileTable, 0);       // folder 0
    Put16(fileTable, 0x5A8C);  // date
    Put16(fileTable, 0x6000);  // time
    Put16(fileTable, 0x20);    // archive attribute
    fileTable += "f" + std::to_string(i) + ".bin";
    fileTable += '\0';
  }
  constexpr uint32_t kHeader = 36, kFolder = 8;
  const uint32_t dataStart = kHeader + kFolder + uint32_t(fileTable.size());
  std::string data;
  for (const Block& b : blocks) {
    Put32(data, 0);  // no checksum
    Put16(data, uint32_t(b.data.size()));
    Put16(data, b.uncompressed);
    data += b.data;
  }
  std::string cab = "MSCF";
  Put32(cab, 0);
  Put32(cab, dataStart + uint32_t(data.size()));
  Put32(cab, 0);
  Put32(cab, kHeader + kFolder);  // the file table
  Put32(cab, 0);
  cab += char(3);  // version 1.3
  cab += char(1);
  Put16(cab, 1);  // folders
  Put16(cab, uint32_t(files));
  Put16(cab, 0);  // flags: no set, no reserves
  Put16(cab, 0x1234);
  Put16(cab, 0);
  Put32(cab, dataStart);
  Put16(cab, uint32_t(blocks.size()));
  Put16(cab, 3 | uint32_t(windowBits) << 8);
  return cab + fileTable + data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int windowBits = 15 + data[0] % 7;
  const int files = 1 + data[1] % 4;
  std::vector<Block> blocks;
  size_t at = 2;
  while (at + 4 <= size && blocks.size() < 0xFFFF) {
    const uint32_t uncompressed = (uint32_t(data[at]) | uint32_t(data[at + 1]) << 8) % 32770;
    const size_t len = std::min<size_t>(uint32_t(data[at + 2]) | uint32_t(data[at + 3]) << 8, size - at - 4);
    blocks.push_back({uncompressed, std::string(reinterpret_cast<const char*>(data) + at + 4, len)});
    at += 4 + len;
  }
  if (blocks.empty()) return 0;

  auto in = std::make_shared<fuzz::MemInput>(Cabinet(windowBits, files, blocks), "fuzz.cab");
  ReadOptions o;
  Result<ReaderPtr> r = cab::NewReader(Context::Background(), in, o);
  if (!r) return 0;
  Result<EntryList> listed = (*r)->Entries(Context::Background());
  if (!listed) std::abort();
  const std::vector<Entry>* entries = listed.value().get();
  size_t budget = 2u << 20;
  for (auto it = entries->rbegin(); it != entries->rend() && budget > 0; ++it) {
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), *it);
    if (!s) continue;
    fuzz::Drain(**s, 16384, budget);
    (void)(*s)->Close();
  }
  if (auto* solid = dynamic_cast<SolidReader*>(r->get()); solid != nullptr && budget > 0) {
    (void)solid->Stream(Context::Background(), *entries, [&](const Entry&, io::Reader& rd) {
      fuzz::Drain(rd, 16384, budget);
      return Error{};
    });
  }
  (void)(*r)->Close();
  return 0;
}
