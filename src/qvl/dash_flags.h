// The single-dash option parser of `qvl shell`, which behaves like the
// option sets of Go's standard library that report errors instead of
// exiting: options start with one or two dashes; -name=value or -name value;
// an on/off option takes no separate value (-any, -any=false); parsing stops
// before the first argument that is not an option ("-" is not one) or after
// "--". A failure writes its message, "Usage of <set>:" and the option
// listing to the set's output; -h and -help write only the listing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "qvl/console.h"

namespace qv::qvl {

class dashFlags {
 public:
  dashFlags(std::string name, OutStream& output) : name_(std::move(name)), out_(output) {}

  void Bool(const std::string& name, bool def, std::string help);
  void String(const std::string& name, std::string def, std::string help);

  // Parses args; the error is the message written (ErrHelp for -h/-help).
  Error Parse(const std::vector<std::string>& args);

  bool BoolValue(const std::string& name) const { return defs_.at(name).value == "true"; }
  const std::string& StringValue(const std::string& name) const { return defs_.at(name).value; }
  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }

  // "Usage of <name>:" and the listing of the options in name order.
  void PrintUsage() const;

 private:
  struct Def {
    bool is_bool = false;
    std::string def, help, value;
  };
  Error Fail(const std::string& message) const;

  std::string name_;
  OutStream& out_;
  std::map<std::string, Def> defs_;  // name order, as the listing shows them
  std::vector<std::string> args_;
};

// Asked for the option listing (-h, -help); nothing went wrong.
extern const Error ErrHelp;

}  // namespace qv::qvl
