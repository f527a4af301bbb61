/*
 * Exercises the string, variant, smart pointer and array layer of platform/Com.h through its
 * public calls, mostly by checking what each call leaves behind. Ownership runs through all of it:
 * a test that makes a string, an array or an object either frees it or hands it to a variant or
 * ComPtr that does. Counted makes lifetimes visible, since it reports its destruction to an int
 * owned by the test and holds a module lock while it lives. The conversion tests are driven by
 * tables whose rows own their source values until the loop clears them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/Com.h"

namespace qab {
namespace {

// A small object with two interfaces, for the reference counting and QueryInterface rules.
class Counted final : public IPersist, public IPropertyNotifySink {
 public:
  // The creator owns the first reference, as the count starts at one. The int must outlive the
  // object because the destructor writes to it.
  explicit Counted(int* destroyed) : m_pDestroyed(destroyed) { ModuleLock(); }
  ~Counted() {
    ++*m_pDestroyed;
    ModuleUnlock();
  }
  // Both bases derive from IUnknown, so a request for IUnknown needs one fixed choice: it goes
  // through IPersist whichever interface was asked, which keeps the identity pointer the same. The
  // casts matter because the two interface pointers differ in address. On a refusal the caller's
  // pointer is set to null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist)
      *ppv = static_cast<IPersist*>(this);
    else if (riid == IID_IPropertyNotifySink)
      *ppv = static_cast<IPropertyNotifySink*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_lRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the member is gone once the object deletes itself.
    const ULONG n = --m_lRefs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* p) override {
    *p = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }

 private:
  // A plain integer, so one object must not be shared by threads without outside locking.
  ULONG m_lRefs = 1;
  int* m_pDestroyed;
};

TEST(BstrTest, NullIsDistinctFromEmpty) {
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, SysStringLen(empty));
  EXPECT_EQ(0, empty[0]);
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  // A null BSTR reads as length zero and may be freed, so callers need no null check of their own.
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(0u, SysStringByteLen(nullptr));
  SysFreeString(empty);
  SysFreeString(nullptr);
}

TEST(BstrTest, LengthPrefixCountsBytesAndEmbeddedZerosSurvive) {
  const char16_t units[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(units, 3);
  ASSERT_NE(nullptr, b);
  uint32_t prefix;
  // The byte count sits in the four bytes just before the first unit: 3 units of 2 bytes give 6.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(6u, prefix);
  EXPECT_EQ(3u, SysStringLen(b));
  EXPECT_EQ(6u, SysStringByteLen(b));
  EXPECT_EQ(u'b', b[2]);
  EXPECT_EQ(0, b[3]);  // terminated after the counted units
  // The expected string needs its explicit length, as building it from the pointer alone would
  // stop at the zero after "a".
  EXPECT_EQ(std::string("a\0b", 3), BstrToNarrow(b));
  SysFreeString(b);

  // A byte length may be odd: 3 bytes are kept, and the unit length rounds down to 1.
  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(3u, SysStringByteLen(odd));
  EXPECT_EQ(1u, SysStringLen(odd));
  SysFreeString(odd);
  // SysAllocString stops at the first zero.
  BSTR cut = SysAllocString(units);
  // The array has no terminator of its own; the zero at index 1 is what ends the copy.
  EXPECT_EQ(1u, SysStringLen(cut));
  SysFreeString(cut);
}

// Freed strings' room serves later strings: each new string, of every length around the sizes
// kept for reuse and beyond, holds only its own units (zeros when made without text), its length
// and its terminator; strings alive together are apart; a string freed on another thread is fine.
TEST(BstrTest, AStringMadeAfterOthersWereFreedHoldsOnlyItsOwnUnits) {
  for (UINT length = 0; length <= 300; ++length) {
    // The letter changes with the length, for example 'b' at 27, so text left over from an earlier
    // string would show up as nonzero units.
    const std::u16string text(length, static_cast<char16_t>(u'a' + length % 26));
    BSTR first = SysAllocStringLen(text.data(), length);
    // Both strings are held at once, so they cannot share room, and freeing them leaves two used
    // blocks behind.
    BSTR second = SysAllocStringLen(text.data(), length);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    SysFreeString(first);
    SysFreeString(second);
    // The same length and one less are tried right after the frees, when room that held letters is
    // likely to be handed out again. At length 0 both are 0, which avoids wrapping the unsigned
    // value.
    for (UINT made : {length, length > 0 ? length - 1 : 0u}) {
      BSTR zeros = SysAllocStringLen(nullptr, made);
      ASSERT_NE(nullptr, zeros);
      EXPECT_EQ(made, SysStringLen(zeros));
      // One unit more than the length is compared, so the terminator is checked too.
      EXPECT_EQ(std::u16string(made + 1, 0), std::u16string(zeros, made + 1)) << length;
      SysFreeString(zeros);
    }
    BSTR odd = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(3u, SysStringByteLen(odd));
    // Five bytes are compared: the three of text and two zero bytes after them.
    EXPECT_EQ(0, std::memcmp(odd, "xyz\0\0", 5));
    SysFreeString(odd);
  }
  BSTR elsewhere = NarrowToBstr("made here, freed there");
  // Joining here finishes the free before the next thread starts, so the steps run in a fixed
  // order.
  std::thread([elsewhere] { SysFreeString(elsewhere); }).join();
  std::thread([] {
    BSTR b = NarrowToBstr("made and freed there");
    EXPECT_EQ("made and freed there", BstrToNarrow(b));
    SysFreeString(b);
  }).join();
  BSTR again = NarrowToBstr("made here again");
  EXPECT_EQ("made here again", BstrToNarrow(again));
  SysFreeString(again);
}

TEST(BstrTest, NarrowTextGoesThroughTheAnsiCodePage) {
  BSTR b = NarrowToBstr("caf\xE9 \x80");
  // Six bytes become six units. The assertion stops the test before the indexes below could run
  // past a shorter string.
  ASSERT_EQ(6u, SysStringLen(b));
  EXPECT_EQ(0x00E9, b[3]);
  // Byte 0x80 is the euro sign in code page 1252, so its unit differs from its byte, while 0xE9
  // keeps its value.
  EXPECT_EQ(0x20AC, b[5]);
  EXPECT_EQ("caf\xE9 \x80", BstrToNarrow(b));
  SysFreeString(b);
  // Null turns into empty text, but empty text turns into a real BSTR, so null does not survive a
  // round trip.
  EXPECT_EQ("", BstrToNarrow(nullptr));
  BSTR e = NarrowToBstr("");
  EXPECT_NE(nullptr, e);
  SysFreeString(e);
}

TEST(BstrTest, Utf8RoundTripAndReplacement) {
  // The third string differs from the first where the input is malformed, since replacement cannot
  // be undone: the two bytes C0 AF become two U+FFFD units, which come back as six bytes. Literals
  // are split before "b" because a hex escape would otherwise take it in as another digit.
  static const struct {
    std::string utf8;
    std::u16string units;
    std::string back;
  } kCases[] = {
      {"Jo\xC3\xA9", u"Jo\u00E9", "Jo\xC3\xA9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},  // a pair
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                      // invalid byte
      {"\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : kCases) {
    BSTR b = Utf8ToBstr(c.utf8);
    // The length is passed because the last row has a zero inside its text.
    EXPECT_EQ(c.units, std::u16string(b, SysStringLen(b))) << c.utf8;
    EXPECT_EQ(c.back, BstrToUtf8(b)) << c.utf8;
    SysFreeString(b);
  }
  // Neither surrogate has a partner: 0xD800 is followed by 'y' and 0xDC00 comes after it. Each
  // turns into one replacement character.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
  BSTR b = SysAllocStringLen(lone, 4);
  EXPECT_EQ("x\xEF\xBF\xBDy\xEF\xBF\xBD", BstrToUtf8(b));
  SysFreeString(b);
  EXPECT_EQ("", BstrToUtf8(nullptr));
}

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT R8(double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
VARIANT Bool(bool v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, which is why true converts to the number -1 in the tables below.
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
// The result owns a new BSTR, so the caller must pass it to VariantClear.
VARIANT Text(const char16_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}

TEST(VariantTest, ConversionsToNumbers) {
  // Halves round to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. The overflow rows lie just
  // outside their targets' ranges or well past them, such as 40000 against a 16-bit maximum of
  // 32767. The value column is ignored in rows that expect an error.
  const struct {
    const char* what;
    VARIANT src;
    VARTYPE vt;
    HRESULT hr;
    double value;  // of the result, read by its type
  } kCases[] = {
      {"i4 to r8", I4(7), VT_R8, S_OK, 7},
      {"r8 2.5 to i4 rounds to even", R8(2.5), VT_I4, S_OK, 2},
      {"r8 3.5 to i4 rounds to even", R8(3.5), VT_I4, S_OK, 4},
      {"r8 -2.6 to i4", R8(-2.6), VT_I4, S_OK, -3},
      {"r8 too big for i4", R8(3e9), VT_I4, DISP_E_OVERFLOW, 0},
      {"i4 too big for i2", I4(40000), VT_I2, DISP_E_OVERFLOW, 0},
      {"negative to ui1", I4(-1), VT_UI1, DISP_E_OVERFLOW, 0},
      {"true to i4", Bool(true), VT_I4, S_OK, -1},
      {"false to r8", Bool(false), VT_R8, S_OK, 0},
      {"empty to i4", VARIANT{}, VT_I4, S_OK, 0},
      {"text to i4", Text(u" 42 "), VT_I4, S_OK, 42},
      {"text -1.5e1 to r8", Text(u"-1.5e1"), VT_R8, S_OK, -15},
      {"text 2.5 to i4", Text(u"2.5"), VT_I4, S_OK, 2},
      {"text not a number", Text(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"empty text", Text(u""), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"text inf", Text(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, 0},
      {"text too big", Text(u"99999999999"), VT_I4, DISP_E_OVERFLOW, 0},
  };
  // The row is copied so that its source can be cleared. The copy is shallow and shares the BSTR
  // with the table, so each row's text is freed once here and the table must not be read again
  // afterwards.
  for (auto c : kCases) {
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(c.hr, VariantChangeType(&out, &c.src, 0, c.vt)) << c.what;
    if (c.hr == S_OK) {
      ASSERT_EQ(c.vt, out.vt) << c.what;
      // Rows that succeed give VT_R8 or VT_I4. Other types are read as iVal, so a successful row
      // with a result type other than VT_I2 needs its own branch.
      double got = c.vt == VT_R8 ? out.dblVal : c.vt == VT_I4 ? out.lVal : out.iVal;
      EXPECT_EQ(c.value, got) << c.what;
    } else {
      EXPECT_EQ(VT_EMPTY, out.vt) << c.what;  // untouched
    }
    VariantClear(&c.src);
    VariantClear(&out);
  }
}

TEST(VariantTest, ConversionsToTextAndBool) {
  const struct {
    const char* what;
    VARIANT src;
    VARTYPE vt;
    // VARIANT_ALPHABOOL selects the word for a boolean; without it, true is written as its number,
    // "-1".
    USHORT flags;
    const char16_t* text;  // for VT_BSTR results
    VARIANT_BOOL b;        // for VT_BOOL results
  } kCases[] = {
      {"i4", I4(-12), VT_BSTR, 0, u"-12", 0},
      {"r8 fraction", R8(2.5), VT_BSTR, 0, u"2.5", 0},
      {"r8 whole", R8(100), VT_BSTR, 0, u"100", 0},
      {"r8 one tenth", R8(0.1), VT_BSTR, 0, u"0.1", 0},
      {"bool as number", Bool(true), VT_BSTR, 0, u"-1", 0},
      {"bool as word", Bool(true), VT_BSTR, VARIANT_ALPHABOOL, u"True", 0},
      {"empty", VARIANT{}, VT_BSTR, 0, u"", 0},
      {"text True", Text(u"true"), VT_BOOL, 0, nullptr, VARIANT_TRUE},
      {"text 0", Text(u"0"), VT_BOOL, 0, nullptr, VARIANT_FALSE},
      {"i4 5", I4(5), VT_BOOL, 0, nullptr, VARIANT_TRUE},
  };
  // As in the number test, the copied row shares its text with the table, and clearing the copy
  // frees it.
  for (auto c : kCases) {
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(S_OK, VariantChangeType(&out, &c.src, c.flags, c.vt)) << c.what;
    ASSERT_EQ(c.vt, out.vt) << c.what;
    if (c.vt == VT_BSTR) {
      // An empty source must give a real zero-length BSTR, not null.
      ASSERT_NE(nullptr, out.bstrVal) << c.what;
      EXPECT_EQ(std::u16string(c.text), std::u16string(out.bstrVal, SysStringLen(out.bstrVal)))
          << c.what;
    } else {
      // Any nonzero number must be normalised: 5 comes back as VARIANT_TRUE, not as 5.
      EXPECT_EQ(c.b, out.boolVal) << c.what;
    }
    VariantClear(&c.src);
    VariantClear(&out);
  }
}

TEST(VariantTest, NullErrorAndBadTypes) {
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &null, 0, VT_I4));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &null, 0, VT_BSTR));
  VARIANT err = I4(0);
  // Only the tag changes; the value stays 0, so the refusal comes from the type.
  err.vt = VT_ERROR;
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &err, 0, VT_I4));
  VARIANT i = I4(1);
  // The source here is a valid number, so these two failures come from the target type: VT_VOID is
  // no variant value, and a result cannot be a reference.
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantChangeType(&out, &i, 0, VT_VOID));
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantChangeType(&out, &i, 0, VT_I4 | VT_BYREF));
  VARIANT bad = I4(1);
  bad.vt = 99;
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantChangeType(&out, &bad, 0, VT_I4));
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&bad));
  // A failed clear leaves the type as it was instead of setting VT_EMPTY.
  EXPECT_EQ(99, bad.vt);
}

TEST(VariantTest, ByRefIsReadThroughAndInPlaceConversionFreesTheSource) {
  LONG value = 9;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &value;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(S_OK, VariantChangeType(&out, &ref, 0, VT_BSTR));
  EXPECT_EQ(u"9", std::u16string(out.bstrVal));
  // In place: the BSTR is replaced by the number (a leak checker sees the text freed).
  ASSERT_EQ(S_OK, VariantChangeType(&out, &out, 0, VT_I4));
  // From here the variant holds a plain number and owns nothing, so the test may end without
  // clearing it.
  EXPECT_EQ(VT_I4, out.vt);
  EXPECT_EQ(9, out.lVal);
  EXPECT_EQ(S_OK, VariantClear(&ref));
  EXPECT_EQ(9, value);  // a reference owns nothing
}

TEST(VariantTest, CopyDuplicatesTextAndCountsReferences) {
  VARIANT a = Text(u"abc");
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(S_OK, VariantCopy(&b, &a));
  // The pointers must differ, because each variant frees its own string below.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(u"abc", std::u16string(b.bstrVal));
  VariantClear(&a);
  VariantClear(&b);

  int destroyed = 0;
  Counted* obj = new Counted(&destroyed);
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  // The cast picks one of the object's two IUnknown bases. The variant takes over the creation
  // reference, so the count goes from 1 to 2 on the copy, then to 1 and 0 as the two variants are
  // cleared.
  u.punkVal = static_cast<IPersist*>(obj);
  VARIANT c;
  VariantInit(&c);
  ASSERT_EQ(S_OK, VariantCopy(&c, &u));
  VariantClear(&u);  // the copy still holds a reference
  EXPECT_EQ(0, destroyed);
  VariantClear(&c);
  EXPECT_EQ(1, destroyed);
}

TEST(ComPtrTest, CountsReferencesAndKeepsQueryInterfaceRules) {
  int destroyed = 0;
  // Taken as a baseline, so the checks do not depend on the count being zero when the test starts.
  const LONG locksBefore = ModuleLockCount();
  {
    // The inner block ends the life of all these pointers before the final counts are checked.
    ComPtr<IPersist> p;
    p.Attach(new Counted(&destroyed));  // takes the creation reference
    EXPECT_EQ(locksBefore + 1, ModuleLockCount());
    ComPtr<IPersist> copy = p;
    ComPtr<IPropertyNotifySink> sink;
    ASSERT_EQ(S_OK, p.QueryInterface(IID_IPropertyNotifySink, sink));
    ComPtr<IUnknown> id1, id2;
    ASSERT_EQ(S_OK, p.QueryInterface(IID_IUnknown, id1));
    ASSERT_EQ(S_OK, sink.QueryInterface(IID_IUnknown, id2));
    EXPECT_EQ(id1.Get(), id2.Get());  // one identity from every interface
    ComPtr<IDispatch> none;
    EXPECT_EQ(E_NOINTERFACE, p.QueryInterface(IID_IDispatch, none));
    EXPECT_FALSE(none);
    // Starts as a non-null junk value, so the null check passes only if the failed call wrote to
    // it.
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, p->QueryInterface(IID_IClassFactory, &raw));
    EXPECT_EQ(nullptr, raw);

    // Detach gives up the pointer without releasing it. The raw pointer then carries that
    // reference until Attach takes it over without adding one, which keeps the count balanced.
    IPersist* detached = copy.Detach();
    EXPECT_FALSE(copy);
    ComPtr<IPersist> back;
    back.Attach(detached);
    EXPECT_EQ(0, destroyed);
  }
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(locksBefore, ModuleLockCount());
}

TEST(ComPtrTest, AddressOfReleasesWhatWasHeld) {
  int destroyed = 0;
  ComPtr<IPersist> p;
  p.Attach(new Counted(&destroyed));
  // Taking the address empties the pointer first, so it can be passed as an output argument
  // without leaking. The object dies at once, as this was its only reference.
  IPersist** slot = &p;
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(nullptr, *slot);
}

TEST(SafeArrayTest, VectorOfVariantsIsClearedAndCopiedWithItsElements) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(nullptr, psa);
  EXPECT_EQ(nullptr, SafeArrayCreateVector(VT_BSTR, 0, 2));  // only vectors of VARIANT
  // Both start at -1, so the expected 0 and 1 must have been written. Two elements from lower
  // bound 0 end at upper bound 1.
  LONG lower = -1, upper = -1;
  // Dimensions are numbered from 1.
  EXPECT_EQ(S_OK, SafeArrayGetLBound(psa, 1, &lower));
  EXPECT_EQ(S_OK, SafeArrayGetUBound(psa, 1, &upper));
  EXPECT_EQ(0, lower);
  EXPECT_EQ(1, upper);
  VARIANT* data = nullptr;
  // Access locks the array until the matching SafeArrayUnaccessData.
  ASSERT_EQ(S_OK, SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)));
  EXPECT_EQ(VT_EMPTY, data[1].vt);
  data[0].vt = VT_BSTR;
  // The element owns this string, so it is freed with the array.
  data[0].bstrVal = NarrowToBstr("one");
  // A locked array is not destroyed.
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(psa));
  EXPECT_EQ(S_OK, SafeArrayUnaccessData(psa));
  VARIANT v, copy;
  VariantInit(&v);
  VariantInit(&copy);
  v.vt = VT_ARRAY | VT_VARIANT;
  // The variant now owns the array, which must not be destroyed separately after this.
  v.parray = psa;
  ASSERT_EQ(S_OK, VariantCopy(&copy, &v));
  ASSERT_NE(psa, copy.parray);
  // Destroys the first array and its text, so the string read from the copy below must be one of
  // its own. The old data pointer is dead from here and is fetched again.
  EXPECT_EQ(S_OK, VariantClear(&v));
  EXPECT_EQ(VT_EMPTY, v.vt);
  ASSERT_EQ(S_OK, SafeArrayAccessData(copy.parray, reinterpret_cast<void**>(&data)));
  EXPECT_EQ("one", BstrToNarrow(data[0].bstrVal));
  SafeArrayUnaccessData(copy.parray);
  // An array is no single value.
  VARIANT text;
  VariantInit(&text);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&text, &copy, 0, VT_BSTR));
  EXPECT_EQ(S_OK, VariantClear(&copy));
}

}  // namespace
}  // namespace qab
