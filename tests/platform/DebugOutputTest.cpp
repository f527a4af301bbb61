// The diagnostic output on real files and FIFOs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fakes/TempFolder.h"
#include "platform/DebugOutput.h"

namespace qab {
namespace {


TEST(DebugOutputTest, AFileGetsOneLinePerWriteAppended) {
  TempFolder folder;
  const std::string path = folder.File("debug.log");
  { std::ofstream(path) << "kept\n"; }
  auto first = NewDebugOutput(path);
  auto second = NewDebugOutput(path);
  first->Write("OnAutoCompleteControlReady");
  second->Write("RemoveActiveSetupInfo() failed.\n");
  first->Write("two\nlines\r\n");
  EXPECT_EQ("kept\nOnAutoCompleteControlReady\nRemoveActiveSetupInfo() failed.\ntwo lines\n",
            ReadFile(path));
}

TEST(DebugOutputTest, AFifoWithoutReaderDropsTheLineWithoutWaiting) {
  TempFolder folder;
  const std::string path = folder.File("debug.fifo");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  auto output = NewDebugOutput(path);
  output->Write("nobody reads this");  // returns: a blocking open would hang the test here

  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  output->Write("OnAddressBookCacheReady");
  char buffer[256];
  ssize_t n = read(reader, buffer, sizeof(buffer));
  ASSERT_GT(n, 0);
  EXPECT_EQ("OnAddressBookCacheReady\n", std::string(buffer, static_cast<size_t>(n)));
  // A full pipe drops lines instead of blocking.
  for (int i = 0; i < 5000; ++i) output->Write(std::string(100, 'x'));
  close(reader);
  output->Write("the reader has gone");  // no SIGPIPE ends the process
}

}  // namespace
}  // namespace qab
