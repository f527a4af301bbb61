// Checks the sealed layout against OpenSSL's own command-line tool: the tool derives key and IV
// from the salt and the pass phrase, deciphers the ciphertext, and recomputes the tag.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cache/Sealing.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

using Bytes = std::vector<unsigned char>;

// Fixture for tests that pass data to the openssl tool through files. Each test gets its own
// object and so its own temp folder, which lets them reuse names such as "pass" and "cipher". The
// usual path is WriteFile for the tool's input, Run for the command, then ReadFile or Field to
// fetch the result.
class SealingOpenSslToolTest : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) const { return m_folder.File(name); }

  // The stream closes on return, so a command started afterwards finds the whole file.
  void WriteFile(const char* name, const Bytes& data) const {
    std::ofstream f(PathOf(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  Bytes ReadFile(const char* name) const {
    std::ifstream f(PathOf(name), std::ios::binary);
    // Stream buffer iterators skip no white space, so binary data arrives unchanged. A file that
    // cannot be opened gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs a shell command line; its standard output, and false on a nonzero exit.
  static bool Run(const std::string& command, std::string& output) {
    // Going through sh lets callers use redirections, && and braces in the command.
    const testing::CommandResult result = testing::RunCommand({"sh", "-c", command});
    output = result.out;
    return result.exitCode == 0;
  }

  // Two lower-case digits per byte, high half first: 0x5f gives "5f". The tool's digests can be
  // compared with it directly.
  static std::string Hex(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      s += kDigits[p[i] >> 4];
      s += kDigits[p[i] & 15];
    }
    return s;
  }

  // The text after "name=" up to the end of its line, in lower case.
  static std::string Field(const std::string& text, const std::string& name) {
    size_t at = text.find(name);
    if (at == std::string::npos) return "";
    // The '=' is searched for separately because the tool pads the shorter name, as in "iv =".
    at = text.find('=', at) + 1;
    size_t end = text.find('\n', at);
    // Without a closing newline end is npos, and substr then takes the rest of the text.
    std::string value = text.substr(at, end - at);
    for (char& c : value) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return value;
  }

  TempFolder m_folder;
};

// Every salt in the same second: the seconds are fixed, the random bytes are the system's.
class OneSecondSaltSource : public SaltSource {
 public:
  static constexpr uint32_t kSecond = 0x5f001234;
  uint32_t NowSeconds() override { return kSecond; }
  // Only the clock is replaced. The random half of the salt has to come from the real source,
  // since that is what the test measures.
  bool RandomBytes(unsigned char* p, size_t n) override {
    return GetSystemSaltSource().RandomBytes(p, n);
  }
};

constexpr size_t kSaltTestInput = 40;

// Seals count copies of the same input in the same second; appends the sealed texts to sealed.
bool SealMany(int count, const std::string& pass, Bytes& sealed) {
  OneSecondSaltSource source;
  Bytes input(kSaltTestInput);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>('a' + i % 26);
  Bytes one(kSaltTestInput + 24);
  for (int i = 0; i < count; ++i) {
    // n carries the capacity in and the written length out, so it is set anew for each sealing.
    int32_t n = static_cast<int32_t>(one.size());
    if (SealWithPassPhrase(input.data(), static_cast<int32_t>(input.size()), one.data(), &n,
                           reinterpret_cast<const unsigned char*>(pass.data()),
                           static_cast<int32_t>(pass.size()), source) != 0 ||
        n != static_cast<int32_t>(one.size())) {
      return false;
    }
    sealed.insert(sealed.end(), one.begin(), one.end());
  }
  return true;
}

// Thousands of sealings within one second, in this process and in three more, all get their own
// salt, so no two share key and IV; each opens, and OpenSSL's tool opens a spread of them.
TEST_F(SealingOpenSslToolTest, SaltsWithinOneSecondAreDistinctAcrossProcesses) {
  const std::string pass = "same pass phrase";
  constexpr int kPerProcess = 1000;
  constexpr int kChildren = 3;
  const size_t sealedSize = kSaltTestInput + 24;

  Bytes all;
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (int c = 0; c < kChildren; ++c) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // A fork copies the process memory, so random state held there would continue identically in
    // each child and repeat its salts. That is why children take part here.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Bytes mine;
      bool ok = SealMany(kPerProcess, pass, mine);
      size_t done = 0;
      // write may accept fewer bytes than offered, so the loop goes on from where the last call
      // stopped. A child has 1000 * 64 = 64000 bytes to send.
      while (ok && done < mine.size()) {
        ssize_t put = write(fds[1], mine.data() + done, mine.size() - done);
        ok = put > 0;
        done += put > 0 ? static_cast<size_t>(put) : 0;
      }
      // _exit leaves at once, so the child neither runs the rest of the test nor flushes output
      // buffers copied from the parent.
      _exit(ok ? 0 : 1);
    }
    // The parent gives up its write end before the next fork. Otherwise it, and every later child,
    // would hold the pipe open and the read loop below would not see the end of the data.
    close(fds[1]);
    children.push_back(pid);
    pipes.push_back(fds[0]);
  }
  ASSERT_TRUE(SealMany(kPerProcess, pass, all));
  for (size_t c = 0; c < children.size(); ++c) {
    unsigned char buffer[4096];
    ssize_t got;
    // The pipe is drained before waitpid: a child blocked on a full pipe could not exit, and the
    // parent would wait for it forever.
    while ((got = read(pipes[c], buffer, sizeof(buffer))) > 0)
      all.insert(all.end(), buffer, buffer + got);
    close(pipes[c]);
    int status = 0;
    ASSERT_EQ(children[c], waitpid(children[c], &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c;
  }
  const size_t count = static_cast<size_t>(kPerProcess) * (kChildren + 1);
  // 4 * 1000 sealings of 64 bytes make 256000. The loops below rely on this exact size when they
  // step by sealedSize.
  ASSERT_EQ(count * sealedSize, all.size());

  std::set<std::string> salts;
  // Must use the same formula as the input in SealMany. The text holds no newline, which the
  // line-by-line comparison at the end needs.
  const Bytes expected = [] {
    Bytes b(kSaltTestInput);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>('a' + i % 26);
    return b;
  }();
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* s = all.data() + i * sealedSize;
    // The seconds are stored with the highest byte first: 5f 00 12 34 reads as 0x5f001234.
    const uint32_t second =
        (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3];
    ASSERT_EQ(OneSecondSaltSource::kSecond, second) << i;
    // The set keeps one copy of equal salts, so count minus its size is the number of repeats.
    salts.insert(std::string(reinterpret_cast<const char*>(s), 8));
    Bytes opened(kSaltTestInput);
    int32_t n = static_cast<int32_t>(opened.size());
    ASSERT_EQ(0, OpenWithPassPhrase(s, static_cast<int32_t>(sealedSize), opened.data(), &n,
                                    reinterpret_cast<const unsigned char*>(pass.data()),
                                    static_cast<int32_t>(pass.size())))
        << i;
    ASSERT_EQ(expected, opened) << i;
  }
  // Four random bytes: among 4000 sealings of one second about 4000^2 / 2^33 = 0.002 pairs share
  // their salt by chance, and three such pairs come about once in 10^9 runs; a salt without random
  // bytes repeats in nearly every sealing.
  EXPECT_LE(count - salts.size(), 2u);

  // The tool reads "Salted__", the salt and the ciphertext, derives key and IV itself and
  // deciphers; one run per sealing, for every 50th of them in one shell loop.
  WriteFile("pass", Bytes(pass.begin(), pass.end()));
  std::string script;
  size_t checked = 0;
  // 4000 / 50 gives 80 files, 20 from each process, because the sealings of one process lie
  // together in all.
  for (size_t i = 0; i < count; i += 50, ++checked) {
    const unsigned char* s = all.data() + i * sealedSize;
    Bytes salted = {'S', 'a', 'l', 't', 'e', 'd', '_', '_'};
    // Takes salt and ciphertext, bytes 0 to 47 of the 64, and leaves out the 16-byte tag, which
    // the tool would decipher as more text.
    salted.insert(salted.end(), s, s + 8 + kSaltTestInput);
    const std::string name = "salted" + std::to_string(i);
    WriteFile(name.c_str(), salted);
    // echo ends each deciphered text with a newline, but only if the tool succeeded.
    script += "openssl enc -d -des-ede3-cfb -md md5 -pass file:" + PathOf("pass") + " -in " +
              PathOf(name.c_str()) + " && echo; ";
  }
  std::string out;
  // The shell returns the status of the last entry only. An earlier failure shows up in the
  // comparison of want and out, where its line is missing or wrong.
  ASSERT_TRUE(Run("{ " + script + "}", out));
  std::string line(expected.begin(), expected.end());
  std::string want;
  for (size_t i = 0; i < checked; ++i) want += line + "\n";
  EXPECT_EQ(want, out);
}

TEST_F(SealingOpenSslToolTest, ToolOpensWhatWeSeal) {
  const std::string pass = "Pass phrase 1!";
  Bytes input;
  // 10000 bytes cross the 4096-byte piece edge twice, and since 31 is odd the pattern runs through
  // all 256 byte values.
  for (int i = 0; i < 10000; ++i) input.push_back(static_cast<unsigned char>(i * 31 + 7));
  Bytes sealed(input.size() + 24);
  int32_t n = static_cast<int32_t>(sealed.size());
  ASSERT_EQ(0, SealWithPassPhrase(input.data(), static_cast<int32_t>(input.size()), sealed.data(),
                                  &n, reinterpret_cast<const unsigned char*>(pass.data()),
                                  static_cast<int32_t>(pass.size())));
  ASSERT_EQ(static_cast<int32_t>(sealed.size()), n);
  WriteFile("pass", Bytes(pass.begin(), pass.end()));

  const std::string salt = Hex(sealed.data(), 8);
  std::string out;
  // -P prints salt, key and IV and exits without enciphering, so no input file is needed.
  ASSERT_TRUE(Run("openssl enc -des-ede3-cfb -md md5 -S " + salt + " -pass file:" + PathOf("pass") +
                      " -P 2>/dev/null",
                  out))
      << out;
  const std::string key = Field(out, "key");
  const std::string iv = Field(out, "iv");
  // Three DES keys of 8 bytes make 48 hex digits, the 8-byte IV makes 16. The check also catches
  // an empty result from Field.
  ASSERT_EQ(48u, key.size()) << out;
  ASSERT_EQ(16u, iv.size()) << out;

  WriteFile("cipher", Bytes(sealed.begin() + 8, sealed.end() - 16));
  // With key and IV given directly the file has no "Salted__" header. CFB adds no padding, so the
  // plain text is as long as the ciphertext.
  ASSERT_TRUE(Run("openssl enc -d -des-ede3-cfb -K " + key + " -iv " + iv + " -nosalt -in " +
                      PathOf("cipher") + " -out " + PathOf("plain"),
                  out))
      << out;
  EXPECT_EQ(input, ReadFile("plain"));

  // The tag is the MD5 of salt, ciphertext and pass phrase in that order; the pass phrase is
  // hashed but not stored in the sealed text.
  Bytes tagged(sealed.begin(), sealed.end() - 16);
  tagged.insert(tagged.end(), pass.begin(), pass.end());
  WriteFile("tagged", tagged);
  // -r prints the digest ahead of the file name, so the first 32 characters are the digest.
  ASSERT_TRUE(Run("openssl dgst -md5 -r " + PathOf("tagged"), out)) << out;
  EXPECT_EQ(out.substr(0, 32), Hex(sealed.data() + sealed.size() - 16, 16));
}

// The reverse direction: the sealed text is put together from the tool's output alone, so a
// mistake shared by our sealing and opening cannot hide here.
TEST_F(SealingOpenSslToolTest, WeOpenWhatTheToolEnciphers) {
  const std::string pass = "another";
  const std::string plain = "a\tb\tc@example.com\t";
  const unsigned char salt[8] = {0x5f, 0x00, 0x12, 0x34, 0x00, 0x00, 0x01, 0xff};
  WriteFile("pass", Bytes(pass.begin(), pass.end()));
  WriteFile("plain", Bytes(plain.begin(), plain.end()));
  std::string out;
  ASSERT_TRUE(Run("openssl enc -des-ede3-cfb -md md5 -S " + Hex(salt, 8) +
                      " -pass file:" + PathOf("pass") + " -P 2>/dev/null",
                  out));
  ASSERT_TRUE(Run("openssl enc -des-ede3-cfb -K " + Field(out, "key") + " -iv " + Field(out, "iv") +
                      " -nosalt -in " + PathOf("plain") + " -out " + PathOf("cipher"),
                  out));
  Bytes sealed(salt, salt + 8);
  Bytes cipher = ReadFile("cipher");
  sealed.insert(sealed.end(), cipher.begin(), cipher.end());
  // A copy, so that the pass phrase goes into the hash input but not into sealed.
  Bytes tagged = sealed;
  tagged.insert(tagged.end(), pass.begin(), pass.end());
  WriteFile("tagged", tagged);
  // -binary writes the 16 raw bytes, ready to be appended as the tag.
  ASSERT_TRUE(Run("openssl dgst -md5 -binary -out " + PathOf("out") + " " + PathOf("tagged"), out));
  Bytes tag = ReadFile("out");
  ASSERT_EQ(16u, tag.size());
  sealed.insert(sealed.end(), tag.begin(), tag.end());

  Bytes opened(plain.size());
  // The capacity is exactly the sealed length minus 24, the least that opening accepts.
  int32_t n = static_cast<int32_t>(opened.size());
  ASSERT_EQ(0, OpenWithPassPhrase(sealed.data(), static_cast<int32_t>(sealed.size()), opened.data(),
                                  &n, reinterpret_cast<const unsigned char*>(pass.data()),
                                  static_cast<int32_t>(pass.size())));
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), opened);
}

