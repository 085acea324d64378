#pragma once
// The main window: the phrase table shown three ways side by side (a table dataset narrowed by its
// client-side filter, a query whose SQL does the narrowing, and the in-memory table column), and a
// button that creates a new, empty phrase database.
//
// Paths: the window works on "\test\PHRASE.SDB", "\test\newPhrase.sdb" and "\test\phrase.bin"
// below the root folder it is given (the program gives "/", tests a temporary folder).
//
// Ownership: the window owns every component below; they live as long as it. Handlers run on the
// user-interface thread. A handler started by the user hands what escapes it to the application's
// default handling; called from code, it raises to the caller.
#include <filesystem>
#include <string>
#include <string_view>

#include "db/fields.h"
#include "formats/binaryformat.h"
#include "memtable/memtable.h"
#include "sqlite/connection.h"
#include "sqlite/datasets.h"
#include "ui/bindings.h"
#include "ui/form.h"
#include "ui/listview.h"
#include "ui/stdctrls.h"
#include "ui/waitcursor.h"

class TForm1 : public ui::TForm {
public:
  explicit TForm1(rtl::TComponent* owner, std::filesystem::path root = "/");

  fd::TFDConnection* FDConnection1;
  fd::TFDTable* FDTable1;
  ui::TFDGUIxWaitCursor* FDGUIxWaitCursor1;
  ui::TButton* Button1;
  ui::TCheckBox* CheckBox1;
  ui::TListView* ListView1;
  db::TWideMemoField* FDTable1DTYPE;
  db::TWideMemoField* FDTable1DNO;
  db::TWideMemoField* FDTable1PHRASE;
  db::TBlobField* FDTable1PICT1;
  ui::TBindSourceDB* BindSourceDB1;
  ui::TBindingsList* BindingsList1;
  ui::TLinkFillControlToField* LinkFillControlToField1;
  ui::TButton* Button2;
  ui::TCheckBox* CheckBox2;
  ui::TListView* ListView2;
  fd::TFDQuery* FDQuery1;
  db::TWideMemoField* FDQuery1DTYPE;
  db::TWideMemoField* FDQuery1DNO;
  db::TWideMemoField* FDQuery1PHRASE;
  db::TBlobField* FDQuery1PICT1;
  ui::TBindSourceDB* BindSourceDB2;
  ui::TLinkFillControlToField* LinkFillControlToField2;
  ui::TLabel* Label1;
  ui::TLabel* Label2;
  ui::TButton* Button3;
  ui::TCheckBox* CheckBox3;
  ui::TLabel* Label3;
  vrl::TvrlMemTable* vrlMemTable1;
  db::TStringField* vrlMemTable1DTYPE;
  db::TStringField* vrlMemTable1DNO;
  db::TStringField* vrlMemTable1PHRASE;
  db::TGraphicField* vrlMemTable1PICT1;
  ui::TBindSourceDB* BindSourceDB3;
  ui::TListView* ListView3;
  vrl::TvrlBinaryStreamFormat* vrlBinaryStreamFormat1;
  ui::TLinkListControlToField* LinkListControlToField1;
  ui::TCornerButton* CornerButton1;
  fd::TFDConnection* FDConnection2;

  void Button1Click(rtl::TObject* Sender);
  void Button2Click(rtl::TObject* Sender);
  void FormCreate(rtl::TObject* Sender);
  void Button3Click(rtl::TObject* Sender);
  void CheckBox1Change(rtl::TObject* Sender);
  void CheckBox2Change(rtl::TObject* Sender);
  void CheckBox3Change(rtl::TObject* Sender);
  void CornerButton1Click(rtl::TObject* Sender);

  // The statement that creates the phrase table of a new database.
  static const char* const kCreatePhraseTable;

  const std::filesystem::path& Root() const { return root_; }
  // A path written from the root of the current drive ("\test\PHRASE.SDB") as a path below Root().
  std::string LocalPath(std::string_view drivePath) const;

private:
  std::filesystem::path root_;
};

// The main window of the running program.
extern TForm1* Form1;
