// The page host's script channel: one JSON object per line in each direction. In:
//   {"id":1,"call":"GetFirstSuggestion","args":["jo"]}   a method call (DISPATCH_METHOD)
//   {"id":2,"get":"IsAddressBookCacheReady"}             a property get (DISPATCH_PROPERTYGET)
//   {"id":3,"put":"UseAutoComplete","value":0}           a property put (DISPATCH_PROPERTYPUT)
//   {"id":4,"host":"destroy"}                             a command for the host itself
// Arguments: a string is a BSTR (UTF-8 to UTF-16), null a NULL BSTR, an integer that fits 32 bits
// VT_I4, any other number VT_R8, true/false VT_BOOL. Ids are numbers or strings, echoed as given.
// Out:
//   {"id":1,"hr":"0x00000000","value":"Joan Lee <joan@example.com>"}   the answer to a call
//   {"event":"OnSlowStartProgress","args":[2.5]}                        an event
//   {"id":1,"error":"what is wrong"}                                    a line that is no request
// Values out: null for VT_EMPTY, VT_NULL or a NULL BSTR; a number for the number types; a
// string (UTF-8) for a BSTR; true/false for VT_BOOL. Pure functions; no state of their own.
#pragma once

#include <string>
#include <vector>

#include "platform/Com.h"

namespace qab {

struct ScriptValue {
  enum Kind { kNull, kString, kInteger, kDouble, kBool };
  Kind kind = kNull;
  std::string strText;  // kString: UTF-8
  LONG lValue = 0;      // kInteger; kBool: 0 or 1
  double dblValue = 0;  // kDouble
};

struct ScriptRequest {
  enum Kind { kCall, kGet, kPut, kHost };
  Kind kind = kCall;
  std::string strIdJson = "null";  // the id as JSON text, to echo
  std::string strName;             // member name (UTF-8), or the host command
  std::vector<ScriptValue> args;   // kCall: the arguments in order; kPut: the one value
};

// True with the request filled when line is such a request. False with errorLine holding the
// answer for it ({"id":<id or null>,"error":"..."}) otherwise: not JSON, not an object, an id
// that is neither number nor string (or none), not exactly one of call/get/put/host naming a
// non-empty string, args that are not an array of strings, numbers, booleans and nulls, or a
// put without a value of those kinds.
bool ParseRequestLine(const std::string& line, ScriptRequest& request, std::string& errorLine);

// The deepest nesting of arrays and objects any JSON input may have; ParseRequestLine refuses a
// deeper line ("nested deeper than 32") before it parses it.
constexpr size_t JSON_MAX_DEPTH = 32;
// True when text opens no more than maxDepth arrays or objects inside one another (brackets in
// strings do not count). One pass without recursion, so that it is safe on any input; it does
// not check that text is JSON.
bool IsJsonDepthWithin(const std::string& text, size_t maxDepth);

// Performs a call, get or put on disp by name (GetIDsOfNames with IID_NULL and
// LOCALE_USER_DEFAULT, then Invoke) and gives the answer line. hr is the first failing HRESULT
// (the name lookup's, or Invoke's); for DISP_E_EXCEPTION it is the failure code the exception
// carries (the member's own HRESULT), when it has one. value is the result on success, else null.
// A host request gives an error line: the host performs those itself.
std::string ExecuteRequest(IDispatch* disp, const ScriptRequest& request);

// The line of one event; args in the order Invoke receives them (the last argument first).
std::string FormatEventLine(const std::string& name, const VARIANT* args, UINT count);

// {"id":<idJson>,"error":<message as a JSON string>}.
std::string FormatErrorLine(const std::string& idJson, const std::string& message);

// "0x" and eight lower-case hex digits.
std::string FormatHresult(HRESULT hr);

}  // namespace qab
