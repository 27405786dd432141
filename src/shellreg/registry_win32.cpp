// The registry seam over advapi32's wide calls, HKEY_CURRENT_USER only.
#include <windows.h>
#include <shlobj.h>

#include "base/utf.h"
#include "shellreg/registry.h"

namespace qv::shellreg {

namespace {

// Errors name the key under "HKCU\"; value operations pass "key|name", giving for instance
// "HKCU\Software\x|Icon".
Error RegError(const char* op, const std::string& key, LSTATUS code) {
  return NewSysError(op, "HKCU\\" + key, static_cast<int>(code));
}

REGSAM SamOf(Access a) {
  switch (a) {
    case Access::kRead: return KEY_QUERY_VALUE;
    case Access::kEnumerate: return KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
    case Access::kSetValue: return KEY_SET_VALUE;
  }
  // Reached only for an Access value outside the three listed, and then it asks for read access
  // only.
  return KEY_QUERY_VALUE;
}

// Owns one opened key handle and closes it when it goes out of scope. Copying is deleted so the
// handle is closed exactly once. Every use here calls Open once per object.
class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  Error Open(const std::string& key, REGSAM sam) {
    const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, utf::ToWide(key).c_str(), 0, sam, &h_);
    if (rc != ERROR_SUCCESS) {
      // Cleared so that the destructor closes nothing after a failed open.
      h_ = nullptr;
      return RegError("RegOpenKeyExW", key, rc);
    }
    return {};
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// A value's raw data and type; reads again while the value grows.
Result<std::pair<DWORD, std::string>> QueryRaw(const std::string& key, const std::string& name) {
  OpenKey k;
  if (Error err = k.Open(key, KEY_QUERY_VALUE)) return err;
  const std::wstring wname = utf::ToWide(name);
  // The first read uses 256 bytes. On ERROR_MORE_DATA, size holds the needed size and the loop
  // reads again, as often as the value keeps growing between calls.
  std::string data(256, '\0');
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS rc =
        RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_MORE_DATA) {
      data.resize(size);
      continue;
    }
    if (rc != ERROR_SUCCESS) return RegError("RegQueryValueExW", key + "|" + name, rc);
    // On success, size is the number of bytes written, so the buffer shrinks to the data; a
    // 10-character REG_SZ with its NUL is 22 bytes.
    data.resize(size);
    return std::make_pair(type, std::move(data));
  }
}

