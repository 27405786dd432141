#include "archive/builtins.h"

#include "archive/codec/codecs.h"
#include "archive/format/rar/rar.h"
#include "archive/format/stream/stream.h"
#include "archive/format/tar/tar.h"
#include "archive/format/zip/zip.h"
#include "archive/registry.h"

namespace qv::archive {

void RegisterBuiltins() {
  // Codecs first, then formats; each module adds its own Register* call here.
  codec::RegisterCodecs();
  zip::Register();
  tar::Register();
  stream::Register();
  rar::Register();
}

}  // namespace qv::archive
