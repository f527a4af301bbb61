// The per-user AutoComplete and consent flags with the first-run rule, on the real file store and
// a clock the test sets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "addressbook/QAddressBook.h"
#include "fakes/CapturedOutput.h"
#include "fakes/ManualClock.h"
#include "fakes/TempFolder.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// All clock settings are offsets from this moment, so an offset of 20 means registration was 20
// seconds ago.
constexpr uint32_t kRegTime = 1700000000;
// Stands for an absent value in Machine(), User() and the case tables, so no test stores this
// number as a real one. It comes back both when the key cannot be opened and when the key lacks
// the value.
constexpr uint32_t kMissing = 0xFFFFFFFF;

class UserFlagsTest : public ::testing::Test {
 protected:
  // The book starts out as user joe, which has to match the default key in User() and the one in
  // SetUser(). It is handed pointers to the fixture's own store, clock and output, so each test
  // can look at the same state the book changed.
  UserFlagsTest()
      : store(NewFileRegistry({folder.File("machine.reg"), folder.File("user.reg"), "/data"})),
        clock(kRegTime) {
    book.m_strUserName = "joe";
    book.m_pRegistryStore = store.get();
    book.m_pRegistryClock = &clock;
    book.m_pRegistryOutput = &output;
  }

  // What registration leaves: ABRegTime, and ABFirstRun absent.
  void Register() {
    RegistryKey key(*store);
    // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
    ASSERT_TRUE(key.SetDWORDValue("ABRegTime", kRegTime));
  }
  // Opens the key anew on each call, so it sees what the book has written to the store since the
  // last look.
  uint32_t Machine(const char* name) {
    RegistryKey key(*store);
    return key.Open(AUTOCOMPLETE_KEY, nullptr) ? key.QueryDWORDValue(name, kMissing) : kMissing;
  }
  // The flags of one user sit in a subkey named after that user. The default is the fixture's joe;
  // another user's key is passed in full, as "ann\\AutoComplete".
  uint32_t User(const char* name, const char* user = "joe\\AutoComplete") {
    RegistryKey key(*store);
    return key.Open(QUSERS_KEY, user) ? key.QueryDWORDValue(name, kMissing) : kMissing;
  }
  void SetUser(const char* name, uint32_t value) {
    RegistryKey key(*store);
    ASSERT_TRUE(key.OpenCreate(QUSERS_KEY, "joe\\AutoComplete"));
    ASSERT_TRUE(key.SetDWORDValue(name, value));
  }

  // The order of these members matters. They are built from top to bottom, and store takes its
  // file paths from folder. They are destroyed in reverse, so book goes before the objects it
  // points to.
  TempFolder folder;
  std::unique_ptr<Registry> store;
  ManualClock clock;
  CapturedOutput output;
  QAddressBook book;
};

// An absent ABFirstRun counts as a first run. With registration 3 seconds old, the read does more
// than answer 1: it stores Enabled 1 and ConsentRequired 0 for the user, sets ABFirstRun to 0 and
// removes ABRegTime.
TEST_F(UserFlagsTest, FirstControlThreeSecondsAfterRegistrationTurnsAutoCompleteOn) {
  Register();
  clock.Set(kRegTime + 3);
  EXPECT_EQ(1, book.ReadAutoCompleteEnabledFlag());
  EXPECT_EQ(1u, User("Enabled"));
  EXPECT_EQ(0u, User("ConsentRequired"));
  EXPECT_EQ(0u, Machine("ABFirstRun"));
  EXPECT_EQ(kMissing, Machine("ABRegTime"));
  EXPECT_TRUE(output.Lines().empty());
  // The rule is spent: the next control reads the stored flag.
  SetUser("Enabled", 0);
  // The clock still stands at 3 seconds, inside the limit, so the answer 0 shows that the stored
  // flag decides now and not the time.
  EXPECT_EQ(0, book.ReadAutoCompleteEnabledFlag());
}

