#include "ui/bindings.h"

#include <QListView>

#include "db/fields.h"
#include "rtl/exceptions.h"
#include "sqlite/datasets.h"
#include "tests/rtl/temp_dir.h"
#include "tests/ui/phrase_db.h"
#include "tests/ui/ui_fixture.h"

namespace {

using phrase_test::AllRowsShown;
using phrase_test::JRowsShown;
using phrase_test::Shown;
using phrase_test::ShownBy;

// The current row of a list as the user moves it: through the view's selection model, which is
// what a click or an arrow key changes.
class ListWidget {
public:
  explicit ListWidget(ui::TListView& list) : view_(list.ListView()) {}
  int currentRow() const { return view_->currentIndex().isValid() ? view_->currentIndex().row() : -1; }
  void setCurrentRow(int row) { view_->setCurrentIndex(view_->model()->index(row, 0)); }

private:
  QListView* view_;
};

// A form holding a table over a sample phrase database (persistent fields as the window has
// them), a bind source, a list and a link filling the list from the table.
class BindingsTest : public OnFormTest {
protected:
  BindingsTest() {
    phrase_test::WritePhraseDb(dir.File("PHRASE.SDB"), phrase_test::SampleRows());
    connection = new fd::TFDConnection(form);
    connection->Params().Add("StringFormat=Unicode");
    connection->Params().Add("DriverID=SQLite");
    connection->SetParam("Database", dir.File("PHRASE.SDB"));
    table = new fd::TFDTable(form);
    table->SetConnection(connection);
    table->SetTableName("PHRASE");
    for (const char* name : {"DTYPE", "DNO", "PHRASE"}) AddField(new db::TWideMemoField(form), name);
    AddField(new db::TBlobField(form), "PICT1");
    source = new ui::TBindSourceDB(form);
    source->SetDataSet(table);
    list = new ui::TListView(form);
    link = MakeLink(list);
  }

  void AddField(db::TField* field, const char* name) {
    field->SetFieldName(name);
    field->SetDataSet(table);
  }

  ui::TLinkFillControlToField* MakeLink(ui::TListView* control) {
    auto* l = new ui::TLinkFillControlToField(form);
    l->SetCategory("Quick Bindings");
    l->SetControl(control);
    l->SetTrack(true);
    l->SetFillDataSource(source);
    l->SetFillDisplayFieldName("DNO");
    l->SetAutoFill(true);
    l->AddFillExpression("PICT1", "Bitmap");
    l->SetFillHeaderFieldName("PHRASE");
    return l;
  }

  rtl_test::TempDir dir;
  fd::TFDConnection* connection;
  fd::TFDTable* table;
  ui::TBindSourceDB* source;
  ui::TListView* list;
  ui::TLinkFillControlToField* link;
};

TEST_F(BindingsTest, ListFollowsOpenCloseAndReopen) {
  EXPECT_EQ(list->ItemCount(), 0);
  table->Open();
  EXPECT_EQ(ShownBy(*list), AllRowsShown());
  EXPECT_EQ(list->Item(1).image.pixel(3, 3), qRgb(200, 0, 0));
  EXPECT_EQ(list->Item(6).image.size(), QSize(8, 8));
  // The walk leaves the cursor where it was.
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "J0001");
  table->Close();
  EXPECT_EQ(list->ItemCount(), 0);
  table->Open();
  EXPECT_EQ(ShownBy(*list), AllRowsShown());
  EXPECT_TRUE(messages.empty());
}

// Depends on the client-side filter evaluating "DTYPE= 'J' ".
TEST_F(BindingsTest, FilterChangesRefillTheList) {
  table->Open();
  table->SetFilterText("DTYPE= 'J' ");
  EXPECT_EQ(ShownBy(*list), AllRowsShown());  // not filtered yet
  table->SetFiltered(true);
  EXPECT_EQ(ShownBy(*list), JRowsShown());
  table->SetFiltered(false);
  EXPECT_EQ(ShownBy(*list), AllRowsShown());
}

