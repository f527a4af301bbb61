// Calls posted to a bridge page without a wait: each post is answered exactly once, with the
// answer lines of its calls in order, a body that is no calls request with 400, and after the
// page's close with error lines, on the posting thread. The page is a real BridgePage with a real
// control and no PARAMs.
#include "bridge/BridgePage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/TempFolder.h"

namespace qab {
namespace {

using nlohmann::json;

// The answers posts get, and the threads they come on.
class Answers {
 public:
  BridgePage::Answered Slot() {
    return [this](int status, std::string answer) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_got.push_back({status, std::move(answer), std::this_thread::get_id()});
      m_changed.notify_all();
    };
  }
  struct Got {
    int nStatus;
    std::string strAnswer;
    std::thread::id thread;
  };
  // Waits (at most 10 s) until n answers have come; all of them.
  std::vector<Got> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_got.size() >= n; });
    return m_got;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Got> m_got;
};

TEST(BridgePagePostTest, PostsAreAnsweredOnceInOrderAndAfterTheCloseAtOnce) {
  TempFolder folder;
  ::setenv("QADDBOOK_REGISTRY", folder.Path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
  BridgePage page("token", "http://mail.example.com", "http://mail.example.com/compose");
  HRESULT hrLoad = S_OK;
  std::string error;
  ASSERT_TRUE(page.Open({}, hrLoad, error)) << error;

  Answers answers;
  page.Post(R"([{"id":1,"get":"UseAutoComplete"},{"id":2,"call":"NoSuchMember"},7])",
            answers.Slot());
  page.Post("not json", answers.Slot());
  page.Post(R"({"id":3,"get":"UseAutoComplete"})", answers.Slot());
  std::vector<Answers::Got> got = answers.WaitFor(3);
  ASSERT_EQ(3u, got.size());
  for (const auto& g : got) EXPECT_NE(std::this_thread::get_id(), g.thread);

  EXPECT_EQ(200, got[0].nStatus);
  const json batch = json::parse(got[0].strAnswer);
  ASSERT_TRUE(batch.is_array()) << got[0].strAnswer;
  ASSERT_EQ(3u, batch.size());
  EXPECT_EQ(1, batch[0]["id"]);
  EXPECT_EQ("0x00000000", batch[0]["hr"]);
  EXPECT_EQ(2, batch[1]["id"]);
  EXPECT_NE("0x00000000", batch[1].value("hr", ""));
  EXPECT_TRUE(batch[2].contains("error")) << batch[2];

  EXPECT_EQ(400, got[1].nStatus);
  EXPECT_TRUE(json::parse(got[1].strAnswer).contains("error")) << got[1].strAnswer;

  EXPECT_EQ(200, got[2].nStatus);
  EXPECT_EQ(3, json::parse(got[2].strAnswer)["id"]);

  page.Close();
  page.Post(R"([{"id":4,"get":"UseAutoComplete"}])", answers.Slot());
  page.Post("[]", answers.Slot());
  got = answers.WaitFor(5);
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ(std::this_thread::get_id(), got[3].thread);
  EXPECT_EQ(200, got[3].nStatus);
  const json closed = json::parse(got[3].strAnswer);
  ASSERT_TRUE(closed.is_array() && closed.size() == 1) << got[3].strAnswer;
  EXPECT_EQ(4, closed[0]["id"]);
  EXPECT_EQ("the page is closed", closed[0].value("error", ""));
  EXPECT_EQ(400, got[4].nStatus);  // an empty batch is no calls request, closed or not
}

}  // namespace
}  // namespace qab
