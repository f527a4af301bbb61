/*
 * Exercises a property bag both through its own UTF-8 setter and through the COM calls a host
 * makes. The type already in the VARIANT is the request: VT_EMPTY takes the stored text as a BSTR,
 * while VT_I4 asks for a conversion that can fail. A small error log on the stack records what the
 * bag reports when that conversion fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "hosting/PropertyBag.h"

namespace qab {
namespace {

class RecordingLog final : public IErrorLog {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the log lives on the test's stack: Release must not delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR name, EXCEPINFO* ei) override {
    m_name = name;
    m_scode = ei->scode;
    return S_OK;
  }
  std::u16string m_name;
  SCODE m_scode = 0;
};

TEST(PropertyBagTest, ReadsNamesWithoutRegardToCase) {
  ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
  bag->SetUtf8("BlindedName", "abcdefghijklmnopqrstuvwx");
  bag->SetUtf8("SlowStartThreshold", "250");
  bag->SetUtf8("blindedname", "second");  // replaces the value
  // Three calls leave two entries, since the third differs from the first only in case.
  EXPECT_EQ(2u, bag->Count());

  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(S_OK, bag->Read(u"BLINDEDNAME", &v, nullptr));
  ASSERT_EQ(VT_BSTR, v.vt);
  EXPECT_EQ("second", BstrToUtf8(v.bstrVal));
  // Frees the BSTR before the next line reuses the VARIANT; overwriting vt first would leak the
  // string.
  VariantClear(&v);

  v.vt = VT_I4;  // asks for a number
  ASSERT_EQ(S_OK, bag->Read(u"slowstartthreshold", &v, nullptr));
  EXPECT_EQ(VT_I4, v.vt);
  EXPECT_EQ(250, v.lVal);
}

TEST(PropertyBagTest, AbsentNameIsInvalidArgAndLeavesTheVariant) {
  ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(E_INVALIDARG, bag->Read(u"KeyID", &v, nullptr));
  // A failed lookup must not change the type the caller put in.
  EXPECT_EQ(VT_EMPTY, v.vt);
  EXPECT_EQ(E_POINTER, bag->Read(nullptr, &v, nullptr));
  EXPECT_EQ(E_POINTER, bag->Read(u"KeyID", nullptr, nullptr));
}

TEST(PropertyBagTest, UnconvertibleValueIsReportedToTheErrorLog) {
  ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
  bag->SetUtf8("SlowStartThreshold", "soon");
  RecordingLog log;
  VARIANT v;
  VariantInit(&v);
  // Without this request the text "soon" would need no conversion.
  v.vt = VT_I4;
  EXPECT_EQ(DISP_E_TYPEMISMATCH, bag->Read(u"SlowStartThreshold", &v, &log));
  EXPECT_EQ(u"SlowStartThreshold", log.m_name);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, log.m_scode);
}

TEST(PropertyBagTest, WriteStoresText) {
  ComPtr<PropertyBag> bag = MakeComObject<PropertyBag>();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = -5;
  ASSERT_EQ(S_OK, bag->Write(u"_cx", &v));
  VARIANT out;
  VariantInit(&out);
  // The type of out is VT_EMPTY, so the number written comes back as its text.
  ASSERT_EQ(S_OK, bag->Read(u"_CX", &out, nullptr));
  EXPECT_EQ("-5", BstrToUtf8(out.bstrVal));
  VariantClear(&out);
  ComPtr<IPropertyBag> asBag;
  EXPECT_EQ(S_OK, bag.QueryInterface(IID_IPropertyBag, asBag));
  ComPtr<IPersist> none;
  EXPECT_EQ(E_NOINTERFACE, bag.QueryInterface(IID_IPersist, none));
}

}  // namespace
}  // namespace qab
