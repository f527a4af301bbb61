// The JSON lines of the page host's script channel.
#include "hosting/ScriptProtocol.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace qab {

namespace {

using nlohmann::json;

// Every text put out is well-formed UTF-8; replacing stays a guard for the impossible case.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Fills v from one JSON scalar, setting kind and the one field that goes with it. Arrays and
// objects fall to the default and return false, which ParseRequestLine turns into an error line.
bool ReadValue(const json& j, ScriptValue& v) {
  switch (j.type()) {
    case json::value_t::null:
      v.kind = ScriptValue::kNull;
      return true;
    case json::value_t::string:
      v.kind = ScriptValue::kString;
      v.strText = j.get<std::string>();
      return true;
    case json::value_t::boolean:
      v.kind = ScriptValue::kBool;
      v.lValue = j.get<bool>() ? 1 : 0;
      return true;
    case json::value_t::number_integer: {
      // The parser uses this type for negative literals and number_unsigned for the others, so -5
      // comes here and 5 goes to the next case.
      const int64_t n = j.get<int64_t>();
      // An integer outside LONG goes on as a double instead of wrapping: -3000000000 becomes
      // -3000000000.0.
      if (n >= std::numeric_limits<LONG>::min() && n <= std::numeric_limits<LONG>::max()) {
        v.kind = ScriptValue::kInteger;
        v.lValue = static_cast<LONG>(n);
      } else {
        v.kind = ScriptValue::kDouble;
        v.dblValue = static_cast<double>(n);
      }
      return true;
    }
    case json::value_t::number_unsigned: {
      const uint64_t n = j.get<uint64_t>();
      if (n <= static_cast<uint64_t>(std::numeric_limits<LONG>::max())) {
        v.kind = ScriptValue::kInteger;
        v.lValue = static_cast<LONG>(n);
      } else {
        // 2147483648 is the first value to land here. Above 2^53 a double no longer holds every
        // integer, so the low digits may be rounded.
        v.kind = ScriptValue::kDouble;
        v.dblValue = static_cast<double>(n);
      }
      return true;
    }
    case json::value_t::number_float:
      v.kind = ScriptValue::kDouble;
      v.dblValue = j.get<double>();
      return true;
    default:
      return false;
  }
}

// A new VARIANT for the value; the caller clears it.
VARIANT ToVariant(const ScriptValue& v) {
  VARIANT out;
  VariantInit(&out);
  switch (v.kind) {
    case ScriptValue::kNull:
      // Automation reads a null BSTR as an empty string, so the member gets a string argument here
      // and not VT_NULL. FromVariant turns a null BSTR back into JSON null.
      out.vt = VT_BSTR;
      out.bstrVal = nullptr;
      break;
    case ScriptValue::kString:
      out.vt = VT_BSTR;
      out.bstrVal = Utf8ToBstr(v.strText);
      break;
    case ScriptValue::kInteger:
      out.vt = VT_I4;
      out.lVal = v.lValue;
      break;
    case ScriptValue::kDouble:
      out.vt = VT_R8;
      out.dblVal = v.dblValue;
      break;
    case ScriptValue::kBool:
      out.vt = VT_BOOL;
      // VARIANT_TRUE is -1, so the 1 that ReadValue stores cannot be copied across as it is.
      out.boolVal = v.lValue ? VARIANT_TRUE : VARIANT_FALSE;
      break;
  }
  return out;
}

// Copies what v holds into JSON and leaves v to its owner. Types without a case, such as VT_EMPTY
// from a method that returns nothing, become null.
json FromVariant(const VARIANT& v) {
  switch (v.vt) {
    case VT_BSTR:
      if (v.bstrVal == nullptr) return nullptr;
      return BstrToUtf8(v.bstrVal);
    case VT_I4:
      return v.lVal;
    case VT_BOOL:
      return v.boolVal != 0;
    case VT_R8:
    case VT_R4:
    case VT_I1:
    case VT_I2:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT: {
      VARIANT d;
      VariantInit(&d);
      // One conversion serves all these types, since a double holds every 32-bit integer exactly.
      // d then owns no memory and needs no VariantClear.
      if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return nullptr;
      if (!std::isfinite(d.dblVal)) return nullptr;  // JSON has no form for these
      // Back to an integer, so that a VT_I2 of 5 is written as 5 and not 5.0.
      if (v.vt != VT_R8 && v.vt != VT_R4) return static_cast<int64_t>(d.dblVal);
      return d.dblVal;
    }
    case VT_ARRAY | VT_VARIANT: {
      // A collection: a JSON array of its elements, each as a value of its own.
      json items = json::array();
      // A missing array reads as an empty collection, not as null.
      if (v.parray == nullptr) return items;
      LONG lower = 0, upper = -1;
      VARIANT* data = nullptr;
      if (FAILED(SafeArrayGetLBound(v.parray, 1, &lower)) ||
          FAILED(SafeArrayGetUBound(v.parray, 1, &upper)) ||
          FAILED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)))) {
        return nullptr;
      }
      // data points at the first element whatever the lower bound is, so the index starts at 0:
      // bounds 1 to 3 give indexes 0 to 2. An empty array, with bounds 0 to -1, gives no pass.
      for (LONG i = 0; i <= upper - lower; ++i) {
        // An array inside the array becomes null, which keeps the recursion to a single level.
        items.push_back(data[i].vt == (VT_ARRAY | VT_VARIANT) ? json(nullptr) : FromVariant(data[i]));
      }
      SafeArrayUnaccessData(v.parray);
      return items;
    }
    default:
      return nullptr;
  }
}