TEST_F(BindingsTest, RefillKeepsTheCurrentRow) {
  table->Open();
  table->Next();
  table->Next();
  ASSERT_EQ(table->FieldByName("DNO")->AsString(), "E0001");
  link->FillList();
  EXPECT_EQ(ShownBy(*list), AllRowsShown());
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "E0001");
  table->Refresh();
  EXPECT_EQ(ShownBy(*list), AllRowsShown());
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "E0001");
}

TEST_F(BindingsTest, ScrollingDoesNotRefill) {
  table->Open();
  list->Clear();
  table->Next();
  table->Next();
  table->Prior();
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "J0002");
  EXPECT_EQ(list->ItemCount(), 0);
}

TEST_F(BindingsTest, EditShowsOncePostedAndIsNeverPostedByTheFill) {
  table->Open();
  table->Edit();
  table->FieldByName("DNO")->SetAsString("J9999");
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  link->FillList();
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(list->Item(1).text, "J0001");
  table->Post();
  EXPECT_EQ(list->Item(1).text, "J9999");
  EXPECT_EQ(ShownBy(*list).size(), AllRowsShown().size());
}

TEST_F(BindingsTest, EmptyTableShowsNothing) {
  table->Open();
  table->SetFilterText("DTYPE= 'Z' ");
  table->SetFiltered(true);
  EXPECT_EQ(list->ItemCount(), 0);
  EXPECT_TRUE(table->Eof());
}

TEST_F(BindingsTest, LinkMadeForAnOpenTableFillsAtOnce) {
  table->Open();
  auto* second = new ui::TListView(form);
  MakeLink(second);
  EXPECT_EQ(ShownBy(*second), AllRowsShown());
  // Two links on one dataset: both follow it, and neither keeps the other refilling.
  table->Close();
  table->Open();
  EXPECT_EQ(ShownBy(*list), AllRowsShown());
  EXPECT_EQ(ShownBy(*second), AllRowsShown());
}

TEST_F(BindingsTest, WithoutHeaderFieldOrPictureOnlyItems) {
  link->SetFillHeaderFieldName("");
  link->ClearFillExpressions();
  table->Open();
  std::vector<Shown> want;
  for (const Shown& s : AllRowsShown())
    if (s.kind == 'I') want.push_back({'I', s.text, false});
  EXPECT_EQ(ShownBy(*list), want);
}

TEST_F(BindingsTest, AutoFillOffFillsOnlyOnRequestButStillClearsOnClose) {
  link->SetAutoFill(false);
  table->Open();
  EXPECT_EQ(list->ItemCount(), 0);
  link->FillList();
  EXPECT_EQ(ShownBy(*list), AllRowsShown());
  table->Close();
  EXPECT_EQ(list->ItemCount(), 0);
}

TEST_F(BindingsTest, UnknownFieldIsADatabaseErrorAndLeavesTheListEmpty) {
  table->Open();
  EXPECT_THROW(link->SetFillDisplayFieldName("NOPE"), rtl::EDatabaseError);
  EXPECT_EQ(list->ItemCount(), 0);
  EXPECT_FALSE(table->ControlsDisabled());
  link->SetFillDisplayFieldName("DNO");
  EXPECT_EQ(ShownBy(*list), AllRowsShown());
}

TEST_F(BindingsTest, OnlyTheBitmapMemberIsUnderstood) {
  EXPECT_THROW(link->AddFillExpression("PICT1", "Text"), rtl::ENotSupportedException);
  EXPECT_EQ(link->FillExpressions().size(), 1u);
  link->AddFillExpression("PICT1", "bitmap");
  EXPECT_EQ(link->FillExpressions().size(), 2u);
}