Error SetRaw(const std::string& key, const std::string& name, DWORD type, const std::string& data) {
  OpenKey k;
  if (Error err = k.Open(key, KEY_SET_VALUE)) return err;
  // The data goes in as given; callers encode it with EncodeString, EncodeMultiString or their own
  // DWORD bytes.
  const LSTATUS rc = RegSetValueExW(k.get(), utf::ToWide(name).c_str(), 0, type,
                                    reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  if (rc != ERROR_SUCCESS) return RegError("RegSetValueExW", key + "|" + name, rc);
  return {};
}

// A value of the wrong type is reported as ERROR_INVALID_DATATYPE under the query call's name.
Error WrongType(const std::string& key, const std::string& name) {
  return NewSysError("RegQueryValueExW", "HKCU\\" + key + "|" + name, ERROR_INVALID_DATATYPE);
}

// Lists subkey or value names; the list may change while it is read, so
// each name is read into a buffer of the largest size the key reports.
Result<std::vector<std::string>> ListNames(const std::string& key, bool values) {
  OpenKey k;
  // Listing values needs query rights only; listing subkeys needs enumerate rights as well.
  if (Error err = k.Open(key, values ? KEY_QUERY_VALUE : (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS))) return err;
  DWORD subkeys = 0, max_subkey = 0, nvalues = 0, max_value = 0;
  LSTATUS rc = RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &nvalues,
                                &max_value, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return RegError("RegQueryInfoKeyW", key, rc);
  std::vector<std::string> names;
  // The lengths from RegQueryInfoKeyW are in characters and leave out the NUL, hence the + 1.
  std::wstring buf(static_cast<size_t>(values ? max_value : max_subkey) + 1, L'\0');
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(buf.size());
    rc = values ? RegEnumValueW(k.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr)
                : RegEnumKeyExW(k.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // A name added since the info call can be longer than the buffer. The buffer doubles and the
    // same index is read again: --i undoes the loop's ++i, and when i is 0 the unsigned wrap comes
    // back to 0.
    if (rc == ERROR_MORE_DATA) {
      buf.resize(buf.size() * 2);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return RegError(values ? "RegEnumValueW" : "RegEnumKeyExW", key, rc);
    // On success, len is the number of characters copied, without the NUL.
    names.push_back(utf::FromWide(std::wstring_view(buf.data(), len)));
  }
  return names;
}

// Keeps no state; each call opens and closes its own key, so calls need no order.
class SystemRegistryImpl final : public Registry {
 public:
  Error Probe(const std::string& key, Access access) override {
    OpenKey k;
    return k.Open(key, SamOf(access));
  }
  Error CreateKey(const std::string& key) override {
    HKEY h = nullptr;
    const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, utf::ToWide(key).c_str(), 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) return RegError("RegCreateKeyExW", key, rc);
    // The handle is closed at once because callers only need the key to exist.
    RegCloseKey(h);
    return {};
  }
  Error DeleteKey(const std::string& key) override {
    // Removes only a key without subkeys, so callers delete children first.
    const LSTATUS rc = RegDeleteKeyW(HKEY_CURRENT_USER, utf::ToWide(key).c_str());
    if (rc != ERROR_SUCCESS) return RegError("RegDeleteKeyW", key, rc);
    return {};
  }
  Result<std::vector<std::string>> SubKeys(const std::string& key) override { return ListNames(key, false); }
  Result<std::vector<std::string>> ValueNames(const std::string& key) override { return ListNames(key, true); }

  Result<std::string> ReadString(const std::string& key, const std::string& name) override {
    auto raw = QueryRaw(key, name);
    if (!raw.ok()) return raw.error();
    // REG_EXPAND_SZ is accepted but returned as stored, with its variables not expanded.
    if (raw.value().first != REG_SZ && raw.value().first != REG_EXPAND_SZ) return WrongType(key, name);
    return DecodeString(raw.value().second);
  }
  Result<std::vector<std::string>> ReadMultiString(const std::string& key, const std::string& name) override {
    auto raw = QueryRaw(key, name);
    if (!raw.ok()) return raw.error();
    if (raw.value().first != REG_MULTI_SZ) return WrongType(key, name);
    return DecodeMultiString(raw.value().second);
  }
  Result<uint32_t> ReadDword(const std::string& key, const std::string& name) override {
    auto raw = QueryRaw(key, name);
    if (!raw.ok()) return raw.error();
    const std::string& d = raw.value().second;
    // Only a 4-byte REG_DWORD is accepted. The top byte is widened to uint32_t before the 24-bit
    // shift so it never lands in int's sign bit: bytes 01 00 00 80 give 0x80000001.
    if (raw.value().first != REG_DWORD || d.size() != 4) return WrongType(key, name);
    return static_cast<uint32_t>(static_cast<unsigned char>(d[0]) | (static_cast<unsigned char>(d[1]) << 8) |
                                 (static_cast<unsigned char>(d[2]) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(d[3])) << 24));
  }
  Error SetString(const std::string& key, const std::string& name, const std::string& value) override {
    return SetRaw(key, name, REG_SZ, EncodeString(value));
  }
  Error SetMultiString(const std::string& key, const std::string& name,
                       const std::vector<std::string>& values) override {
    return SetRaw(key, name, REG_MULTI_SZ, EncodeMultiString(values));
  }
  Error SetDword(const std::string& key, const std::string& name, uint32_t value) override {
    std::string d(4, '\0');
    // Little-endian, matching ReadDword: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return SetRaw(key, name, REG_DWORD, d);
  }
  Error DeleteValue(const std::string& key, const std::string& name) override {
    OpenKey k;
    if (Error err = k.Open(key, KEY_SET_VALUE)) return err;
    const LSTATUS rc = RegDeleteValueW(k.get(), utf::ToWide(name).c_str());
    if (rc != ERROR_SUCCESS) return RegError("RegDeleteValueW", key + "|" + name, rc);
    return {};
  }
  void NotifyShell() override { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }
  Result<std::string> ProgramPath() override {
    // Starts at MAX_PATH characters. A result equal to the buffer size means the path was cut, so
    // the buffer doubles and the call repeats until the path fits.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return NewSysError("GetModuleFileNameW", "", static_cast<int>(GetLastError()));
      if (n < buf.size()) return utf::FromWide(std::wstring_view(buf.data(), n));
      buf.resize(buf.size() * 2);
    }
  }
};

}  // namespace

// One instance, made on first use and shared by every caller.
Registry& SystemRegistry() {
  static SystemRegistryImpl reg;
  return reg;
}

}  // namespace qv::shellreg
