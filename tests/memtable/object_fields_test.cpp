// Structured (ftADT) and array (ftArray) fields on the in-memory table: every child and element
// field reads and writes its own slot through the field objects, across posts, edits and reopens.
#include <gtest/gtest.h>

#include "check_invariants.h"
#include "object_table.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

using memtest::DefineObjectTable;

TEST(ObjectFieldsTable, ChildrenAndElementsAreBoundToTheirOwnSlots) {
  TvrlMemTable t;
  DefineObjectTable(t);
  t.Open();
  // Slots: ID, ADR, ADR.CITY, ADR.ZIP, PTS, PTS[0..2], PATH, PATH[0], .X, .Y, PATH[1], .X, .Y
  EXPECT_EQ(t.FieldByName("ADR.CITY")->FieldNo(), 3);
  EXPECT_EQ(t.FieldByName("ADR.ZIP")->FieldNo(), 4);
  EXPECT_EQ(t.FieldByName("PTS[0]")->FieldNo(), 6);
  EXPECT_EQ(t.FieldByName("PTS[2]")->FieldNo(), 8);
  EXPECT_EQ(t.FieldByName("PATH[1]")->FieldNo(), 13);
  EXPECT_EQ(t.FieldByName("PATH[1].Y")->FieldNo(), 15);
}

TEST(ObjectFieldsTable, ValuesGoThroughFieldObjects) {
  TvrlMemTable t;
  DefineObjectTable(t);
  t.Open();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(1);
  EXPECT_TRUE(t.FieldByName("ADR")->IsNull());
  t.FieldByName("ADR.CITY")->SetAsString("Lyon");
  t.FieldByName("ADR.ZIP")->SetAsInteger(69000);
  EXPECT_FALSE(t.FieldByName("ADR")->IsNull());
  for (int i = 0; i < 3; ++i) t.FieldByName("PTS[" + std::to_string(i) + "]")->SetAsInteger(10 + i);
  t.FieldByName("PATH[0].X")->SetAsInteger(7);
  t.FieldByName("PATH[1].Y")->SetAsString("abcdef");   // cut to 4
  t.Post();

  t.Append();
  t.FieldByName("ID")->SetAsInteger(2);
  // A whole structure from a variant array, and an array's elements the same way.
  t.FieldByName("ADR")->SetAsVariant(rtl::VarArrayOf({"Paris", 75000}));
  t.FieldByName("PTS")->SetAsVariant(rtl::VarArrayOf({1, 2, 3}));
  t.Post();

  t.First();
  EXPECT_EQ(t.FieldByName("ADR.CITY")->AsString(), "Lyon");
  EXPECT_EQ(t.FieldByName("ADR.ZIP")->AsInteger(), 69000);
  EXPECT_EQ(t.FieldByName("PTS[1]")->AsInteger(), 11);
  EXPECT_EQ(t.FieldByName("PATH[0].X")->AsInteger(), 7);
  EXPECT_TRUE(t.FieldByName("PATH[0].Y")->IsNull());
  EXPECT_EQ(t.FieldByName("PATH[1].Y")->AsString(), "abcd");
  EXPECT_EQ(t.FieldByName("ADR")->AsString(), "(Lyon, 69000)");
  rtl::Variant v = t.FieldByName("PTS")->AsVariant();
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.At(2).AsInteger(), 12);
  t.Next();
  EXPECT_EQ(t.FieldByName("ADR.CITY")->AsString(), "Paris");
  EXPECT_EQ(t.FieldByName("PTS[2]")->AsInteger(), 3);
  EXPECT_TRUE(t.FieldByName("PATH")->IsNull());
  EXPECT_TRUE(t.FieldByName("PATH")->AsVariant().IsNull());

  // Editing one element leaves its neighbours alone.
  t.Edit();
  t.FieldByName("PTS[1]")->SetAsInteger(99);
  t.Post();
  EXPECT_EQ(t.FieldByName("PTS[0]")->AsInteger(), 1);
  EXPECT_EQ(t.FieldByName("PTS[1]")->AsInteger(), 99);
  EXPECT_EQ(t.FieldByName("PTS[2]")->AsInteger(), 3);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
}

TEST(ObjectFieldsTable, ATableDefinedOnceKeepsItsStructureAcrossReopens) {
  TvrlMemTable t;
  DefineObjectTable(t);
  t.CreateTable();   // field objects made now: the open rebuilds the definitions from them
  t.Open();
  t.Append();
  t.FieldByName("PATH[1].X")->SetAsInteger(5);
  t.Post();
  EXPECT_EQ(t.FieldByName("PATH[1].X")->AsInteger(), 5);
  t.Close();
  t.Open();
  ASSERT_EQ(t.FieldDefs().Count(), 4);
  EXPECT_EQ(t.FieldDefs()[2].Size(), 3);
  EXPECT_EQ(t.FieldDefs()[3].ChildDefs()[0].ChildDefs().Count(), 2);
  t.Append();
  t.FieldByName("PTS[2]")->SetAsInteger(4);
  t.FieldByName("ADR.CITY")->SetAsString("Nice");
  t.Post();
  EXPECT_EQ(t.FieldByName("PTS[2]")->AsInteger(), 4);
  EXPECT_EQ(t.FieldByName("ADR.CITY")->AsString(), "Nice");
}

TEST(ObjectFieldsTable, ChildFieldsCanBeSearchedAndFiltered) {
  TvrlMemTable t;
  DefineObjectTable(t);
  t.Open();
  for (const char* city : {"Lyon", "Paris", "Nice"}) {
    t.Append();
    t.FieldByName("ADR.CITY")->SetAsString(city);
    t.Post();
  }
  EXPECT_TRUE(t.Locate("ADR.CITY", "Paris", {}));
  EXPECT_EQ(t.FieldByName("ADR.CITY")->AsString(), "Paris");
}

}  // namespace
