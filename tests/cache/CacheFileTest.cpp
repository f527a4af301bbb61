// The cache file: its layout, the writer, the reader and the header check, on real files.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "addressbook/QAddressBook.h"
#include "fakes/PrivateMounts.h"
#include "cache/CacheFile.h"
#include "cache/CacheFixture.h"
#include "platform/Files.h"

namespace qab {
namespace {

std::vector<std::string> EntriesOf(QAddressBook& book) {
  std::vector<std::string> out;
  std::string e;
  for (bool more = book.GetFirstEntry(e); more; more = book.GetNextEntry(e)) out.push_back(e);
  return out;
}

class CacheFileTest : public CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    MakeCacheFolder();
  }

  // The address book of the example: «a» and «b», stamps 5 and 7, key id "NONE", one e-mail per
  // contact.
  void FillExample(QAddressBook& book) const {
    Attach(book);
    book.m_strUserName = "user";
    book.m_strFeedKey = "feed pass phrase";
    book.m_lFeedLastModified = 5;
    book.m_lFeedRequestTime = 7;
    book.m_bAllEmailsPerContact = false;
    book.AddEntry("a");
    book.AddEntry("b");
  }

  // A reader with the settings of the example.
  void FillReader(QAddressBook& book) const {
    Attach(book);
    book.m_strUserName = "user";
    book.m_strFeedKey = "feed pass phrase";
    book.m_bAllEmailsPerContact = false;
  }
};

TEST_F(CacheFileTest, ExampleFileLayout) {
  QAddressBook book;
  FillExample(book);
  ASSERT_TRUE(book.WriteToCache(CACHE_FORMAT_VERSION));
  const std::string bytes = Contents(CacheFile("user"));
  ASSERT_EQ(49u, bytes.size());
  EXPECT_EQ(std::string("\x12\x00", 2), bytes.substr(0, 2));
  EXPECT_EQ("5\t1.9.2\t7\tNONE\t0\r\n", bytes.substr(2, 18));
}

TEST_F(CacheFileTest, ExampleReadsBack) {
  {
    QAddressBook writer;
    FillExample(writer);
    ASSERT_TRUE(writer.WriteToCache(CACHE_FORMAT_VERSION));
  }
  QAddressBook reader;
  FillReader(reader);
  reader.AddEntry("stale");
  ASSERT_TRUE(reader.ReadCacheHeader("1.9.2"));
  EXPECT_EQ(5, reader.m_lFeedLastModified);
  EXPECT_EQ(7, reader.m_lFeedRequestTime);
  ASSERT_TRUE(reader.ReadFromCache());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), EntriesOf(reader));
}

TEST_F(CacheFileTest, StampsRoundTripWithTheirSigns) {
  QAddressBook writer;
  FillExample(writer);
  writer.m_lFeedLastModified = INT32_MIN;
  writer.m_lFeedRequestTime = -1;
  writer.m_bAllEmailsPerContact = true;
  ASSERT_TRUE(writer.WriteToCache(CACHE_FORMAT_VERSION));
  QAddressBook reader;
  FillReader(reader);
  reader.m_bAllEmailsPerContact = true;
  ASSERT_TRUE(reader.ReadCacheHeader(CACHE_FORMAT_VERSION));
  EXPECT_EQ(INT32_MIN, reader.m_lFeedLastModified);
  EXPECT_EQ(-1, reader.m_lFeedRequestTime);
}

TEST_F(CacheFileTest, HeaderOverTheLimitIsNotWritten) {
  QAddressBook book;
  FillExample(book);
  // A body large enough that the working size is set by the entries, not by the header.
  for (int i = 0; i < 1000; ++i) book.AddEntry("c" + std::to_string(i) + "@x.com");
  // "5\t1.9.2\t7\t" + key id + "\t0\r\n" and the length field: 16 bytes besides the key id.
  book.m_strKeyID = std::string(10000 - 16, 'k');
  ASSERT_TRUE(book.WriteToCache(CACHE_FORMAT_VERSION));
  book.m_strKeyID.push_back('k');
  EXPECT_FALSE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ("Cache Write Failure", book.m_strResponseType);
}

