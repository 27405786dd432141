// A start of the window program, reduced to the handoff, for the tests that
// start several processes at once:
//   singleton_join_helper TAG PATH QUIET_MS MAX_MS OUT_FILE
// Joins with a compress request for PATH and writes to OUT_FILE "forwarded",
// or "leader" and the merged paths one per line, or "error: " and the text.
#include <fstream>
#include <string>

#include "singleton/pipe_win32.h"

int main(int argc, char** argv) {
  using namespace qv::singleton;
  if (argc != 6) return 2;
  std::ofstream out(argv[5], std::ios::binary);
  PipeOptions opts;
  opts.tag = argv[1];
  auto transport = NewPipeTransport(opts);
  if (!transport.ok()) {
    out << "error: " << transport.error().Message() << "\n";
    return 1;
  }
  Request req;
  req.Kind = std::string(kKindCompress);
  req.Paths = {argv[2]};
  auto joined = Join(*transport.value(), req);
  if (!joined.ok()) {
    out << "error: " << joined.error().Message() << "\n";
    return 1;
  }
  if (joined.value().forwarded) {
    out << "forwarded\n";
    return 0;
  }
  const auto reqs = Merge(joined.value().server->Collect(std::chrono::milliseconds(std::stoi(argv[3])),
                                                         std::chrono::milliseconds(std::stoi(argv[4]))));
  out << "leader\n";
  for (const Request& r : reqs) {
    for (const std::string& p : r.Paths) out << p << "\n";
  }
  return 0;
}
