// Structured (ftADT) and array (ftArray) fields in the framework: the field objects made from
// definitions, their names and full names, finding them, and the dataset their children use.
#include <gtest/gtest.h>

#include "db/rowset.h"

namespace {

using namespace db;

// Covers three shapes: a structure, an array of simple values and an array of structures. An array
// definition has one child that describes the element, and its size says how many elements are
// made.
void defineObjects(TDataSet& ds) {
  ds.FieldDefs().Add("ID", ftInteger);
  TFieldDef& adr = ds.FieldDefs().Add("ADR", ftADT);
  adr.ChildDefs().Add("CITY", ftString, 15);
  adr.ChildDefs().Add("ZIP", ftInteger);
  TFieldDef& pts = ds.FieldDefs().Add("PTS", ftArray, 3);
  pts.ChildDefs().Add("X", ftSmallint);
  TFieldDef& path = ds.FieldDefs().Add("PATH", ftArray, 2);
  TFieldDef& pt = path.ChildDefs().Add("PT", ftADT);
  pt.ChildDefs().Add("X", ftInteger);
  pt.ChildDefs().Add("Y", ftInteger);
}

TEST(ObjectFields, AdtChildrenAndArrayElementsAreMadeFromTheDefinitions) {
  TRowsetDataSet ds;
  defineObjects(ds);
  ds.CreateFields();
  ASSERT_EQ(ds.FieldCount(), 4);   // children are not in the top-level list
  auto* adr = dynamic_cast<TADTField*>(ds.FieldByName("ADR"));
  ASSERT_NE(adr, nullptr);
  ASSERT_EQ(adr->Fields().size(), 2u);
  EXPECT_EQ(adr->Fields()[0]->FieldName(), "CITY");
  EXPECT_EQ(adr->Fields()[0]->FullName(), "ADR.CITY");
  EXPECT_EQ(adr->Fields()[0]->Size(), 15);
  EXPECT_EQ(adr->Fields()[0]->ParentField(), adr);

  auto* pts = dynamic_cast<TArrayField*>(ds.FieldByName("PTS"));
  ASSERT_NE(pts, nullptr);
  ASSERT_EQ(pts->Fields().size(), 3u);   // one element field per slot, not one child
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pts->Fields()[static_cast<size_t>(i)]->FieldName(), "PTS[" + std::to_string(i) + "]");
    EXPECT_EQ(pts->Fields()[static_cast<size_t>(i)]->FullName(), "PTS[" + std::to_string(i) + "]");
    EXPECT_EQ(pts->Fields()[static_cast<size_t>(i)]->DataType(), ftSmallint);
  }

  // Each slot of PATH becomes a structure with its own X and Y, so a full name combines an index
  // and a child name.
  auto* path = dynamic_cast<TArrayField*>(ds.FieldByName("PATH"));
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(path->Fields().size(), 2u);
  auto* second = dynamic_cast<TADTField*>(path->Fields()[1]);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->FullName(), "PATH[1]");
  ASSERT_EQ(second->Fields().size(), 2u);
  EXPECT_EQ(second->Fields()[1]->FullName(), "PATH[1].Y");
}

TEST(ObjectFields, ChildrenAreFoundByFullNameAndUseTheParentsDataSet) {
  TRowsetDataSet ds;
  defineObjects(ds);
  ds.CreateFields();
  // The lookup ignores case, although the names were defined in capitals.
  TField* city = ds.FindField("adr.city");
  ASSERT_NE(city, nullptr);
  EXPECT_EQ(city->FieldName(), "CITY");
  EXPECT_EQ(city->DataSet(), &ds);
  EXPECT_EQ(ds.FieldByName("PTS[2]")->DataSet(), &ds);
  EXPECT_EQ(ds.FieldByName("PATH[0].X")->DataSet(), &ds);
  // Indexes start at 0, so an array of three ends at PTS[2].
  EXPECT_EQ(ds.FindField("PTS[3]"), nullptr);
  EXPECT_EQ(ds.FindField("CITY"), nullptr);   // a child goes by its full name
  // FindField answers a missing name with null, FieldByName with an exception.
  EXPECT_THROW(ds.FieldByName("ADR.NOPE"), rtl::EDatabaseError);
}

