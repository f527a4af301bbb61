// The exported entry points of qaddbook.dll: C names with the system's calling convention over
// the module's functions (control/QAddBook.h, install/Registration.h), and the DLL entry point.
// qaddbook.def gives the exported names without decoration.
#include "control/QAddBook.h"
#include "install/Registration.h"
#include "platform/Com.h"

extern "C" {

// The system call that turns off thread attach and detach notifications of a module.
__declspec(dllimport) int __stdcall DisableThreadLibraryCalls(void* module);

// The DLL entry point. On process attach thread notifications are turned off; the module's state
// (class factory, lock count) is made on first use and goes with the process. Always TRUE.
int __stdcall DllMain(void* module, unsigned long reason, void* /*reserved*/) {
  constexpr unsigned long kProcessAttach = 1;
  if (reason == kProcessAttach) DisableThreadLibraryCalls(module);
  return 1;
}

qab::HRESULT __stdcall DllGetClassObject(qab::REFCLSID rclsid, qab::REFIID riid, void** ppv) {
  return qab::DllGetClassObject(rclsid, riid, ppv);
}

qab::HRESULT __stdcall DllCanUnloadNow() { return qab::DllCanUnloadNow(); }

qab::HRESULT __stdcall DllRegisterServer() { return qab::DllRegisterServer(); }

qab::HRESULT __stdcall DllUnregisterServer() { return qab::DllUnregisterServer(); }

}  // extern "C"
