// The leader's reading of forwarded requests over arbitrary bytes: each line
// of the input is one message for Decode, and the accepted ones are merged.
// Decoding must end in a request or an error, merging must keep each
// request's paths within what came in, and neither may hang or blow up on a
// large message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "singleton/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::singleton;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<Request> reqs;
  size_t paths_in = 0;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    qv::Result<Request> r = Decode(line);
    if (!r.ok()) continue;
    if (r.value().Paths.empty() || r.value().Version != kRequestVersion) std::abort();
    paths_in += r.value().Paths.size();
    reqs.push_back(std::move(r).value());
  }
  size_t paths_out = 0;
  int compress = 0;
  for (const Request& m : Merge(reqs)) {
    paths_out += m.Paths.size();
    compress += m.Kind == kKindCompress;
  }
  if (paths_out > paths_in || compress > 1) std::abort();
  return 0;
}