TEST_F(CacheFileTest, LargeBookRoundTrip) {
  QAddressBook writer;
  FillExample(writer);
  writer.ClearEntries();
  for (int i = 0; i < 20000; ++i) writer.AddEntry("user" + std::to_string(100000 + i) + "@x.com");
  ASSERT_TRUE(writer.WriteToCache(CACHE_FORMAT_VERSION));
  // The file is cut to its exact length, not left at the working size.
  const size_t expected = 2 + 18 + 20000 * (std::string("user100000@x.com").size() + 1) + 25;
  EXPECT_EQ(expected, Contents(CacheFile("user")).size());
  QAddressBook reader;
  FillReader(reader);
  ASSERT_TRUE(reader.ReadFromCache());
  EXPECT_EQ(EntriesOf(writer), EntriesOf(reader));
}

TEST_F(CacheFileTest, HeaderChecks) {
  static const struct {
    const char* line;
    const char* keyID;
    bool allEmails;
    bool ok;
    int32_t lastModified, requestTime;
  } kCases[] = {
      {"5\t1.9.2\t7\tNONE\t0\r\n", "NONE", false, true, 5, 7},
      {"5\t1.9.1\t7\tNONE\t0\r\n", "NONE", false, false, 0, 0},  // older version
      {"5\t1.10\t7\tNONE\t0\r\n", "NONE", false, true, 5, 7},    // numbers, not text
      {"5\t2\t7\tNONE\t0\r\n", "NONE", false, true, 5, 7},
      {"5\t1.9.2.0\t7\tNONE\t0", "NONE", false, true, 5, 7},
      {"5\t1.9.2.0.0\t7\tNONE\t0\r\n", "NONE", false, false, 0, 0},  // five numbers
      {"5\t1.a\t7\tNONE\t0\r\n", "NONE", false, false, 0, 0},
      {"5\t1..9\t7\tNONE\t0\r\n", "NONE", false, false, 0, 0},
      {"5\t1.9.2\t7\tOTHER\t0\r\n", "NONE", false, false, 0, 0},  // another key id
      {"5\t1.9.2\t7\tnone\t0\r\n", "NONE", false, false, 0, 0},   // compared byte for byte
      {"5\t1.9.2\t7\tNONE\t1\r\n", "NONE", false, false, 0, 0},   // all-e-mails flag differs
      {"5\t1.9.2\t7\tNONE\t1\r\n", "NONE", true, true, 5, 7},
      {"5\t1.9.2\t7\tNONE\t2\r\n", "NONE", true, true, 5, 7},  // any non-zero number is set
      {"5\t1.9.2\t7\tNONE\t0\r\n", "NONE", true, false, 0, 0},
      {"5\t1.9.2\t7\tNONE\r\n", "NONE", false, false, 0, 0},         // four fields
      {"5\t1.9.2\t7\tNONE\t0\tx\r\n", "NONE", false, false, 0, 0},   // a sixth field
      {"5\t1.9.2\t7\tNONE\t\r\n", "NONE", false, false, 0, 0},       // empty fifth field
      {"\t1.9.2\t7\tNONE\t0\r\n", "NONE", false, false, 0, 0},       // empty first field
      {"5\t1.9.2\t\tNONE\t0\r\n", "NONE", false, false, 0, 0},       // empty third field
      {"\r\n5\t1.9.2\t7\tNONE\t0\r\n", "NONE", false, false, 0, 0},  // empty first line
      {"", "NONE", false, false, 0, 0},
      {" -12x\t1.9.2\t+7\tNONE\t0\n", "NONE", false, true, -12, 7},  // read like atol
      {"abc\t1.9.2\t99999999999\tNONE\t0\r\n", "NONE", false, true, 0, INT32_MAX},
  };
  for (const auto& c : kCases) {
    QAddressBook book;
    book.m_strKeyID = c.keyID;
    book.m_bAllEmailsPerContact = c.allEmails;
    book.m_lFeedLastModified = 99;
    book.m_lFeedRequestTime = 99;
    EXPECT_EQ(c.ok, book.ParseCacheHeader(c.line, "1.9.2")) << c.line;
    EXPECT_EQ(c.lastModified, book.m_lFeedLastModified) << c.line;
    EXPECT_EQ(c.requestTime, book.m_lFeedRequestTime) << c.line;
  }
}

