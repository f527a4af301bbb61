// The object system of a page's thread and the creation of a registered class on it, as a
// browser does for a control of a page. On Linux the module is linked into the program: the
// class object is the module's own (DllGetClassObject) and the thread needs no set-up. On Windows
// the thread enters a single-threaded apartment with OLE (OleInitialize) and the class is created
// from its registration (CoCreateInstance, in-process server), which loads the module.
#pragma once

#include "platform/Com.h"

namespace qab {

// The calling thread's apartment for as long as the object lives; made and destroyed on that
// thread, before any object of the class is created and after the last is released.
class PageApartment {
 public:
  PageApartment();
  ~PageApartment();
  PageApartment(const PageApartment&) = delete;
  PageApartment& operator=(const PageApartment&) = delete;

  // S_OK or S_FALSE when the thread is in an apartment; the failure otherwise.
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// A new object of the class clsid, asked for riid, into *ppv (null on failure): the HRESULT of
// the class lookup (REGDB_E_CLASSNOTREG and the like) or of the creation.
HRESULT CreateRegisteredInstance(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace qab
