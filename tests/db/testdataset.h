#pragma once
// A small dataset for the framework tests: rows kept in memory by the framework's rowset
// dataset, with fields ID (integer), NAME (string 10), AMOUNT (float), NOTE (memo).
#include <string>
#include <vector>

#include "db/rowset.h"

namespace dbtest {

class TTestDataSet : public db::TRowsetDataSet {
public:
  explicit TTestDataSet(rtl::TComponent* owner = nullptr) : db::TRowsetDataSet(owner) {
    FieldDefs().Add("ID", db::ftInteger, 0, true);
    FieldDefs().Add("NAME", db::ftString, 10);
    FieldDefs().Add("AMOUNT", db::ftFloat);
    FieldDefs().Add("NOTE", db::ftMemo);
  }
  // Rows appended while the dataset opens.
  std::vector<std::vector<rtl::Variant>> initial;

protected:
  void LoadRows() override {
    for (const auto& r : initial) AppendRowValues(r);
  }
};

// Rows 1..n with NAME "N<i>" and AMOUNT i * 1.5.
inline std::vector<std::vector<rtl::Variant>> Rows(int n) {
  std::vector<std::vector<rtl::Variant>> out;
  for (int i = 1; i <= n; ++i) out.push_back({i, "N" + std::to_string(i), i * 1.5, rtl::Variant::Null()});
  return out;
}

}  // namespace dbtest
