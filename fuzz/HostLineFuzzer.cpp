// Fuzz target of the page host's script channel. Input: lines of text, each parsed as a request;
// every request that is a script call runs against a small stand-in object through IDispatch.
// A line that starts with byte 0x01 is made deep: its next two bytes give a depth (up to 65535),
// and the rest of the line goes inside that many arrays, as the value of "args".
// Checks: every line put out is a JSON object of the documented shape (an answer with the id
// echoed, "hr" as 0x and eight lower-case hex digits, and a value; or an error with an id that
// is null, a number or a string); a string echoed by the stand-in comes back unchanged; the
// stand-in gets back every reference it gave out.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzInput.h"
#include "hosting/ScriptProtocol.h"
#include "platform/Automation.h"

namespace qab {
namespace {

using nlohmann::json;

HRESULT CallEcho(void*, VARIANT* args, VARIANT* result) {
  result->vt = VT_BSTR;
  result->bstrVal = args[0].bstrVal == nullptr
                        ? nullptr
                        : SysAllocStringLen(args[0].bstrVal, SysStringLen(args[0].bstrVal));
  return S_OK;
}
HRESULT CallFail(void*, VARIANT*, VARIANT*) { return E_INVALIDARG; }
HRESULT CallHalf(void*, VARIANT* args, VARIANT* result) {
  result->vt = VT_R8;
  result->dblVal = args[0].dblVal / 2;
  return S_OK;
}
LONG g_lNumber = 0;
HRESULT GetNumber(void*, VARIANT*, VARIANT* result) {
  result->vt = VT_I4;
  result->lVal = g_lNumber;
  return S_OK;
}
HRESULT PutNumber(void*, VARIANT* args, VARIANT*) {
  g_lNumber = args[0].lVal;
  return S_OK;
}

const ParamDescription kText[] = {{"text", VT_BSTR, PARAMFLAG_FIN},
                                  {"result", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const ParamDescription kValue[] = {{"value", VT_R8, PARAMFLAG_FIN},
                                   {"result", VT_R8, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const ParamDescription kNumberGet[] = {{"pVal", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const ParamDescription kNumberPut[] = {{"newVal", VT_I4, PARAMFLAG_FIN}};

const MemberDescription kMembers[] = {
    {1, "Echo", INVOKE_FUNC, kText, 2, VT_HRESULT, "method Echo", CallEcho},
    {2, "Fail", INVOKE_FUNC, nullptr, 0, VT_HRESULT, "method Fail", CallFail},
    {3, "Half", INVOKE_FUNC, kValue, 2, VT_HRESULT, "method Half", CallHalf},
    {4, "Number", INVOKE_PROPERTYGET, kNumberGet, 1, VT_HRESULT, "property Number", GetNumber},
    {4, "Number", INVOKE_PROPERTYPUT, kNumberPut, 1, VT_HRESULT, "property Number", PutNumber},
};
const InterfaceDescription kDesc = {&IID_NULL, "IStandIn", "", TKIND_DISPATCH, 0, kMembers, 5};

class StandIn final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_lRefs; }
  ULONG Release() override { return --m_lRefs; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DescriptionGetIDsOfNames(kDesc, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override {
    return DescriptionInvoke(this, kDesc, id, flags, params, result, excep, argErr);
  }
  ULONG m_lRefs = 1;
};

bool IsHresultText(const json& j) {
  if (!j.is_string()) return false;
  const std::string& s = j.get_ref<const std::string&>();
  if (s.size() != 10 || s.compare(0, 2, "0x") != 0) return false;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace
}  // namespace qab

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nlohmann::json;
  qab::fuzz::FuzzInput input(data, size);
  qab::StandIn standIn;
  for (std::string line : qab::fuzz::SplitLines(input.Rest())) {
    if (!line.empty() && line[0] == '\x01') {
      const size_t depth =
          line.size() >= 3 ? size_t(uint8_t(line[1])) << 8 | uint8_t(line[2]) : 0;
      const std::string inner = line.size() >= 3 ? line.substr(3) : "";
      line = "{\"id\":1,\"call\":\"Echo\",\"args\":" + std::string(depth, '[') + inner +
             std::string(depth, ']') + "}";
    }
    qab::ScriptRequest request;
    std::string errorLine;
    if (!qab::ParseRequestLine(line, request, errorLine)) {
      const json e = json::parse(errorLine, nullptr, false);
      FUZZ_CHECK(e.is_object() && e.size() == 2);
      FUZZ_CHECK(e.contains("error") && e["error"].is_string());
      FUZZ_CHECK(e.contains("id") &&
                 (e["id"].is_null() || e["id"].is_number() || e["id"].is_string()));
      continue;
    }
    FUZZ_CHECK(!request.strName.empty());
    const json id = json::parse(request.strIdJson, nullptr, false);
    FUZZ_CHECK(id.is_number() || id.is_string());
    if (request.kind == qab::ScriptRequest::kHost) continue;
    const std::string answer = qab::ExecuteRequest(&standIn, request);
    const json a = json::parse(answer, nullptr, false);
    FUZZ_CHECK(a.is_object() && a.size() == 3);
    FUZZ_CHECK(a.contains("id") && a["id"] == id);
    FUZZ_CHECK(a.contains("hr") && qab::IsHresultText(a["hr"]));
    FUZZ_CHECK(a.contains("value"));
    if (a["hr"] != "0x00000000") FUZZ_CHECK(a["value"].is_null());
    // Echo of one string gives the string back: valid UTF-8 survives UTF-16 unchanged.
    if (request.kind == qab::ScriptRequest::kCall && request.args.size() == 1 &&
        request.args[0].kind == qab::ScriptValue::kString && a["hr"] == "0x00000000") {
      std::string lower;
      for (char c : request.strName) lower.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
      if (lower == "echo") FUZZ_CHECK(a["value"] == request.args[0].strText);
    }
  }
  FUZZ_CHECK(standIn.m_lRefs == 1);
  return 0;
}
