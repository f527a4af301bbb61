// The use store on real files below a test AppData folder: sealed with the cache's key, written
// in one step, dropped when damaged, bounded, and removed with the user's cache files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"
#include "cache/CacheFixture.h"
#include "cache/CachePath.h"
#include "cache/UseStore.h"
#include "fakes/CapturedOutput.h"
#include "platform/Files.h"

namespace qab {
namespace {

// A fixed time handed to NoteSent and NoteUse, so the order and the bound checked below do not
// depend on the clock.
constexpr int64_t kNow = 1800000000;

class UseStoreTest : public CacheFixture {
 protected:
  // The base SetUp must run first. The tests write files straight into the cache folder, so it has
  // to exist before their bodies start.
  void SetUp() override {
    CacheFixture::SetUp();
    MakeCacheFolder();
  }
  // Gives each book the same user and entries, so a second book finds the file the first one
  // wrote. The feed key is set before anything is sealed, because a book keeps the first key it
  // uses.
  void Prepare(QAddressBook& book, const char* feedKey = "key-1") {
    Attach(book);
    book.m_pRegistryOutput = &m_output;
    book.m_strUserName = "u1";
    book.m_strFeedKey = feedKey;
    book.AddEntry("Ann Lee <ann@example.com>");
    book.AddEntry("Bo Ek <bo@example.com>");
    book.SortEntries();
  }
  // Spelled out here instead of asking GetUseFilePath, so that the method can be checked against
  // it.
  std::string UseFile() const { return CacheFolder() + "/u1.use.qac"; }
  CapturedOutput m_output;
};

TEST_F(UseStoreTest, SealedBesideTheCacheAndReadBack) {
  QAddressBook book;
  Prepare(book);
  std::string path;
  ASSERT_TRUE(book.GetUseFilePath(path));
  EXPECT_EQ(UseFile(), path);
  // Bo is an entry of the book, Far is not; both get one use at the same time, and Ann gets none.
  ASSERT_TRUE(book.NoteSent("bo@example.com, Far <far@away.example>", kNow));
  ASSERT_TRUE(book.WriteUseStore());
  ASSERT_TRUE(Exists(UseFile()));
  // Sealed: none of the addresses shows in the file.
  const std::string bytes = Contents(UseFile());
  EXPECT_EQ(std::string::npos, bytes.find("example"));
  EXPECT_EQ(std::string::npos, bytes.find("away"));

  QAddressBook again;
  Prepare(again);
  ASSERT_TRUE(again.ReadUseStore());
  // Only the two noted recipients are stored; Ann comes from the book's entries alone.
  EXPECT_EQ(2u, again.m_useHistory.size());
  std::vector<std::string> out;
  ASSERT_TRUE(again.Suggest("", 10, out));
  // The used recipients come before Ann. Bo was noted by bare address but is suggested with the
  // name from his entry, while Far keeps the name given in the sent list.
  EXPECT_EQ((std::vector<std::string>{"Bo Ek <bo@example.com>", "Far <far@away.example>",
                                      "Ann Lee <ann@example.com>"}),
            out);
  EXPECT_TRUE(m_output.Lines().empty());
}

TEST_F(UseStoreTest, NoFileIsAnEmptyHistoryAndAnEmptyHistoryNoFile) {
  QAddressBook book;
  Prepare(book);
  // This use must vanish: reading replaces the history in memory even when there is no file to
  // read.
  book.m_useHistory.NoteUse("x", "", kNow);
  EXPECT_TRUE(book.ReadUseStore());
  EXPECT_EQ(0u, book.m_useHistory.size());
  // Writing an empty history removes whatever file is there, so an old history cannot come back at
  // the next read.
  Write(UseFile(), "stale");
  book.m_useHistory.Clear();
  EXPECT_TRUE(book.WriteUseStore());
  EXPECT_FALSE(Exists(UseFile()));
  // Without a user there is no file.
  QAddressBook nobody;
  Attach(nobody);
  std::string path;
  EXPECT_FALSE(nobody.GetUseFilePath(path));
  EXPECT_FALSE(nobody.WriteUseStore());
}

TEST_F(UseStoreTest, DamagedFileIsDroppedWithADiagnosticLine) {
  QAddressBook writer;
  Prepare(writer);
  ASSERT_TRUE(writer.NoteSent("ann@example.com", kNow));
  ASSERT_TRUE(writer.WriteUseStore());
  // The intact bytes from which the damaged variants are made.
  const std::string good = Contents(UseFile());
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 0x40;
  std::string header = good;
  header[3] = 'X';
  // The first row leaves the bytes whole and changes only the reader's key. An empty file counts
  // as damaged, unlike a missing one, which reads as an empty history.
  const struct {
    const char* what;
    std::string bytes;
    const char* feedKey;
  } kCases[] = {
      {"another key", good, "key-2"},
      {"a changed body", flipped, "key-1"},
      {"a changed header", header, "key-1"},
      {"cut short", good.substr(0, good.size() / 2), "key-1"},
      {"one byte", std::string(1, '\x05'), "key-1"},
      {"empty", std::string(), "key-1"},
  };
  for (const auto& c : kCases) {
    Write(UseFile(), c.bytes);
    // Each row collects into its own output, replacing the one Prepare set, so exactly one line
    // per row can be checked.
    CapturedOutput output;
    QAddressBook book;
    Prepare(book, c.feedKey);
    book.m_pRegistryOutput = &output;
    // A refused file must also clear what the book held before the read.
    book.m_useHistory.NoteUse("stale", "", kNow);
    EXPECT_FALSE(book.ReadUseStore()) << c.what;
    EXPECT_EQ(0u, book.m_useHistory.size()) << c.what;
    EXPECT_FALSE(Exists(UseFile())) << c.what;
    EXPECT_EQ((std::vector<std::string>{USE_FILE_DAMAGED}), output.Lines()) << c.what;
    // The book still answers.
    std::vector<std::string> out;
    EXPECT_TRUE(book.Suggest("ann", 5, out)) << c.what;
  }
}

TEST_F(UseStoreTest, AFailedWriteLeavesTheOldFile) {
  QAddressBook book;
  Prepare(book);
  ASSERT_TRUE(book.NoteSent("ann@example.com", kNow));
  ASSERT_TRUE(book.WriteUseStore());
  const std::string before = Contents(UseFile());
  // The new file's place is taken by a folder: nothing can be written.
  std::filesystem::create_directory(CacheFolder() + "/u1.usenew.qac");
  // Changes the history, so that an overwritten file would differ from the bytes kept in before.
  ASSERT_TRUE(book.NoteSent("bo@example.com", kNow));
  EXPECT_FALSE(book.WriteUseStore());
  EXPECT_EQ(before, Contents(UseFile()));
  EXPECT_EQ((std::vector<std::string>{USE_FILE_WRITE_FAILED}), m_output.Lines());
}

TEST_F(UseStoreTest, AtMostTenThousandRecipientsTheLeastUsedGoFirst) {
  QAddressBook book;
  Prepare(book);
  std::string list;
  // Five recipients more than the limit, all with one use at the same time.
  for (size_t i = 0; i < USE_HISTORY_LIMIT + 5; ++i) {
    list += "r" + std::to_string(i) + "@far.example,";
  }
  ASSERT_TRUE(book.NoteSent(list, kNow));
  // Ann is noted last and later than the others, so she must survive while older recipients make
  // room for her.
  ASSERT_TRUE(book.NoteSent("ann@example.com", kNow + 1));
  EXPECT_EQ(USE_HISTORY_LIMIT, book.m_useHistory.size());
  ASSERT_TRUE(book.WriteUseStore());
  QAddressBook again;
  Prepare(again);
  ASSERT_TRUE(again.ReadUseStore());
  EXPECT_EQ(USE_HISTORY_LIMIT, again.m_useHistory.size());
  EXPECT_NE(nullptr, again.m_useHistory.Find("ann@example.com"));
}

TEST_F(UseStoreTest, RemovedWithTheUsersCacheFiles) {
  QAddressBook book;
  Prepare(book);
  ASSERT_TRUE(book.NoteSent("ann@example.com", kNow));
  ASSERT_TRUE(book.WriteUseStore());
  // DeleteCache has to remove both files of the user, the cache and the use file.
  Write(CacheFile("u1"), "cache");
  ASSERT_TRUE(book.DeleteCache());
  EXPECT_FALSE(Exists(UseFile()));
  EXPECT_FALSE(Exists(CacheFile("u1")));
  // The pattern of all cache files, which removal deletes, takes the use file in.
  ASSERT_TRUE(book.NoteSent("ann@example.com", kNow));
  ASSERT_TRUE(book.WriteUseStore());
  std::string pattern;
  ASSERT_TRUE(BuildCacheFilePath(*m_pStore, "*", pattern));
  std::vector<std::string> names;
  ASSERT_TRUE(FindFiles(pattern, names));
  // The names come without their folder. The cache file went with the deletion above, so only the
  // newly written use file matches.
  EXPECT_EQ((std::vector<std::string>{"u1.use.qac"}), names);
}

}  // namespace
}  // namespace qab
