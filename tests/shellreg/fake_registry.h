// An in-memory registry with the current user's semantics: names compared
// without case and kept as written, a key with subkeys cannot be deleted,
// values kept as raw typed bytes (so broken records can be seeded). A fault
// plan fails the n-th mutating call, or calls on a path, with access denied
// or does-not-exist; every call is logged.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "shellreg/registry.h"

namespace qv::shellreg::testing {

// These are the registry's REG_SZ, REG_MULTI_SZ and REG_DWORD type codes.
enum ValueType : uint32_t { kSz = 1, kMultiSz = 7, kDword = 4 };

// Every key lives in keys_ under its lower-cased path. All interface calls except NotifyShell and
// ProgramPath pass through Check before they look at that map, so the calls are logged and the
// faults apply to them.
class FakeRegistry final : public Registry {
 public:
  // The map is keyed by the lower-cased name, so the spelling kept here is what ValueNames and
  // Dump report.
  struct Value {
    std::string name;
    uint32_t type = kSz;
    std::string data;
  };
  struct Key {
    std::string path;                    // as first written
    std::map<std::string, Value> values;  // by lower-case name
  };
  // The first fault in the list whose path and op both match wins, and its error is returned
  // unchanged.
  struct Fault {
    std::string path;   // lower-case key path ("" = any)
    std::string op;     // call name ("" = any)
    Error error;
  };

  // Faults.
  int fail_mutation = 0;  // the n-th mutating call (1-based) fails with access denied
  // Consulted on every call, after the mutation counter, in list order.
  std::vector<Fault> faults;

  // NotifyShell logs only its name, without a path.
  std::vector<std::string> log;  // "Op path" per call
  // Counts every mutating call, including those that then fail because the key is missing or
  // because a fault is injected.
  int mutations = 0;
  int notifications = 0;
  // Returned as is by ProgramPath.
  std::string program = "C:\\Tools\\quorvelin.exe";

  // Seeding.
  void Seed(const std::string& key) { Ensure(key); }
  // Replaces any value whose name matches regardless of case, and accepts any type and any bytes,
  // so malformed data can be planted.
  void SeedValue(const std::string& key, const std::string& name, uint32_t type, const std::string& data) {
    Ensure(key).values[Lower(name)] = Value{name, type, data};
  }
  void SeedString(const std::string& key, const std::string& name, const std::string& value) {
    SeedValue(key, name, kSz, EncodeString(value));
  }

  // The lookup ignores case, so "A\\b" and "a\\B" name the same key.
  bool Has(const std::string& key) const { return keys_.count(Lower(key)) > 0; }

  // Every key and value, sorted without case: "path" and "path|name=type:text".
  std::vector<std::string> Dump() const {
    std::vector<std::string> out;
    for (const auto& [lk, k] : keys_) {
      out.push_back(k.path);
      for (const auto& [ln, v] : k.values) {
        std::string text;
        if (v.type == kSz) text = DecodeString(v.data);
        else if (v.type == kMultiSz) {
          for (const std::string& s : DecodeMultiString(v.data)) text += "[" + s + "]";
        } else if (v.type == kDword && v.data.size() == 4) {
          text = std::to_string(static_cast<unsigned char>(v.data[0]) | (static_cast<unsigned char>(v.data[1]) << 8));
        }
        out.push_back(k.path + "|" + v.name + "=" + std::to_string(v.type) + ":" + text);
      }
    }
    return out;
  }

