// QelBase.dll's own entry point function. The runtime's start-up code of a
// DLL calls a function named DllMain, and without one here the linker takes
// the first it finds: mimalloc's DLL exports its own, and its import
// library would make that one QelBase's as well, so that mimalloc's set-up
// and tear-down ran again for every load, thread end and unload of
// QelBase.dll. The library's static objects are made and destroyed by the
// runtime's start-up code around this call; there is nothing else to do.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
