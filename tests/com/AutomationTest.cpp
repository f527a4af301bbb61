/*
 * Drives the automation layer, which answers name lookups and calls from tables of members and
 * parameters, against a fake control that records what reaches it. Args builds the argument array,
 * Call passes it to DescriptionInvoke, and the tests then read the HRESULT, the result VARIANT and
 * the fake's fields. The DescriptionIndexTest cases put each question twice, to the plain rows and
 * to a DescriptionIndex, and require equal answers. The TypeInfoTest cases ask for names,
 * documentation and events as a host would. The DISPPARAMS from Args point into it, so it must
 * outlive the call and gain no argument in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/FakeQAddBook.h"
#include "control/IQAddBook.h"
#include "platform/Automation.h"
#include "resources/Identifiers.h"
#include "resources/QAddBookTypeInfo.h"

namespace qab {
namespace {

using testing_fakes::FakeQAddBook;

// Arguments of one call, freed at the end; Add in declaration order (stored reversed, as
// automation stores them).
class Args {
 public:
  // The variants own their strings, so a call only borrows them and the same Args can serve
  // several calls.
  ~Args() {
    for (VARIANT& v : m_args) VariantClear(&v);
  }
  // A null s gives a VT_BSTR holding a NULL string, which automation treats as an empty text. That
  // is a different argument from the VT_NULL made by Null.
  Args& Text(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = s ? SysAllocString(s) : nullptr;
    return Push(v);
  }
  Args& Long(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return Push(v);
  }
  // VT_NULL has no conversion to a string, so it serves as the argument that cannot match a BSTR
  // parameter.
  Args& Null() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_NULL;
    return Push(v);
  }
  // The returned structure points at m_args and m_putId. With bPut the single argument is named
  // DISPID_PROPERTYPUT, as automation requires for the value of a property put; without it a put
  // is refused.
  DISPPARAMS Params(bool bPut = false) {
    DISPPARAMS p = {m_args.empty() ? nullptr : m_args.data(), nullptr,
                    static_cast<UINT>(m_args.size()), 0};
    if (bPut) {
      p.rgdispidNamedArgs = &m_putId;
      p.cNamedArgs = 1;
    }
    return p;
  }

 private:
  // Inserting at the front gives the reversed order: Text(u"a").Text(u"b") leaves b at index 0 and
  // a at index 1. The VARIANT is copied bit by bit, so its string now belongs to the vector and
  // must not be cleared by the caller.
  Args& Push(VARIANT v) {
    m_args.insert(m_args.begin(), v);
    return *this;
  }
  std::vector<VARIANT> m_args;
  // A member and not a local, because the DISPPARAMS keep its address after Params returns.
  DISPID m_putId = DISPID_PROPERTYPUT;
};

// Each test gets a new fixture and so a new fake, which lets the tests rely on its starting
// values, such as no calls counted and UseAutoComplete at 1.
class AutomationTest : public ::testing::Test {
 protected:
  // Member functions in a description receive the instance as a void pointer, so the cast has to
  // pick the IQAddBook base here; after the conversion to void the compiler can no longer adjust
  // the address.
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS params, VARIANT* result, UINT* argErr = nullptr,
               EXCEPINFO* excep = nullptr) {
    return DescriptionInvoke(static_cast<IQAddBook*>(&m_book), IQAddBookDescription(), id, flags,
                             &params, result, excep, argErr);
  }
  FakeQAddBook m_book;
};

TEST_F(AutomationTest, NamesAreFoundWithoutRegardToCase) {
  static const struct {
    const char16_t* name;
    DISPID id;
  } kCases[] = {
      {u"GetFirstSuggestion", 3}, {u"getfirstsuggestion", 3},  {u"VERSION", 5},
      {u"useAutoComplete", 13},   {u"SlowStartThreshold", 19},
  };
  for (const auto& c : kCases) {
    // The lookup takes non-const strings, as IDispatch declares them, hence the casts on literals.
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = 0;
    EXPECT_EQ(S_OK, DescriptionGetIDsOfNames(IQAddBookDescription(), names, 1, &id));
    EXPECT_EQ(c.id, id);
  }
}

TEST_F(AutomationTest, UnknownNamesGetDispidUnknown) {
  // The first name stands for a member and the following ones for its parameters. startsWith is a
  // real parameter of GetFirstSuggestion, but without a known member it cannot be resolved either.
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"GetFirstSuggestions"),
                        const_cast<LPOLESTR>(u"startsWith")};
  // Filled with 7 so that an entry left unwritten would show.
  DISPID ids[2] = {7, 7};
  EXPECT_EQ(DISP_E_UNKNOWNNAME, DescriptionGetIDsOfNames(IQAddBookDescription(), unknown, 2, ids));
  EXPECT_EQ(DISPID_UNKNOWN, ids[0]);
  EXPECT_EQ(DISPID_UNKNOWN, ids[1]);

  // One unknown parameter fails the whole lookup, yet the names that were found still get their
  // ids.
  LPOLESTR params[] = {const_cast<LPOLESTR>(u"GetFirstSuggestion"),
                       const_cast<LPOLESTR>(u"STARTSWITH"), const_cast<LPOLESTR>(u"nope")};
  DISPID pids[3];
  EXPECT_EQ(DISP_E_UNKNOWNNAME, DescriptionGetIDsOfNames(IQAddBookDescription(), params, 3, pids));
  EXPECT_EQ(3, pids[0]);
  EXPECT_EQ(0, pids[1]);  // the parameter's position
  EXPECT_EQ(DISPID_UNKNOWN, pids[2]);
}

TEST_F(AutomationTest, RetvalStringReachesTheResult) {
  Args a;
  a.Text(u"jo");
  VARIANT r;
  VariantInit(&r);
  // Both flags together are what script hosts send when they cannot tell a method call from a
  // property read; a method must accept that.
  ASSERT_EQ(S_OK, Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                       a.Params(), &r));
  ASSERT_EQ(VT_BSTR, r.vt);
  EXPECT_EQ(FakeQAddBook::kSuggestion, BstrToNarrow(r.bstrVal));
  VariantClear(&r);

  // The fake has no suggestion for this text and hands back a NULL string.
  Args other;
  other.Text(u"zz");
  ASSERT_EQ(S_OK, Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD, other.Params(), &r));
  EXPECT_EQ(VT_BSTR, r.vt);
  EXPECT_EQ(nullptr, r.bstrVal);  // a NULL string stays NULL

  // Without a result the string is freed (a leak checker sees it).
  EXPECT_EQ(S_OK, Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD, a.Params(), nullptr));
}

TEST_F(AutomationTest, ArgumentsAreConvertedToTheParameterTypes) {
  Args number;
  number.Long(42);  // a number where a BSTR is declared
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(S_OK, Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD, number.Params(), &r));
  EXPECT_EQ("42", m_book.m_strLastInput);
  VariantClear(&r);

  // The conversion works the other way too: the text "3" arrives as the long 3.
  Args text;
  text.Text(u"3");
  ASSERT_EQ(S_OK, Call(DISPID_ReloadCache, DISPATCH_METHOD, text.Params(), &r));
  EXPECT_EQ(3, m_book.m_lLastReloadForce);
  // ReloadCache has no return value, so the result stays empty.
  EXPECT_EQ(VT_EMPTY, r.vt);
}

TEST_F(AutomationTest, CallErrors) {
  // The value 99 is no valid argument index here, so a 0 read afterwards must have been written by
  // the call.
  UINT argErr = 99;
  VARIANT r;
  VariantInit(&r);

  Args none;
  EXPECT_EQ(DISP_E_BADPARAMCOUNT,
            Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD, none.Params(), &r));
  // GetFirstSuggestion takes one argument from the caller; its return value is not counted as an
  // argument.
  Args two;
  two.Text(u"a").Text(u"b");
  EXPECT_EQ(DISP_E_BADPARAMCOUNT,
            Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD, two.Params(), &r));
  Args extra;
  extra.Long(1);
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(DISPID_Version, DISPATCH_PROPERTYGET, extra.Params(), &r));

  // With one argument its index is 0 in either order; the test with two arguments further down
  // shows which order is used.
  Args bad;
  bad.Text(u"not a number");
  EXPECT_EQ(DISP_E_TYPEMISMATCH,
            Call(DISPID_ReloadCache, DISPATCH_METHOD, bad.Params(), &r, &argErr));
  EXPECT_EQ(0u, argErr);
  Args null;
  null.Null();
  argErr = 99;
  EXPECT_EQ(DISP_E_TYPEMISMATCH,
            Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD, null.Params(), &r, &argErr));
  EXPECT_EQ(0u, argErr);
  // Counts and conversions are checked before the member runs, so a faulty call has no effect on
  // the control.
  EXPECT_EQ(0, m_book.m_nCalls);  // nothing was called

  Args value;
  // The same value that would be a proper put is refused because Params(false) leaves it unnamed,
  // and the property keeps its 1.
  value.Long(0);
  EXPECT_EQ(DISP_E_PARAMNOTFOUND,
            Call(DISPID_UseAutoComplete, DISPATCH_PROPERTYPUT, value.Params(false), &r));
  EXPECT_EQ(1, m_book.m_lUseAutoComplete);

  // The DISPID exists but the kind of call does not fit: a method is not readable as a property,
  // nor a property callable as a method.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            Call(DISPID_ReloadCache, DISPATCH_PROPERTYGET, none.Params(), &r));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(DISPID_Version, DISPATCH_METHOD, none.Params(), &r));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            Call(2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none.Params(), &r));
  // Version has no put row, so even a well-formed put finds no member.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            Call(DISPID_Version, DISPATCH_PROPERTYPUT, value.Params(true), &r));
  EXPECT_EQ(VT_EMPTY, r.vt);
}

TEST_F(AutomationTest, NamedArgumentsGoToTheirParameters) {
  Args a;
  a.Text(u"jo");
  // Built without a name and then completed by hand, since Params can only name the value of a
  // put.
  DISPPARAMS p = a.Params();
  DISPID named = 0;  // startsWith, by the position GetIDsOfNames gives
  p.rgdispidNamedArgs = &named;
  p.cNamedArgs = 1;
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(S_OK, Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD, p, &r));
  EXPECT_EQ(FakeQAddBook::kSuggestion, BstrToNarrow(r.bstrVal));
  VariantClear(&r);
  // For GetFirstSuggestion only position 0 can be named by a caller. The put name is refused as
  // well, because this is a method call.
  static const DISPID kBad[] = {1, 2, -1, DISPID_PROPERTYPUT};  // the retval, past the end, ...
  for (DISPID bad : kBad) {
    // p already points at this variable, so changing it renames the argument without rebuilding p.
    named = bad;
    UINT argErr = 99;
    EXPECT_EQ(DISP_E_PARAMNOTFOUND,
              Call(DISPID_GetFirstSuggestion, DISPATCH_METHOD, p, &r, &argErr))
        << bad;
    EXPECT_EQ(0u, argErr) << bad;
  }
}

// A text the member refuses (longer than 80 bytes): an exception.
const char16_t* LongText() {
  // Static, because the caller keeps only the bare pointer. The 81 ASCII units make 81 bytes, one
  // more than the member accepts.
  static const std::u16string text(81, u'x');
  return text.c_str();
}

// A call through the index of a description answers as the walk over its rows: the same
// HRESULT, result, argument error, exception code and member calls, for calls that take the
// index's short way (a function with one argument of its parameter's type) and calls next to it.
TEST(DescriptionIndexTest, CallsAnswerAsTheWalkOverTheRows) {
  const DescriptionIndex index(IQAddBookDescription());
  struct Case {
    DISPID id;
    WORD flags;
    // Builds the row's arguments into a fresh Args. The lambdas capture nothing, so they convert
    // to this plain function pointer.
    void (*args)(Args& a);
    bool bPut;
    // False passes a null result pointer, which makes the call drop the returned string.
    bool bResult;
  };
  // The rows with a single text for GetFirstSuggestion fit the short way. The others differ in one
  // respect, such as argument type, argument count, kind of call or an unknown DISPID, and so test
  // where that way must give up.
  static const Case kCases[] = {
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args& a) { a.Text(u"jo"); }, false, true},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args& a) { a.Text(u"zz"); }, false, true},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args& a) { a.Text(u"jo"); }, false, false},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       [](Args& a) { a.Text(u"jo"); }, false, true},
      {DISPID_GetFirstSuggestion, DISPATCH_PROPERTYGET, [](Args& a) { a.Text(u"jo"); }, false,
       true},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args& a) { a.Text(LongText()); }, false,
       true},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args& a) { a.Text(nullptr); }, false, true},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args& a) { a.Long(42); }, false, true},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args& a) { a.Null(); }, false, true},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args&) {}, false, true},
      {DISPID_GetFirstSuggestion, DISPATCH_METHOD, [](Args& a) { a.Text(u"a").Text(u"b"); }, false,
       true},
      {DISPID_GetFirstSuggestion, DISPATCH_PROPERTYPUT, [](Args& a) { a.Text(u"jo"); }, true, true},
      {DISPID_GetNextSuggestion, DISPATCH_METHOD, [](Args& a) { a.Text(u"jo"); }, false, true},
      {DISPID_ReloadCache, DISPATCH_METHOD, [](Args& a) { a.Long(3); }, false, true},
      {DISPID_ReloadCache, DISPATCH_METHOD, [](Args& a) { a.Text(u"4"); }, false, true},
      {DISPID_ReloadCache, DISPATCH_METHOD, [](Args& a) { a.Text(u"no"); }, false, true},
      {DISPID_Version, DISPATCH_METHOD, [](Args& a) { a.Long(1); }, false, true},
      {DISPID_Version, DISPATCH_METHOD | DISPATCH_PROPERTYGET, [](Args&) {}, false, true},
      {DISPID_UseAutoComplete, DISPATCH_METHOD, [](Args& a) { a.Long(0); }, false, true},
      {DISPID_UseAutoComplete, DISPATCH_PROPERTYPUT, [](Args& a) { a.Long(0); }, true, true},
      {2, DISPATCH_METHOD, [](Args& a) { a.Text(u"jo"); }, false, true},
      {-1, DISPATCH_METHOD, [](Args& a) { a.Text(u"jo"); }, false, true},
      {1000, DISPATCH_METHOD, [](Args& a) { a.Text(u"jo"); }, false, true},
  };
  int n = 0;
  for (const Case& c : kCases) {
    // One fake for each route, so that the recorded calls and inputs can be compared afterwards.
    FakeQAddBook walked, indexed;
    Args a;
    c.args(a);
    VARIANT rw, ri;
    VariantInit(&rw);
    VariantInit(&ri);
    // Zeroed, because rows that raise no exception may leave the structure alone and its code is
    // compared all the same.
    EXCEPINFO ew{}, ei{};
    // Both start at 99, so the comparison also catches a route that writes the index where the
    // other leaves it untouched.
    UINT errW = 99, errI = 99;
    // Both calls read the same variants, so neither route may change or free an argument.
    DISPPARAMS pw = a.Params(c.bPut), pi = a.Params(c.bPut);
    const HRESULT hw = DescriptionInvoke(static_cast<IQAddBook*>(&walked), IQAddBookDescription(),
                                         c.id, c.flags, &pw, c.bResult ? &rw : nullptr, &ew, &errW);
    const HRESULT hi = DescriptionInvoke(static_cast<IQAddBook*>(&indexed), index, c.id, c.flags,
                                         &pi, c.bResult ? &ri : nullptr, &ei, &errI);
    EXPECT_EQ(hw, hi) << n;
    EXPECT_EQ(rw.vt, ri.vt) << n;
    if (rw.vt == VT_BSTR && ri.vt == VT_BSTR) {
      // A NULL string and an empty one can look alike once turned into text, so this difference is
      // compared separately.
      EXPECT_EQ(rw.bstrVal == nullptr, ri.bstrVal == nullptr) << n;
      EXPECT_EQ(BstrToNarrow(rw.bstrVal), BstrToNarrow(ri.bstrVal)) << n;
    }
    EXPECT_EQ(errW, errI) << n;
    EXPECT_EQ(ew.scode, ei.scode) << n;
    EXPECT_EQ(walked.m_nCalls, indexed.m_nCalls) << n;
    EXPECT_EQ(walked.m_strLastInput, indexed.m_strLastInput) << n;
    EXPECT_EQ(walked.m_lLastReloadForce, indexed.m_lLastReloadForce) << n;
    EXPECT_EQ(walked.m_lUseAutoComplete, indexed.m_lUseAutoComplete) << n;
    VariantClear(&rw);
    VariantClear(&ri);
    // Counts the rows, so a failure message names the position in kCases, starting at 0.
    ++n;
  }
}
TEST_F(AutomationTest, TypeMismatchNamesTheArgumentIndexInReverseOrder) {
  // A two-argument member of a small description: the first parameter a long, the second a BSTR.
  static const ParamDescription kParams[] = {{"count", VT_I4, PARAMFLAG_FIN},
                                             {"text", VT_BSTR, PARAMFLAG_FIN}};
  // A row built by hand, since this case needs two parameters of different types. The function
  // only has to exist: the conversion fails before it would be called.
  static const MemberDescription kMembers[] = {{1, "Two", INVOKE_FUNC, kParams, 2, VT_HRESULT,
                                                "method Two",
                                                [](void*, VARIANT*, VARIANT*) { return S_OK; }}};
  static const InterfaceDescription kDesc = {&IID_NULL, "ITwo", "", TKIND_DISPATCH, 0, kMembers, 1};
  Args a;
  a.Text(u"x").Text(u"y");  // "x" cannot be a long: it is the last entry of rgvarg
  DISPPARAMS p = a.Params();
  UINT argErr = 99;
  // Any address will do as the instance, because no member gets to use it.
  int instance = 0;
  EXPECT_EQ(DISP_E_TYPEMISMATCH,
            DescriptionInvoke(&instance, kDesc, 1, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr));
  // The index counts in rgvarg, not in the declaration: y is entry 0 and the faulty x is entry 1.
  EXPECT_EQ(1u, argErr);
}

TEST_F(AutomationTest, PropertyPutAndGet) {
  Args value;
  value.Long(-1);
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I2;  // a put leaves the result alone
  ASSERT_EQ(S_OK, Call(DISPID_UseAutoComplete, DISPATCH_PROPERTYPUT, value.Params(true), &r));
  EXPECT_EQ(-1, m_book.m_lUseAutoComplete);
  EXPECT_EQ(VT_I2, r.vt);
  Args none;
  // The get overwrites the VT_I2 left in r; that type owns nothing, so it needs no clearing first.
  ASSERT_EQ(S_OK, Call(DISPID_UseAutoComplete, DISPATCH_PROPERTYGET, none.Params(), &r));
  EXPECT_EQ(VT_I4, r.vt);
  EXPECT_EQ(-1, r.lVal);
}

TEST_F(AutomationTest, FailingMemberIsAnExceptionWithItsCode) {
  Args none;
  VARIANT r;
  VariantInit(&r);
  EXCEPINFO ei;
  // The member's own failure code is not returned directly. Invoke answers DISP_E_EXCEPTION and
  // puts E_FAIL into scode.
  EXPECT_EQ(DISP_E_EXCEPTION,
            Call(DISPID_FeedRequestTime, DISPATCH_PROPERTYGET, none.Params(), &r, nullptr, &ei));
  EXPECT_EQ(E_FAIL, ei.scode);
  // Automation uses either wCode or scode for the error, so wCode has to be 0 when scode is
  // filled.
  EXPECT_EQ(0, ei.wCode);
  EXPECT_EQ(nullptr, ei.bstrDescription);
  EXPECT_EQ(VT_EMPTY, r.vt);
}

TEST_F(AutomationTest, ObjectsConvertThroughTheirValueProperty) {
  // The stand-in has no DISPID_VALUE member: it has no value to convert.
  VARIANT obj;
  VariantInit(&obj);
  obj.vt = VT_DISPATCH;
  // A borrowed pointer without AddRef, so obj must not be cleared: that would release a reference
  // it does not hold.
  obj.pdispVal = &m_book;
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &obj, 0, VT_I4));
  // VARIANT_NOVALUEPROP forbids asking the object for its value property, and a conversion to text
  // fails for want of any other source.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&out, &obj, VARIANT_NOVALUEPROP, VT_BSTR));
  // Going from VT_DISPATCH to VT_UNKNOWN asks for another interface and not for a value. It takes
  // a reference of its own, which raises the count from 1 to 2 until out is cleared.
  ASSERT_EQ(S_OK, VariantChangeType(&out, &obj, 0, VT_UNKNOWN));
  EXPECT_EQ(2u, m_book.m_lRefs);
  VariantClear(&out);
  EXPECT_EQ(1u, m_book.m_lRefs);
}

TEST_F(AutomationTest, DispatchThroughTheControlsOwnIDispatch) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"version")};
  DISPID id;
  // The same path as a host takes, through the object's IDispatch: first the name to a DISPID,
  // then Invoke with that DISPID. IID_NULL is the value automation demands for the reserved
  // parameter.
  ASSERT_EQ(S_OK, m_book.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(S_OK, m_book.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &r,
                                nullptr, nullptr));
  EXPECT_EQ("Product=1.0.0.51 File=2004.6.14.1", BstrToNarrow(r.bstrVal));
  VariantClear(&r);
}

// The index of a description answers every name and DISPID as the walk over its rows does: each
// member's name in three letter cases, names that differ from a member's by one unit or in length,
// names beyond ASCII, and every DISPID with every kind.
TEST(DescriptionIndexTest, AnswersAsTheWalkOverTheRows) {
  // Near misses of a real name: empty, one unit short, one too many, a trailing blank, a unit
  // beyond ASCII, and a changed or added sign inside.
  static const char16_t* const kOthers[] = {u"", u"x", u"GetFirstSuggestio", u"GetFirstSuggestionX",
                                            u"GetFirstSuggestion ", u"G\u00e9tFirstSuggestion",
                                            u"Get_FirstSuggestion", u"@etFirstSuggestion"};
  for (const InterfaceDescription* desc :
       {&IQAddBookDescription(), &IQAddBook2Description(), &QAddBookEventsDescription()}) {
    const DescriptionIndex index(*desc);
    std::vector<std::u16string> names;
    for (UINT i = 0; i < desc->cMembers; ++i) {
      std::u16string exact, upper, lower;
      for (const char* c = desc->members[i].name; *c != 0; ++c) {
        exact += static_cast<char16_t>(*c);
        // Upper and lower case letters are 32 apart in ASCII, so 'a' (97) becomes 'A' (65); other
        // characters pass unchanged.
        upper += static_cast<char16_t>(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
        lower += static_cast<char16_t>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
      }
      names.insert(names.end(), {exact, upper, lower, exact.substr(1), exact + u"s"});
      // One unit changed to the other letter case's neighbour: never the same name.
      std::u16string changed = exact;
      // The two cases of a letter differ in bit 0x20, so flipping 0x40 leaves the letter
      // altogether: the final 'n' (0x6E) of GetFirstSuggestion becomes '.' (0x2E).
      changed.back() = static_cast<char16_t>(changed.back() ^ 0x40);
      names.push_back(changed);
    }
    for (const char16_t* other : kOthers) names.emplace_back(other);
    for (std::u16string& name : names) {
      LPOLESTR one[] = {name.data()};
      // Equal starting values, so a route that fails to write its id differs from one that does.
      DISPID walked = 7, indexed = 7;
      EXPECT_EQ(DescriptionGetIDsOfNames(*desc, one, 1, &walked),
                DescriptionGetIDsOfNames(index, one, 1, &indexed));
      EXPECT_EQ(walked, indexed);
    }
    // The range reaches past both ends of the DISPIDs 3 to 19 of IQAddBook, so negative, unused
    // and too large ids are asked for as well.
    for (DISPID id = -2; id < 40; ++id) {
      for (INVOKEKIND kind :
           {INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF}) {
        const MemberDescription* walked = nullptr;
        // The reference answer is the first row in which both the DISPID and the kind fit. The
        // kind is needed because a property's get and put rows share one DISPID.
        for (UINT i = 0; i < desc->cMembers && walked == nullptr; ++i) {
          if (desc->members[i].memid == id && desc->members[i].invkind == kind) {
            walked = &desc->members[i];
          }
        }
        // Pointers are compared, so the index has to return the description's own row or null, not
        // a copy.
        EXPECT_EQ(walked, index.FindMember(id, kind)) << "DISPID " << id << " kind " << kind;
      }
    }
  }
}

// Joins name and documentation with a bar so one comparison covers both. The two strings belong to
// the caller and are freed here; a failed lookup gives "(failed)".
std::string Doc(ITypeInfo* ti, MEMBERID id) {
  BSTR name = nullptr, doc = nullptr;
  if (FAILED(ti->GetDocumentation(id, &name, &doc, nullptr, nullptr))) return "(failed)";
  std::string s = BstrToNarrow(name) + "|" + BstrToNarrow(doc);
  SysFreeString(name);
  SysFreeString(doc);
  return s;
}

TEST(TypeInfoTest, InterfaceDescriptionAnswersNamesAndDocumentation) {
  ComPtr<ITypeInfo> ti;
  ASSERT_EQ(S_OK, GetQAddBookTypeInfo(IID_IQAddBook, &ti));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, ti->GetTypeAttr(&attr));
  EXPECT_EQ(IID_IQAddBook, attr->guid);
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  // DISPIDs 3 to 19 are 17 members, and the second row of UseAutoComplete makes 18.
  EXPECT_EQ(18, attr->cFuncs);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  EXPECT_EQ(1, attr->wMajorVerNum);
  // The attributes belong to the type info and must go back to it, so they are read before this
  // call.
  ti->ReleaseTypeAttr(attr);

  EXPECT_EQ("IQAddBook|IQAddBook Interface", Doc(ti, MEMBERID_NIL));
  EXPECT_EQ("GetFirstSuggestion|method GetFirstSuggestion", Doc(ti, 3));
  EXPECT_EQ("Version|property Version", Doc(ti, 5));
  EXPECT_EQ("(failed)", Doc(ti, 2));

  BSTR names[4] = {};
  UINT n = 0;
  // The member's name comes first and its parameters follow in declaration order. There is room
  // for four names, but n reports the three that were filled.
  ASSERT_EQ(S_OK, ti->GetNames(DISPID_PreprocessEmailList, names, 4, &n));
  ASSERT_EQ(3u, n);
  EXPECT_EQ("PreprocessEmailList", BstrToNarrow(names[0]));
  EXPECT_EQ("emailListIn", BstrToNarrow(names[1]));
  EXPECT_EQ("emailListOut", BstrToNarrow(names[2]));
  for (UINT i = 0; i < n; ++i) SysFreeString(names[i]);

  // DISPIDs 3 to 19, the property UseAutoComplete as a get and a put row.
  std::vector<DISPID> ids;
  for (UINT i = 0; i < 18; ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(S_OK, ti->GetFuncDesc(i, &fd));
    // The id is copied out because the description is not valid after its release.
    ids.push_back(fd->memid);
    ti->ReleaseFuncDesc(fd);
  }
  EXPECT_EQ((std::vector<DISPID>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 14, 15, 16, 17, 18, 19}),
            ids);
  FUNCDESC* fd = nullptr;
  // Rows are numbered from 0, so 18 is the first index past the end.
  EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, ti->GetFuncDesc(18, &fd));
}

TEST(TypeInfoTest, ClassInfoLeadsToTheDefaultSourceInterface) {
  ComPtr<ITypeInfo> cls;
  ASSERT_EQ(S_OK, GetQAddBookTypeInfo(CLSID_QAddBook, &cls));
  EXPECT_EQ("QAddBook|QAddBook Class", Doc(cls, MEMBERID_NIL));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, cls->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_COCLASS, attr->typekind);
  // Copied before the release, since the loop below still needs the count.
  const WORD count = attr->cImplTypes;
  cls->ReleaseTypeAttr(attr);
  ASSERT_EQ(2, count);

  // What a host does to find the events: the implemented type marked default and source.
  GUID source = GUID_NULL;
  for (UINT i = 0; i < count; ++i) {
    INT flags = 0;
    ASSERT_EQ(S_OK, cls->GetImplTypeFlags(i, &flags));
    // Both flags must be set and no other, which passes over an interface marked only as default.
    if (flags != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) continue;
    HREFTYPE ref = 0;
    // The handle has meaning only for the type info that issued it, so cls must also resolve it.
    ASSERT_EQ(S_OK, cls->GetRefTypeOfImplType(i, &ref));
    ComPtr<ITypeInfo> events;
    ASSERT_EQ(S_OK, cls->GetRefTypeInfo(ref, &events));
    ASSERT_EQ(S_OK, events->GetTypeAttr(&attr));
    source = attr->guid;
    events->ReleaseTypeAttr(attr);
    EXPECT_EQ("OnSlowStartProgress|method OnSlowStartProgress", Doc(events, 6));
  }
  // If no implemented type had carried both flags, source would still be GUID_NULL and fail here.
  EXPECT_EQ(DIID__IQAddBookEvents, source);

  ComPtr<ITypeInfo> none;
  // An interface without a description is refused, and the pointer stays empty.
  EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, GetQAddBookTypeInfo(IID_IDispatch, &none));
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace qab
