// qaddbook reg, run as its own process on a store in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "fakes/TempFolder.h"
#include "host/RunCommand.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

using testing::CommandResult;

// Runs the reg subcommand as a child process and checks its exit code, its two outputs and the
// hive files it leaves behind. Reg passes the fixture's temporary folder to the child through the
// environment, and Store opens the same folder's hives inside the test process. Each Reg call is a
// new process, so what a later call sees of an earlier one has come through the files. Google Test
// builds a fresh fixture for each test, so no test depends on the keys of another.
class RegCommandTest : public ::testing::Test {
 protected:
  // Runs qaddbook reg with args on the store in the test's folder.
  CommandResult Reg(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"reg"};
    command.insert(command.end(), args.begin(), args.end());
    // The data folder is a fixed path so that the seeded AppData value can be compared as text,
    // and the debug output goes to a file in the folder so that a test can read it after the child
    // has ended.
    return testing::RunQaddbook(command, "",
                                {{"QADDBOOK_REGISTRY", folder.Path()},
                                 {"XDG_DATA_HOME", "/data/share"},
                                 {"QADDBOOK_DEBUG_OUTPUT", folder.File("debug")}});
  }
  std::unique_ptr<Registry> Store() {
    // The two file names and the data path must agree with what the child is given in Reg, or the
    // test would look at a different store from the one the command wrote.
    return NewFileRegistry({folder.File("machine.reg"), folder.File("user.reg"), "/data/share"});
  }

  TempFolder folder;
};

// Writes with the typed path and reads back through AUTOCOMPLETE_KEY, so a change to either
// spelling alone makes this test fail.
TEST_F(RegCommandTest, TheDebugLevelLineAPersonTypesReachesTheControl) {
  ASSERT_EQ(0, Reg({"add", "HKLM\\SOFTWARE\\Orvane\\AutoComplete", "/v", "DebugLevel", "/t",
                    "REG_DWORD", "/d", "1"})
                   .exitCode);
  auto store = Store();
  RegistryKey key(*store);
  ASSERT_TRUE(key.Open(AUTOCOMPLETE_KEY, nullptr));
  // The fallback is 0, so a 1 can only come from the stored value.
  EXPECT_EQ(1u, key.QueryDWORDValue("DebugLevel", 0));
  // The name is asked for in lower case, but the output shows it as it was stored, DebugLevel; the
  // decimal 1 comes back in hexadecimal as 0x1.
  CommandResult result = Reg({"query", "HKLM\\SOFTWARE\\Orvane\\AutoComplete", "/v", "debuglevel"});
  EXPECT_EQ(
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\AutoComplete\n    DebugLevel    REG_DWORD    0x1\n",
      result.out);
}

TEST_F(RegCommandTest, AddAndQueryValues) {
  // Without /t the type is REG_SZ, and type names are taken in either case. 4294967295 is the
  // largest 32-bit value and prints as 0xffffffff. The line feed in "a\nb" is printed as \x0a,
  // which keeps one value on one output line.
  static const struct {
    std::vector<std::string> add;
    const char* line;  // what query prints for the value
  } kCases[] = {
      {{"/v", "Host", "/d", "mail.example.com"}, "    Host    REG_SZ    mail.example.com\n"},
      {{"/v", "Hex", "/t", "reg_dword", "/d", "0x2A"}, "    Hex    REG_DWORD    0x2a\n"},
      {{"/v", "Max", "/t", "REG_DWORD", "/d", "4294967295"},
       "    Max    REG_DWORD    0xffffffff\n"},
      {{"/ve", "/d", "default text"}, "    (Default)    REG_SZ    default text\n"},
      {{"/v", "Empty"}, "    Empty    REG_SZ    \n"},
      {{"/v", "Lines", "/d", "a\nb"}, "    Lines    REG_SZ    a\\x0ab\n"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"add", "HKCU\\SOFTWARE\\Test"};
    args.insert(args.end(), c.add.begin(), c.add.end());
    ASSERT_EQ(0, Reg(args).exitCode) << c.line;
    // The path is typed in lower case though the key was added as SOFTWARE\Test: lookup ignores
    // case, the root is printed under its long name, and the rest is echoed as typed in the query.
    std::vector<std::string> query = {"query", "hkey_current_user\\software\\test"};
    // The /ve switch takes no name, so add[1] is "/d" in that case and must not be passed on as a
    // value name.
    if (c.add[0] == "/ve") {
      query.push_back("/ve");
    } else {
      query.push_back("/v");
      query.push_back(c.add[1]);
    }
    CommandResult result = Reg(query);
    EXPECT_EQ(0, result.exitCode) << c.line;
    EXPECT_EQ(std::string("HKEY_CURRENT_USER\\software\\test\n") + c.line, result.out);
  }
  // The loop put its values into one key, so a query without a value name must list the early ones
  // too. Only two lines are searched for, which leaves the order of the listing open.
  CommandResult all = Reg({"query", "HKCU\\SOFTWARE\\Test"});
  EXPECT_EQ(0, all.exitCode);
  EXPECT_NE(std::string::npos, all.out.find("    Host    REG_SZ    mail.example.com\n"));
  EXPECT_NE(std::string::npos, all.out.find("    Max    REG_DWORD    0xffffffff\n"));
}

