// The main window's components and their settings, created in the window's stored order.
#include "app/Unit1.h"
#include "memtable/persistence.h"

// Builds the window in code: small helpers each create one kind of component and set it up, and
// the constructor calls them column by column and keeps the pointers in the form's members. Each
// column runs from connection or table through fields, bind source and link to a list view. Later
// steps read members that earlier ones assigned, so a source must be created before whatever takes
// it. No dataset is opened here; the handlers wired up at the end do that.
TForm1* Form1 = nullptr;

namespace {

// T needs a constructor taking the form as owner. That ownership is what keeps the returned raw
// pointer valid for the window's life, so callers never delete it.
template <class T>
T* Make(TForm1* form, const char* name) {
  T* component = new T(form);
  component->SetName(name);
  return component;
}

template <class T>
T* Place(TForm1* form, const char* name, int left, int top, int tabOrder, const std::string& text) {
  T* control = Make<T>(form, name);
  control->SetPosition(left, top);
  // A negative tabOrder leaves the control's own default in place; the three labels pass -1.
  if (tabOrder >= 0) control->SetTabOrder(tabOrder);
  control->SetText(text);
  return control;
}

// Gives a dataset a field object fixed in advance. The field has its column name before it joins
// the dataset, and its origin is the same name because no column is renamed.
template <class T>
T* PersistentField(TForm1* form, const char* name, db::TDataSet* dataSet, const char* fieldName) {
  T* field = Make<T>(form, name);
  field->SetFieldName(fieldName);
  field->SetOrigin(fieldName);
  field->SetDataSet(dataSet);
  return field;
}

// Leaves out the database path, which depends on the root folder: FormCreate sets it for
// FDConnection1 and CornerButton1Click for FDConnection2, each before connecting.
fd::TFDConnection* SQLiteConnection(TForm1* form, const char* name) {
  auto* connection = Make<fd::TFDConnection>(form, name);
  connection->Params().Add("StringFormat=Unicode");
  connection->Params().Add("DriverID=SQLite");
  connection->SetLoginPrompt(false);
  return connection;
}

// The list settings the links of the window share: DNO as the item text, PICT1 as its picture,
// PHRASE as the group headers.
void ShowPhrases(ui::TCustomLinkListControl* link, ui::TListView* control, ui::TBindingsList* list) {
  // Takes the base class so that both kinds of link can share it. The item text is not set here,
  // since each kind names that field through a different method: FillLink uses
  // SetFillDisplayFieldName, the constructor SetFieldName.
  link->SetCategory("Quick Bindings");
  link->SetControl(control);
  link->AddFillExpression("PICT1", "Bitmap");
  link->SetFillHeaderFieldName("PHRASE");
  link->SetBindingsList(list);
}

ui::TLinkFillControlToField* FillLink(TForm1* form, const char* name, ui::TListView* control,
                                      ui::TBindSourceDB* source, ui::TBindingsList* list) {
  auto* link = Make<ui::TLinkFillControlToField>(form, name);
  link->SetTrack(true);
  link->SetFillDataSource(source);
  link->SetFillDisplayFieldName("DNO");
  link->SetAutoFill(true);
  // Source and display field are in place before the link is given its control and bindings list.
  ShowPhrases(link, control, list);
  return link;
}

// The in-memory table as the window stores it: closed, with four design-time fields; the stored
// filter text differs from the one CheckBox3Change sets.
vrl::TvrlMemTable* MemTable(TForm1* form) {
  auto* table = Make<vrl::TvrlMemTable>(form, "vrlMemTable1");
  table->SetDesignActivation(true);
  table->SetAttachedAutoRefresh(true);
  table->SetAttachMaxCount(1);
  table->SetSortOptions({});
  // The image file is written by an explicit SaveToFileViaFormat call in Button3Click instead.
  vrl::Persistence(*table).SetPersistentBackup(false);
  table->SetProgressFlags(
      {vrl::TvrlProgressCode::mtpcLoad, vrl::TvrlProgressCode::mtpcSave, vrl::TvrlProgressCode::mtpcCopy});
  table->SetFilterText("DTYPE='J'");
  // With filtering off, the text above narrows nothing until a handler turns it on.
  table->SetFiltered(false);
  table->SetFilterOptions({});
  table->SetLanguageID(0);
  table->SetSortID(0);
  table->SetSubLanguageID(1);
  table->SetLocaleID(1024);
  // These names and sizes are repeated by the StringField calls in the constructor (20, 10, 30);
  // change both together. Button3Click copies rows into this structure without taking over the
  // source's, so a column absent here, such as NUM, is not copied.
  table->FieldDefs().Add("DTYPE", db::ftString, 20);
  table->FieldDefs().Add("DNO", db::ftString, 10);
  table->FieldDefs().Add("PHRASE", db::ftString, 30);
  table->FieldDefs().Add("PICT1", db::ftGraphic, 0);
  return table;
}

// Unlike PersistentField it sets a size and no origin: the in-memory table's strings have a
// declared length.
db::TStringField* StringField(TForm1* form, const char* name, db::TDataSet* dataSet, const char* fieldName, int size) {
  auto* field = Make<db::TStringField>(form, name);
  field->SetFieldName(fieldName);
  field->SetSize(size);
  field->SetDataSet(dataSet);
  return field;
}

// The binary format as the window stores it; every option set is written out, defaults included.
vrl::TvrlBinaryStreamFormat* BinaryFormat(TForm1* form) {
  using namespace vrl;
  // Button3Click passes this format when it saves the copied table; no handler of the window loads
  // with it.
  auto* format = Make<TvrlBinaryStreamFormat>(form, "vrlBinaryStreamFormat1");
  // Some sets name only a save flag, as here, others both directions, and an empty set turns the
  // option off both ways.
  format->sfUsingIndex = {TvrlStreamFlagUsingIndex::sfSaveUsingIndex};
  format->sfData = {TvrlStreamFlagData::sfSaveData, TvrlStreamFlagData::sfLoadData};
  format->sfCalculated = {};
  format->sfLookup = {};
  format->sfNonVisible = {TvrlStreamFlagNonVisible::sfSaveNonVisible, TvrlStreamFlagNonVisible::sfLoadNonVisible};
  format->sfBlobs = {TvrlStreamFlagBlobs::sfSaveBlobs, TvrlStreamFlagBlobs::sfLoadBlobs};
  format->sfDef = {TvrlStreamFlagDef::sfSaveDef, TvrlStreamFlagDef::sfLoadDef};
  format->sfIndexDef = {TvrlStreamFlagIndexDef::sfSaveIndexDef, TvrlStreamFlagIndexDef::sfLoadIndexDef};
  format->sfFiltered = {TvrlStreamFlagFiltered::sfSaveFiltered};
  format->sfIgnoreRange = {TvrlStreamFlagIgnoreRange::sfSaveIgnoreRange};
  format->sfIgnoreMasterDetail = {TvrlStreamFlagIgnoreMasterDetail::sfSaveIgnoreMasterDetail};
  format->sfDeltas = {};
  format->sfDontFilterDeltas = {};
  format->sfAppend = {};
  format->sfFieldKind = {TvrlStreamFlagFieldKind::sfSaveFieldKind};
  format->sfFromStart = {TvrlStreamFlagFromStart::sfLoadFromStart};
  format->sfDataTypeHeader = {TvrlStreamFlagDataTypeHeader::sfSaveDataTypeHeader,
                              TvrlStreamFlagDataTypeHeader::sfLoadDataTypeHeader};
  format->sfDisplayWidth = {};
  format->SetBufferSize(16384);
  return format;
}

}  // namespace

