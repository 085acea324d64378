#pragma once
// Types of the table's set-oriented reads (grouping.h): the user aggregate event, the object
// Extract attaches to a line, and their fixed message texts.
#include <functional>

#include "rtl/object.h"
#include "rtl/variant.h"

namespace db {
class TDataSet;
}

namespace vrl {

// A user aggregate (USR1 .. USR3) of one value: `userFunction` 1, 2 or 3, `count` the non-null
// values of the group seen before this one, `value` this one as a number, `accumulator` the
// group's running number (not-a-number when the group starts). Raising ends the operation.
using TvrlUserAggregateEvent =
    std::function<void(db::TDataSet* dataSet, int userFunction, int count, double value, double& accumulator)>;

// One variant value as an object, so that a string list line can carry it (Extract). Whoever
// takes the line's object owns it and deletes it (through rtl::TObject* is fine).
class TvrlVariantObject : public rtl::TObject {
public:
  explicit TvrlVariantObject(rtl::Variant value) : Value(std::move(value)) {}
  rtl::Variant Value;
};

namespace msg {
inline constexpr const char* NotGroupField =
    "Field must be listed as group field or be covered by aggregate function.";
inline constexpr const char* UnsupportedExtractType = "Unsupported field type in Extract: ";
}  // namespace msg

}  // namespace vrl