TEST_F(BindingsTest, DestroyedPartnersAreForgotten) {
  auto* bindings = new ui::TBindingsList(form);
  link->SetBindingsList(bindings);
  auto* other = new ui::TLinkListControlToField(form);
  other->SetBindingsList(bindings);
  ASSERT_EQ(bindings->LinkCount(), 2);
  EXPECT_EQ(bindings->Links(1), other);
  EXPECT_THROW(bindings->Links(2), rtl::EListError);
  delete other;
  EXPECT_EQ(bindings->LinkCount(), 1);

  table->Open();
  delete list;  // the link must not touch the list any more
  EXPECT_EQ(link->Control(), nullptr);
  table->Close();
  table->Open();
  delete source;
  EXPECT_EQ(link->FillDataSource(), nullptr);
  delete bindings;
  EXPECT_EQ(link->BindingsList(), nullptr);
  delete table;  // and nothing refers to the table after it is gone
  list = nullptr;
}

TEST_F(BindingsTest, DestroyedDatasetClearsTheList) {
  table->Open();
  ASSERT_EQ(ShownBy(*list), AllRowsShown());
  delete table;
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_EQ(list->ItemCount(), 0);
  link->FillList();
  EXPECT_EQ(list->ItemCount(), 0);
}

TEST_F(BindingsTest, ListControlLinkFollowsItsDataSource) {
  auto* second = new ui::TListView(form);
  auto* l = new ui::TLinkListControlToField(form);
  l->SetDataSource(source);
  l->SetFieldName("DNO");
  l->SetControl(second);
  l->AddFillExpression("PICT1", "Bitmap");
  l->SetFillHeaderFieldName("PHRASE");
  table->Open();
  EXPECT_EQ(ShownBy(*second), AllRowsShown());
  // Moving the link to another open dataset refills the list from it.
  auto* query = new fd::TFDQuery(form);
  query->SetConnection(connection);
  query->SetSQL("select * from PHRASE where DTYPE = 'J'");
  query->Open();
  auto* querySource = new ui::TBindSourceDB(form);
  querySource->SetDataSet(query);
  l->SetDataSource(querySource);
  EXPECT_EQ(ShownBy(*second), JRowsShown());
  query->Close();
  EXPECT_EQ(second->ItemCount(), 0);
}

TEST_F(BindingsTest, ListControlLinkTiesTheCurrentItemToTheCurrentRow) {
  auto* l = new ui::TLinkListControlToField(form);
  l->SetDataSource(source);
  l->SetFieldName("DNO");
  l->SetFillHeaderFieldName("PHRASE");
  l->AddFillExpression("PICT1", "Bitmap");
  l->SetControl(list);  // takes the list over from the fill link
  link->SetControl(nullptr);
  table->Open();
  ListWidget widget(*list);
  EXPECT_EQ(widget.currentRow(), 1);  // J0001, below its header
  table->Next();
  EXPECT_EQ(widget.currentRow(), 2);
  table->Next();
  EXPECT_EQ(widget.currentRow(), 4);  // E0001: the header of its group is skipped
  int rebuilds = 0;
  QObject::connect(list->ListView()->model(), &QAbstractItemModel::modelReset, [&rebuilds] { ++rebuilds; });

  widget.setCurrentRow(6);  // the user picks J0003
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "J0003");
  EXPECT_EQ(rebuilds, 0);  // moving there did not rebuild the list
  EXPECT_EQ(widget.currentRow(), 6);
  widget.setCurrentRow(5);  // a header: no row behind it
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "J0003");

  table->Edit();  // while editing, picking an item must not post or move
  widget.setCurrentRow(1);
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  table->Cancel();
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "J0003");
  EXPECT_TRUE(messages.empty());

  // A refill (filter switched on) selects the current row again.
  table->SetFilterText("DTYPE= 'J' ");
  table->SetFiltered(true);
  EXPECT_EQ(ShownBy(*list), JRowsShown());
  EXPECT_EQ(widget.currentRow(), 1);
  delete l;
  widget.setCurrentRow(2);  // nobody listens any more
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "J0001");
}

TEST_F(BindingsTest, FillLinkLeavesTheSelectionToTheUser) {
  table->Open();
  ListWidget widget(*list);
  widget.setCurrentRow(6);
  EXPECT_EQ(table->FieldByName("DNO")->AsString(), "J0001");
  table->Next();
  EXPECT_EQ(widget.currentRow(), 6);
}

}  // namespace
