/*
 * Feeds JSON request lines through the parser and then the executor, and compares the whole answer
 * line as text. A line that fails to parse already has its answer, a script request is run on a
 * fake address book through IDispatch, and a host command is only recognised, since carrying it
 * out is not the executor's work. The last test covers the formatters for events, HRESULTs and
 * errors directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "com/FakeQAddBook.h"
#include "hosting/ScriptProtocol.h"

namespace qab {
namespace {

using testing_fakes::FakeQAddBook;

// Runs one line as the host does: parse, then a script call or the host's own command.
std::string RunLine(IDispatch* disp, const std::string& line) {
  ScriptRequest request;
  std::string errorLine;
  // A failed parse leaves a complete answer in errorLine, so the request must not be used after
  // it.
  if (!ParseRequestLine(line, request, errorLine)) return errorLine;
  // The id is kept as JSON text, so the number 19 gives "host:destroy:19", while a string id would
  // keep its quotes.
  if (request.kind == ScriptRequest::kHost)
    return "host:" + request.strName + ":" + request.strIdJson;
  return ExecuteRequest(disp, request);
}

// The failure codes are the standard IDispatch ones: 0x80020006 for an unknown name, 0x80020003
// for a member that does not allow this kind of access, 0x8002000e for a wrong argument count and
// 0x80020005 for a type mismatch. A failed call still answers with its id, an hr and a null value;
// the "error" form is kept for lines that are no valid request. There the id is null until a valid
// one has been read, as ids 20 to 27 show by coming back.
TEST(ScriptProtocolTest, LinesAndTheirAnswers) {
  // The order of the rows matters, because they share one book: id 3 puts UseAutoComplete to 0 and
  // id 4 reads that 0 back.
  static const struct {
    const char* line;
    const char* answer;
  } kCases[] = {
      {R"({"id":1,"call":"GetFirstSuggestion","args":["jo"]})",
       R"({"id":1,"hr":"0x00000000","value":"Joan Lee <joan@example.com>"})"},
      {R"({"id":"a","call":"getfirstsuggestion","args":["zz"]})",
       R"({"id":"a","hr":"0x00000000","value":null})"},
      {R"({"id":2,"get":"IsAddressBookCacheReady"})", R"({"id":2,"hr":"0x00000000","value":1})"},
      {R"({"id":3,"put":"UseAutoComplete","value":0})",
       R"({"id":3,"hr":"0x00000000","value":null})"},
      {R"({"id":4,"get":"UseAutoComplete"})", R"({"id":4,"hr":"0x00000000","value":0})"},
      {R"({"id":5,"call":"ReloadCache","args":[1]})", R"({"id":5,"hr":"0x00000000","value":null})"},
      {R"({"id":6,"call":"ReloadCache","args":["x"]})",
       R"({"id":6,"hr":"0x80020005","value":null})"},
      {R"({"id":7,"call":"NoSuchMember"})", R"({"id":7,"hr":"0x80020006","value":null})"},
      {R"({"id":8,"call":"GetFirstSuggestion"})", R"({"id":8,"hr":"0x8002000e","value":null})"},
      {R"({"id":9,"get":"ReloadCache"})", R"({"id":9,"hr":"0x80020003","value":null})"},
      {R"({"id":10,"get":"FeedRequestTime"})", R"({"id":10,"hr":"0x80004005","value":null})"},
      {R"({"id":11,"call":"GetFirstSuggestion","args":["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]})",
       R"({"id":11,"hr":"0x80070057","value":null})"},
      {R"({"id":12,"get":"Version"})",
       R"({"id":12,"hr":"0x00000000","value":"Product=1.0.0.51 File=2004.6.14.1"})"},
      {R"({"id":13,"call":"GetInAddressBookFlags","args":["Jos\u00e9 \ud83d\ude00"]})",
       "{\"id\":13,\"hr\":\"0x00000000\",\"value\":\"Jos\xC3\xA9 \xF0\x9F\x98\x80\"}"},
      // The JSON reader refuses an escaped lone surrogate.
      {R"({"id":14,"call":"GetInAddressBookFlags","args":["\ud800"]})",
       R"({"id":null,"error":"not JSON"})"},
      {R"({"id":15,"call":"GetInAddressBookFlags","args":[null]})",
       R"({"id":15,"hr":"0x00000000","value":null})"},
      {R"({"id":16,"call":"GetInAddressBookFlags","args":[2.5]})",
       R"({"id":16,"hr":"0x00000000","value":"2.5"})"},
      {R"({"id":17,"call":"GetInAddressBookFlags","args":[12345678901]})",
       R"({"id":17,"hr":"0x00000000","value":"12345678901"})"},
      {R"({"id":18,"put":"Version","value":"1"})", R"({"id":18,"hr":"0x80020003","value":null})"},
      {R"({"id":1.5,"get":"ConsentRequired"})", R"({"id":1.5,"hr":"0x00000000","value":1})"},
      {R"({"id":19,"host":"destroy"})", "host:destroy:19"},
      // Lines that are no request.
      {"not json", R"({"id":null,"error":"not JSON"})"},
      {"[1,2]", R"({"id":null,"error":"not a JSON object"})"},
      {R"({"call":"Version"})", R"({"id":null,"error":"no id"})"},
      {R"({"id":true,"get":"Version"})",
       R"({"id":null,"error":"id is neither a number nor a string"})"},
      {R"({"id":20})", R"({"id":20,"error":"none of call, get, put, host"})"},
      {R"({"id":21,"get":"Version","call":"Version"})",
       R"({"id":21,"error":"more than one of call, get, put, host"})"},
      {R"({"id":22,"get":""})", R"({"id":22,"error":"get is not a non-empty string"})"},
      {R"({"id":23,"call":5})", R"({"id":23,"error":"call is not a non-empty string"})"},
      {R"({"id":24,"call":"ReloadCache","args":1})", R"({"id":24,"error":"args is not an array"})"},
      {R"({"id":25,"call":"ReloadCache","args":[[1]]})",
       R"({"id":25,"error":"args[0] is not a string, number, boolean or null"})"},
      {R"({"id":26,"put":"UseAutoComplete"})", R"({"id":26,"error":"put without a value"})"},
      {R"({"id":27,"put":"UseAutoComplete","value":{}})",
       R"({"id":27,"error":"value is not a string, number, boolean or null"})"},
  };
  FakeQAddBook book;
  // The input line is streamed into the failure message, as the loop would otherwise not tell
  // which row failed.
  for (const auto& c : kCases) EXPECT_EQ(c.answer, RunLine(&book, c.line)) << c.line;
  EXPECT_EQ(1u, book.m_lRefs);  // every reference taken was given back
}

TEST(ScriptProtocolTest, HostRequestsAreNotExecuted) {
  FakeQAddBook book;
  ScriptRequest request;
  std::string errorLine;
  // Parsing accepts a host command; the refusal comes later, from ExecuteRequest.
  ASSERT_TRUE(ParseRequestLine(R"({"id":"x","host":"activate"})", request, errorLine));
  EXPECT_EQ(ScriptRequest::kHost, request.kind);
  EXPECT_EQ(R"({"id":"x","error":"host commands are not script calls"})",
            ExecuteRequest(&book, request));
}

TEST(ScriptProtocolTest, EventLinesAndHresults) {
  // IDispatch passes arguments in reverse, so the last element holds the first argument and the
  // event line has to turn them round: 7 from args[1] is printed before null from args[0].
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[1].vt = VT_I4;  // first argument
  args[1].lVal = 7;
  args[0].vt = VT_BSTR;  // second argument
  // A null BSTR is written as JSON null here, not as an empty string.
  args[0].bstrVal = nullptr;
  EXPECT_EQ(R"({"event":"X","args":[7,null]})", FormatEventLine("X", args, 2));
  EXPECT_EQ("0x80070057", FormatHresult(E_INVALIDARG));
  // Small codes are padded to eight hexadecimal digits.
  EXPECT_EQ("0x00000001", FormatHresult(S_FALSE));
  // The first parameter is ready JSON text and goes in unquoted, whereas the message is plain text
  // and has its quotes escaped.
  EXPECT_EQ(R"({"id":null,"error":"a \"quoted\" word"})",
            FormatErrorLine("null", "a \"quoted\" word"));
}

}  // namespace
}  // namespace qab
