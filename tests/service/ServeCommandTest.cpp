#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FeedEntries.h"
#include "HttpProbe.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"
#include "service/ServiceSecrets.h"

namespace qab {
namespace {

using testing::Get;
using testing::ParseFeedBody;
using testing::RunQaddbook;

// An absolute URI, as a client sends to a proxy; the connection itself goes to the child's port on
// loopback.
const std::string kFeedTarget =
    "http://address.example.com/qab2/us?v=XM&f=AC&tags=none&ver=1.1&t=0";

// `qaddbook serve` as a child process: started with arguments, its port read from its first
// output line, stopped by its process id with SIGTERM.
class ServeProcess {
 public:
  // Blocks until the child has written one line or closed its output. If the spawn fails the
  // descriptors stay -1, the read fails at once and the port stays 0, so tests assert Port() > 0
  // first.
  explicit ServeProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QADDBOOK_BINARY, "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::SpawnedChild child;
    if (testing::SpawnChild(argv, {}, testing::SpawnOptions(), child)) {
      m_pid = child.pid;
      m_inFd = child.inFd;
      m_outFd = child.outFd;
      m_errFd = child.errFd;
    }
    // The first line tells the port once the service listens.
    std::string line;
    // Read byte by byte so that nothing after the newline is consumed.
    char c;
    while (read(m_outFd, &c, 1) == 1 && c != '\n') line.push_back(c);
    m_strFirstLine = line;
    const size_t colon = line.rfind(':');
    if (line.compare(0, 13, "listening on ") == 0 && colon != std::string::npos) {
      m_nPort = std::atoi(line.c_str() + colon + 1);
    }
  }
  // Also ends the child when a failed ASSERT leaves the test early. Stop comes first because it
  // still reads from the stderr descriptor closed below.
  ~ServeProcess() {
    if (m_pid > 0) Stop();
    for (int fd : {m_inFd, m_outFd, m_errFd}) {
      if (fd >= 0) close(fd);
    }
  }
  int Port() const { return m_nPort; }
  const std::string& FirstLine() const { return m_strFirstLine; }
  // Sends signal and waits; the exit code, with everything the process wrote to stderr.
  int Stop(int signal = SIGTERM) {
    // A process that never started has no pid: kill(-1) would signal every process of the user.
    if (m_pid <= 0) return -1;
    kill(m_pid, signal);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // The child has been reaped and its pid may be reused, so the destructor or a second Stop must
    // not signal it again.
    m_pid = -1;
    char buffer[4096];
    for (ssize_t n; (n = read(m_errFd, buffer, sizeof buffer)) > 0;) m_strErr.append(buffer, n);
    // Death by a signal gives 128 plus its number, as a shell does: 143 for SIGTERM. A result of 0
    // thus means that the program handled the signal and exited by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Empty until Stop has run, since only Stop reads the child's stderr.
  const std::string& Err() const { return m_strErr; }

 private:
  pid_t m_pid = -1;
  int m_inFd = -1, m_outFd = -1, m_errFd = -1;
  int m_nPort = 0;
  std::string m_strFirstLine, m_strErr;
};

class ServeCommandTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = m_folder.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The Cookie header value from a cookie file the service wrote.
  std::string CookieFrom(const std::string& path) {
    const std::string text = ReadFile(path);
    // The tabs on both sides make this match the name field as a whole and not a part of another
    // field.
    const std::string name = std::string("\t") + SESSION_COOKIE_NAME + "\t";
    const size_t at = text.find(name);
    // An empty result makes Get send no Cookie header, so the request then fails as not signed in.
    if (at == std::string::npos) return "";
    const size_t start = at + name.size();
    return std::string(SESSION_COOKIE_NAME) + "=" + text.substr(start, text.find('\n', start) - start);
  }
  TempFolder m_folder;
};

TEST_F(ServeCommandTest, ServesUntilSigtermThenExitsCleanly) {
  const std::string ann = Write("ann.vcf",
                                "BEGIN:VCARD\nVERSION:4.0\nFN:Ann Lee\nN:Lee;Ann;;;\n"
                                "EMAIL:ann@example.com\nEND:VCARD\n");
  const std::string bob = Write("bob.csv", "First Name,E-mail Address\nBob,bob@example.org\n");
  const std::string secret = Write("secret", "a secret of more than sixteen bytes\n");
  const std::string annCookies = m_folder.File("ann.cookies");
  std::string key;
  // The secret and the books stay the same over both runs, while the process and its cookie file
  // are new.
  for (int run = 0; run < 2; ++run) {
    ServeProcess serve({"--listen", "127.0.0.1:0", "--secret-file", secret, "--cookie-file",
                        "ann=" + annCookies, "--book", "ann=" + ann, "--book", "bob=" + bob});
    ASSERT_GT(serve.Port(), 0) << serve.FirstLine();
    // Can be read now because the cookie file has to be in place by the time the listening line is
    // printed.
    const std::string cookie = CookieFrom(annCookies);
    const auto reply = Get(serve.Port(), kFeedTarget, cookie);
    const auto feed = ParseFeedBody(reply.strBody);
    EXPECT_EQ("OK", feed.strStatus);
    EXPECT_EQ((std::vector<std::string>{"Ann Lee <ann@example.com>", "ann@example.com"}),
              feed.entries);
    // The same secret gives the same key after a restart.
    if (run == 0) key = feed.strFeedKey;
    // Trivially true in the first run; the second compares the key with the one from before the
    // restart.
    EXPECT_EQ(key, feed.strFeedKey);
    EXPECT_EQ("OK:ann",
              Get(serve.Port(), "http://login.example.com/config/isp_verify_cookie?check=1",
                  cookie, "login.example.com")
                  .strBody);
    EXPECT_EQ(403, Get(serve.Port(), kFeedTarget).nStatus);

    // Has to come before the checks of Err().
    EXPECT_EQ(0, serve.Stop()) << serve.Err();
    EXPECT_NE(std::string::npos,
              serve.Err().find("GET http://address.example.com/qab2/us user=ann status=200"))
        << serve.Err();
    EXPECT_EQ(std::string::npos, serve.Err().find(cookie.substr(cookie.find('=') + 1)));
    // An empty key would be found at position 0 and fail here, so this also shows that there was a
    // key.
    EXPECT_EQ(std::string::npos, serve.Err().find(key));
  }
}

TEST_F(ServeCommandTest, SigintStopsCleanlyToo) {
  const std::string book = Write("ann.tsv", "c\tann\t\t\t\tann@example.com\n");
  ServeProcess serve({"--listen", "127.0.0.1:0", "--delay", "5", "--book", "ann=" + book});
  ASSERT_GT(serve.Port(), 0) << serve.FirstLine();
  // The request carries no cookie, so its log line, checked after the stop, shows no user and the
  // 3 bytes of "NO:".
  EXPECT_EQ("NO:", Get(serve.Port(), "/config/isp_verify_cookie?check=1").strBody);
  EXPECT_EQ(0, serve.Stop(SIGINT)) << serve.Err();
  EXPECT_NE(std::string::npos, serve.Err().find("user=- status=403 bytes=3")) << serve.Err();
}

TEST_F(ServeCommandTest, RefusedStartsExitWithTwo) {
  const std::string good = Write("good.tsv", "c\tann\t\t\t\tann@example.com\n");
  const std::string badCard = Write("bad.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:A\nBEGIN:VCARD\n");
  const std::string badCsv = Write("bad.csv", "First Name,Email\nA,a@x.com\nB,b\"@x.com\n");
  const std::string shortSecret = Write("short", "tiny\n");
  const struct {
    std::vector<std::string> args;
    std::string what;
  } kCases[] = {
      {{"--book", "ann=" + badCard}, badCard + ":4: "},
      {{"--book", "ann=" + badCsv}, badCsv + ":3: "},
      {{"--book", "ann=" + good + ".missing"}, good + ".missing"},
      {{"--book", "ann=" + good, "--cookie-file", "bob=" + m_folder.File("c")}, "bob"},
      {{"--secret-file", shortSecret, "--book", "ann=" + good}, "16 bytes"},
      {{"--book", "ann"}, "USER=FILE"},
      {{"--listen", "127.0.0.1", "--book", "ann=" + good}, "ADDR:PORT"},
      {{"--delay", "soon", "--book", "ann=" + good}, "--delay"},
      {{}, "--book"},
      {{"--book", "ann=carddav:ftp://dav.example.com/book/"}, "http:// or https://"},
      {{"--book", "ann=carddav:https://ann:hush@dav.example.com/book/"}, "--credentials"},
      {{"--credentials", good + ".missing", "--book", "ann=" + good}, good + ".missing"},
      {{"--credentials", Write("netrc", "login ann\n"), "--book", "ann=" + good}, "netrc:1: "},
      {{"--poll", "3601", "--book", "ann=" + good}, "--poll"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunQaddbook(args);
    EXPECT_EQ(2, r.exitCode) << c.what;
    EXPECT_EQ("", r.out) << c.what;
    EXPECT_NE(std::string::npos, r.err.find(c.what)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("hush")) << r.err;  // never a password
  }
}

}  // namespace
}  // namespace qab
