// BSTR allocation and VARIANT handling of our own object model (Linux).
#include <new>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/Com.h"

namespace qab {

// ---------------------------------------------------------------------------------------------
// BSTR: one block of [4-byte byte length][units][zero unit], the caller's pointer at the units.

namespace {

// The byte length sits in the four bytes just before the caller's pointer. Length queries and
// frees both step back by this amount, so a pointer that did not come from the allocators below
// must never be passed to them.
constexpr size_t kPrefix = sizeof(uint32_t);

// The size of the block for a string of byteLength bytes: room for the prefix and two zero bytes
// (a whole zero unit after an odd byte length too), rounded up to a whole step for the blocks
// that the cache below keeps.
constexpr size_t kCacheStep = 64;
constexpr size_t kCachedSizes = 8;  // blocks of up to 512 bytes
// Allocation and freeing both derive the size from the byte length alone, so the two results must
// agree or a block would land in the wrong cache slot. A string of 10 bytes needs 4 + 10 + 4 = 18
// and gets 64; one of 57 needs 65 and gets 128; one of 505 needs 513, is past the cached sizes and
// gets exactly that.
size_t BlockSize(UINT byteLength) {
  const size_t total = kPrefix + byteLength + 4;
  return total <= kCacheStep * kCachedSizes ? (total + kCacheStep - 1) / kCacheStep * kCacheStep
                                            : total;
}

// Freed blocks kept for the next string of the same rounded size, one per size and thread, as
// the system's own allocator does: a keystroke's answer is made and freed on every call. The
// sanitizer builds see every block freed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCacheBlocks = false;
#else
constexpr bool kCacheBlocks = true;
#endif

// Emptied when its thread ends; a string freed after that (by a later destructor of the thread)
// goes straight back to the allocator.
struct BlockCache {
  // Slot k holds a block of (k + 1) * 64 bytes, or null when none is kept.
  char* blocks[kCachedSizes] = {};
  bool bEnded = false;
  ~BlockCache() {
    bEnded = true;
    for (char*& b : blocks) std::free(std::exchange(b, nullptr));
  }
};
thread_local BlockCache t_blocks;

char* TakeBlock(size_t size) {
  if (kCacheBlocks && size <= kCacheStep * kCachedSizes) {
    // Rounded sizes start at 64, so 64 maps to slot 0 and 512 to slot 7. Taking the block empties
    // the slot, so no two strings can share it.
    char*& cached = t_blocks.blocks[size / kCacheStep - 1];
    if (cached != nullptr) return std::exchange(cached, nullptr);
  }
  return static_cast<char*>(std::malloc(size));
}

// The size must be the one the block was taken with. A block freed on another thread than the one
// that made it goes into the freeing thread's slot, which works because all of them come from
// malloc.
void GiveBackBlock(char* block, size_t size) {
  if (kCacheBlocks && size <= kCacheStep * kCachedSizes && !t_blocks.bEnded) {
    char*& cached = t_blocks.blocks[size / kCacheStep - 1];
    // A slot keeps a single block; when it is occupied, the newly freed one goes to free.
    if (cached == nullptr) {
      cached = block;
      return;
    }
  }
  std::free(block);
}

// With null bytes the content is zero-filled, which gives the caller a blank string of the wanted
// length. Null is returned when the length is too large or memory runs out.
BSTR AllocBytes(const void* bytes, UINT byteLength) {
  // Keeps prefix, content and the four closing zero bytes together within 32 bits.
  if (byteLength > UINT32_MAX - kPrefix - 4) return nullptr;
  char* block = TakeBlock(BlockSize(byteLength));
  if (block == nullptr) return nullptr;
  const uint32_t n = byteLength;
  std::memcpy(block, &n, kPrefix);
  char* data = block + kPrefix;
  if (bytes != nullptr)
    std::memcpy(data, bytes, byteLength);
  else
    std::memset(data, 0, byteLength);
  // A reused block still holds its former text, so the terminator has to be written each time.
  // Four bytes hold a whole zero unit even when the byte length is odd.
  std::memset(data + byteLength, 0, 4);
  return reinterpret_cast<BSTR>(data);
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (text == nullptr) return nullptr;
  size_t n = 0;
  while (text[n] != 0) ++n;
  // Checked before the cast to UINT, which would silently drop the upper bits of a longer length.
  if (n > UINT32_MAX / 2) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

// Copies exactly length units, zeros among them included, and does not look for a terminator. A
// null text gives a zero-filled string of that length.
BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  // Doubling must not wrap: 0x7FFFFFFF units become 0xFFFFFFFE bytes, but 0x80000000 would become
  // 0 and yield an empty string.
  if (length > UINT32_MAX / 2) return nullptr;
  return AllocBytes(text, length * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
  return AllocBytes(bytes, byteLength);
}

// The block's size is worked out again from the stored length, so the prefix must be unchanged
// since allocation.
void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  GiveBackBlock(reinterpret_cast<char*>(text) - kPrefix, BlockSize(SysStringByteLen(text)));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t n;
  // Copied with memcpy rather than read through a cast pointer, since the bytes in front of the
  // text are not a char16_t.
  std::memcpy(&n, reinterpret_cast<const char*>(text) - kPrefix, kPrefix);
  return n;
}

// An odd byte length rounds down: 5 bytes count as 2 units.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

// ---------------------------------------------------------------------------------------------
// VARIANT.

namespace {

bool IsValueType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Tags that may stand behind VT_BYREF.
bool IsByrefType(VARTYPE base) {
  // A reference to VT_EMPTY or VT_NULL is refused because those tags have no value to point at.
  return base == VT_VARIANT || (IsValueType(base) && base != VT_EMPTY && base != VT_NULL);
}

// Gate for clearing, copying and converting: a tag that fails here is reported as a bad type and
// its data is not touched. The only array accepted is one of VARIANTs, held directly and not by
// reference.
bool IsKnownTag(VARTYPE vt) {
  if (vt & VT_BYREF) return IsByrefType(static_cast<VARTYPE>(vt & ~VT_BYREF));
  if (vt == (VT_ARRAY | VT_VARIANT)) return true;
  return IsValueType(vt);
}

// The features of a vector of VARIANTs: FADF_VARIANT.
constexpr USHORT kVariantArrayFeatures = 0x0800;

// A number on its way between types: an integer, or a floating value.
struct Number {
  // Chooses the member that counts: d when true, i when false.
  bool bFloat = false;
  int64_t i = 0;
  double d = 0;
};

// Reads only direct numeric tags and leaves strings, objects, errors and VT_NULL to the caller by
// returning false. VT_EMPTY counts as 0.
bool ReadNumber(const VARIANT& v, Number& n) {
  switch (v.vt) {
    case VT_EMPTY:
      n.i = 0;
      return true;
    case VT_I1:
      // Plain char is unsigned on some platforms; without the cast a stored -1 would read as 255
      // there.
      n.i = static_cast<signed char>(v.cVal);
      return true;
    case VT_I2:
      n.i = v.iVal;
      return true;
    case VT_I4:
      n.i = v.lVal;
      return true;
    case VT_INT:
      n.i = v.intVal;
      return true;
    case VT_UI1:
      n.i = v.bVal;
      return true;
    case VT_UI2:
      n.i = v.uiVal;
      return true;
    case VT_UI4:
      n.i = v.ulVal;
      return true;
    case VT_UINT:
      n.i = v.uintVal;
      return true;
    case VT_BOOL:
      // Any nonzero boolean becomes -1, the numeric value of VARIANT_TRUE, so true converts to
      // VT_I4 as -1.
      n.i = v.boolVal != 0 ? -1 : 0;
      return true;
    case VT_R4:
      n.bFloat = true;
      n.d = v.fltVal;
      return true;
    case VT_R8:
      n.bFloat = true;
      n.d = v.dblVal;
      return true;
    default:
      return false;
  }
}

// Text as automation reads a number: blanks around, a sign, digits with one decimal point, an
// optional exponent. Anything else (hex, "inf", thousands separators) is not a number here.
bool ParseNumberText(BSTR text, Number& n) {
  std::string ascii;
  const UINT len = SysStringLen(text);
  for (UINT i = 0; i < len; ++i) {
    // A zero unit is refused because strtod would stop at it and ignore what follows.
    if (text[i] >= 0x80 || text[i] == 0) return false;
    ascii.push_back(static_cast<char>(text[i]));
  }
  size_t b = ascii.find_first_not_of(" \t");
  // Empty, null and all-blank strings are not numbers, unlike VT_EMPTY, which converts to 0.
  if (b == std::string::npos) return false;
  size_t e = ascii.find_last_not_of(" \t");
  ascii = ascii.substr(b, e - b + 1);
  size_t i = 0;
  // ascii has at least one character after trimming, so this index is valid.
  if (ascii[i] == '+' || ascii[i] == '-') ++i;
  size_t digits = 0;
  bool bPoint = false;
  for (; i < ascii.size(); ++i) {
    if (ascii[i] >= '0' && ascii[i] <= '9') {
      ++digits;
    } else if (ascii[i] == '.' && !bPoint) {
      bPoint = true;
    } else {
      break;
    }
  }
  // Refuses a lone sign or point, while "5." and ".5" pass with one digit each.
  if (digits == 0) return false;
  if (i < ascii.size() && (ascii[i] == 'e' || ascii[i] == 'E')) {
    ++i;
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9') ++i, ++expDigits;
    // An exponent mark must be followed by a digit, so "1e" and "1e+" are refused.
    if (expDigits == 0) return false;
  }
  // Whatever stopped the scan is an error: "1.5.2" stops at its second point with two characters
  // left.
  if (i != ascii.size()) return false;
  char* end = nullptr;
  n.bFloat = true;
  n.d = std::strtod(ascii.c_str(), &end);
  // The form was checked by hand because strtod also takes hex and "inf"; here it must have used
  // up the whole text.
  return end == ascii.c_str() + ascii.size();
}

// Only text is folded to lower case, so word must be given in lower-case ASCII.
bool EqualsNoCase(BSTR text, const char* word) {
  const UINT len = SysStringLen(text);
  if (len != std::strlen(word)) return false;
  for (UINT i = 0; i < len; ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// Integer value of n for a target of [lo, hi]: fractions round to nearest, halves to even.
HRESULT ToInteger(const Number& n, int64_t lo, int64_t hi, int64_t& out) {
  if (n.bFloat) {
    // NaN has no integer value and is caught before the rounding and the cast.
    if (std::isnan(n.d)) return DISP_E_OVERFLOW;
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The range is tested after
    // rounding, so 32767.4 fits VT_I2 but 32767.5 becomes 32768 and overflows.
    const double r = std::nearbyint(n.d);
    if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) return DISP_E_OVERFLOW;
    out = static_cast<int64_t>(r);
    return S_OK;
  }
  if (n.i < lo || n.i > hi) return DISP_E_OVERFLOW;
  out = n.i;
  return S_OK;
}

// The digits follow the source's precision: a VT_R4 of 0.1 prints as 0.1 with seven digits, where
// fifteen would show 0.100000001490116.
BSTR FormatNumber(const Number& n, bool bSingle) {
  char text[64];
  if (!n.bFloat)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n.i));
  else
    std::snprintf(text, sizeof text, bSingle ? "%.7G" : "%.15G", n.d);
  return NarrowToBstr(text);
}

// Writes the tag and value into out, which the caller must discard on failure; nothing in it needs
// freeing then. bSingleSource and bFromBool matter only for text, where they choose the digits and
// the words.
HRESULT NumberToVariant(const Number& n, VARTYPE vt, bool bSingleSource, USHORT flags, VARIANT& out,
                        bool bFromBool) {
  int64_t i = 0;
  HRESULT hr = S_OK;
  out.vt = vt;
  switch (vt) {
    case VT_I1:
      // When the value does not fit, i stays 0 and hr carries the overflow to the end of the
      // function. The other integer cases work the same way.
      hr = ToInteger(n, -128, 127, i);
      out.cVal = static_cast<char>(i);
      break;
    case VT_I2:
      hr = ToInteger(n, SHRT_MIN, SHRT_MAX, i);
      out.iVal = static_cast<SHORT>(i);
      break;
    case VT_I4:
      hr = ToInteger(n, INT32_MIN, INT32_MAX, i);
      out.lVal = static_cast<LONG>(i);
      break;
    case VT_INT:
      hr = ToInteger(n, INT32_MIN, INT32_MAX, i);
      out.intVal = static_cast<INT>(i);
      break;
    case VT_UI1:
      hr = ToInteger(n, 0, 255, i);
      out.bVal = static_cast<BYTE>(i);
      break;
    case VT_UI2:
      hr = ToInteger(n, 0, 65535, i);
      out.uiVal = static_cast<USHORT>(i);
      break;
    case VT_UI4:
      hr = ToInteger(n, 0, UINT32_MAX, i);
      out.ulVal = static_cast<ULONG>(i);
      break;
    case VT_UINT:
      hr = ToInteger(n, 0, UINT32_MAX, i);
      out.uintVal = static_cast<UINT>(i);
      break;
    case VT_R4: {
      const double d = n.bFloat ? n.d : static_cast<double>(n.i);
      // Only finite values are tested, so infinity and NaN pass through as floats, while 1e300 is
      // an overflow.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8:
      out.dblVal = n.bFloat ? n.d : static_cast<double>(n.i);
      break;
    case VT_BOOL:
      out.boolVal = (n.bFloat ? n.d != 0 : n.i != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BSTR:
      // Without the flag a boolean is written as its number, "-1" or "0".
      if (bFromBool && (flags & VARIANT_ALPHABOOL))
        out.bstrVal = NarrowToBstr(n.i != 0 ? "True" : "False");
      else
        out.bstrVal = FormatNumber(n, bSingleSource);
      if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  return hr;
}

// Declared ahead because FromObject and ChangeType call each other; depth is what ends that
// recursion.
HRESULT ChangeType(VARIANT& out, const VARIANT& src, USHORT flags, VARTYPE vt, int depth);

// The value property of an object, then converted.
HRESULT FromObject(VARIANT& out, IDispatch* disp, USHORT flags, VARTYPE vt, int depth) {
  // The depth limit stops an object whose value is itself, or a ring of them: starting from depth
  // 0, the value is asked for at most five times.
  if (disp == nullptr || (flags & VARIANT_NOVALUEPROP) || depth > 4) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                            &none, &value, nullptr, nullptr);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  hr = ChangeType(out, value, flags, vt, depth + 1);
  // The converted result holds its own copy or reference, so the object's answer can be released
  // now.
  VariantClear(&value);
  return hr;
}

// On success out owns its value and the caller must clear it; the source is only borrowed and
// never released here. On failure out holds nothing to clear.
HRESULT ChangeType(VARIANT& out, const VARIANT& srcIn, USHORT flags, VARTYPE vt, int depth) {
  // Read through a reference first.
  VARIANT src = srcIn;
  if (src.vt & VT_BYREF) {
    const VARTYPE base = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
    if (src.byref == nullptr) return DISP_E_TYPEMISMATCH;
    if (base == VT_VARIANT) {
      // Shares the limit with object values, so a VARIANT that refers to itself ends in a type
      // mismatch.
      if (depth > 4) return DISP_E_TYPEMISMATCH;
      return ChangeType(out, *src.pvarVal, flags, vt, depth + 1);
    }
    // Takes the referenced value bit by bit, without copying a string or adding a reference, so
    // neither direct nor src may be cleared.
    VARIANT direct;
    VariantInit(&direct);
    direct.vt = base;
    switch (base) {
      case VT_I1:
        direct.cVal = *src.pcVal;
        break;
      case VT_I2:
        direct.iVal = *src.piVal;
        break;
      case VT_I4:
        direct.lVal = *src.plVal;
        break;
      case VT_INT:
        direct.intVal = *src.pintVal;
        break;
      case VT_UI1:
        direct.bVal = *src.pbVal;
        break;
      case VT_UI2:
        direct.uiVal = *src.puiVal;
        break;
      case VT_UI4:
        direct.ulVal = *src.pulVal;
        break;
      case VT_UINT:
        direct.uintVal = *src.puintVal;
        break;
      case VT_R4:
        direct.fltVal = *src.pfltVal;
        break;
      case VT_R8:
        direct.dblVal = *src.pdblVal;
        break;
      case VT_BOOL:
        direct.boolVal = *src.pboolVal;
        break;
      case VT_ERROR:
        direct.scode = *src.pscode;
        break;
      case VT_BSTR:
        direct.bstrVal = *src.pbstrVal;
        break;
      case VT_DISPATCH:
        direct.pdispVal = *src.ppdispVal;
        break;
      case VT_UNKNOWN:
        direct.punkVal = *src.ppunkVal;
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
    src = direct;
  }

  VariantInit(&out);
  if (vt == VT_EMPTY) return S_OK;
  // Even with no conversion to do, the value is copied: a string gets its own block, an object
  // another reference.
  if (src.vt == vt) return VariantCopy(&out, &src);
  // Placed after the same-type copy, so VT_NULL to VT_NULL and VT_ERROR to VT_ERROR still succeed.
  if (src.vt == VT_NULL || vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR)
    return DISP_E_TYPEMISMATCH;

  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (src.vt != VT_DISPATCH && src.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    // A null object pointer changes tag and stays null, as there is nothing to query.
    if (src.punkVal == nullptr) {
      out.vt = vt;
      out.punkVal = nullptr;
      return S_OK;
    }
    void* p = nullptr;
    if (FAILED(src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p)))
      return DISP_E_TYPEMISMATCH;
    out.vt = vt;
    // The reference that QueryInterface added passes to out, so there is no further AddRef.
    out.punkVal = static_cast<IUnknown*>(p);
    return S_OK;
  }
  if (src.vt == VT_DISPATCH) return FromObject(out, src.pdispVal, flags, vt, depth);
  if (src.vt == VT_UNKNOWN) {
    if (src.punkVal == nullptr) return DISP_E_TYPEMISMATCH;
    void* p = nullptr;
    if (FAILED(src.punkVal->QueryInterface(IID_IDispatch, &p))) return DISP_E_TYPEMISMATCH;
    IDispatch* disp = static_cast<IDispatch*>(p);
    const HRESULT hr = FromObject(out, disp, flags, vt, depth);
    // Gives back the reference taken by the query just above, whether the conversion worked or
    // not.
    disp->Release();
    return hr;
  }

  // Text is the one target where VT_EMPTY does not act as 0: it becomes an empty string, not "0".
  if (src.vt == VT_EMPTY && vt == VT_BSTR) {
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocStringLen(nullptr, 0);
    return out.bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  Number n;
  if (src.vt == VT_BSTR) {
    // The two words are accepted only for a boolean target. Other text must be a number, so "12"
    // becomes VARIANT_TRUE and "yes" is a mismatch.
    if (vt == VT_BOOL &&
        (EqualsNoCase(src.bstrVal, "true") || EqualsNoCase(src.bstrVal, "false"))) {
      out.vt = VT_BOOL;
      out.boolVal = EqualsNoCase(src.bstrVal, "true") ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    if (!ParseNumberText(src.bstrVal, n)) return DISP_E_TYPEMISMATCH;
  } else if (!ReadNumber(src, n)) {
    return DISP_E_TYPEMISMATCH;
  }
  VARIANT result;
  VariantInit(&result);
  // Filled in a local first, so that a failed conversion leaves out empty as it was set above.
  const HRESULT hr = NumberToVariant(n, vt, src.vt == VT_R4, flags, result, src.vt == VT_BOOL);
  if (FAILED(hr)) return hr;
  out = result;
  return S_OK;
}

}  // namespace

// Overwrites without releasing, so it is for storage that owns nothing: fresh memory, or a value
// already freed or handed on.
void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->dblVal = 0;
}

// Releases what v owns and leaves it VT_EMPTY, so a second call does no harm. When an error is
// returned, v keeps its tag and value.
HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // The usual case first: a string, as every string answer of a script call is.
  if (v->vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
  }
  if (!IsKnownTag(v->vt)) return DISP_E_BADVARTYPE;
  if (v->vt == (VT_ARRAY | VT_VARIANT) && v->parray != nullptr) {
    // A locked array refuses to be destroyed; returning here leaves v still owning it, to be
    // cleared after the lock is gone.
    const HRESULT hr = SafeArrayDestroy(v->parray);
    if (FAILED(hr)) return hr;
  }
  // A VT_BYREF tag matches none of the cases, so the value it points at stays untouched; it
  // belongs to someone else.
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (v->punkVal != nullptr) v->punkVal->Release();
      break;
    default:
      break;
  }
  VariantInit(v);
  return S_OK;
}

// Builds a complete copy before touching dest, so a failure leaves dest as it was. Strings and
// arrays are duplicated, objects gain a reference, and a VT_BYREF value copies only its pointer.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // Clearing dest would otherwise destroy the source as well.
  if (dest == src) return S_OK;
  if (!IsKnownTag(src->vt)) return DISP_E_BADVARTYPE;
  // The plain copy settles tags and numbers; the branches below replace or count whatever the
  // VARIANT owns.
  VARIANT copy = *src;
  if (src->vt == (VT_ARRAY | VT_VARIANT) && src->parray != nullptr) {
    const SAFEARRAY* from = src->parray;
    copy.parray = SafeArrayCreateVector(VT_VARIANT, from->rgsabound[0].lLbound,
                                        from->rgsabound[0].cElements);
    if (copy.parray == nullptr) return E_OUTOFMEMORY;
    const VARIANT* a = static_cast<const VARIANT*>(from->pvData);
    VARIANT* b = static_cast<VARIANT*>(copy.parray->pvData);
    for (ULONG i = 0; i < from->rgsabound[0].cElements; ++i) {
      const HRESULT hr = VariantCopy(&b[i], &a[i]);
      // Elements not reached yet are still VT_EMPTY from the array's creation, so destroying it
      // releases just those already copied.
      if (FAILED(hr)) {
        SafeArrayDestroy(copy.parray);
        return hr;
      }
    }
  } else if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
    // Copying by bytes keeps an odd last byte and zeros inside the text.
    copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                         SysStringByteLen(src->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal != nullptr) {
    // The reference is added before dest is cleared, so an object that both hold is not destroyed
    // in between.
    src->punkVal->AddRef();
  }
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest could not be cleared, for instance because its array is locked; the finished copy is
    // released so that it does not leak.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG count) {
  // Caps a vector at 16,777,216 elements; that and any element type but VT_VARIANT give null.
  if (vt != VT_VARIANT || count > (1u << 24)) return nullptr;
  SAFEARRAY* psa = new (std::nothrow) SAFEARRAY();
  if (psa == nullptr) return nullptr;
  // An empty vector still gets storage for one element, so pvData is not null; the bounds report
  // zero elements.
  VARIANT* data = new (std::nothrow) VARIANT[count == 0 ? 1 : count];
  if (data == nullptr) {
    delete psa;
    return nullptr;
  }
  // Every counted element needs a valid tag, because SafeArrayDestroy clears them all whether or
  // not the caller filled them.
  for (ULONG i = 0; i < count; ++i) VariantInit(&data[i]);
  psa->cDims = 1;
  psa->fFeatures = kVariantArrayFeatures;
  psa->cbElements = sizeof(VARIANT);
  psa->cLocks = 0;
  psa->pvData = data;
  psa->rgsabound[0].cElements = count;
  psa->rgsabound[0].lLbound = lLbound;
  return psa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  // Someone still holds the data pointer from SafeArrayAccessData, so the memory has to stay.
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  VARIANT* data = static_cast<VARIANT*>(psa->pvData);
  // The elements own their strings and objects, which delete[] alone would not release.
  for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) VariantClear(&data[i]);
  delete[] data;
  delete psa;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  // Each successful access must be paired with one SafeArrayUnaccessData; until the count is back
  // to 0 the array cannot be destroyed.
  ++psa->cLocks;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  // An unpaired call is refused before the unlock, which would otherwise take the count below
  // zero.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  // Dimensions are numbered from 1, and these vectors have just one.
  if (nDim != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: a lower bound of 1 with 3 elements gives 3. An empty vector from 0 gives
// -1, so a loop from lower to upper bound does not run.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plUbound = psa->rgsabound[0].lLbound + static_cast<LONG>(psa->rgsabound[0].cElements) - 1;
  return S_OK;
}

// Checks both tags before ChangeType sees them and starts its depth at 0. On failure dest is
// unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsKnownTag(src->vt)) return DISP_E_BADVARTYPE;
  if (vt != VT_EMPTY && !IsValueType(vt)) return DISP_E_BADVARTYPE;
  if (src->vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;  // an array is no single value
  VARIANT result;
  // The result is built apart from dest, which may be the source itself or own the string being
  // read.
  const HRESULT hr = ChangeType(result, *src, flags, vt, 0);
  if (FAILED(hr)) return hr;
  // dest may be src: the source is done with only now.
  if (FAILED(VariantClear(dest))) VariantInit(dest);
  *dest = result;
  return S_OK;
}

}  // namespace qab
