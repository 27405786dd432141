// What the end-to-end tests of `qvl shell` need of Windows that reg.exe
// cannot do:
//   shell_helper volatile KEY      creates HKCU\KEY as a volatile key, under
//                                  which no lasting key can be created
//   shell_helper record FILE ARG   writes ARG to FILE (stands in for the
//                                  Settings app as the ms-settings handler)
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"volatile") {
    HKEY key = nullptr;
    const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, argv[2], 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                       nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return 1;
    RegCloseKey(key);
    return 0;
  }
  if (argc == 4 && std::wstring(argv[1]) == L"record") {
    FILE* f = _wfopen(argv[2], L"wb");
    if (f == nullptr) return 1;
    const std::wstring arg = argv[3];
    const int n = WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), static_cast<int>(arg.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), static_cast<int>(arg.size()), utf8.data(), n, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fclose(f);
    return 0;
  }
  return 2;
}