// The parallel opening gives what the tool deciphers from the same salt and ciphertext, for
// bodies of 0, 1, 7, 8 and 9 bytes, one whose pieces end off the 8-byte grid, and a few MB.
TEST_F(SealingOpenSslToolTest, ParallelOpenGivesWhatTheToolDeciphers) {
  const std::string pass = "tool pass";
  WriteFile("pass", Bytes(pass.begin(), pass.end()));
  // A minimum piece of 1 permits splitting even tiny bodies. 8001 bytes over 3 threads are 2667
  // each, which is 333 * 8 + 3 and so off the grid; 3 MB over 8 are 393216 each, above the minimum
  // of 131072.
  static const struct {
    size_t length;
    int threads;
    int32_t minPiece;
  } kCases[] = {{0, 8, 1},
                {1, 8, 1},
                {7, 8, 1},
                {8, 8, 1},
                {9, 8, 1},
                {8001, 3, 1},
                {3 << 20, 8, 128 * 1024}};
  for (const auto& c : kCases) {
    Bytes input(c.length);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * 131 + 17);
    // data() of an empty vector may be null, and a null input is refused with -1 even for length
    // 0.
    static const unsigned char kNothing = 0;
    Bytes sealed(c.length + 24);
    int32_t n = static_cast<int32_t>(sealed.size());
    ASSERT_EQ(0, SealWithPassPhrase(input.empty() ? &kNothing : input.data(),
                                    static_cast<int32_t>(c.length), sealed.data(), &n,
                                    reinterpret_cast<const unsigned char*>(pass.data()),
                                    static_cast<int32_t>(pass.size())));
    OpenOptions options;
    options.nThreads = c.threads;
    options.nMinPieceLength = c.minPiece;
    // The spare byte keeps the output pointer non-null for an empty body, while m still states a
    // capacity of 0. The resize after opening drops it again.
    Bytes opened(c.length > 0 ? c.length : 1);
    int32_t m = static_cast<int32_t>(c.length);
    ASSERT_EQ(0, OpenWithPassPhrase(sealed.data(), n, opened.data(), &m,
                                    reinterpret_cast<const unsigned char*>(pass.data()),
                                    static_cast<int32_t>(pass.size()), options))
        << c.length;
    opened.resize(c.length);

    Bytes salted = {'S', 'a', 'l', 't', 'e', 'd', '_', '_'};
    salted.insert(salted.end(), sealed.begin(), sealed.end() - 16);
    WriteFile("cipher", salted);
    std::string out;
    ASSERT_TRUE(Run("openssl enc -d -des-ede3-cfb -md md5 -pass file:" + PathOf("pass") + " -in " +
                        PathOf("cipher") + " -out " + PathOf("plain") + " 2>&1",
                    out))
        << out;
    // Both comparisons are needed: the first ties the parallel opening to the tool, the second
    // ties both to what was sealed.
    EXPECT_TRUE(ReadFile("plain") == opened) << c.length;
    EXPECT_TRUE(input == opened) << c.length;
  }
}

}  // namespace
}  // namespace qab
