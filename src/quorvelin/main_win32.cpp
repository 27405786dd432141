// The window program's entry: a GUI-subsystem process whose exit status is
// what the start-up dispatch returns.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
