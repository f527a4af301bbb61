// qaddbook cache inspect on files whose header line is missing or damaged: one verdict each.
#include <gtest/gtest.h>

#include <string>

#include "cache/CacheFixture.h"
#include "host/RunCommand.h"

namespace qab {
namespace {

class CacheInspectTest : public CacheFixture {};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A zero-byte file has no header line to be malformed; the header check takes it as usable
// (both stamps 0), and that is the only verdict shown. Files with a few bytes are malformed and
// stale.
TEST_F(CacheInspectTest, ZeroByteFileGetsOneVerdict) {
  static const struct {
    const char* what;
    std::string bytes;
    int exitCode;
    const char* headerLine;  // nullptr: no "header line:" report
    const char* verdict;
  } kCases[] = {
      {"zero bytes", "", 0, "header line: none\n", "header ok\n"},
      {"one byte", "\x05", 1, "header line: malformed\n", "header stale\n"},
      {"length field only", std::string("\x00\x00", 2), 1, "header line: malformed\n",
       "header stale\n"},
      {"four fields", std::string("\x10\x00", 2) + "5\t1.9.2\t7\tNONE\r\n", 1,
       "header line: malformed\n", "header stale\n"},
      {"whole header", std::string("\x12\x00", 2) + "5\t1.9.2\t7\tNONE\t1\r\n", 0, nullptr,
       "header ok\n"},
  };
  for (const auto& c : kCases) {
    const std::string path = m_strRoot + "/user.qac";
    Write(path, c.bytes);
    const testing::CommandResult r = testing::RunQaddbook({"cache", "inspect", path});
    EXPECT_EQ(c.exitCode, r.exitCode) << c.what << "\n" << r.out;
    EXPECT_EQ(1u, Count(r.out, "header ok\n") + Count(r.out, "header stale\n")) << c.what << "\n"
                                                                                << r.out;
    EXPECT_EQ(1u, Count(r.out, c.verdict)) << c.what << "\n" << r.out;
    if (c.headerLine != nullptr) {
      EXPECT_EQ(1u, Count(r.out, c.headerLine)) << c.what << "\n" << r.out;
    }
    EXPECT_EQ(c.headerLine != nullptr ? 1u : 0u, Count(r.out, "header line:")) << c.what << "\n"
                                                                               << r.out;
  }
}

}  // namespace
}  // namespace qab
