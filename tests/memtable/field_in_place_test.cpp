// Field objects read text, integer and float values of the in-memory table where they lie in the
// record (GetFieldBytes) instead of copying them out. What they read must be what a copy would
// read in every state that picks another record: an edit's own values, the old value, a value
// under validation, a filter's record under test, calculated fields, an insert, a key buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc_table.h"
#include "check_invariants.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

class InPlace : public ::testing::Test {
protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 20);
    t.FieldDefs().Add("NUM", db::ftFloat);
    t.FieldDefs().Add("NOTE", db::ftString, 300);   // past the stack room of a copied read
    t.Open();
    for (int i = 1; i <= 3; ++i)
      t.AppendRecord({V(i), V("n" + std::to_string(i)), V(i + 0.5), V(std::string(280, char('a' + i)))});
    t.First();
  }
  db::TField* f(const char* name) { return t.FieldByName(name); }
  std::string row() {
    return std::to_string(f("ID")->AsInteger()) + ":" + f("NAME")->AsString() + ":" +
           std::to_string(f("NUM")->AsFloat()).substr(0, 4) + ":" + f("NOTE")->AsString().substr(0, 2);
  }
  TvrlMemTable t;
};

TEST_F(InPlace, AnEditReadsItsOwnValuesAndTheOldOnesStayReadable) {
  t.Next();
  ASSERT_EQ(row(), "2:n2:2.50:cc");
  t.Edit();
  f("NAME")->SetAsString("edited");
  f("NUM")->SetAsFloat(9.25);
  f("ID")->Clear();
  EXPECT_EQ(row(), "0:edited:9.25:cc");
  EXPECT_TRUE(f("ID")->IsNull());
  EXPECT_EQ(f("NAME")->OldValue().AsString(), "n2");
  EXPECT_EQ(f("ID")->OldValue().AsInteger(), 2);
  EXPECT_EQ(f("NUM")->OldValue().AsDouble(), 2.5);
  t.Cancel();
  EXPECT_EQ(row(), "2:n2:2.50:cc");
  t.Insert();
  EXPECT_TRUE(f("NAME")->IsNull());
  EXPECT_EQ(row(), "0::0.00:");
  f("NAME")->SetAsString("new");
  EXPECT_EQ(f("NAME")->AsString(), "new");
  t.Cancel();
}

// OnValidate sees the value being written, not the one the record still holds; the other fields
// read as the record holds them.
TEST_F(InPlace, AValueUnderValidationReadsAsTheValueBeingWritten) {
  std::vector<std::string> seen;
  f("NAME")->OnValidate = [&](db::TField* sender) {
    seen.push_back(sender->AsString() + "/" + (sender->IsNull() ? "null" : "value") + "/" + f("NUM")->AsString());
  };
  f("ID")->OnValidate = [&](db::TField* sender) { seen.push_back(std::to_string(sender->AsInteger())); };
  t.Edit();
  f("NAME")->SetAsString("checked");
  f("ID")->SetAsInteger(77);
  t.Post();
  EXPECT_EQ(seen, (std::vector<std::string>{"checked/value/1.5", "77"}));
  EXPECT_EQ(row(), "77:checked:1.50:bb");
}

TEST_F(InPlace, AFilterHandlerReadsTheRecordUnderTest) {
  t.SetOnFilterRecord([&](db::TDataSet*, bool& accept) {
    accept = f("NAME")->AsString() != "n2" && f("NUM")->AsFloat() > 1.0 && f("ID")->AsInteger() != 0;
  });
  t.SetFiltered(true);
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back(row());
  EXPECT_EQ(rows, (std::vector<std::string>{"1:n1:1.50:bb", "3:n3:3.50:dd"}));
}

TEST_F(InPlace, AKeyBufferReadsWhatWasSetInIt) {
  t.SetIndexFieldNames("ID");
  KeySearch(t).SetKey();
  f("ID")->SetAsInteger(3);
  EXPECT_EQ(f("ID")->AsInteger(), 3);
  ASSERT_TRUE(KeySearch(t).GotoKey());
  EXPECT_EQ(row(), "3:n3:3.50:dd");
}

TEST(InPlaceCalc, CalculatedFieldsReadWhatTheHandlerWrote) {
  rtl::TComponent form(nullptr);
  memtest::CalcTable c = memtest::MakeCalcTable(form);
  auto* label = memtest::AddField<db::TStringField>(form, c.table, "LABEL", db::TFieldKind::fkCalculated, 10);
  c.table->FieldDefs().Add("N", db::ftInteger);
  c.table->OnCalcFields = [&](db::TDataSet*) {
    c.twice->SetAsInteger(c.n->AsInteger() * 2);
    label->SetAsString("n=" + std::to_string(c.n->AsInteger()));
  };
  c.table->Open();
  for (int i : {4, 7}) c.table->AppendRecord({V(i)});
  std::vector<std::string> seen;
  for (c.table->First(); !c.table->Eof(); c.table->Next())
    seen.push_back(std::to_string(c.twice->AsInteger()) + "," + label->AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"8,n=4", "14,n=7"}));
}

}  // namespace
