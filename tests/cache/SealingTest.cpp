// Sealing and opening of cache bodies, and the key holder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"
#include "cache/CacheKeyHolder.h"
#include "cache/Sealing.h"

namespace qab {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

const unsigned char* P(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Seals input with pass; returns the code and leaves the sealed text in sealed.
int Seal(const Bytes& input, const std::string& pass, Bytes& sealed) {
  static const unsigned char kNothing = 0;
  sealed.assign(input.size() + 24, 0xAA);
  int32_t n = static_cast<int32_t>(sealed.size());
  int rc = SealWithPassPhrase(input.empty() ? &kNothing : input.data(),
                              static_cast<int32_t>(input.size()), sealed.data(), &n, P(pass),
                              static_cast<int32_t>(pass.size()));
  sealed.resize(rc == 0 ? static_cast<size_t>(n) : 0);
  return rc;
}

int Open(const Bytes& sealed, const std::string& pass, Bytes& opened) {
  opened.assign(sealed.size() > 24 ? sealed.size() - 24 : 1, 0xAA);
  int32_t n = static_cast<int32_t>(sealed.size() > 24 ? sealed.size() - 24 : 0);
  int rc = OpenWithPassPhrase(sealed.data(), static_cast<int32_t>(sealed.size()), opened.data(), &n,
                              P(pass), static_cast<int32_t>(pass.size()));
  if (rc != 0) {
    EXPECT_EQ(0, n);
  }
  opened.resize(rc == 0 ? static_cast<size_t>(n) : 0);
  return rc;
}

// Round trips of the sizes that matter: empty (salt and tag only), the five bytes of a two-entry
// body, and sizes around the 4096-byte pieces.
TEST(SealingTest, RoundTrips) {
  for (size_t n : {0u, 5u, 1u, 4095u, 4096u, 4097u, 8192u, 12289u}) {
    Bytes input(n);
    for (size_t i = 0; i < n; ++i) input[i] = static_cast<unsigned char>(i * 7 + 3);
    if (n == 5) input = {'a', '\t', 'b', '\t', 0};
    Bytes sealed, opened;
    ASSERT_EQ(0, Seal(input, "pass phrase", sealed)) << n;
    EXPECT_EQ(n + 24, sealed.size()) << n;
    ASSERT_EQ(0, Open(sealed, "pass phrase", opened)) << n;
    EXPECT_EQ(input, opened) << n;
  }
}

// The cipher runs continuously over the pieces: sealing in pieces gives what one piece gives.
// A keystream that restarted at a piece edge would let the second piece's ciphertext equal the
// first one's for equal plain text.
TEST(SealingTest, PiecesDoNotRestartTheCipher) {
  Bytes input(8192, 'x');
  const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes sealed(input.size() + 24);
  int32_t n = static_cast<int32_t>(sealed.size());
  ASSERT_EQ(0, SealWithSalt(input.data(), 8192, sealed.data(), &n, P("k"), 1, salt));
  EXPECT_NE(Bytes(sealed.begin() + 8, sealed.begin() + 8 + 4096),
            Bytes(sealed.begin() + 8 + 4096, sealed.begin() + 8 + 8192));
}

TEST(SealingTest, EveryChangedByteIsRefused) {
  const Bytes input = ToBytes(std::string("alice@example.com\tbob@example.com\t") + '\0');
  Bytes sealed, opened;
  ASSERT_EQ(0, Seal(input, "secret", sealed));
  for (size_t i = 0; i < sealed.size(); ++i) {
    for (unsigned char flip : {0x01, 0x80}) {
      Bytes damaged = sealed;
      damaged[i] ^= flip;
      EXPECT_EQ(-2, Open(damaged, "secret", opened)) << "byte " << i << " flip " << int(flip);
    }
  }
}

TEST(SealingTest, AnotherPassPhraseIsRefusedWithoutPlainText) {
  const Bytes input = ToBytes("confidential contacts");
  Bytes sealed;
  ASSERT_EQ(0, Seal(input, "right", sealed));
  for (const std::string wrong : {"wrong", "", "righ", "right "}) {
    Bytes opened(input.size(), 0xAA);
    int32_t n = static_cast<int32_t>(opened.size());
    EXPECT_EQ(-2,
              OpenWithPassPhrase(sealed.data(), static_cast<int32_t>(sealed.size()), opened.data(),
                                 &n, P(wrong), static_cast<int32_t>(wrong.size())))
        << wrong;
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, opened[0]);
    // Nothing of the plain text reaches the buffer of a refused input.
    for (size_t i = 1; i < opened.size(); ++i) ASSERT_EQ(0xAA, opened[i]) << wrong;
  }
}

TEST(SealingTest, EmptyPassPhraseWorks) {
  const Bytes input = ToBytes("x");
  Bytes sealed, opened;
  ASSERT_EQ(0, Seal(input, "", sealed));
  ASSERT_EQ(0, Open(sealed, "", opened));
  EXPECT_EQ(input, opened);
  EXPECT_EQ(-2, Open(sealed, "x", opened));
}

TEST(SealingTest, PassPhraseLengthLimit) {
  const Bytes input = ToBytes("body");
  const std::string longest(4096, 'p');
  const std::string tooLong(4097, 'p');
  Bytes sealed, opened;
  ASSERT_EQ(0, Seal(input, longest, sealed));
  ASSERT_EQ(0, Open(sealed, longest, opened));
  EXPECT_EQ(input, opened);

  Bytes refused;
  EXPECT_EQ(-2, Seal(input, tooLong, refused));
  EXPECT_EQ(-4, Open(sealed, tooLong, opened));
}

// Every argument fault gives -1 with the length 0 and, where the output buffer can take it, its
// first byte 0; for sealing and for opening.
TEST(SealingTest, ArgumentFaults) {
  unsigned char in[32] = {0};
  unsigned char out[64];
  const unsigned char pass[] = "k";
  static const struct {
    const char* what;
    bool nullIn, nullOut, nullLength, nullPass;
    int32_t inLength, capacity, passLength;
    bool bOpenToo;  // opening needs only inLength - 24 bytes of room
  } kCases[] = {
      {"null in", true, false, false, false, 4, 64, 1, true},
      {"null out", false, true, false, false, 4, 64, 1, true},
      {"null length", false, false, true, false, 4, 64, 1, true},
      {"null pass", false, false, false, true, 4, 64, 1, true},
      {"negative input length", false, false, false, false, -1, 64, 1, true},
      {"negative pass length", false, false, false, false, 4, 64, -1, true},
      {"capacity one short", false, false, false, false, 4, 27, 1, false},
  };
  for (const auto& c : kCases) {
    for (bool bOpen : {false, true}) {
      if (bOpen && !c.bOpenToo) continue;
      const std::string what = std::string(c.what) + (bOpen ? " (open)" : " (seal)");
      int32_t n = c.capacity;
      out[0] = 0xAA;
      const unsigned char* source = c.nullIn ? nullptr : in;
      unsigned char* target = c.nullOut ? nullptr : out;
      int32_t* length = c.nullLength ? nullptr : &n;
      const unsigned char* key = c.nullPass ? nullptr : pass;
      const int rc =
          bOpen ? OpenWithPassPhrase(source, c.inLength + 24, target, length, key, c.passLength)
                : SealWithPassPhrase(source, c.inLength, target, length, key, c.passLength);
      EXPECT_EQ(-1, rc) << what;
      if (!c.nullLength) {
        EXPECT_EQ(0, n) << what;
      }
      // Without a length there is no capacity, so no first byte known to be writable.
      if (!c.nullOut && !c.nullLength) {
        EXPECT_EQ(0, out[0]) << what;
      }
    }
  }
  // Opening: an input of 23 bytes, and a capacity below inLength - 24.
  int32_t n = 64;
  out[0] = 0xAA;
  EXPECT_EQ(-1, OpenWithPassPhrase(in, 23, out, &n, pass, 1));
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, out[0]);
  n = 7;
  EXPECT_EQ(-1, OpenWithPassPhrase(in, 32, out, &n, pass, 1));
  EXPECT_EQ(0, n);
}

