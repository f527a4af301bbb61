// Fuzz target of the service's request answer. Input: lines of the method, the request path, the
// query ("k=v&k=v") and then one Cookie header per line. The service knows one session, of "ann",
// whose book is a single line. Checks: only a request that carries ann's session cookie gets her
// book or her key, and is answered for her; every answer has one of the service's status codes; the
// request pieces are taken apart consistently.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "service/FeedRequest.h"
#include "service/ServiceSecrets.h"

namespace {

const char kToken[] = "0123456789abcdef0123456789abcdef";
const char kKey[] = "feedkeyofann";
const char kLine[] = "c\tann\t\t\t\tann@example.com\n";

class OneSession : public qab::ServiceState {
 public:
  bool FindSession(const std::string& token, std::string& user) const override {
    user = token == kToken ? "ann" : "";
    return !user.empty();
  }
  std::shared_ptr<const qab::ServedBook> GetBook(const std::string& user) override {
    if (user != "ann") return nullptr;
    auto book = std::make_shared<qab::ServedBook>();
    book->strLines = kLine;
    book->nLines = 1;
    book->lLastModified = 1700000000;
    book->strFeedKey = kKey;
    return book;
  }
  int64_t Now() override { return 1700000500; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qab::fuzz::FuzzInput input(data, size);
  qab::ServiceRequest request;
  request.strMethod = input.TakeUntil('\n');
  request.strPath = input.TakeUntil('\n');
  const std::string query = input.TakeUntil('\n');
  for (size_t at = 0; at < query.size();) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string pair = query.substr(at, amp - at);
    const size_t eq = pair.find('=');
    request.params.emplace_back(pair.substr(0, eq),
                                eq == std::string::npos ? "" : pair.substr(eq + 1));
    at = amp + 1;
  }
  bool bHasSession = false;
  while (!input.empty()) {
    request.cookieHeaders.push_back(input.TakeUntil('\n'));
    for (const std::string& v :
         qab::CookieValues(request.cookieHeaders.back(), qab::SESSION_COOKIE_NAME)) {
      FUZZ_CHECK(v.find(';') == std::string::npos);
      bHasSession = bHasSession || v == kToken;
    }
  }

  OneSession state;
  qab::ServiceAnswer answer;
  qab::AnswerRequest(request, state, answer);
  const int s = answer.nStatus;
  FUZZ_CHECK(s == 200 || s == 400 || s == 403 || s == 404 || s == 405);
  FUZZ_CHECK(answer.strUser.empty() || (bHasSession && answer.strUser == "ann"));
  const bool bBook = answer.strBody.find(kKey) != std::string::npos ||
                     answer.strBody.find("ann@example.com") != std::string::npos;
  FUZZ_CHECK(!bBook || (bHasSession && answer.bFeed && s == 200));
  if (answer.strBody.compare(0, 3, "OK:") == 0) FUZZ_CHECK(answer.strBody == "OK:ann" && bHasSession);

  std::string local;
  if (qab::LocalPathOf(request.strPath, local)) FUZZ_CHECK(!local.empty() && local[0] == '/');
  for (const auto& p : request.params) {
    int64_t value = 0;
    if (qab::ParseStamp(p.second, value)) {
      int64_t again = 1;
      FUZZ_CHECK(qab::ParseStamp(std::to_string(value), again) && again == value);
    }
  }
  return 0;
}
