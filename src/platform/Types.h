// The plain value types of the system's interfaces, with the system's sizes, and the opaque handle
// types. The engine may include this header and nothing else of platform/ but the code page.
#pragma once

#include <cstdint>

namespace qab {

using BOOL = int32_t;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Opaque handles: a window of the message layer, a thread, an HTTP session or request.
struct WindowHandleTag;
using HWND = WindowHandleTag*;
struct ThreadHandleTag;
using HTHREAD = ThreadHandleTag*;
struct InternetHandleTag;
using HINTERNET = InternetHandleTag*;

}  // namespace qab
