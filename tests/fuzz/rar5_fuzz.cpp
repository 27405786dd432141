// The RAR reader over the RAR 5 layout (see rar_fuzz_body.h).
#include "rar_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qv::fuzz::FuzzRar(std::string_view("Rar!\x1A\x07\x01\x00", 8), data, size);
}
