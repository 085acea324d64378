// A field object keeps where its slot lies (offset, value size, flags) from its first read or
// write under a layout. These tests change what the binding was made from (the layout of the
// same field objects, the store the table uses, the performance mode that makes a slot inline or
// indirect) and check that every value still reads as written; and that text of every size, on
// both sides of the size a read holds on the stack, reads back whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calc_table.h"
#include "check_invariants.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using memtest::AddField;
using memtest::CheckTableInvariants;

// Persistent fields A (text of 20), B (integer), C (float) on a table owned by `form`; the
// table's definitions are made from them on every open.
struct PersistentTable {
  rtl::TComponent form{nullptr};
  TvrlMemTable* table = new TvrlMemTable(&form);
  db::TStringField* a = AddField<db::TStringField>(form, table, "A", db::TFieldKind::fkData, 20);
  db::TIntegerField* b = AddField<db::TIntegerField>(form, table, "B");
  db::TFloatField* c = AddField<db::TFloatField>(form, table, "C");

  void add(const std::string& text, int n, double x) {
    table->Append();
    a->SetAsString(text);
    b->SetAsInteger(n);
    c->SetAsFloat(x);
    table->Post();
  }
  // Every row as "text|n|x", in row order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (table->First(); !table->Eof(); table->Next())
      out.push_back(a->AsString() + "|" + std::to_string(b->AsInteger()) + "|" + std::to_string(c->AsFloat()));
    return out;
  }
};

TEST(BoundSlot, TheSameFieldObjectsReadRightAfterTheLayoutChanged) {
  struct Case {
    const char* what;
    std::function<void(PersistentTable&)> relayout;
  };
  // Each change moves B's and C's slots while the field objects, their numbers and kinds stay
  // as they were (and B's and C's sizes too).
  const std::vector<Case> cases = {
      {"the text before them grows", [](PersistentTable& p) { p.a->SetSize(40); }},
      {"the text moves into a block of its own",
       [](PersistentTable& p) { p.table->SetPerformance(TvrlPerformance::mtpfSmall); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PersistentTable p;
    p.table->Open();
    p.add("one", 1, 1.5);
    p.add("two", 2, 2.5);
    ASSERT_EQ(p.rows(), (std::vector<std::string>{"one|1|1.500000", "two|2|2.500000"}));
    p.table->Close();
    c.relayout(p);
    p.table->Open();
    p.add("three", 3, 3.5);
    p.add("four", 4, -4.25);
    EXPECT_EQ(p.rows(), (std::vector<std::string>{"three|3|3.500000", "four|4|-4.250000"}));
    CheckTableInvariants(*p.table);
  }
}

TEST(BoundSlot, AFieldReadsItsOwnSlotAfterTheFieldsAreRecreatedInAnotherOrder) {
  TvrlMemTable t;
  t.FieldDefs().Add("A", db::ftString, 10);
  t.FieldDefs().Add("B", db::ftInteger);
  t.Open();
  t.Append();
  t.FieldByName("A")->SetAsString("x");
  t.FieldByName("B")->SetAsInteger(11);
  t.Post();
  EXPECT_EQ(t.FieldByName("A")->AsString(), "x");
  t.Close();
  // New definitions in another order: the new field objects take the other numbers.
  t.FieldDefs().Clear();
  t.FieldDefs().Add("B", db::ftInteger);
  t.FieldDefs().Add("A", db::ftString, 10);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("A")->SetAsString("yz");
  t.FieldByName("B")->SetAsInteger(22);
  t.Post();
  t.First();
  EXPECT_EQ(t.FieldByName("A")->AsString(), "yz");
  EXPECT_EQ(t.FieldByName("B")->AsInteger(), 22);
  CheckTableInvariants(t);
}

TEST(BoundSlot, AnAttachedTableReadsTheOwnersRowsWithItsOwnFieldObjects) {
  TvrlMemTable owner, other;
  owner.FieldDefs().Add("N", db::ftInteger);
  owner.FieldDefs().Add("S", db::ftString, 20);
  owner.SetAttachMaxCount(2);
  other.SetAttachedTo(&owner);
  owner.Open();
  other.Open();
  for (int i = 1; i <= 3; ++i) {
    owner.Append();
    owner.FieldByName("N")->SetAsInteger(i);
    owner.FieldByName("S")->SetAsString("s" + std::to_string(i));
    owner.Post();
  }
  other.Refresh();
  std::vector<std::string> seen;
  for (other.First(); !other.Eof(); other.Next())
    seen.push_back(std::to_string(other.FieldByName("N")->AsInteger()) + other.FieldByName("S")->AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"1s1", "2s2", "3s3"}));
  // Both tables read the owner's first row while the other stands on its last.
  owner.First();
  EXPECT_EQ(owner.FieldByName("S")->AsString(), "s1");
  EXPECT_EQ(other.FieldByName("S")->AsString(), "s3");
}

