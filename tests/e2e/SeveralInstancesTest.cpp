// End to end, two `qaddbook serve` instances behind nginx (round robin, no stickiness) with the
// same secret and the same CardDAV source: the control's whole road through them (sign-in check,
// "OK" load, "NO-CHANGE" from the cache, a contact changed on the CardDAV server, the next load
// "OK" with the change), and every answer the same from either instance.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "E2eFixture.h"
#include "platform/LoopbackServer.h"
#include "service/RadicaleServer.h"

namespace qab {
namespace testing {
namespace {

const char kDavPassword[] = "dav password";

const std::string kAnn =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
    "EMAIL:ann.lee@example.org\r\nCATEGORIES:Book Club\r\nEND:VCARD\r\n";
const std::string kZoe =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:zoe\r\nFN:Zo\xC3\xAB Brandt\r\nN:Brandt;Zo\xC3\xAB;;;\r\n"
    "NICKNAME:zo\r\nEMAIL:zoe@example.net\r\nEND:VCARD\r\n";

// A feed answer without its request time (field 5 of the header), which is the clock's.
std::string WithoutRequestTime(const std::string& body) {
  const size_t lf = body.find('\n');
  std::string header = body.substr(0, lf);
  size_t at = 0;
  for (int i = 0; i < 5 && at != std::string::npos; ++i) at = header.find('\t', at + 1);
  if (at != std::string::npos) header.erase(at + 1, header.find('\t', at + 1) - at - 1);
  return header + (lf == std::string::npos ? "" : body.substr(lf));
}

class SeveralInstancesTest : public E2eTest {
 protected:
  void SetUp() override {
    if (E2eOnWindows()) GTEST_SKIP() << "the service and nginx are the Linux build's";
    if (!HaveRadicale()) GTEST_SKIP() << "radicale is not installed";
    if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
    std::filesystem::create_directories(m_folder.File("dav"));
    m_pRadicale = std::make_unique<RadicaleServer>(
        m_folder.File("dav"),
        std::vector<std::pair<std::string, std::string>>{{kServiceUser, kDavPassword}});
    std::string error;
    ASSERT_TRUE(m_pRadicale->Start(error)) << error;
    ASSERT_EQ(201, m_pRadicale->Put(kServiceUser, "ann.vcf", kAnn));
    ASSERT_EQ(201, m_pRadicale->Put(kServiceUser, "zoe.vcf", kZoe));

    std::ofstream(m_folder.File("secret")) << "one secret for every instance\n";
    std::ofstream(m_folder.File("netrc"))
        << "machine 127.0.0.1 login " << kServiceUser << " password \"" << kDavPassword << "\"\n";
    const std::string source = std::string(kServiceUser) + "=carddav:" +
                               m_pRadicale->BookUrl(kServiceUser);
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> args = {"--secret-file", m_folder.File("secret"), "--credentials",
                                       m_folder.File("netrc"), "--poll", "0", "--book", source};
      // One instance writes the session; the other takes it as its own.
      if (i == 0) {
        args.push_back("--cookie-file");
        args.push_back(std::string(kServiceUser) + "=" + Cookies());
      }
      m_instances.push_back(std::make_unique<ServiceProcess>());
      ASSERT_TRUE(m_instances.back()->Start(args)) << "qaddbook serve did not start";
    }
    std::filesystem::create_directories(m_folder.File("nginx"));
    m_pNginx = std::make_unique<testing_servers::NginxServer>(
        m_folder.File("nginx"),
        "  upstream qaddbook {\n"
        "    server 127.0.0.1:" + std::to_string(m_instances[0]->Port()) + ";\n"
        "    server 127.0.0.1:" + std::to_string(m_instances[1]->Port()) + ";\n"
        "  }\n"
        "  server {\n"
        "    listen 127.0.0.1:@PORT@ default_server;\n"
        "    location / { proxy_pass http://qaddbook; }\n"
        "  }\n");
    ASSERT_TRUE(m_pNginx->IsRunning());
    const std::string url = m_pNginx->Url("");
    m_nProxyPort = std::atoi(url.c_str() + url.rfind(':') + 1);
    ASSERT_EQ(0, Qaddbook({"reg", "add", UserKey(kServiceUser), "/v", "Enabled", "/t",
                           "REG_DWORD", "/d", "1"})
                     .exitCode);
  }
  void TearDown() override {
    for (auto& instance : m_instances) EXPECT_EQ(0, instance->Stop());
    m_instances.clear();
    m_pNginx.reset();
    if (m_pRadicale) m_pRadicale->Stop();
  }

