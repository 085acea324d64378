// The main window's event handlers.
#include <cstdint>
#include <filesystem>

#include "app/Unit1.h"
#include "memtable/copying.h"
#include "memtable/guards.h"
#include "memtable/persistence.h"
#include "rtl/exceptions.h"
#include "ui/dialogs.h"
#include "ui/progress.h"

const char* const TForm1::kCreatePhraseTable =
    "CREATE TABLE IF NOT EXISTS [PHRASE] ([DTYPE]        TEXT, [DNO]          TEXT, [PHRASE]       TEXT, [NUM]          FLOAT,[PICT1]        BLOB)";

namespace {
constexpr const char* kPhraseDatabase = "\\test\\PHRASE.SDB";
constexpr const char* kNewPhraseDatabase = "\\test\\newPhrase.sdb";
constexpr const char* kPhraseImage = "\\test\\phrase.bin";
constexpr const char* kJFilter = "DTYPE= 'J' ";
constexpr const char* kAllPhrases = "select * from PHRASE ";
constexpr const char* kCopyingText = "正在複製資料列";
constexpr const char* kSavingText = "正在儲存 phrase.bin";
}  // namespace

std::string TForm1::LocalPath(std::string_view drivePath) const {
  std::string relative(drivePath);
  for (char& c : relative)
    if (c == '\\') c = '/';
  const std::size_t start = relative.find_first_not_of('/');
  return (root_ / (start == std::string::npos ? std::string() : relative.substr(start))).string();
}

void TForm1::FormCreate(rtl::TObject*) {
  FDConnection1->SetParam("Database", LocalPath(kPhraseDatabase));
  FDConnection1->Connect();
}

void TForm1::Button1Click(rtl::TObject*) {
  CheckBox1->SetIsChecked(false);
  FDTable1->Open();
  FDTable1->SetFiltered(false);
  FDTable1->SetFilterText("");
}

void TForm1::CheckBox1Change(rtl::TObject*) {
  try {
    FDTable1->Open();
    FDTable1->SetFilterText(kJFilter);
    FDTable1->SetFiltered(CheckBox1->IsChecked());
    FDTable1->First();
  } catch (const rtl::Exception& e) {
    FDTable1->Close();
    ui::ShowMessage(e.Message());
  }
}

void TForm1::Button2Click(rtl::TObject*) {
  FDQuery1->Close();
  CheckBox2->SetIsChecked(false);
  FDQuery1->SetSQL(kAllPhrases);
  FDQuery1->Open();
}

void TForm1::CheckBox2Change(rtl::TObject*) {
  FDQuery1->Close();
  // SQLite reads "J" as the text J, as there is no column of that name.
  FDQuery1->SetSQL(CheckBox2->IsChecked() ? "select * from PHRASE where DTYPE=\"J\" " : kAllPhrases);
  FDQuery1->Open();
}

void TForm1::Button3Click(rtl::TObject*) {
  FDTable1->Close();
  vrlMemTable1->Close();
  CheckBox3->SetIsChecked(false);
  // No structure copy: the table keeps its design-time fields and opens the closed source itself,
  // reads it once from the first row to the last and closes it again. Read unidirectional, the
  // source holds only the rows near its cursor instead of a second copy of the whole table; it
  // reads whole again once the copy is over, however it ended.
  FDTable1->SetUniDirectional(true);
  const vrl::TvrlOnExit wholeAgain([this] { FDTable1->SetUniDirectional(false); });
  // A large table takes a while to copy: the rows copied so far show once it has taken long
  // enough to be noticed. The count comes from the table's per-row load event (its progress
  // event would not tell: the unidirectional source cannot count its rows ahead), hooked for the
  // copy alone and chained to a handler set before.
  ui::TProgressScope progress(this, kCopyingText);
  std::int64_t copied = 0;
  const vrl::TvrlOnLoadSaveRecord loaded = vrlMemTable1->OnLoadRecord;
  vrlMemTable1->OnLoadRecord = [&](db::TDataSet* dataSet, bool& accept) {
    if (loaded) loaded(dataSet, accept);
    progress.Step(++copied);
  };
  {
    const vrl::TvrlOnExit unhook([this, &loaded] { vrlMemTable1->OnLoadRecord = loaded; });
    vrl::Copying(*vrlMemTable1).LoadFromDataSet(FDTable1, {vrl::TvrlMemTableCopyTableOption::mtcpoWideStringUTF8}, "");
  }
  progress.SetText(kSavingText);
  vrl::Persistence(*vrlMemTable1).SaveToFileViaFormat(LocalPath(kPhraseImage), vrlBinaryStreamFormat1);
  vrlMemTable1->Open();
  vrlMemTable1->First();
}

void TForm1::CheckBox3Change(rtl::TObject*) {
  try {
    vrlMemTable1->SetFilterText(kJFilter);
    vrlMemTable1->SetFiltered(CheckBox3->IsChecked());
    vrlMemTable1->First();
  } catch (const rtl::Exception& e) {
    // Unlike the left column, the table stays as it is.
    ui::ShowMessage(e.Message());
  }
}

void TForm1::CornerButton1Click(rtl::TObject*) {
  const std::string path = LocalPath(kNewPhraseDatabase);
  FDConnection2->Disconnect();
  FDConnection2->SetParam("Database", path);
  FDConnection2->SetParam("StringFormat", "unicode");
  FDConnection2->FetchOptions().RecsMax = -1;
  FDConnection2->FetchOptions().Mode = fd::TFDFetchMode::fmAll;
  // Follows symbolic links: a link to an existing database counts as that database.
  if (std::filesystem::exists(path)) {
    ui::ShowMessage("檔案已存在");
    return;
  }
  FDConnection2->Connect();
  FDConnection2->ExecSQL(kCreatePhraseTable);
  ui::ShowMessage("建立成功");
}
