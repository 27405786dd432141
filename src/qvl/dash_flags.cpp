/*
 * Keeps every option as text in a name-ordered map. Bool and String record the default and help,
 * Parse overwrites the values from the arguments, and the accessors read them back. Every failure
 * path goes through Fail, which writes the message and the listing to the set's stream.
 */
#include "qvl/dash_flags.h"

#include "base/format.h"

namespace qv::qvl {

const Error ErrHelp = NewError("flag: help requested");

void dashFlags::Bool(const std::string& name, bool def, std::string help) {
  // Boolean values are stored as the text "true" or "false"; BoolValue compares against "true".
  defs_[name] = Def{true, def ? "true" : "false", std::move(help), def ? "true" : "false"};
}

void dashFlags::String(const std::string& name, std::string def, std::string help) {
  defs_[name] = Def{false, def, std::move(help), def};
}

void dashFlags::PrintUsage() const {
  std::string text = Sprintf("Usage of %s:\n", name_);
  for (const auto& [name, d] : defs_) {
    std::string line = "  -" + name;
    if (!d.is_bool) line += " string";
    // A one-letter on/off option keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string help = d.help;
    // The search restarts 6 characters after the replaced newline, which is the length of the
    // inserted "\n    \t", so the new newline is not matched again.
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 6)) {
      help.replace(at, 1, "\n    \t");
    }
    line += help;
    // A default is shown only when it differs from the zero value, that is false or the empty
    // string.
    if (d.is_bool ? d.def != "false" : !d.def.empty()) {
      line += d.is_bool ? Sprintf(" (default %s)", d.def) : Sprintf(" (default %q)", d.def);
    }
    text += line + "\n";
  }
  out_.Write(text);
}

Error dashFlags::Fail(const std::string& message) const {
  out_.Write(message + "\n");
  PrintUsage();
  return NewError(message);
}

namespace {
// The spellings Go's boolean parsing accepts.
bool ParseBool(const std::string& s, bool& v) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return v = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return v = false, true;
  }
  return false;
}
}  // namespace

Error dashFlags::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Parsing stops at the first argument that is not an option; "-" is only one character, so it
    // counts as an argument.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    // "--" on its own is consumed and ends the options, while "--name" is treated the same as
    // "-name".
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    // This rejects "---x" and "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + s);
    bool has_value = false;
    std::string value;
    // The search starts at 1 because a leading '=' was already rejected, so "-name=" gives an
    // empty value.
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      has_value = true;
      name.resize(eq);
    }
    const auto it = defs_.find(name);
    if (it == defs_.end()) {
      // -h and -help are handled here only when the set does not define them itself.
      if (name == "help" || name == "h") {
        PrintUsage();
        return ErrHelp;
      }
      return Fail("flag provided but not defined: -" + name);
    }
    Def& d = it->second;
    if (d.is_bool) {
      bool v = true;
      if (has_value && !ParseBool(value, v)) {
        return Fail(Sprintf("invalid boolean value %q for -%s: parse error", value, name));
      }
      d.value = v ? "true" : "false";
      continue;
    }
    if (!has_value) {
      // A string option given last with no value fails here rather than taking an empty value.
      if (i + 1 >= args.size()) return Fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    d.value = value;
  }
  // min keeps the start index within the arguments.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return {};
}

}  // namespace qv::qvl