  // A demo-mode page (its sign-in check first), once its load has ended.
  std::unique_ptr<HostPage> LoadedPage() {
    auto page = OpenPage({"DemoModeEnabled=yes"});
    EXPECT_LE(0, page->WaitForEvent("OnAddressBookCacheReady"));
    return page;
  }
  std::string Session() const {
    const std::string text = ReadFile(Cookies());
    const size_t at = text.rfind('\t');
    return "QABSession=" + text.substr(at + 1, text.find('\n', at) - at - 1);
  }
  // Each instance's answer to the same feed request, straight, not through nginx.
  std::vector<std::string> Answers(const std::string& query) const {
    std::vector<std::string> answers;
    for (const auto& instance : m_instances) {
      answers.push_back(WithoutRequestTime(
          Get(instance->Port(), "/qab2/us?v=XM&f=AC&tags=none&ver=1.1" + query, Session())
              .strBody));
    }
    return answers;
  }

  std::unique_ptr<RadicaleServer> m_pRadicale;
  std::vector<std::unique_ptr<ServiceProcess>> m_instances;
  std::unique_ptr<testing_servers::NginxServer> m_pNginx;
};

TEST_F(SeveralInstancesTest, TheControlsRoadThroughTwoInstancesBehindNginx) {
  auto first = LoadedPage();
  EXPECT_EQ("OK", first->Value("ResponseType"));
  EXPECT_EQ((std::vector<std::string>{"Zo (nickname)", "Zo\xC3\xAB Brandt <zoe@example.net>",
                                      "zoe@example.net"}),
            first->Suggestions("zo"));
  EXPECT_EQ("Book-Club (list)", first->Call("GetFirstSuggestion", {"book"}).value("value", ""));
  const long stamp = first->Value("FeedLastModified");
  EXPECT_EQ(0, first->Close());

  // The next request of the next page goes to the other instance than the last one did.
  Get(m_nProxyPort, "/config/isp_verify_cookie?check=1", Session());
  auto cached = LoadedPage();
  EXPECT_EQ("NO-CHANGE", cached->Value("ResponseType"));
  EXPECT_EQ(stamp, cached->Value("FeedLastModified"));
  EXPECT_EQ(2u, cached->Suggestions("ann").size());
  EXPECT_EQ(0, cached->Close());

  // Ann gets another address on the CardDAV server.
  std::string changed = kAnn;
  changed.replace(changed.find("ann.lee@example.org"), 19, "ann@example.com");
  ASSERT_EQ(201, m_pRadicale->Put(kServiceUser, "ann.vcf", changed));
  auto fresh = LoadedPage();
  EXPECT_EQ("OK", fresh->Value("ResponseType"));
  EXPECT_NE(stamp, fresh->Value("FeedLastModified"));
  EXPECT_EQ((std::vector<std::string>{"Ann Lee <ann@example.com>", "ann@example.com"}),
            fresh->Suggestions("ann"));
  const long newStamp = fresh->Value("FeedLastModified");
  EXPECT_EQ(0, fresh->Close());

  // Both instances had their share, and both answer alike, whole book and NO-CHANGE.
  for (auto& instance : m_instances) {
    EXPECT_FALSE(FeedLines(instance->LogSoFar(1)).empty()) << "an instance served no feed";
  }
  for (const std::string& query : {std::string("&t=0"), "&t=" + std::to_string(newStamp)}) {
    const std::vector<std::string> answers = Answers(query);
    EXPECT_EQ(answers[0], answers[1]) << query;
  }
  EXPECT_EQ(0u, Answers("&t=" + std::to_string(newStamp))[0].find("QAB\t1.1\tNO-CHANGE\t"));
}

}  // namespace
}  // namespace testing
}  // namespace qab