TEST_F(CacheFileTest, HeaderCheckOnFiles) {
  QAddressBook book;
  FillReader(book);
  // The length field is not used: the line starts after it and ends at the first zero byte.
  Write(CacheFile("user"), std::string("\xff\xff", 2) + "3\t1.9.2\t4\tNONE\t0" + '\0' + "junk");
  EXPECT_TRUE(book.ReadCacheHeader("1.9.2"));
  EXPECT_EQ(3, book.m_lFeedLastModified);
  EXPECT_EQ(4, book.m_lFeedRequestTime);

  // A zero-byte file gives a true check with both stamps 0.
  Write(CacheFile("user"), "");
  EXPECT_TRUE(book.ReadCacheHeader("1.9.2"));
  EXPECT_EQ(0, book.m_lFeedLastModified);
  EXPECT_EQ(0, book.m_lFeedRequestTime);
  Write(CacheFile("user"), "ab");
  EXPECT_FALSE(book.ReadCacheHeader("1.9.2"));

  std::filesystem::remove(CacheFile("user"));
  EXPECT_FALSE(book.ReadCacheHeader("1.9.2"));
  // The header check is quiet.
  EXPECT_EQ("", book.m_strResponseType);
}

// The header check only reads, and lets others read too: another reader holding the file open
// for shared reading does not stop it.
TEST_F(CacheFileTest, HeaderCheckWhileAnotherReaderHoldsTheFile) {
  QAddressBook writer;
  FillExample(writer);
  ASSERT_TRUE(writer.WriteToCache(CACHE_FORMAT_VERSION));
  File other;
  ASSERT_TRUE(OpenFileShared(CacheFile("user"), other));
  QAddressBook book;
  FillReader(book);
  EXPECT_TRUE(book.ReadCacheHeader("1.9.2"));
  EXPECT_EQ(5, book.m_lFeedLastModified);
  EXPECT_EQ(7, book.m_lFeedRequestTime);
}

// The writer checks that the sealed body fits before it seals, so that nothing lands past its
// view; the key holder is made all the same, so a failed write fixes the pass phrase as a
// sealing would, and a key the feed delivers later does not change which key seals.
TEST_F(CacheFileTest, KeyHolderIsMadeEvenWhenTheBodyDoesNotFit) {
  QAddressBook book;
  FillExample(book);
  book.ClearEntries();
  book.AddEntry("a");
  // A header near its limit and one short entry: the working size is the header and a few bytes,
  // too small for the 27-byte sealed body.
  book.m_strKeyID = std::string(10000 - 16, 'k');
  book.m_strFeedKey = "first";
  EXPECT_FALSE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ("Cache Write Failure", book.m_strResponseType);
  EXPECT_NE(nullptr, book.m_pKeyHolder);

  book.m_strKeyID = "NONE";
  book.m_strFeedKey = "second";
  ASSERT_TRUE(book.WriteToCache(CACHE_FORMAT_VERSION));
  QAddressBook reader;
  FillReader(reader);
  reader.m_strFeedKey = "first";
  ASSERT_TRUE(reader.ReadFromCache());
  EXPECT_EQ(std::vector<std::string>{"a"}, EntriesOf(reader));
}

// A symbolic link in place of the cache file is never followed: the writer would overwrite its
// target, the reader read another file. Every operation fails with its text, and the delete after
// the failure removes the link alone, so the next write makes a plain file.
TEST_F(CacheFileTest, SymbolicLinkInPlaceOfTheFileIsNotFollowed) {
  const std::string target = m_strRoot + "/target.qac";
  {
    QAddressBook other;
    FillExample(other);
    ASSERT_TRUE(WriteToCacheFile(other, target, CACHE_FORMAT_VERSION));
  }
  const std::string kept = Contents(target);
  ASSERT_EQ(0, ::symlink(target.c_str(), CacheFile("user").c_str()));

  QAddressBook book;
  FillExample(book);
  book.AddEntry("c");
  EXPECT_FALSE(book.ReadCacheHeader("1.9.2"));
  EXPECT_FALSE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ("Cache Write Failure", book.m_strResponseType);
  EXPECT_EQ(kept, Contents(target));
  QAddressBook reader;
  FillReader(reader);
  EXPECT_FALSE(reader.ReadFromCache());
  EXPECT_EQ("Cache Read Failure", reader.m_strResponseType);

  EXPECT_TRUE(book.DeleteCache());
  EXPECT_EQ(kept, Contents(target));
  ASSERT_TRUE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(CacheFile("user"))));
  EXPECT_EQ(kept, Contents(target));
}

