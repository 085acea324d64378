/*
 * Compares formatted text with literal results and checks that directives which don't fit their
 * arguments raise EConvertError. Arguments come either from a braced list or from a span over a
 * vector filled at run time, and both routes must treat directives and missing arguments alike.
 */
#include "rtl/format.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "rtl/exceptions.h"

using rtl::Format;

TEST(Format, Directives) {
  // The texts are formatted while the array is built, so an exception ends the test before the
  // first comparison. Note that %f accepts the integer 2.
  struct Case { std::string got, want; } cases[] = {
      {Format("Field '%s' must have a value", {"DNO"}), "Field 'DNO' must have a value"},
      {Format("Operator not supported (%d).", {42}), "Operator not supported (42)."},
      {Format("%d%%", {-7}), "-7%"},
      {Format("%5d|%-5d|", {12, 34}), "   12|34   |"},
      {Format("%.3d", {5}), "005"},
      {Format("%x", {255}), "FF"},
      {Format("%.2f", {3.14159}), "3.14"},
      {Format("%f", {2}), "2.00"},
      {Format("%n", {1234567.5}), "1,234,567.50"},
      {Format("%.2s", {"abc"}), "ab"},
      {Format("%u", {4000000000u}), "4000000000"},
      {Format("no args"), "no args"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, MismatchRaisesConvertError) {
  EXPECT_THROW(Format("%d", {"text"}), rtl::EConvertError);
  EXPECT_THROW(Format("%s", {1}), rtl::EConvertError);
  EXPECT_THROW(Format("%s %s", {"one"}), rtl::EConvertError);  // missing argument
  EXPECT_THROW(Format("%q", {1}), rtl::EConvertError);
  EXPECT_THROW(Format("trailing %", {}), rtl::EConvertError);
}

TEST(Format, ArgumentListBuiltAtRunTime) {
  std::vector<std::string> texts = {"J", "001"};
  std::vector<rtl::FormatArg> args(texts.begin(), texts.end());
  args.emplace_back(3);
  EXPECT_EQ(Format("%s-%s:%d", std::span<const rtl::FormatArg>(args)), "J-001:3");
  // Three arguments for four directives: the integer 3 already mismatches the third %s.
  EXPECT_THROW(Format("%s %s %s %s", std::span<const rtl::FormatArg>(args)), rtl::EConvertError);
  EXPECT_EQ(Format("none", std::span<const rtl::FormatArg>()), "none");
}