// root is taken by value and moved into root_, which LocalPath later joins with each drive path.
TForm1::TForm1(rtl::TComponent* owner, std::filesystem::path root) : ui::TForm(owner), root_(std::move(root)) {
  SetName("Form1");
  SetCaption("Form1");
  SetPosition(0, 0);
  SetClientWidth(807);
  SetClientHeight(480);

  FDConnection1 = SQLiteConnection(this, "FDConnection1");
  FDTable1 = Make<fd::TFDTable>(this, "FDTable1");
  FDTable1->SetConnection(FDConnection1);
  FDTable1->SetTableName("PHRASE");
  FDTable1->SetUpdateTableName("PHRASE");
  FDTable1->SetObjectView(false);
  // Only a starting value: Button1Click clears the text and CheckBox1Change replaces it with its
  // own.
  FDTable1->SetFilterText("DTYPE='J'");
  FDTable1->SetFiltered(false);
  FDGUIxWaitCursor1 = Make<ui::TFDGUIxWaitCursor>(this, "FDGUIxWaitCursor1");
  FDGUIxWaitCursor1->SetProvider("FMX");

  // The columns start at 8, 224 and 464, each with its box at 32, button at 56 and list at 112.
  // Tab orders do not follow the columns: 4, 5 and 6 belong to Button2, Button3 and Button1.
  Button1 = Place<ui::TButton>(this, "Button1", 8, 56, 6, "open firedac TFDTable");
  Button1->SetSize(177, 41);
  CheckBox1 = Place<ui::TCheckBox>(this, "CheckBox1", 8, 32, 13, "filtered=True");
  ListView1 = Place<ui::TListView>(this, "ListView1", 8, 112, 14, "");
  ListView1->SetSize(177, 321);

  // Memo fields need no length, which suits TEXT columns declared without one.
  FDTable1DTYPE = PersistentField<db::TWideMemoField>(this, "FDTable1DTYPE", FDTable1, "DTYPE");
  FDTable1DNO = PersistentField<db::TWideMemoField>(this, "FDTable1DNO", FDTable1, "DNO");
  FDTable1PHRASE = PersistentField<db::TWideMemoField>(this, "FDTable1PHRASE", FDTable1, "PHRASE");
  FDTable1PICT1 = PersistentField<db::TBlobField>(this, "FDTable1PICT1", FDTable1, "PICT1");
  BindSourceDB1 = Make<ui::TBindSourceDB>(this, "BindSourceDB1");
  BindSourceDB1->SetDataSet(FDTable1);
  // One list serves the links of all three columns, so it must exist before the first FillLink
  // call.
  BindingsList1 = Make<ui::TBindingsList>(this, "BindingsList1");
  LinkFillControlToField1 = FillLink(this, "LinkFillControlToField1", ListView1, BindSourceDB1, BindingsList1);

  Button2 = Place<ui::TButton>(this, "Button2", 224, 56, 4, "open firedac TFDQuery");
  Button2->SetSize(177, 41);
  CheckBox2 = Place<ui::TCheckBox>(this, "CheckBox2", 224, 32, 9, "filtered=True");
  ListView2 = Place<ui::TListView>(this, "ListView2", 224, 112, 12, "");
  ListView2->SetSize(177, 321);
  FDQuery1 = Make<fd::TFDQuery>(this, "FDQuery1");
  FDQuery1->SetConnection(FDConnection1);
  // CheckBox2Change swaps this text for one with a where clause. Any replacement must still return
  // the four columns that have fields below.
  FDQuery1->SetSQL("select * from PHRASE");
  FDQuery1DTYPE = PersistentField<db::TWideMemoField>(this, "FDQuery1DTYPE", FDQuery1, "DTYPE");
  FDQuery1DNO = PersistentField<db::TWideMemoField>(this, "FDQuery1DNO", FDQuery1, "DNO");
  FDQuery1PHRASE = PersistentField<db::TWideMemoField>(this, "FDQuery1PHRASE", FDQuery1, "PHRASE");
  FDQuery1PICT1 = PersistentField<db::TBlobField>(this, "FDQuery1PICT1", FDQuery1, "PICT1");
  BindSourceDB2 = Make<ui::TBindSourceDB>(this, "BindSourceDB2");
  BindSourceDB2->SetDataSet(FDQuery1);
  LinkFillControlToField2 = FillLink(this, "LinkFillControlToField2", ListView2, BindSourceDB2, BindingsList1);

  Label1 = Place<ui::TLabel>(this, "Label1", 8, 16, -1, "使用 FDTalbe + filter 過濾");
  Label1->SetSize(177, 17);
  Label2 = Place<ui::TLabel>(this, "Label2", 224, 16, -1, "使用FDQuery + 指定SQL.Text 過濾");
  Label2->SetSize(193, 17);

  Button3 = Place<ui::TButton>(this, "Button3", 464, 56, 5, "open vrl TVrlMemTable");
  Button3->SetSize(177, 41);
  CheckBox3 = Place<ui::TCheckBox>(this, "CheckBox3", 464, 32, 11, "filtered=True");
  Label3 = Place<ui::TLabel>(this, "Label3", 464, 16, -1, "使用TvrlMemTable + filter 過濾");
  Label3->SetSize(193, 17);
  vrlMemTable1 = MemTable(this);
  vrlMemTable1DTYPE = StringField(this, "vrlMemTable1DTYPE", vrlMemTable1, "DTYPE", 20);
  vrlMemTable1DNO = StringField(this, "vrlMemTable1DNO", vrlMemTable1, "DNO", 10);
  vrlMemTable1PHRASE = StringField(this, "vrlMemTable1PHRASE", vrlMemTable1, "PHRASE", 30);
  // Built by hand because StringField makes only text fields; a picture has no size to set.
  vrlMemTable1PICT1 = Make<db::TGraphicField>(this, "vrlMemTable1PICT1");
  vrlMemTable1PICT1->SetFieldName("PICT1");
  vrlMemTable1PICT1->SetDataSet(vrlMemTable1);
  BindSourceDB3 = Make<ui::TBindSourceDB>(this, "BindSourceDB3");
  BindSourceDB3->SetDataSet(vrlMemTable1);
  ListView3 = Place<ui::TListView>(this, "ListView3", 464, 112, 28, "");
  ListView3->SetSize(177, 321);
  vrlBinaryStreamFormat1 = BinaryFormat(this);
  // This column uses another link type, so it bypasses FillLink and its tracking and auto-fill
  // settings.
  LinkListControlToField1 = Make<ui::TLinkListControlToField>(this, "LinkListControlToField1");
  LinkListControlToField1->SetDataSource(BindSourceDB3);
  LinkListControlToField1->SetFieldName("DNO");
  ShowPhrases(LinkListControlToField1, ListView3, BindingsList1);

  CornerButton1 = Place<ui::TCornerButton>(this, "CornerButton1", 680, 56, 39, "建立SQLITE 資料庫");
  CornerButton1->SetSize(113, 41);
  CornerButton1->SetSides({ui::TSide::Top, ui::TSide::Left, ui::TSide::Bottom, ui::TSide::Right});
  CornerButton1->SetXRadius(3);
  CornerButton1->SetYRadius(3);
  // A second connection lets a new database be created while FDConnection1 stays on the phrase
  // database.
  FDConnection2 = SQLiteConnection(this, "FDConnection2");

  // Connecting waits for this event, so constructing the form touches no database file.
  OnCreate = [this](rtl::TObject* sender) { FormCreate(sender); };
  // Every data action may walk a large table: the busy cursor shows while it runs.
  const auto busy = [this](void (TForm1::*handler)(rtl::TObject*)) {
    // The handler pointer is copied into the returned closure, which outlives the local busy.
    return [this, handler](rtl::TObject* sender) {
      // The scope object lasts until the handler returns or throws, so the cursor is tied to both
      // ways out.
      ui::TWaitCursorScope wait(FDGUIxWaitCursor1);
      (this->*handler)(sender);
    };
  };
  Button1->OnClick = busy(&TForm1::Button1Click);
  CheckBox1->OnChange = busy(&TForm1::CheckBox1Change);
  Button2->OnClick = busy(&TForm1::Button2Click);
  CheckBox2->OnChange = busy(&TForm1::CheckBox2Change);
  Button3->OnClick = busy(&TForm1::Button3Click);
  CheckBox3->OnChange = busy(&TForm1::CheckBox3Change);
  // Not wrapped in busy: it walks no phrase rows, and either reports an existing file or creates
  // one empty table.
  CornerButton1->OnClick = [this](rtl::TObject* sender) { CornerButton1Click(sender); };
}