// A FIFO in place of the cache file would block every open until a writer came; it is refused at
// once with the failure texts.
TEST_F(CacheFileTest, FifoInPlaceOfTheFileFailsWithoutBlocking) {
  ASSERT_EQ(0, ::mkfifo(CacheFile("user").c_str(), 0600));
  QAddressBook book;
  FillExample(book);
  EXPECT_FALSE(book.ReadCacheHeader("1.9.2"));
  EXPECT_FALSE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ("Cache Write Failure", book.m_strResponseType);
  book.m_strResponseType.clear();
  EXPECT_FALSE(book.ReadFromCache());
  EXPECT_EQ("Cache Read Failure", book.m_strResponseType);
  EXPECT_EQ(2u, book.GetEntryCount());
}

// The e-mail list processing answers names from a table of the entries; reading the cache
// replaces the entries, and the names of the new ones must be found, those of the old ones not.
TEST_F(CacheFileTest, ListLookUpsFollowTheEntriesReadFromTheCache) {
  QAddressBook writer;
  FillExample(writer);
  writer.ClearEntries();
  writer.AddEntry("Bob Fox <bob@x.com>");
  ASSERT_TRUE(writer.WriteToCache(CACHE_FORMAT_VERSION));

  QAddressBook book;
  FillReader(book);
  book.AddEntry("Ann Lee <ann@x.com>");
  std::string out;
  ASSERT_TRUE(book.PreprocessEmailList("ann, bob", out));
  EXPECT_EQ("ann@x.com,bob", out);
  ASSERT_TRUE(book.ReadFromCache());
  ASSERT_TRUE(book.PreprocessEmailList("ann, bob", out));
  EXPECT_EQ("ann,bob@x.com", out);
  ASSERT_TRUE(book.GetInAddressBookFlags("ann, bob", out));
  EXPECT_EQ("0,1", out);
}

TEST_F(CacheFileTest, BodyParsing) {
  static const struct {
    const char* text;
    std::vector<std::string> entries;
  } kCases[] = {
      {"a\tb\t", {"a", "b"}},
      {"a\tb", {"a"}},             // text after the last TAB is ignored
      {"\ta\t", {}},               // a leading TAB yields nothing
      {"a\t\tb\t", {"a", "\tb"}},  // a TAB after a separator starts the next entry
      {"", {}},
      {"abc", {}},
      {"b\ta\t", {"b", "a"}},
      {"ab\ta\tc\t\t\td", {"ab", "a", "c", "\t"}},
  };
  // On an empty book and after an entry, the same as adding the entries one by one, also in
  // whether the list counts as sorted.
  for (const char* before : {"", "b"}) {
    for (const auto& c : kCases) {
      QAddressBook book, added;
      std::vector<std::string> expected;
      if (*before != '\0') {
        book.AddEntry(before);
        added.AddEntry(before);
        expected.push_back(before);
      }
      for (const std::string& e : c.entries) added.AddEntry(e);
      expected.insert(expected.end(), c.entries.begin(), c.entries.end());
      EXPECT_TRUE(book.ParseCacheBody(c.text)) << c.text;
      EXPECT_EQ(expected, EntriesOf(book)) << before << "|" << c.text;
      EXPECT_EQ(added.m_listEntries.IsSorted(), book.m_listEntries.IsSorted())
          << before << "|" << c.text;
    }
  }
}

TEST_F(CacheFileTest, EmptyBookDeletesTheFile) {
  Write(CacheFile("user"), "old cache");
  QAddressBook book;
  Attach(book);
  book.m_strUserName = "user";
  EXPECT_TRUE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_FALSE(Exists(CacheFile("user")));
  EXPECT_TRUE(book.WriteToCache(CACHE_FORMAT_VERSION));
}