// A late first run still spends the rule: ABFirstRun becomes 0 and ABRegTime goes. Nothing is
// stored for the user, so the 0 comes from an Enabled value that does not exist.
TEST_F(UserFlagsTest, FirstControlTwentySecondsAfterRegistrationReadsTheStoredFlag) {
  Register();
  clock.Set(kRegTime + 20);
  EXPECT_EQ(0, book.ReadAutoCompleteEnabledFlag());
  EXPECT_EQ(0u, Machine("ABFirstRun"));
  EXPECT_EQ(kMissing, Machine("ABRegTime"));
  EXPECT_EQ(kMissing, User("Enabled"));
  ASSERT_EQ(1u, output.Lines().size());
  EXPECT_EQ("ABFirstRun was 1, but 20 seconds passed since DllRegisterServer.", output.Lines()[0]);
}

// The limit itself is already too late: an age of 14 gives 1, an age of 15 gives 0. The offset of
// -3600 puts the clock an hour before registration; that age has to stay negative and not turn
// into a huge unsigned one.
TEST_F(UserFlagsTest, TheFirstRunLimitIsFifteenSecondsAndAClockSetBackCountsAsWithin) {
  static const struct {
    int64_t offset;
    int expected;
  } kCases[] = {{14, 1}, {15, 0}, {0, 1}, {-3600, 1}};
  // The cases share one store, and each read spends the rule. The steps before the clock is set
  // therefore bring back the state right after registration.
  for (const auto& c : kCases) {
    Register();
    {
      RegistryKey key(*store);
      ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
      // The result is not checked, because in the first case there is no such value to delete yet.
      key.DeleteValue("ABFirstRun");  // absent, as right after registration
    }
    // Removes the Enabled value an earlier case stored, which line by line would otherwise hide a
    // missing write. In the first case this test has not created the key yet, and the delete must
    // report success all the same.
    ASSERT_TRUE(RegistryKey::RecursiveDeletePseudoKey(*store, QUSERS_KEY, nullptr));
    clock.Set(kRegTime + c.offset);
    EXPECT_EQ(c.expected, book.ReadAutoCompleteEnabledFlag()) << c.offset;
    EXPECT_EQ(c.expected ? 1u : kMissing, User("Enabled")) << c.offset;
  }
}

// With no ABRegTime no age can be worked out, so the stored 1 is the answer. The rule counts as
// spent even so, and ABFirstRun is written as 0.
TEST_F(UserFlagsTest, FirstRunWithoutRegistrationTimeReadsTheStoredFlag) {
  SetUser("Enabled", 1);
  EXPECT_EQ(1, book.ReadAutoCompleteEnabledFlag());
  EXPECT_EQ(0u, Machine("ABFirstRun"));
  ASSERT_EQ(1u, output.Lines().size());
  EXPECT_EQ("ABFirstRun was 1, but ABRegTime was not present.", output.Lines()[0]);
  // ABFirstRun 0 skips the rule and says nothing.
  EXPECT_EQ(1, book.ReadAutoCompleteEnabledFlag());
  EXPECT_EQ(1u, output.Lines().size());
}

// ABFirstRun is set to 0 first, so that the first-run rule stays out and the stored values alone
// decide. The last row shows the defaults, which differ: a missing Enabled reads as 0, a missing
// ConsentRequired as 1.
TEST_F(UserFlagsTest, OnlyTheStoredValueOneCounts) {
  {
    RegistryKey key(*store);
    ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
    ASSERT_TRUE(key.SetDWORDValue("ABFirstRun", 0));
  }
  static const struct {
    uint32_t enabled, consent;
    int enabledFlag, consentFlag;
  } kCases[] = {
      {1, 1, 1, 1},
      {2, 5, 0, 0},  // Enabled 2 is off; ConsentRequired 5 is not required
      {0, 0, 0, 0},
      {kMissing, kMissing, 0, 1},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(RegistryKey::RecursiveDeletePseudoKey(*store, QUSERS_KEY, nullptr));
    // A value marked kMissing is not written at all; the delete above has already removed what the
    // previous row stored.
    if (c.enabled != kMissing) SetUser("Enabled", c.enabled);
    if (c.consent != kMissing) SetUser("ConsentRequired", c.consent);
    EXPECT_EQ(c.enabledFlag, book.ReadAutoCompleteEnabledFlag()) << c.enabled;
    // The argument 0 asks for the stored value. A 1 would overwrite it, as
    // ReadConsentRequiredFlagWithEnabledStoresZero shows.
    EXPECT_EQ(c.consentFlag, book.ReadConsentRequiredFlag(0)) << c.consent;
  }
}