TEST(ObjectFields, HandMadeObjectFieldsGiveTheirChildrenTheDataSetWhenAttached) {
  TRowsetDataSet ds;
  auto* adr = new TADTField(&ds);
  adr->SetFieldName("ADR");
  auto* city = new TStringField(&ds);
  city->SetFieldName("CITY");
  adr->AddChild(city);
  // Having the dataset as owner does not attach a field to it; that takes SetDataSet, which the
  // parent passes on to its children.
  EXPECT_EQ(city->DataSet(), nullptr);
  adr->SetDataSet(&ds);
  EXPECT_EQ(city->DataSet(), &ds);
  EXPECT_EQ(ds.FindField("ADR.CITY"), city);
  // Deleting the parent must also remove both fields from the dataset's lists, or the dataset
  // would later destroy them a second time.
  delete adr;   // an automatic child (same owner) goes with its parent
  EXPECT_EQ(ds.FieldCount(), 0);
  EXPECT_EQ(ds.ComponentCount(), 0);
}

// The form owns the child while the dataset owns the parent, so the parent must not delete it. It
// has to clear the child's links instead, or city would keep pointers to destroyed objects.
TEST(ObjectFields, AChildOwnedElsewhereOutlivesItsParentAndDataSet) {
  rtl::TComponent form(nullptr);
  auto* ds = new TRowsetDataSet(&form);
  auto* adr = new TADTField(ds);
  adr->SetFieldName("ADR");
  auto* city = new TStringField(&form);
  city->SetFieldName("CITY");
  adr->AddChild(city);
  adr->SetDataSet(ds);
  delete ds;   // takes the ADT field with it; the child stays with the form, let go
  EXPECT_EQ(city->ParentField(), nullptr);
  EXPECT_EQ(city->DataSet(), nullptr);
  EXPECT_EQ(city->FullName(), "CITY");
}

TEST(ObjectFields, DestroyingTheFieldsDestroysTheChildren) {
  TRowsetDataSet ds;
  defineObjects(ds);
  ds.CreateFields();
  // The definitions give 15 field objects: 4 at the top, 2 in ADR, 3 in PTS and 6 in PATH. More
  // than 4 components shows that children are owned as well.
  EXPECT_GT(ds.ComponentCount(), 4);
  ds.DestroyFields();
  EXPECT_EQ(ds.FieldCount(), 0);
  EXPECT_EQ(ds.ComponentCount(), 0);
}

TEST(ObjectFields, FieldDefsUpdateAsksAClosedDataSetForItsDefinitions) {
  // The override counts its calls and clears the list before adding, so asking again would not
  // pile up definitions.
  struct TDefined : TRowsetDataSet {
    int asked = 0;
    void InternalInitFieldDefs() override {
      ++asked;
      FieldDefs().Clear();
      FieldDefs().Add("A", ftInteger);
    }
  } ds;
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.asked, 1);
  EXPECT_EQ(ds.FieldDefs().Count(), 1);
  EXPECT_TRUE(ds.FieldDefs().Updated());
}

TEST(ObjectFields, FieldIndexMovesAFieldInTheList) {
  TRowsetDataSet ds;
  ds.FieldDefs().Add("A", ftInteger);
  ds.FieldDefs().Add("B", ftInteger);
  ds.FieldDefs().Add("C", ftInteger);
  ds.CreateFields();
  // The other fields shift to make room: A, B, C becomes C, A, B.
  ds.FieldByName("C")->SetIndex(0);
  EXPECT_EQ(ds.Fields()[0]->FieldName(), "C");
  EXPECT_EQ(ds.Fields()[1]->FieldName(), "A");
  // An index beyond the end is brought back to the last place, here 2, instead of raising an
  // error.
  ds.FieldByName("C")->SetIndex(99);
  EXPECT_EQ(ds.Fields()[2]->FieldName(), "C");
}

}  // namespace
