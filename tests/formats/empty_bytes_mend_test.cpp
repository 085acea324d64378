// Empty byte strings (zero bytes, not null; a blob of no bytes is null) through the value writer: written as a count of 0 with
// nothing after it, read back empty and not null. The sanitized build checks that writing nothing
// hands no null pointer on to a copy.
#include <gtest/gtest.h>

#include "format_support.h"
#include "memtable/persistence.h"

namespace {

using namespace vrl;
using namespace fmttest;

struct EmptyBytesCase {
  const char* name;
  db::TFieldType type;
  int size;
  TvrlPerformance performance;
};

class EmptyBytes : public ::testing::TestWithParam<EmptyBytesCase> {};

TEST_P(EmptyBytes, SaveWritesACountOfZeroAndLoadsBackEmptyNotNull) {
  const EmptyBytesCase& c = GetParam();
  TvrlMemTable t;
  t.SetPerformance(c.performance);
  t.FieldDefs().Add("B", c.type, c.size);
  t.Open();
  t.Append();
  t.Fields()[0]->SetAsBytes({});
  t.Post();
  ASSERT_FALSE(t.Fields()[0]->IsNull());

  TvrlBinaryStreamFormat format;
  format.sfDef = {};
  format.sfIndexDef = {};
  format.sfDataTypeHeader = {};
  rtl::TMemoryStream s;
  vrl::Persistence(t).SaveToStreamViaFormat(s, &format);
  // ... not null, a count of 0 and no bytes, the record's list end, the records' list end.
  const Bytes all = StreamBytes(s);
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(Hex(Bytes(all.end() - 5, all.end())), Hex(Image("08 02 00 00 00")))
      << Hex(all);

  TvrlMemTable back;
  back.SetPerformance(c.performance);
  back.FieldDefs().Add("B", c.type, c.size);
  back.Open();
  s.SetPosition(0);
  vrl::Persistence(back).LoadFromStreamViaFormat(s, &format);
  ASSERT_EQ(back.RecordCount(), 1);
  back.First();
  EXPECT_FALSE(back.Fields()[0]->IsNull());
  EXPECT_TRUE(back.Fields()[0]->AsBytes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, EmptyBytes,
    ::testing::Values(EmptyBytesCase{"VarBytesInline", db::ftVarBytes, 6, TvrlPerformance::mtpfFast},
                      EmptyBytesCase{"VarBytesInBlock", db::ftVarBytes, 40, TvrlPerformance::mtpfBalanced},
                      EmptyBytesCase{"VarBytesCompressed", db::ftVarBytes, 40, TvrlPerformance::mtpfSmall}),
    [](const ::testing::TestParamInfo<EmptyBytesCase>& i) { return std::string(i.param.name); });

}  // namespace
