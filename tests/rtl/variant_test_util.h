#pragma once
// Helpers of the Variant and date/time tests: exact exception checks and readable values.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <typeinfo>

#include "rtl/variant.h"

namespace rtl {

// gtest prints a Variant as "Type:text".
inline void PrintTo(const Variant& v, std::ostream* os) {
  *os << VarTypeAsText(v.Type());
  if (!v.IsMissing() && !v.IsArray()) *os << ":" << v.AsString(TFormatSettings());
}

}  // namespace rtl

namespace vtest {

// Passes when f throws exactly `type` (not a subclass) with exactly `message`.
inline ::testing::AssertionResult Throws(const std::function<void()>& f, const std::type_info& type,
                                         const std::string& message) {
  try {
    f();
  } catch (const rtl::Exception& e) {
    if (typeid(e) != type)
      return ::testing::AssertionFailure() << "threw " << typeid(e).name() << " \"" << e.what()
                                           << "\", wanted " << type.name();
    if (e.Message() != message)
      return ::testing::AssertionFailure() << "message \"" << e.Message() << "\", wanted \""
                                           << message << "\"";
    return ::testing::AssertionSuccess();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "threw a foreign exception: " << e.what();
  }
  return ::testing::AssertionFailure() << "threw nothing";
}

// One expected failure of a table: running `run` throws exactly `type` with `message`.
struct ErrorCase {
  const char* name;
  std::function<void()> run;
  const std::type_info& type;
  const char* message;
};

inline void ExpectErrors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) EXPECT_TRUE(Throws(c.run, c.type, c.message)) << c.name;
}

// The same type and the same value (text byte for byte, numbers exactly).
inline ::testing::AssertionResult Same(const rtl::Variant& got, const rtl::Variant& want) {
  if (got.Type() != want.Type())
    return ::testing::AssertionFailure() << "type " << rtl::VarTypeAsText(got.Type()) << ", wanted "
                                         << rtl::VarTypeAsText(want.Type());
  if (got.IsMissing()) return ::testing::AssertionSuccess();
  if (got.IsArray()) {
    if (got.DimCount() != want.DimCount()) return ::testing::AssertionFailure() << "dimensions differ";
    for (int d = 1; d <= got.DimCount(); ++d)
      if (got.LowBound(d) != want.LowBound(d) || got.HighBound(d) != want.HighBound(d))
        return ::testing::AssertionFailure() << "bounds of dimension " << d << " differ";
    if (got.DimCount() == 1)
      for (int i = got.LowBound(); i <= got.HighBound(); ++i) {
        auto r = Same(got.At(i), want.At(i));
        if (!r) return r << " at index " << i;
      }
    return ::testing::AssertionSuccess();
  }
  rtl::TFormatSettings fs;
  bool same = got.IsText() ? got.TextView() == want.TextView()
                           : rtl::VarCompareValue(got, want) == rtl::vrEqual;
  if (!same)
    return ::testing::AssertionFailure() << "value " << got.AsString(fs) << ", wanted "
                                         << want.AsString(fs);
  return ::testing::AssertionSuccess();
}

}  // namespace vtest