TEST(BoundSlot, CalculatedAndDataFieldsReadSideBySide) {
  rtl::TComponent form(nullptr);
  memtest::CalcTable c = memtest::MakeCalcTable(form);
  c.table->FieldDefs().Add("N", db::ftInteger);
  c.table->OnCalcFields = [&](db::TDataSet*) { c.twice->SetAsInteger(c.n->AsInteger() * 2); };
  c.table->Open();
  for (int i : {3, 5}) {
    c.table->Append();
    c.n->SetAsInteger(i);
    c.table->Post();
  }
  std::vector<int> seen;
  for (c.table->First(); !c.table->Eof(); c.table->Next()) {
    seen.push_back(c.n->AsInteger());
    seen.push_back(c.twice->AsInteger());
  }
  EXPECT_EQ(seen, (std::vector<int>{3, 6, 5, 10}));
}

// Text fields of every size read back whole, null reads as null, in the fast and the small mode
// (where long texts live in blocks of their own).
TEST(BoundSlot, TextOfEverySizeReadsBackWhole) {
  struct Case {
    int size;
    TvrlPerformance performance;
  };
  const std::vector<Case> cases = {{1, TvrlPerformance::mtpfFast},    {20, TvrlPerformance::mtpfFast},
                                   {255, TvrlPerformance::mtpfFast},  {256, TvrlPerformance::mtpfFast},
                                   {257, TvrlPerformance::mtpfFast},  {4000, TvrlPerformance::mtpfFast},
                                   {255, TvrlPerformance::mtpfSmall}, {4000, TvrlPerformance::mtpfSmall}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(static_cast<int>(c.performance));
    TvrlMemTable t;
    t.SetPerformance(c.performance);
    t.FieldDefs().Add("S", db::ftString, c.size);
    t.FieldDefs().Add("X", db::ftFloat);
    t.Open();
    db::TField* s = t.FieldByName("S");
    db::TField* x = t.FieldByName("X");
    const std::string full(static_cast<size_t>(c.size), 'q');
    const std::string shorter = full.substr(0, static_cast<size_t>(c.size) / 2);
    for (const std::string& v : {full, shorter}) {
      t.Append();
      s->SetAsString(v);
      x->SetAsFloat(static_cast<double>(v.size()) + 0.25);
      t.Post();
    }
    t.Append();   // S and X null
    t.Post();
    t.First();
    EXPECT_EQ(s->AsString(), full);
    EXPECT_EQ(s->AsVariant().AsString(), full);
    EXPECT_EQ(x->AsFloat(), static_cast<double>(full.size()) + 0.25);
    t.Next();
    EXPECT_EQ(s->AsString(), shorter);
    EXPECT_EQ(x->AsFloat(), static_cast<double>(shorter.size()) + 0.25);
    t.Next();
    EXPECT_TRUE(s->IsNull());
    EXPECT_EQ(s->AsString(), "");
    EXPECT_TRUE(s->AsVariant().IsNull());
    EXPECT_EQ(x->AsFloat(), 0.0);
    EXPECT_TRUE(x->AsVariant().IsNull());
  }
}

// Numbers of every width read as their type says (currency scaled and rounded, single precision
// cut, small integers sign-extended), and a null number reads as 0.
TEST(BoundSlot, NumbersReadTheirOwnWay) {
  TvrlMemTable t;
  t.FieldDefs().Add("F", db::ftFloat);
  t.FieldDefs().Add("M", db::ftCurrency);
  t.FieldDefs().Add("G", db::ftSingle);
  t.FieldDefs().Add("I", db::ftInteger);
  t.FieldDefs().Add("S", db::ftSmallint);
  t.FieldDefs().Add("L", db::ftLargeint);
  t.Open();
  t.Append();
  t.FieldByName("F")->SetAsFloat(0.1);
  t.FieldByName("M")->SetAsFloat(1.23456);
  t.FieldByName("G")->SetAsFloat(0.1);
  t.FieldByName("I")->SetAsInteger(-2000000000);
  t.FieldByName("S")->SetAsInteger(-300);
  t.FieldByName("L")->SetAsLargeInt(int64_t{1} << 40);
  t.Post();
  t.Append();
  t.Post();
  t.First();
  EXPECT_EQ(t.FieldByName("F")->AsFloat(), 0.1);
  EXPECT_EQ(t.FieldByName("M")->AsFloat(), 1.2346);
  EXPECT_EQ(t.FieldByName("G")->AsFloat(), static_cast<double>(0.1f));
  EXPECT_EQ(t.FieldByName("I")->AsInteger(), -2000000000);
  EXPECT_EQ(t.FieldByName("I")->AsFloat(), -2000000000.0);
  EXPECT_EQ(t.FieldByName("S")->AsInteger(), -300);
  EXPECT_EQ(t.FieldByName("L")->AsLargeInt(), int64_t{1} << 40);
  t.Next();
  for (const char* name : {"F", "M", "G", "I", "S", "L"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(t.FieldByName(name)->IsNull());
    EXPECT_EQ(t.FieldByName(name)->AsInteger(), 0);
    EXPECT_EQ(t.FieldByName(name)->AsFloat(), 0.0);
  }
}

}  // namespace