// Frees the arguments of one call on every path.
class CallArgs {
 public:
  explicit CallArgs(const std::vector<ScriptValue>& values) {
    // Automation takes the last argument first.
    for (size_t i = values.size(); i-- > 0;) m_args.push_back(ToVariant(values[i]));
  }
  ~CallArgs() {
    for (VARIANT& v : m_args) VariantClear(&v);
  }
  VARIANT* data() { return m_args.empty() ? nullptr : m_args.data(); }
  UINT size() const { return static_cast<UINT>(m_args.size()); }

 private:
  std::vector<VARIANT> m_args;
};

// idJson is already JSON text and goes in as it stands; dumping it again would quote a string id
// twice.
std::string AnswerLine(const std::string& idJson, HRESULT hr, const json& value) {
  return "{\"id\":" + idJson + ",\"hr\":\"" + FormatHresult(hr) + "\",\"value\":" + Dump(value) +
         "}";
}

}  // namespace

std::string FormatHresult(HRESULT hr) {
  // Ten characters and the terminator are needed; E_POINTER gives 0x80004003.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
  return text;
}

// idJson must be JSON text, the word null when the id is not known; message is plain text and is
// escaped here.
std::string FormatErrorLine(const std::string& idJson, const std::string& message) {
  return "{\"id\":" + idJson + ",\"error\":" + Dump(json(message)) + "}";
}

// Counts open brackets outside strings in one pass without recursion. With maxDepth 1, [[1]] fails
// at its second bracket. It does not check that brackets match; that is left to the parser.
bool IsJsonDepthWithin(const std::string& text, size_t maxDepth) {
  size_t depth = 0;
  bool bInString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (bInString) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        bInString = false;
      }
    } else if (c == '"') {
      bInString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// On false, errorLine is the complete line to write and request may be partly filled. Errors found
// before the id is accepted carry a null id, later ones the request's own.
bool ParseRequestLine(const std::string& line, ScriptRequest& request, std::string& errorLine) {
  errorLine.clear();
  request = ScriptRequest();
  // The parser and the serialiser recurse: a deep value must never reach them.
  if (!IsJsonDepthWithin(line, JSON_MAX_DEPTH)) {
    // The 32 is written out here, so a change of JSON_MAX_DEPTH needs a change of this text.
    errorLine = FormatErrorLine("null", "nested deeper than 32");
    return false;
  }
  // The last argument turns exceptions off; bad text yields a discarded value instead.
  const json j = json::parse(line, nullptr, false);
  if (j.is_discarded()) {
    errorLine = FormatErrorLine("null", "not JSON");
    return false;
  }
  if (!j.is_object()) {
    errorLine = FormatErrorLine("null", "not a JSON object");
    return false;
  }
  const auto id = j.find("id");
  if (id == j.end()) {
    errorLine = FormatErrorLine("null", "no id");
    return false;
  }
  if (!id->is_number() && !id->is_string()) {
    errorLine = FormatErrorLine("null", "id is neither a number nor a string");
    return false;
  }
  // Kept as JSON text, so that the ids 7 and "7" stay distinct in the answer.
  request.strIdJson = Dump(*id);
  const std::string& idJson = request.strIdJson;

  static const struct {
    const char* key;
    ScriptRequest::Kind kind;
  } kKinds[] = {{"call", ScriptRequest::kCall},
                {"get", ScriptRequest::kGet},
                {"put", ScriptRequest::kPut},
                {"host", ScriptRequest::kHost}};
  // The loop goes through all four keys instead of stopping at the first, so a line with both call
  // and get counts 2 and is refused below.
  int found = 0;
  for (const auto& k : kKinds) {
    const auto it = j.find(k.key);
    if (it == j.end()) continue;
    ++found;
    // The type test must come first, as get_ref throws on a value that is not a string.
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
      errorLine = FormatErrorLine(idJson, std::string(k.key) + " is not a non-empty string");
      return false;
    }
    request.kind = k.kind;
    request.strName = it->get<std::string>();
  }
  if (found == 0) {
    errorLine = FormatErrorLine(idJson, "none of call, get, put, host");
    return false;
  }
  if (found > 1) {
    errorLine = FormatErrorLine(idJson, "more than one of call, get, put, host");
    return false;
  }

  // Only call reads args and only put reads value; with get and host both are ignored.
  if (request.kind == ScriptRequest::kCall) {
    const auto args = j.find("args");
    if (args != j.end()) {
      if (!args->is_array()) {
        errorLine = FormatErrorLine(idJson, "args is not an array");
        return false;
      }
      for (size_t i = 0; i < args->size(); ++i) {
        ScriptValue v;
        if (!ReadValue((*args)[i], v)) {
          errorLine = FormatErrorLine(
              idJson, "args[" + std::to_string(i) + "] is not a string, number, boolean or null");
          return false;
        }
        request.args.push_back(std::move(v));
      }
    }
  } else if (request.kind == ScriptRequest::kPut) {
    const auto value = j.find("value");
    ScriptValue v;
    if (value == j.end()) {
      errorLine = FormatErrorLine(idJson, "put without a value");
      return false;
    }
    if (!ReadValue(*value, v)) {
      errorLine = FormatErrorLine(idJson, "value is not a string, number, boolean or null");
      return false;
    }
    request.args.push_back(std::move(v));
  }
  return true;
}