TEST_F(RegCommandTest, MissingKeysAndValuesExitOne) {
  // The store holds just the key A with the value x; each query, delete or export below asks for
  // something beside it.
  ASSERT_EQ(0, Reg({"add", "HKLM\\SOFTWARE\\A", "/v", "x", "/d", "1"}).exitCode);
  // A missing named value is reported as key\name, the default value as the key followed by
  // (Default). Deleting a root is well-formed input that the command refuses, so it exits with 1
  // and without the usage text.
  static const struct {
    std::vector<std::string> args;
    const char* err;
  } kCases[] = {
      {{"query", "HKLM\\SOFTWARE\\B"},
       "qaddbook reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\B: it does not exist\n"},
      {{"query", "HKLM\\SOFTWARE\\A", "/v", "y"},
       "qaddbook reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\y: it does not exist\n"},
      {{"query", "HKLM\\SOFTWARE\\A", "/ve"},
       "qaddbook reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\A (Default): it does not exist\n"},
      {{"delete", "HKLM\\SOFTWARE\\A", "/v", "y"},
       "qaddbook reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\y: it does not exist\n"},
      {{"delete", "HKLM\\SOFTWARE\\B"},
       "qaddbook reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\B: it does not exist\n"},
      {{"export", "HKLM\\SOFTWARE\\B"},
       "qaddbook reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\B: it does not exist\n"},
      {{"delete", "HKLM"}, "qaddbook reg: a root key cannot be deleted\n"},
  };
  for (const auto& c : kCases) {
    CommandResult result = Reg(c.args);
    EXPECT_EQ(1, result.exitCode) << c.err;
    EXPECT_EQ("", result.out) << c.err;
    EXPECT_EQ(c.err, result.err);
  }
}

TEST_F(RegCommandTest, BadArgumentsGiveTheUsageAndExitTwo) {
  // 4294967296 is 2^32, one more than a REG_DWORD holds. The add with /d alone fails because data
  // needs /v or /ve to say where it goes.
  static const std::vector<std::string> kCases[] = {
      {},
      {"list", "HKLM\\A"},
      {"query"},
      {"query", "HKXX\\A"},
      {"query", "HKLM\\A", "/v"},
      {"query", "HKLM\\A", "/v", "a", "/ve"},
      {"query", "HKLM\\A", "/t", "REG_SZ"},
      {"add", "HKLM\\A", "/v", "a", "/t", "REG_BINARY"},
      {"add", "HKLM\\A", "/v", "a", "/t", "REG_DWORD", "/d", "4294967296"},
      {"add", "HKLM\\A", "/v", "a", "/t", "REG_DWORD", "/d", "-1"},
      {"add", "HKLM\\A", "/v", "a", "/t", "REG_DWORD", "/d", "12x"},
      {"add", "HKLM\\A", "/d", "no name"},
      {"export", "HKLM\\A", "extra"},
  };
  for (const auto& args : kCases) {
    const CommandResult result = Reg(args);
    // The first case is an empty list, so args[0] may be read only after the check.
    EXPECT_EQ(2, result.exitCode) << (args.empty() ? "" : args[0]) << " " << args.size();
    // Position 0 means that the error text starts with the command's name; the line break searched
    // for next puts the usage on a line of its own after the message.
    EXPECT_EQ(0u, result.err.find("qaddbook reg: ")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("\nusage: qaddbook reg query")) << result.err;
    EXPECT_EQ("", result.out);
  }
  EXPECT_FALSE(std::ifstream(folder.File("machine.reg")).good());  // nothing was written
}

