#include "archive/builtins.h"

#include "archive/codec/codecs.h"
#include "archive/registry.h"

namespace qv::archive {

void RegisterBuiltins() {
  // Codecs first, then formats; each module adds its own Register* call here.
  codec::RegisterCodecs();
}

}  // namespace qv::archive
