// The seam between the Explorer registration and the Windows registry of the
// current user. Every path is relative to HKEY_CURRENT_USER and no operation
// names a hive, so nothing else is within reach. Keys are named with single
// backslashes; an empty value name is the key's unnamed (default) value.
// A key or value that does not exist fails with an error matching
// qv::ErrNotExist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qv::shellreg {

// What a key is opened for, as the registry's access rights say it.
enum class Access {
  kRead,       // query values
  kEnumerate,  // query values and list subkeys
  kSetValue,   // set and delete values
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens the key and closes it again: whether it can be opened that way.
  virtual Error Probe(const std::string& key, Access access) = 0;
  // Creates the key and every missing parent (all access).
  virtual Error CreateKey(const std::string& key) = 0;
  // Deletes a key that has no subkeys.
  virtual Error DeleteKey(const std::string& key) = 0;
  virtual Result<std::vector<std::string>> SubKeys(const std::string& key) = 0;
  virtual Result<std::vector<std::string>> ValueNames(const std::string& key) = 0;

  virtual Result<std::string> ReadString(const std::string& key, const std::string& name) = 0;
  virtual Result<std::vector<std::string>> ReadMultiString(const std::string& key, const std::string& name) = 0;
  virtual Result<uint32_t> ReadDword(const std::string& key, const std::string& name) = 0;
  virtual Error SetString(const std::string& key, const std::string& name, const std::string& value) = 0;
  virtual Error SetMultiString(const std::string& key, const std::string& name,
                               const std::vector<std::string>& values) = 0;
  virtual Error SetDword(const std::string& key, const std::string& name, uint32_t value) = 0;
  virtual Error DeleteValue(const std::string& key, const std::string& name) = 0;

  // Tells Explorer that associations changed; its outcome is not reported.
  virtual void NotifyShell() = 0;
  // The full path of the running program.
  virtual Result<std::string> ProgramPath() = 0;
};

// Registry data as the registry stores it (bytes, UTF-16 little-endian).
// REG_SZ: the text and a NUL. REG_MULTI_SZ: each string ended by a NUL, then
// a final NUL; an empty list is a lone NUL. Decoding never reads past the
// data and accepts data without its final NULs or of odd length (the odd
// byte is dropped).
std::string EncodeString(const std::string& value);
std::string DecodeString(std::string_view data);
std::string EncodeMultiString(const std::vector<std::string>& values);
std::vector<std::string> DecodeMultiString(std::string_view data);

#ifdef _WIN32
// The current user's registry through advapi32, the shell notification
// through shell32.
Registry& SystemRegistry();
#endif

}  // namespace qv::shellreg