  // The access mode is ignored, so only the key's existence decides the result.
  Error Probe(const std::string& key, Access) override {
    if (Error err = Check("Probe", key, false)) return err;
    if (!Has(key)) return NotExist(key);
    return {};
  }
  // Creating a key that already exists is not an error, and missing parents are created with it.
  Error CreateKey(const std::string& key) override {
    if (Error err = Check("CreateKey", key, true)) return err;
    Ensure(key);
    return {};
  }
  // Check runs first, so a call refused because the key is missing or has subkeys still counts as
  // a mutation.
  Error DeleteKey(const std::string& key) override {
    if (Error err = Check("DeleteKey", key, true)) return err;
    if (!Has(key)) return NotExist(key);
    if (!Children(key).empty()) return Errorf("%w: %s has subkeys", ErrPermission, key);
    keys_.erase(Lower(key));
    return {};
  }
  // The children are returned with the spelling they were first written with, in lower-cased
  // order.
  Result<std::vector<std::string>> SubKeys(const std::string& key) override {
    if (Error err = Check("SubKeys", key, false)) return err;
    if (!Has(key)) return NotExist(key);
    return Children(key);
  }
  Result<std::vector<std::string>> ValueNames(const std::string& key) override {
    if (Error err = Check("ValueNames", key, false)) return err;
    if (!Has(key)) return NotExist(key);
    std::vector<std::string> names;
    for (const auto& [ln, v] : keys_.at(Lower(key)).values) names.push_back(v.name);
    return names;
  }
  // A value of another type yields "wrong type" instead of a conversion.
  Result<std::string> ReadString(const std::string& key, const std::string& name) override {
    auto v = Read("ReadString", key, name, kSz);
    if (!v.ok()) return v.error();
    return DecodeString(v.value());
  }
  Result<std::vector<std::string>> ReadMultiString(const std::string& key, const std::string& name) override {
    auto v = Read("ReadMultiString", key, name, kMultiSz);
    if (!v.ok()) return v.error();
    return DecodeMultiString(v.value());
  }
  // The four bytes are read low byte first: 04 03 02 01 gives 0x01020304. Any other length is an
  // error.
  Result<uint32_t> ReadDword(const std::string& key, const std::string& name) override {
    auto v = Read("ReadDword", key, name, kDword);
    if (!v.ok()) return v.error();
    if (v.value().size() != 4) return Errorf("bad dword");
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.value()[i]);
    return n;
  }
  Error SetString(const std::string& key, const std::string& name, const std::string& value) override {
    return Set("SetString", key, name, kSz, EncodeString(value));
  }
  Error SetMultiString(const std::string& key, const std::string& name,
                       const std::vector<std::string>& values) override {
    return Set("SetMultiString", key, name, kMultiSz, EncodeMultiString(values));
  }
  // Written low byte first, mirroring ReadDword.
  Error SetDword(const std::string& key, const std::string& name, uint32_t value) override {
    std::string d(4, '\0');
    for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return Set("SetDword", key, name, kDword, d);
  }
  // A missing value is reported as ErrNotExist naming key|name, separately from a missing key.
  Error DeleteValue(const std::string& key, const std::string& name) override {
    if (Error err = Check("DeleteValue", key, true)) return err;
    if (!Has(key)) return NotExist(key);
    auto& values = keys_.at(Lower(key)).values;
    if (values.erase(Lower(name)) == 0) return NotExist(key + "|" + name);
    return {};
  }
  // This call does not pass through Check, so it cannot be made to fail and is not counted as a
  // mutation.
  void NotifyShell() override {
    log.push_back("NotifyShell");
    ++notifications;
  }
  Result<std::string> ProgramPath() override { return program; }

 private:
  static std::string Lower(const std::string& s) { return utf::ToLower(s); }
  static Error NotExist(const std::string& what) { return Errorf("%w: %s", ErrNotExist, what); }

  // Each backslash marks a parent to create: "A\\B\\C" adds "A" and "A\\B" before "A\\B\\C".
  // try_emplace leaves an existing key, and its first spelling, untouched.
  Key& Ensure(const std::string& key) {
    // Parents first, each kept as first written.
    for (size_t pos = key.find('\\'); pos != std::string::npos; pos = key.find('\\', pos + 1)) {
      const std::string parent = key.substr(0, pos);
      keys_.try_emplace(Lower(parent), Key{parent, {}});
    }
    return keys_.try_emplace(Lower(key), Key{key, {}}).first->second;
  }

  // Only direct children count: the lower-cased path must start with key plus a backslash and
  // contain no further backslash. The name is cut from the path as first written.
  std::vector<std::string> Children(const std::string& key) const {
    const std::string prefix = Lower(key) + "\\";
    std::vector<std::string> out;
    for (const auto& [lk, k] : keys_) {
      if (lk.compare(0, prefix.size(), prefix) == 0 && lk.find('\\', prefix.size()) == std::string::npos) {
        out.push_back(k.path.substr(prefix.size()));
      }
    }
    return out;
  }

  // The call is logged before anything can fail, so failed calls appear in the log too. With
  // fail_mutation left at 0 it never matches, because the counter is already at least 1 when
  // compared. An injected mutation failure takes precedence over the fault list.
  Error Check(const std::string& op, const std::string& key, bool mutating) {
    log.push_back(op + " " + key);
    if (mutating && ++mutations == fail_mutation) return Errorf("%w: injected at call %d", ErrPermission, mutations);
    for (const Fault& f : faults) {
      if ((f.path.empty() || f.path == Lower(key)) && (f.op.empty() || f.op == op)) return f.error;
    }
    return {};
  }

  // Shared by the typed readers, which return the raw bytes for each reader to decode.
  Result<std::string> Read(const std::string& op, const std::string& key, const std::string& name, uint32_t type) {
    if (Error err = Check(op, key, false)) return err;
    if (!Has(key)) return NotExist(key);
    const auto& values = keys_.at(Lower(key)).values;
    const auto it = values.find(Lower(name));
    if (it == values.end()) return NotExist(key + "|" + name);
    if (it->second.type != type) return Errorf("wrong type");
    return it->second.data;
  }

  // Overwriting changes only the type and data, so the value keeps the name spelling it was first
  // written with.
  Error Set(const std::string& op, const std::string& key, const std::string& name, uint32_t type,
            const std::string& data) {
    if (Error err = Check(op, key, true)) return err;
    if (!Has(key)) return NotExist(key);
    auto& values = keys_.at(Lower(key)).values;
    const auto it = values.find(Lower(name));
    if (it != values.end()) {
      it->second.type = type;
      it->second.data = data;
    } else {
      values[Lower(name)] = Value{name, type, data};
    }
    return {};
  }

  std::map<std::string, Key> keys_;  // by lower-case path
};

}  // namespace qv::shellreg::testing
