/*
 * Copies tables between table files and SQLite databases, and prints a table file's structure or
 * rows. RunVrlTable hands the arguments to Run, which picks a command by its name and exact
 * argument count. Errors travel up as exceptions, and RunVrlTable turns them into a message and an
 * exit status. Commands that read a table file get it from Load, those that use a database open it
 * with Connect. HoldsBytes settles for both the dump and the new SQLite columns whether a field
 * counts as bytes or text.
 */
#include "tools/vrltable/vrltable.h"

#include <exception>
#include <filesystem>
#include <memory>

#include "formats/binaryformat.h"
#include "memtable/memtable.h"
#include "sqlite/connection.h"
#include "sqlite/datasets.h"

namespace vrltable {

namespace {

using vrl::TvrlMemTable;

// A wrong command line, told apart from a failing file or database by its exit status.
struct UsageError : std::exception {};

constexpr const char* kUsage =
    "usage: vrltable info FILE\n"
    "       vrltable dump FILE\n"
    "       vrltable from-sqlite DB TABLE FILE\n"
    "       vrltable to-sqlite FILE DB TABLE\n";

// The table and the format it reads and writes through; the format must outlive the table's use
// of it, so both live together.
struct TableFile {
  // Declared before the table, so it is destroyed after it.
  vrl::TvrlBinaryStreamFormat format;
  TvrlMemTable table;
  TableFile() { table.SetDefaultFormat(&format); }
};

std::unique_ptr<TableFile> Load(const std::string& file) {
  // The loader's own message for a missing file names no file; this one does.
  if (!std::filesystem::is_regular_file(file)) throw std::runtime_error("no such table file: " + file);
  // Held by pointer so that the pair stays at one address: the table was given the address of the
  // format beside it.
  auto t = std::make_unique<TableFile>();
  t->table.LoadFromFile(file);
  return t;
}

void Connect(fd::TFDConnection& connection, const std::string& db, bool mustExist) {
  // Connecting creates a missing database file; reading from one that is not there is a mistake.
  if (mustExist && !std::filesystem::is_regular_file(db)) throw std::runtime_error("no such database: " + db);
  connection.Params().Add("DriverID=SQLite");
  connection.Params().Add("Database=" + db);
  connection.Open();
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    // Packs up to three bytes into 24 bits from the top and cuts them into 6-bit digits. n bytes
    // fill n + 1 digits and '=' pads the rest: the single byte 01 gives v = 0x010000, digits 0 and
    // 16, so "AQ==".
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// RFC 4180: a value holding a separator, a quote or a line break is quoted, quotes doubled.
std::string CsvValue(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // The extra quote goes in front of the value's own, so a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Blob fields holding text (memos) are written and dumped as text; the others are bytes.
bool HoldsBytes(const db::TField& f) {
  using namespace db;
  if (!f.IsBlob()) return false;
  switch (f.DataType()) {
    case ftMemo: case ftFmtMemo: case ftWideMemo: case ftOraClob: return false;
    default: return true;
  }
}

std::string SqliteType(const db::TField& f) {
  using namespace db;
  // Blobs of bytes are settled first; text blobs fall through to TEXT, as does every type not
  // listed below.
  if (HoldsBytes(f)) return "BLOB";
  switch (f.DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftBoolean:
    case ftLongWord: case ftShortint: case ftByte:
      return "INTEGER";
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftSingle: case ftExtended:
      return "REAL";
    case ftBytes: case ftVarBytes:
      return "BLOB";
    default:
      return "TEXT";
  }
}

void Info(const std::string& file, std::ostream& out) {
  auto t = Load(file);
  TvrlMemTable& table = t->table;
  // The version is asked of the format object that Load has just read the file through.
  out << "version " << t->format.FileVersion() << "\n";
  out << "fields " << table.FieldDefs().Count() << "\n";
  for (const auto& d : table.FieldDefs())
    out << "  " << d->Name() << " " << db::FieldTypeName(d->DataType()) << " " << d->Size() << "\n";
  out << "indexes " << table.IndexDefs().Count() << "\n";
  for (const auto& d : table.IndexDefs()) out << "  " << d->Name() << " " << d->Fields() << "\n";
  out << "rows " << table.RecordCount() << "\n";
}

void Dump(const std::string& file, std::ostream& out) {
  auto t = Load(file);
  TvrlMemTable& table = t->table;
  std::vector<db::TField*> fields(table.Fields().begin(), table.Fields().end());
  for (size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << CsvValue(fields[i]->FieldName());
  out << "\n";
  for (table.First(); !table.Eof(); table.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) out << ',';
      const db::TField* f = fields[i];
      // The comma is already out, so a NULL keeps its column's place. It looks the same as an
      // empty text in the dump.
      if (f->IsNull()) continue;
      // Base64 needs no CSV quoting, as its alphabet has no comma, quote or line break.
      out << (HoldsBytes(*f) ? Base64(f->AsBytes()) : CsvValue(f->AsString()));
    }
    out << "\n";
  }
}

void FromSqlite(const std::string& db, const std::string& tableName, const std::string& file) {
  fd::TFDConnection connection;
  Connect(connection, db, true);
  fd::TFDTable source;
  source.SetConnection(&connection);
  source.SetTableName(tableName);   // quoted as an identifier by the dataset, never spliced as SQL
  TableFile t;
  // The table starts without fields, so the structure is copied from the source along with the
  // rows.
  t.table.LoadFromDataSet(&source, {vrl::TvrlMemTableCopyTableOption::mtcpoStructure}, "");
  t.table.SaveToFile(file);
}

void ToSqlite(const std::string& file, const std::string& db, const std::string& tableName) {
  auto t = Load(file);
  TvrlMemTable& table = t->table;
  std::string create = "CREATE TABLE " + fd::QuoteIdentifier(tableName) + " (";
  bool first = true;
  for (db::TField* f : table.Fields()) {
    // Only fields of kind fkData become columns of the new table.
    if (f->FieldKind() != db::TFieldKind::fkData) continue;
    create += (first ? "" : ", ") + fd::QuoteIdentifier(f->FieldName()) + " " + SqliteType(*f);
    first = false;
  }
  // Checked before connecting, so a file without data fields does not leave a new, empty database
  // behind.
  if (first) throw std::runtime_error("the table file has no data fields: " + file);
  fd::TFDConnection connection;
  Connect(connection, db, false);
  // There is no IF NOT EXISTS, so a table of that name makes the command fail here, before any row
  // is written to it.
  connection.ExecSQL(create + ")");
  fd::TFDTable destination;
  destination.SetConnection(&connection);
  destination.SetTableName(tableName);
  // No structure option is passed, since the table was created just above.
  table.SaveToDataSet(&destination, {}, "");
}

void Run(const std::vector<std::string>& a, std::ostream& out) {
  if (a.empty()) throw UsageError();
  const std::string& command = a[0];
  if (command == "info" && a.size() == 2) return Info(a[1], out);
  if (command == "dump" && a.size() == 2) return Dump(a[1], out);
  if (command == "from-sqlite" && a.size() == 4) return FromSqlite(a[1], a[2], a[3]);
  if (command == "to-sqlite" && a.size() == 4) return ToSqlite(a[1], a[2], a[3]);
  // A known command with too few or too many arguments ends here as well, just like an unknown one
  // or none.
  throw UsageError();
}

}  // namespace

int RunVrlTable(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    Run(args, out);
    out.flush();
    return 0;
  } catch (const UsageError&) {
    // UsageError derives from std::exception, so its handler has to come first; otherwise a wrong
    // command line would end with status 1 and no usage text.
    err << kUsage;
    return 2;
  } catch (const std::exception& e) {
    err << "vrltable: " << e.what() << "\n";
    return 1;
  } catch (...) {
    err << "vrltable: unexpected failure\n";
    return 1;
  }
}

}  // namespace vrltable
