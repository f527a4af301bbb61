// Checks the sealed layout against OpenSSL's own command-line tool: the tool derives key and IV
// from the salt and the pass phrase, deciphers the ciphertext, and recomputes the tag.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cache/Sealing.h"
#include "fakes/TempFolder.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

using Bytes = std::vector<unsigned char>;

class SealingOpenSslToolTest : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) const { return m_folder.File(name); }

  void WriteFile(const char* name, const Bytes& data) const {
    std::ofstream f(PathOf(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  Bytes ReadFile(const char* name) const {
    std::ifstream f(PathOf(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs a program with args (no shell); returns its standard output, and false on a nonzero
  // exit.
  static bool Run(const std::vector<std::string>& args, std::string& output) {
    const auto result = testing::RunCommand(args);
    output = result.out;
    return result.exitCode == 0;
  }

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
    at = text.find('=', at) + 1;
    size_t end = text.find('\n', at);
    std::string value = text.substr(at, end - at);
    for (char& c : value) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return value;
  }

  TempFolder m_folder;
};

TEST_F(SealingOpenSslToolTest, ToolOpensWhatWeSeal) {
  const std::string pass = "Pass phrase 1!";
  Bytes input;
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
  ASSERT_TRUE(Run({"openssl", "enc", "-des-ede3-cfb", "-md", "md5", "-S", salt, "-pass",
                   "file:" + PathOf("pass"), "-P"},
                  out))
      << out;
  const std::string key = Field(out, "key");
  const std::string iv = Field(out, "iv");
  ASSERT_EQ(48u, key.size()) << out;
  ASSERT_EQ(16u, iv.size()) << out;

  WriteFile("cipher", Bytes(sealed.begin() + 8, sealed.end() - 16));
  ASSERT_TRUE(Run({"openssl", "enc", "-d", "-des-ede3-cfb", "-K", key, "-iv", iv, "-nosalt", "-in",
                   PathOf("cipher"), "-out", PathOf("plain")},
                  out))
      << out;
  EXPECT_EQ(input, ReadFile("plain"));

  Bytes tagged(sealed.begin(), sealed.end() - 16);
  tagged.insert(tagged.end(), pass.begin(), pass.end());
  WriteFile("tagged", tagged);
  ASSERT_TRUE(Run({"openssl", "dgst", "-md5", "-r", PathOf("tagged")}, out)) << out;
  EXPECT_EQ(out.substr(0, 32), Hex(sealed.data() + sealed.size() - 16, 16));
}

TEST_F(SealingOpenSslToolTest, WeOpenWhatTheToolEnciphers) {
  const std::string pass = "another";
  const std::string plain = "a\tb\tc@example.com\t";
  const unsigned char salt[8] = {0x5f, 0x00, 0x12, 0x34, 0x00, 0x00, 0x01, 0xff};
  WriteFile("pass", Bytes(pass.begin(), pass.end()));
  WriteFile("plain", Bytes(plain.begin(), plain.end()));
  std::string out;
  ASSERT_TRUE(Run({"openssl", "enc", "-des-ede3-cfb", "-md", "md5", "-S", Hex(salt, 8), "-pass",
                   "file:" + PathOf("pass"), "-P"},
                  out));
  ASSERT_TRUE(Run({"openssl", "enc", "-des-ede3-cfb", "-K", Field(out, "key"), "-iv",
                   Field(out, "iv"), "-nosalt", "-in", PathOf("plain"), "-out", PathOf("cipher")},
                  out));
  Bytes sealed(salt, salt + 8);
  Bytes cipher = ReadFile("cipher");
  sealed.insert(sealed.end(), cipher.begin(), cipher.end());
  Bytes tagged = sealed;
  tagged.insert(tagged.end(), pass.begin(), pass.end());
  WriteFile("tagged", tagged);
  ASSERT_TRUE(
      Run({"openssl", "dgst", "-md5", "-binary", "-out", PathOf("out"), PathOf("tagged")}, out));
  Bytes tag = ReadFile("out");
  ASSERT_EQ(16u, tag.size());
  sealed.insert(sealed.end(), tag.begin(), tag.end());

  Bytes opened(plain.size());
  int32_t n = static_cast<int32_t>(opened.size());
  ASSERT_EQ(0, OpenWithPassPhrase(sealed.data(), static_cast<int32_t>(sealed.size()), opened.data(),
                                  &n, reinterpret_cast<const unsigned char*>(pass.data()),
                                  static_cast<int32_t>(pass.size())));
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), opened);
}

}  // namespace
}  // namespace qab
