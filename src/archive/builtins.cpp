#include "archive/builtins.h"

#include "archive/codec/codecs.h"
#include "archive/format/cab/cab.h"
#include "archive/format/iso/iso.h"
#include "archive/format/rar/rar.h"
#include "archive/format/sevenz/sevenz.h"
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
  sevenz::Register();
  rar::Register();
  cab::Register();
  iso::Register();
}

}  // namespace qv::archive
