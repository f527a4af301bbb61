// The nesting limit of every JSON input, checked before any parser sees the text.
#include <gtest/gtest.h>

#include <string>

#include "hosting/ScriptProtocol.h"

namespace qab {
namespace {

TEST(JsonDepthTest, DepthCountsArraysAndObjectsOutsideStrings) {
  static const struct {
    const char* text;
    size_t maxDepth;
    bool bWithin;
  } kCases[] = {
      {"", 0, true},
      {"1", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {"[[]]", 1, false},
      {"[{}]", 2, true},
      {"[[],[],[]]", 1, false},
      {"[1,[2],3]", 2, true},
      {R"(["[[[["])", 1, true},      // brackets in a string
      {R"(["\"[[["])", 1, true},     // an escaped quote does not end the string
      {R"(["\\",[[]]])", 2, false},  // an escaped backslash does
      {"]]]][", 1, true},            // closing brackets do not go below zero
      {"{\"a\":{\"b\":[]}}", 3, true},
      {"{\"a\":{\"b\":[]}}", 2, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.bWithin, IsJsonDepthWithin(c.text, c.maxDepth)) << c.text << " " << c.maxDepth;
  }
}

TEST(JsonDepthTest, ADeepLineGetsAnErrorLineWithoutBeingParsed) {
  ScriptRequest request;
  std::string errorLine;
  const std::string deep = R"({"id":1,"call":"x","args":[)" + std::string(58000, '[') +
                           std::string(58000, ']') + "]}";
  EXPECT_FALSE(ParseRequestLine(deep, request, errorLine));
  EXPECT_EQ(R"({"id":null,"error":"nested deeper than 32"})", errorLine);
  const std::string atLimit = R"({"id":1,"call":"x","args":[)" +
                              std::string(JSON_MAX_DEPTH - 2, '[') +
                              std::string(JSON_MAX_DEPTH - 2, ']') + "]}";
  EXPECT_FALSE(ParseRequestLine(atLimit, request, errorLine));
  EXPECT_NE(std::string::npos, errorLine.find("args")) << errorLine;  // parsed, refused later
}

}  // namespace
}  // namespace qab