TEST_F(CacheFileTest, ReadOnlyFileFailsTheWriteUntilDeleted) {
  Write(CacheFile("user"), "old cache");
  ASSERT_TRUE(SetFileReadOnly(CacheFile("user"), true));
  QAddressBook book;
  FillExample(book);
  EXPECT_FALSE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ("Cache Write Failure", book.m_strResponseType);
  EXPECT_EQ("old cache", Contents(CacheFile("user")));
  ASSERT_TRUE(book.DeleteCache());
  EXPECT_TRUE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ(49u, Contents(CacheFile("user")).size());
}

TEST_F(CacheFileTest, AnotherPassPhraseLeavesTheBookEmpty) {
  QAddressBook writer;
  FillExample(writer);
  ASSERT_TRUE(writer.WriteToCache(CACHE_FORMAT_VERSION));
  QAddressBook reader;
  FillReader(reader);
  reader.m_strFeedKey = "another pass phrase";
  reader.AddEntry("old");
  EXPECT_FALSE(reader.ReadFromCache());
  EXPECT_EQ("Cache Read Failure", reader.m_strResponseType);
  EXPECT_EQ(0u, reader.GetEntryCount());
}

TEST_F(CacheFileTest, UnreadableFilesFail) {
  static const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"zero bytes", ""},
      {"one byte", "\x05"},
      {"length past the end", std::string("\x30\x00", 2) + "5\t1.9.2\t7\tNONE\t0\r\n"},
      {"header only", std::string("\x12\x00", 2) + "5\t1.9.2\t7\tNONE\t0\r\n"},
      {"body too short to be sealed",
       std::string("\x12\x00", 2) + "5\t1.9.2\t7\tNONE\t0\r\n" + std::string(23, 'x')},
  };
  for (const auto& c : kCases) {
    Write(CacheFile("user"), c.bytes);
    QAddressBook book;
    FillReader(book);
    EXPECT_FALSE(book.ReadFromCache()) << c.what;
    EXPECT_EQ("Cache Read Failure", book.m_strResponseType) << c.what;
    EXPECT_EQ(0u, book.GetEntryCount()) << c.what;
  }
}

TEST_F(CacheFileTest, FolderInPlaceOfTheFile) {
  std::filesystem::create_directory(CacheFile("user"));
  QAddressBook book;
  FillExample(book);
  EXPECT_FALSE(book.ReadCacheHeader("1.9.2"));
  EXPECT_FALSE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ("Cache Write Failure", book.m_strResponseType);
  book.m_strResponseType.clear();
  EXPECT_FALSE(book.ReadFromCache());
  EXPECT_EQ("Cache Read Failure", book.m_strResponseType);
  // A failure before anything was read leaves the entries as they were.
  EXPECT_EQ(2u, book.GetEntryCount());
}

TEST_F(CacheFileTest, NoAppDataFolderFailsEveryOperation) {
  UseAppData("");
  QAddressBook book;
  FillExample(book);
  EXPECT_FALSE(book.ReadCacheHeader("1.9.2"));
  EXPECT_FALSE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ("Cache Write Failure", book.m_strResponseType);
  EXPECT_FALSE(book.ReadFromCache());
  EXPECT_EQ("Cache Read Failure", book.m_strResponseType);
  EXPECT_FALSE(book.DeleteCache());
}

TEST_F(CacheFileTest, MissingCacheFolderFailsTheWrite) {
  std::filesystem::remove(CacheFolder());
  QAddressBook book;
  FillExample(book);
  EXPECT_FALSE(book.WriteToCache(CACHE_FORMAT_VERSION));
  EXPECT_EQ("Cache Write Failure", book.m_strResponseType);
}

