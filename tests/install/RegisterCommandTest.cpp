// qaddbook register and unregister as processes: exit codes 0, 1 and 2, the failure's HRESULT and
// the message boxes on stderr, the store they change.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fakes/TempFolder.h"
#include "host/RunCommand.h"
#include "platform/Registry.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// Points the program at a temporary store through environment variables, which the child processes
// inherit. This process finds the same store through GetDefaultRegistryPaths, so it can check what
// a finished command left behind.
class RegisterCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QADDBOOK_REGISTRY", folder.File("reg").c_str(), 1);
    setenv("XDG_DATA_HOME", folder.File("data").c_str(), 1);
    setenv("QADDBOOK_DEBUG_OUTPUT", folder.File("debug.log").c_str(), 1);
    setenv("QADDBOOK_WINDOWS_DIR", folder.File("windows").c_str(), 1);
    // Values from the developer's own shell would otherwise reach the child and could change its
    // behaviour.
    unsetenv("QADDBOOK_WINDOWS_FAMILY");
    unsetenv("QADDBOOK_DEBUG_MONITOR");
  }
  void TearDown() override {
    for (const char* name :
         {"QADDBOOK_REGISTRY", "XDG_DATA_HOME", "QADDBOOK_DEBUG_OUTPUT", "QADDBOOK_WINDOWS_DIR"})
      unsetenv(name);
  }
  // Opens the store anew for each call, so that it sees what a child process has written since the
  // last one. Gives "<missing>" when either the key or its default value cannot be read.
  std::string InprocServer() {
    auto store = NewFileRegistry(GetDefaultRegistryPaths());
    RegistryKey key(*store);
    std::string text;
    if (!key.Open(HKEY_CLASSES_ROOT,
                  "CLSID\\{5D3A8E21-7C4B-4E90-B1F6-2A9C0D7E4B13}\\InprocServer32") ||
        !key.QueryStringValue(nullptr, text))
      return "<missing>";
    return text;
  }

  TempFolder folder;
};

TEST_F(RegisterCommandTest, RegisterAndUnregisterExitZero) {
  const auto reg = testing::RunQaddbook({"register"});
  EXPECT_EQ(0, reg.exitCode) << reg.err;
  EXPECT_EQ("", reg.err);
  std::error_code ec;
  // The registered path is compared with the binary's path after links are resolved.
  EXPECT_EQ(std::filesystem::canonical(QADDBOOK_BINARY, ec).string(), InprocServer());
  const auto unreg = testing::RunQaddbook({"unregister"});
  EXPECT_EQ(0, unreg.exitCode) << unreg.err;
  EXPECT_EQ("", unreg.err);
  EXPECT_EQ("<missing>", InprocServer());
}

TEST_F(RegisterCommandTest, FailuresExitTwoWithTheirHresult) {
  std::filesystem::create_directories(folder.File("reg"));
  // A hive that cannot be parsed makes both commands fail: register with 0x800703F1, the HRESULT
  // form of the Windows error for a corrupt registry database, and unregister with the
  // self-registration error 0x80040201.
  std::ofstream(folder.File("reg/machine.reg")) << "garbage\n";
  const auto reg = testing::RunQaddbook({"register"});
  EXPECT_EQ(2, reg.exitCode);
  EXPECT_NE(std::string::npos, reg.err.find("0x800703F1")) << reg.err;
  const auto unreg = testing::RunQaddbook({"unregister"});
  EXPECT_EQ(2, unreg.exitCode);
  EXPECT_NE(std::string::npos, unreg.err.find("0x80040201")) << unreg.err;
  EXPECT_NE(std::string::npos,
            unreg.err.find("Orvane Address AutoComplete: Unable to unregister Orvane Address "
                           "AutoComplete.\n"))
      << unreg.err;
}

TEST_F(RegisterCommandTest, UnregisterExitsOneWhenTheModulePathIsTooLong) {
  // The module run from a path longer than the system's 260 characters.
  std::string deep = folder.File("d");
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  // Each added folder name has 60 characters, well inside the usual limit for one name, so only
  // the length of the whole path is tested.
  std::filesystem::create_directories(deep);
  const std::string program = deep + "/qaddbook";
  std::error_code ec;
  // A hard link gives the program a long path of its own, where a symbolic link could be resolved
  // back to the short one. The copy covers temporary folders on another file system, where hard
  // links are impossible.
  std::filesystem::create_hard_link(QADDBOOK_BINARY, program, ec);
  if (ec) std::filesystem::copy_file(QADDBOOK_BINARY, program, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Registering from the long path succeeds; only removal runs into the limit, and it answers 1
  // rather than the 2 of the other failures.
  ASSERT_EQ(0, testing::RunCommand({program, "register"}).exitCode);
  const auto unreg = testing::RunCommand({program, "unregister"});
  EXPECT_EQ(1, unreg.exitCode) << unreg.err;
  EXPECT_NE(std::string::npos,
            unreg.err.find("Unable to delete the Dynamic Link Library (DLL) for Orvane Address "
                           "AutoComplete."))
      << unreg.err;
}

TEST_F(RegisterCommandTest, ArgumentsAreRefused) {
  EXPECT_EQ(2, testing::RunQaddbook({"register", "extra"}).exitCode);
  EXPECT_EQ(2, testing::RunQaddbook({"unregister", "extra"}).exitCode);
}

}  // namespace
}  // namespace qab