// The first-run rule is kept per machine, the flags per user. Joe's read spends the rule, so ann,
// asking at the same clock time, gets her stored flag; she has none, which reads as 0. The book
// follows m_strUserName at each call.
TEST_F(UserFlagsTest, FlagsBelongToTheNamedUser) {
  Register();
  book.ReadAutoCompleteEnabledFlag();
  book.m_strUserName = "ann";
  EXPECT_EQ(0, book.ReadAutoCompleteEnabledFlag());
  EXPECT_EQ(1u, User("Enabled", "joe\\AutoComplete"));
  EXPECT_EQ(kMissing, User("Enabled", "ann\\AutoComplete"));
}

// Turning the flag on also clears ConsentRequired, turning it off does not touch it. Any stored
// "on" is 1, whatever nonzero number was passed: 7 becomes 1.
TEST_F(UserFlagsTest, WriteAutoCompleteEnabledFlag) {
  SetUser("ConsentRequired", 1);
  book.WriteAutoCompleteEnabledFlag(0);
  EXPECT_EQ(0u, User("Enabled"));
  EXPECT_EQ(1u, User("ConsentRequired"));  // left as it was
  book.WriteAutoCompleteEnabledFlag(7);
  EXPECT_EQ(1u, User("Enabled"));
  EXPECT_EQ(0u, User("ConsentRequired"));
  EXPECT_TRUE(output.Lines().empty());
}

TEST_F(UserFlagsTest, ReadConsentRequiredFlagWithEnabledStoresZero) {
  SetUser("ConsentRequired", 1);
  EXPECT_EQ(0, book.ReadConsentRequiredFlag(1));
  EXPECT_EQ(0u, User("ConsentRequired"));
}

TEST_F(UserFlagsTest, UnwritableHivesGiveOffAndConsentRequired) {
  SetUser("Enabled", 1);
  {
    RegistryKey key(*store);
    ASSERT_TRUE(key.OpenCreate(AUTOCOMPLETE_KEY, nullptr));
    ASSERT_TRUE(key.SetDWORDValue("ABFirstRun", 0));
  }
  // Enabled was stored as 1 above, yet the read below gives 0: it opens the user key with
  // OpenCreate, which fails on a read-only hive, and falls back to off.
  ASSERT_EQ(0, chmod(folder.File("user.reg").c_str(), 0444));
  EXPECT_EQ(0, book.ReadAutoCompleteEnabledFlag());
  EXPECT_EQ(0, book.ReadConsentRequiredFlag(1));  // 0 even though nothing could be stored
  EXPECT_EQ(1, book.ReadConsentRequiredFlag(0));
  book.WriteAutoCompleteEnabledFlag(1);  // silent
  const std::vector<std::string> expected = {"OpenCreate(QUSERS_KEY) failed.",
                                             "OpenCreate(QUSERS_KEY) failed."};
  // The four calls above leave just two messages. The whole list is compared, so an extra one
  // fails the test too.
  EXPECT_EQ(expected, output.Lines());

  // A user who may not change the machine hive reads AutoComplete as off.
  ASSERT_EQ(0, chmod(folder.File("machine.reg").c_str(), 0444));
  EXPECT_EQ(0, book.ReadAutoCompleteEnabledFlag());
  // The two earlier messages are still in the output, so only the last line is looked at.
  EXPECT_EQ("OpenCreate() failed in ReadAutoCompleteEnabledFlag()", output.Lines().back());
}

TEST_F(UserFlagsTest, FirstRunStillAnswersOnWhenTheUserKeyCannotBeWritten) {
  Register();
  {
    RegistryKey key(*store);
    // Puts something into the user hive while it can still be written, since chmod fails on a file
    // that does not exist.
    ASSERT_TRUE(key.OpenCreate(QUSERS_KEY, nullptr));
  }
  ASSERT_EQ(0, chmod(folder.File("user.reg").c_str(), 0444));
  clock.Set(kRegTime + 1);
  // The answer is 1 although Enabled could not be stored. The machine hive is still writable, so
  // the rule is spent as well, and later reads depend on the stored flag.
  EXPECT_EQ(1, book.ReadAutoCompleteEnabledFlag());
  ASSERT_EQ(1u, output.Lines().size());
  EXPECT_EQ("OpenCreate(QUSERS_KEY) failed.", output.Lines()[0]);
  EXPECT_EQ(0u, Machine("ABFirstRun"));
}

}  // namespace
}  // namespace qab