TEST(SealingTest, AnotherSaltChangesEveryPart) {
  const Bytes input = ToBytes("same input");
  const unsigned char salt1[8] = {0, 0, 0, 1, 0, 0, 0, 5};
  const unsigned char salt2[8] = {0, 0, 0, 1, 0, 0, 0, 6};
  Bytes a(input.size() + 24), b(input.size() + 24);
  int32_t na = static_cast<int32_t>(a.size()), nb = na;
  ASSERT_EQ(0, SealWithSalt(input.data(), 10, a.data(), &na, P("k"), 1, salt1));
  ASSERT_EQ(0, SealWithSalt(input.data(), 10, b.data(), &nb, P("k"), 1, salt2));
  EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(b.begin(), b.begin() + 8));
  EXPECT_NE(Bytes(a.begin() + 8, a.begin() + 18), Bytes(b.begin() + 8, b.begin() + 18));
  EXPECT_NE(Bytes(a.begin() + 18, a.end()), Bytes(b.begin() + 18, b.end()));
}

TEST(SealingTest, SaltStartsWithTheCurrentTime) {
  Bytes sealed;
  const time_t before = time(nullptr);
  ASSERT_EQ(0, Seal(ToBytes("x"), "k", sealed));
  const time_t after = time(nullptr);
  uint32_t stamp = (uint32_t(sealed[0]) << 24) | (uint32_t(sealed[1]) << 16) |
                   (uint32_t(sealed[2]) << 8) | sealed[3];
  EXPECT_GE(stamp, static_cast<uint32_t>(before));
  EXPECT_LE(stamp, static_cast<uint32_t>(after));
}

// A salt source the test controls: fixed seconds, random bytes 0xA1, 0xA2, ...; or a failing one.
class FixedSaltSource : public SaltSource {
 public:
  explicit FixedSaltSource(bool bFail = false) : m_bFail(bFail) {}
  uint32_t NowSeconds() override { return 0x01020304; }
  bool RandomBytes(unsigned char* p, size_t n) override {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(0xA1 + i);
    return !m_bFail;
  }