// n key names joined into a path.
std::string Levels(size_t n) {
  std::string path;
  // Levels(3) gives k0\k1\k2. The digit wraps after 9, so each name stays two characters long and
  // only the depth grows with n.
  for (size_t i = 0; i < n; ++i) path += (i ? "\\k" : "k") + std::to_string(i % 10);
  return path;
}

TEST_F(RegCommandTest, AddStopsAtTheStoreLimitsAndTheHiveStaysReadable) {
  // The limits are tested in pairs, the last size that fits and the first that does not, so a
  // limit that is off by one in either direction fails a case.
  const std::string longest(MAX_VALUE_NAME_LENGTH, 'v');
  const std::string tooLong(MAX_VALUE_NAME_LENGTH + 1, 'v');
  const struct {
    std::string key;
    std::string name;  // empty: no value, only the key
    bool bAdded;
  } cases[] = {
      {"HKLM\\SOFTWARE\\L", longest, true},
      {"HKLM\\SOFTWARE\\L", tooLong, false},
      {"HKLM\\" + Levels(MAX_KEY_DEPTH), "", true},
      {"HKLM\\" + Levels(MAX_KEY_DEPTH + 1), "", false},
      // The classes root is two levels down in the machine hive.
      {"HKCR\\" + Levels(MAX_KEY_DEPTH - 2), "", true},
      {"HKCR\\" + Levels(MAX_KEY_DEPTH - 1), "", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> add = {"add", c.key};
    // Without /v the command creates the key alone, which tests the depth limit apart from the
    // value name limit.
    if (!c.name.empty()) add.insert(add.end(), {"/v", c.name, "/d", "x"});
    const CommandResult added = Reg(add);
    // Keys and names at the limits can be long, so a failure message shows the first 20 characters
    // of the key and the two lengths.
    const std::string what = c.key.substr(0, 20) + " " + std::to_string(c.key.size()) + " " +
                             std::to_string(c.name.size());
    if (c.bAdded) {
      EXPECT_EQ(0, added.exitCode) << what << ": " << added.err;
      EXPECT_EQ("", added.err) << what;
      std::vector<std::string> query = {"query", c.key};
      if (!c.name.empty()) query.insert(query.end(), {"/v", c.name});
      EXPECT_EQ(0, Reg(query).exitCode) << what;
    } else {
      EXPECT_EQ(1, added.exitCode) << what;
      // The arguments are well formed and the store is what refuses the name, hence exit code 1
      // here and not the 2 of a usage error.
      EXPECT_NE(std::string::npos, added.err.find(": the name is not valid\n")) << what;
    }
    // Every later call on the hive still works.
    const CommandResult after = Reg({"add", "HKLM\\SOFTWARE\\After", "/v", "n", "/d", "1"});
    EXPECT_EQ(0, after.exitCode) << what << ": " << after.err;
    // The export has to read the machine hive back, so it would fail if the add before it had left
    // text that cannot be parsed.
    EXPECT_EQ(0, Reg({"export", "HKLM"}).exitCode) << what;
  }
  EXPECT_EQ("", ReadFile(folder.File("debug")));  // no hive was found damaged
}

TEST_F(RegCommandTest, DwordDataWithLeadingWhiteSpaceIsRefused) {
  // Library conversions such as strtoul skip leading white space and would read "\t5" as 5. The
  // cases put the space both before the number and between the 0x prefix and its digits.
  for (const char* data : {"\t5", "\n5", "0x\t5", "0x 5", " 5"}) {
    EXPECT_EQ(2, Reg({"add", "HKLM\\A", "/v", "a", "/t", "REG_DWORD", "/d", data}).exitCode)
        << data;
  }
  EXPECT_FALSE(std::ifstream(folder.File("machine.reg")).good());  // nothing was written
}

TEST_F(RegCommandTest, DeleteRemovesAValueOrAWholeTree) {
  // One add creates the whole chain A, B and C, which gives the later delete of A a subtree to
  // remove.
  ASSERT_EQ(0, Reg({"add", "HKLM\\SOFTWARE\\A\\B\\C", "/v", "x", "/d", "1"}).exitCode);
  ASSERT_EQ(0, Reg({"add", "HKLM\\SOFTWARE\\A", "/v", "y", "/d", "2"}).exitCode);
  ASSERT_EQ(0, Reg({"add", "HKLM\\SOFTWARE\\A", "/v", "z", "/d", "3"}).exitCode);
  // The value was added as y and is deleted as Y, since names match without regard to case; its
  // neighbour z must survive.
  EXPECT_EQ(0, Reg({"delete", "HKLM\\SOFTWARE\\A", "/v", "Y", "/f"}).exitCode);
  EXPECT_EQ(1, Reg({"query", "HKLM\\SOFTWARE\\A", "/v", "y"}).exitCode);
  EXPECT_EQ(0, Reg({"query", "HKLM\\SOFTWARE\\A", "/v", "z"}).exitCode);
  EXPECT_EQ(0, Reg({"delete", "HKLM\\SOFTWARE\\A"}).exitCode);
  EXPECT_EQ(1, Reg({"query", "HKLM\\SOFTWARE\\A\\B\\C"}).exitCode);
  // Deleting A takes the keys below it but leaves its parent in place.
  EXPECT_EQ(0, Reg({"query", "HKLM\\SOFTWARE"}).exitCode);
}

TEST_F(RegCommandTest, ExportPrintsTheHiveTextOfTheKeyAndBelow) {
  ASSERT_EQ(0, Reg({"add", "HKLM\\SOFTWARE\\A\\B", "/v", "q", "/d", "say \"hi\""}).exitCode);
  // This key lies outside the exported branch; the exact comparison below would fail if it were
  // printed.
  ASSERT_EQ(0, Reg({"add", "HKLM\\SOFTWARE\\Other", "/v", "o", "/d", "x"}).exitCode);
  CommandResult result = Reg({"export", "HKLM\\SOFTWARE\\A"});
  EXPECT_EQ(0, result.exitCode);
  // A has no values of its own and gets no section, only B does. Quotes inside the data are
  // escaped with a backslash.
  EXPECT_EQ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n\"q\"=\"say \\\"hi\\\"\"\n", result.out);
  // Without a key: both hives, the user hive with its seed.
  result = Reg({"export"});
  EXPECT_EQ(0, result.exitCode);
  EXPECT_NE(std::string::npos, result.out.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"));
  EXPECT_NE(std::string::npos, result.out.find("\"AppData\"=\"/data/share\"\n"));
}

TEST_F(RegCommandTest, ADamagedHiveIsNamedAndLeftAlone) {
  const std::string damaged = "[HKEY_LOCAL_MACHINE\\A]\ngarbage\n";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the first child opens it.
  std::ofstream(folder.File("machine.reg")) << damaged;
  // One command that writes and one that only reads: both must stop at the damaged file, and the
  // add must not replace it with a new hive.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"add", "HKLM\\A", "/v", "x", "/d", "1"}, {"query", "HKLM\\A"}}) {
    const CommandResult result = Reg(args);
    EXPECT_EQ(1, result.exitCode) << args[0];
    EXPECT_EQ("qaddbook reg: HKEY_LOCAL_MACHINE\\A: its hive file cannot be parsed\n", result.err);
  }
  std::stringstream text, debug;
  text << std::ifstream(folder.File("machine.reg")).rdbuf();
  EXPECT_EQ(damaged, text.str());
  debug << std::ifstream(folder.File("debug")).rdbuf();
  // Standard error names the key the user typed, while the debug output gives the path of the file
  // that is damaged.
  EXPECT_NE(std::string::npos, debug.str().find(folder.File("machine.reg"))) << debug.str();
}

}  // namespace
}  // namespace qab