// Looks the name up, invokes the member and answers with one line. A failure at either step is
// reported through hr with a null value.
std::string ExecuteRequest(IDispatch* disp, const ScriptRequest& request) {
  if (request.kind == ScriptRequest::kHost)
    return FormatErrorLine(request.strIdJson, "host commands are not script calls");
  if (disp == nullptr) return AnswerLine(request.strIdJson, E_POINTER, nullptr);

  BSTR name = Utf8ToBstr(request.strName);
  if (name == nullptr) return AnswerLine(request.strIdJson, E_OUTOFMEMORY, nullptr);
  LPOLESTR names[] = {name};
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  // Freed before the result is checked, so the failing path does not leak it.
  SysFreeString(name);
  if (FAILED(hr)) return AnswerLine(request.strIdJson, hr, nullptr);

  // params only points into args and putId, so both must live until Invoke returns.
  CallArgs args(request.args);
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params = {args.data(), nullptr, args.size(), 0};
  WORD flags = DISPATCH_METHOD;
  if (request.kind == ScriptRequest::kGet) {
    flags = DISPATCH_PROPERTYGET;
  } else if (request.kind == ScriptRequest::kPut) {
    flags = DISPATCH_PROPERTYPUT;
    // Automation expects the new value of a property put as an argument named DISPID_PROPERTYPUT.
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep;
  std::memset(&excep, 0, sizeof excep);
  UINT argErr = 0;
  hr =
      disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &excep, &argErr);
  if (hr == DISP_E_EXCEPTION) {
    // A server may delay filling in the details; this call must precede the use of scode and the
    // strings.
    if (excep.pfnDeferredFillIn != nullptr) excep.pfnDeferredFillIn(&excep);
    // The member's own error replaces the general one; without a failing scode, DISP_E_EXCEPTION
    // stays.
    if (FAILED(excep.scode)) hr = excep.scode;
    // The three strings belong to the caller after Invoke, and SysFreeString accepts null.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
  json value = nullptr;
  // FromVariant copies the contents, so it has to run before result is cleared.
  if (SUCCEEDED(hr)) value = FromVariant(result);
  VariantClear(&result);
  return AnswerLine(request.strIdJson, hr, value);
}

std::string FormatEventLine(const std::string& name, const VARIANT* args, UINT count) {
  json list = json::array();
  // Event arguments arrive last first; walking backwards restores their order, so 2, "x" is
  // written as ["x",2]. With count 0 args is not touched.
  for (UINT i = count; i-- > 0;) list.push_back(FromVariant(args[i]));
  return "{\"event\":" + Dump(json(name)) + ",\"args\":" + Dump(list) + "}";
}

}  // namespace qab