 private:
  bool m_bFail;
};

TEST(SealingTest, SaltIsTheSecondsThenTheRandomBytes) {
  FixedSaltSource source;
  const Bytes input = ToBytes("body");
  Bytes sealed(input.size() + 24);
  int32_t n = static_cast<int32_t>(sealed.size());
  ASSERT_EQ(0, SealWithPassPhrase(input.data(), 4, sealed.data(), &n, P("k"), 1, source));
  const Bytes salt = {0x01, 0x02, 0x03, 0x04, 0xA1, 0xA2, 0xA3, 0xA4};
  EXPECT_EQ(salt, Bytes(sealed.begin(), sealed.begin() + 8));
  Bytes opened;
  ASSERT_EQ(0, Open(sealed, "k", opened));
  EXPECT_EQ(input, opened);
}

TEST(SealingTest, FailedRandomSourceRefusesTheSealing) {
  FixedSaltSource failing(true);
  const Bytes input = ToBytes("body");
  Bytes sealed(input.size() + 24, 0xAA);
  int32_t n = static_cast<int32_t>(sealed.size());
  EXPECT_EQ(-2, SealWithPassPhrase(input.data(), 4, sealed.data(), &n, P("k"), 1, failing));
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, sealed[0]);
  // An argument fault is still reported as one.
  n = 27;
  EXPECT_EQ(-1, SealWithPassPhrase(input.data(), 4, sealed.data(), &n, P("k"), 1, failing));
}

// Salts that only told the time (or the time since the process started) repeat between
// sealings in the same second and the same millisecond; the random bytes make each one new.
TEST(SealingTest, SealingsInTheSameSecondGetDistinctSalts) {
  std::set<Bytes> salts;
  constexpr int kCount = 2000;
  for (int i = 0; i < kCount; ++i) {
    Bytes sealed;
    ASSERT_EQ(0, Seal(ToBytes("same input"), "same key", sealed));
    salts.insert(Bytes(sealed.begin(), sealed.begin() + 8));
  }
  // Four random bytes: about 2000^2 / 2^33 = 0.0005 pairs of 2000 share their salt by chance;
  // three such pairs are practically never seen, a salt without random bytes repeats throughout.
  EXPECT_LE(static_cast<size_t>(kCount) - salts.size(), 2u);
}

TEST(CacheKeyHolderTest, EncryptDecryptKeepsTextUpToTheZeroByte) {
  CacheKeyHolder holder("feed key");
  unsigned char out[64];
  int32_t n = -1;
  ASSERT_TRUE(holder.Encrypt("a\tb\t", out, n));
  EXPECT_EQ(29, n);
  std::string text = "junk";
  ASSERT_TRUE(holder.Decrypt(out, n, text));
  EXPECT_EQ("a\tb\t", text);

  CacheKeyHolder other("other key");
  text = "junk";
  EXPECT_FALSE(other.Decrypt(out, n, text));
  EXPECT_EQ("", text);
  EXPECT_FALSE(holder.Decrypt(out, 23, text));
}

TEST(CacheKeyHolderTest, NullPassPhraseIsTheEmptyOne) {
  CacheKeyHolder holder(nullptr);
  CacheKeyHolder empty("");
  unsigned char out[32];
  int32_t n = 0;
  ASSERT_TRUE(holder.Encrypt("x", out, n));
  std::string text;
  EXPECT_TRUE(empty.Decrypt(out, n, text));
  EXPECT_EQ("x", text);
}

TEST(CacheKeyHolderTest, LongPassPhraseKeepsFirst127Characters) {
  std::string longKey(200, 'k');
  for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<char>('a' + i % 26);
  CacheKeyHolder holder(longKey.c_str());
  unsigned char out[32];
  int32_t n = 0;
  ASSERT_TRUE(holder.Encrypt("x", out, n));

  Bytes sealed(out, out + n), opened;
  EXPECT_EQ(0, Open(sealed, longKey.substr(0, 127), opened));
  EXPECT_EQ(-2, Open(sealed, longKey.substr(0, 128), opened));
  EXPECT_EQ(-2, Open(sealed, longKey.substr(0, 126), opened));
}

TEST(CacheKeyHolderTest, AddressBookKeepsItsFirstKey) {
  QAddressBook book;
  book.m_strFeedKey = "first";
  unsigned char out[32];
  int32_t n = 0;
  ASSERT_TRUE(book.EncryptCacheBody("x", out, n));
  // A key the feed delivers later does not change the holder of this address book.
  book.m_strFeedKey = "second";
  std::string text;
  ASSERT_TRUE(book.DecryptCacheBody(out, n, text));
  EXPECT_EQ("x", text);

  QAddressBook fresh;
  fresh.m_strFeedKey = "second";
  EXPECT_FALSE(fresh.DecryptCacheBody(out, n, text));
}

}  // namespace
}  // namespace qab