// On a full disk the writer's mapping cannot be backed: the write fails with its text instead of
// killing the process. A child puts a 64 KB memory file system in place of the cache folder, in a
// mount namespace of its own (no superuser needed).
TEST_F(CacheFileTest, WriteOnAFullDiskFailsInsteadOfCrashing) {
  const pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    // Exit 0: the write failed as it should; 1: it did not; 77: no such file system here.
    // Without the superuser's rights the mount is made in a user namespace of the child's own.
    std::string error;
    if (!EnterPrivateMounts(error) ||
        mount("tmpfs", CacheFolder().c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(77);
    }
    QAddressBook book;
    FillExample(book);
    for (int i = 0; i < 20000; ++i) book.AddEntry("user" + std::to_string(100000 + i) + "@x.com");
    const bool written = book.WriteToCache(CACHE_FORMAT_VERSION);
    _exit(!written && book.m_strResponseType == "Cache Write Failure" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_FALSE(WIFSIGNALED(status)) << "the writer died of signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no memory file system can be mounted here";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// Every truncation and every single-byte change of a valid file: the body is refused by the
// reader; the header line is not sealed and the reader does not look at it, so a change there
// leaves the read and its entries exactly as written (the header check may refuse the file).
TEST_F(CacheFileTest, DamagedFilesNeverGiveOtherEntries) {
  QAddressBook writer;
  FillExample(writer);
  writer.ClearEntries();
  for (const char* e : {"ann@x.com", "bob@y.org", "Carl <c@z.net>"}) writer.AddEntry(e);
  ASSERT_TRUE(writer.WriteToCache(CACHE_FORMAT_VERSION));
  const std::string good = Contents(CacheFile("user"));
  const std::vector<std::string> written = EntriesOf(writer);
  const size_t headerEnd = 2 + static_cast<unsigned char>(good[0]);

  auto check = [&](const std::string& bytes, bool bodyDamaged, const std::string& what) {
    Write(CacheFile("user"), bytes);
    QAddressBook reader;
    FillReader(reader);
    bool headerOk = reader.ReadCacheHeader("1.9.2");
    reader.m_strResponseType.clear();
    bool read = reader.ReadFromCache();
    if (bodyDamaged) {
      EXPECT_FALSE(read) << what;
      EXPECT_EQ("Cache Read Failure", reader.m_strResponseType) << what;
      EXPECT_EQ(0u, reader.GetEntryCount()) << what;
    } else {
      // The reader never looks at the header line: the body opens as written.
      EXPECT_TRUE(read) << what;
      EXPECT_EQ(written, EntriesOf(reader)) << what;
    }
    if (headerOk && read) {
      EXPECT_EQ(written, EntriesOf(reader)) << what;
    }
  };

  for (size_t n = 0; n < good.size(); ++n) {
    check(good.substr(0, n), true, "truncated to " + std::to_string(n));
  }
  for (size_t i = 0; i < good.size(); ++i) {
    for (unsigned char flip : {0x01, 0x20, 0x80, 0xFF}) {
      std::string bytes = good;
      bytes[i] = static_cast<char>(bytes[i] ^ flip);
      bool inHeaderLine = i >= 2 && i < headerEnd;
      check(bytes, !inHeaderLine, "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
    }
  }
}

// One thread writes two address books in turn while another reads the same user's cache: every
// read either fails or gives exactly one of the two books.
TEST_F(CacheFileTest, ConcurrentWriteAndReadSeeWholeFilesOnly) {
  const std::vector<std::string> bookA = {"a1@x.com", "a2@x.com", "a3@x.com"};
  std::vector<std::string> bookB;
  for (int i = 0; i < 3000; ++i) bookB.push_back("b" + std::to_string(10000 + i) + "@y.org");

  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::thread writerThread([&] {
    QAddressBook writer;
    FillExample(writer);
    for (int round = 0; round < 300; ++round) {
      writer.ClearEntries();
      for (const auto& e : (round % 2 ? bookB : bookA)) writer.AddEntry(e);
      if (writer.WriteToCache(CACHE_FORMAT_VERSION)) ++writes;
    }
    done = true;
  });

  int reads = 0, complete = 0;
  while (!done.load() || reads < 10) {
    QAddressBook reader;
    FillReader(reader);
    ++reads;
    if (reader.ReadFromCache()) {
      std::vector<std::string> got = EntriesOf(reader);
      // An assertion here would leave the writer thread unjoined.
      EXPECT_TRUE(got == bookA || got == bookB) << "read " << reads << ": " << got.size();
      ++complete;
    } else {
      EXPECT_EQ(0u, reader.GetEntryCount());
    }
  }
  writerThread.join();
  EXPECT_GT(writes.load(), 0);
  EXPECT_GT(complete, 0);
}

}  // namespace
}  // namespace qab
