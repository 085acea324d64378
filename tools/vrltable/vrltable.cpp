#include "tools/vrltable/vrltable.h"

#include <exception>
#include <filesystem>
#include <map>
#include <memory>

#include "formats/binaryformat.h"
#include "memtable/copying.h"
#include "memtable/integrity.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/store.h"
#include "memtable/typetable.h"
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
    "       vrltable check FILE\n"
    "       vrltable from-sqlite DB TABLE FILE\n"
    "       vrltable to-sqlite FILE DB TABLE\n";

// The table and the format it reads and writes through; the format must outlive the table's use
// of it, so both live together.
//
// Texts and byte strings that must stay apart from NULL when empty are kept in string and
// var-bytes fields sized for the column's longest value (see ColumnPlan). Their records keep only
// the bytes each value uses: long strings and byte strings go to blocks of their own, texts
// trimmed by the default hooks, byte strings to their own length here.
struct TableFile {
  vrl::TvrlBinaryStreamFormat format;
  TvrlMemTable table;
  TableFile() {   // not movable: the hook below refers to the table
    vrl::Persistence(table).SetDefaultFormat(&format);
    table.SetPerformance(vrl::TvrlPerformance::mtpfSmall);
    table.OnCompressField = [this](db::TDataSet*, db::TField* field, const uint8_t* buffer, int& size,
                                   std::vector<uint8_t>&) {
      if (field->DataType() != db::ftVarBytes) {
        table.Common().CompressFieldBuffer(field, buffer, size);   // returns `buffer` itself
        return;
      }
      if (size < 2) return;
      const int used = 2 + (buffer[0] | buffer[1] << 8);   // the value's length, then its bytes
      if (used < size) size = used;
    };
  }
};

// What a table file keeps beside the table for the way back into SQLite, as a second image after
// the table's own (readers of the table's image never see it): for each column, the SQLite type
// to create it with and its place in the primary key (0: none). The field names are the tool's,
// so an image of a user's table is not taken for it.
constexpr const char* kColumnName = "vrltable$column";
constexpr const char* kColumnType = "vrltable$type";
constexpr const char* kColumnKey = "vrltable$key";

struct ColumnInfo {
  std::string sqlType;
  int key = 0;
};
using ColumnInfos = std::map<std::string, ColumnInfo>;

void SaveColumnInfos(const std::string& file, const std::vector<std::pair<std::string, ColumnInfo>>& columns) {
  TableFile t;
  t.table.FieldDefs().Add(kColumnName, db::ftMemo);
  t.table.FieldDefs().Add(kColumnType, db::ftMemo);
  t.table.FieldDefs().Add(kColumnKey, db::ftInteger);
  t.table.Open();
  for (const auto& [name, info] : columns) {
    t.table.Append();
    t.table.Fields()[0]->SetAsString(name);
    t.table.Fields()[1]->SetAsString(info.sqlType);
    t.table.Fields()[2]->SetAsInteger(info.key);
    t.table.Post();
  }
  t.format.sfAppend = {vrl::TvrlStreamFlagAppend::sfSaveAppend};
  vrl::Persistence(t.table).SaveToFile(file);
}

// The column infos a file carries after the table's image `stream` was read from; none for a
// file written without them.
ColumnInfos LoadColumnInfos(rtl::TStream& stream) {
  ColumnInfos infos;
  if (stream.Position() >= stream.Size()) return infos;
  TableFile t;
  t.format.sfFromStart = {};
  vrl::Persistence(t.table).LoadFromStream(stream);
  if (t.table.FieldCount() != 3 || t.table.Fields()[0]->FieldName() != kColumnName ||
      t.table.Fields()[1]->FieldName() != kColumnType || t.table.Fields()[2]->FieldName() != kColumnKey)
    return infos;
  for (t.table.First(); !t.table.Eof(); t.table.Next())
    infos[t.table.Fields()[0]->AsString()] = {t.table.Fields()[1]->AsString(), t.table.Fields()[2]->AsInteger()};
  return infos;
}

// The table of `file`; with `infos`, also the column infos the file carries.
std::unique_ptr<TableFile> Load(const std::string& file, ColumnInfos* infos = nullptr) {
  // The loader's own message for a missing file names no file; this one does.
  if (!std::filesystem::is_regular_file(file)) throw std::runtime_error("no such table file: " + file);
  auto t = std::make_unique<TableFile>();
  if (!infos) {
    vrl::Persistence(t->table).LoadFromFile(file);
    return t;
  }
  rtl::TFileStream stream(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  vrl::Persistence(t->table).LoadFromStream(stream);
  *infos = LoadColumnInfos(stream);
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
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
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
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Byte strings and the blob fields that do not hold text (memos) are written and dumped as
// bytes; the others as text.
bool HoldsBytes(db::TFieldType type) {
  using namespace db;
  switch (type) {
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
    case ftBytes: case ftVarBytes:
      return true;
    default: return false;
  }
}

std::string SqliteType(db::TFieldType type) {
  using namespace db;
  if (HoldsBytes(type)) return "BLOB";
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftBoolean:
    case ftLongWord: case ftShortint: case ftByte:
      return "INTEGER";
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftSingle: case ftExtended:
      return "REAL";
    default:
      return "TEXT";
  }
}

// How a column of a SQLite table is kept in a table file. The field type its declared type gives
// (fd::TFDTable's) is kept unless a value would not come back as it is:
//  - an INTEGER column with values beyond +-2^53: the format writes large integers as floats,
//    so the column is kept as text of its digits (and created as INTEGER again by to-sqlite);
//  - a text or blob column holding empty values: a memo or blob field holds an empty value as
//    NULL, so the column is kept in a string or var-bytes field as long as its longest value.
// Values that no field type would keep (a text among integers, say) are refused.
struct ColumnPlan {
  std::string name;
  db::TFieldType type;
  int size;
  ColumnInfo info;
};

// What a column holds, from one pass over the table.
struct ColumnSurvey {
  int64_t integers = 0, reals = 0, texts = 0, blobs = 0;
  int64_t empties = 0;         // texts and blobs of no bytes
  int64_t longest = 0;         // bytes of the longest text or blob
  int64_t beyondDouble = 0;    // integers a double does not hold exactly
  int64_t withZeroByte = 0;    // texts and blobs holding a zero byte (a string field ends there)
};
constexpr int kSurveyTerms = 8;

std::vector<ColumnSurvey> SurveyColumns(fd::TFDConnection& connection, const std::string& tableName,
                                        const std::vector<std::string>& names) {
  std::vector<ColumnSurvey> out(names.size());
  // A statement has at most 2000 result columns by default: a wide table is surveyed in parts.
  constexpr size_t kColumnsPerPass = 200;
  for (size_t first = 0; first < names.size(); first += kColumnsPerPass) {
    const size_t last = std::min(names.size(), first + kColumnsPerPass);
    std::string sql = "SELECT ";
    for (size_t i = first; i < last; ++i) {
      const std::string q = fd::QuoteIdentifier(names[i]);
      const std::string bytes = "length(CAST(" + q + " AS BLOB))";
      const std::string textOrBlob = "typeof(" + q + ") IN ('text','blob')";
      const std::string terms[kSurveyTerms] = {
          "typeof(" + q + ")='integer'",
          "typeof(" + q + ")='real'",
          "typeof(" + q + ")='text'",
          "typeof(" + q + ")='blob'",
          textOrBlob + " AND " + bytes + "=0",
          "CASE WHEN " + textOrBlob + " THEN " + bytes + " ELSE 0 END",
          "typeof(" + q + ")='integer' AND (" + q + ">9007199254740992 OR " + q + "<-9007199254740992)",
          textOrBlob + " AND instr(CAST(" + q + " AS BLOB), x'00')>0",
      };
      for (int k = 0; k < kSurveyTerms; ++k)
        sql += std::string(i == first && k == 0 ? "" : ", ") + (k == 5 ? "coalesce(max(" : "coalesce(sum(") +
               terms[k] + "), 0)";
    }
    fd::TFDQuery q;
    q.SetConnection(&connection);
    q.SetSQL(sql + " FROM " + fd::QuoteIdentifier(tableName));
    q.Open();
    for (size_t i = first; i < last; ++i) {
      auto term = [&](int k) { return q.Fields()[static_cast<int>((i - first) * kSurveyTerms) + k]->AsLargeInt(); };
      out[i] = {term(0), term(1), term(2), term(3), term(4), term(5), term(6), term(7)};
    }
  }
  return out;
}

[[noreturn]] void Refuse(const std::string& column, const std::string& why) {
  throw std::runtime_error("column " + fd::QuoteIdentifier(column) + " " + why +
                           ", which a table file cannot keep exactly");
}

std::vector<ColumnPlan> PlanColumns(fd::TFDConnection& connection, fd::TFDTable& source, const std::string& tableName) {
  source.FieldDefs().Update();
  std::vector<std::string> names;
  for (const auto& d : source.FieldDefs()) names.push_back(d->Name());
  std::map<std::string, int> keys;
  {
    fd::TFDQuery q;
    q.SetConnection(&connection);
    q.SetSQL("SELECT name, pk FROM pragma_table_info(" + fd::QuoteText(tableName) + ")");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) keys[q.Fields()[0]->AsString()] = q.Fields()[1]->AsInteger();
  }
  const std::vector<ColumnSurvey> surveys = SurveyColumns(connection, tableName, names);
  std::vector<ColumnPlan> plans;
  int i = 0;
  for (const auto& d : source.FieldDefs()) {
    const ColumnSurvey& c = surveys[static_cast<size_t>(i++)];
    ColumnPlan p{d->Name(), d->DataType(), d->Size(), {SqliteType(d->DataType()), keys[d->Name()]}};
    switch (d->DataType()) {
      case db::ftLargeint:
        if (c.reals || c.texts || c.blobs) Refuse(p.name, "holds values other than integers in an INTEGER column");
        if (c.beyondDouble) {
          p.type = db::ftString;
          p.size = 20;   // "-9223372036854775808"
        }
        break;
      case db::ftFloat:
        if (c.texts || c.blobs) Refuse(p.name, "holds texts or blobs among its numbers");
        if (c.beyondDouble) Refuse(p.name, "holds integers beyond 2^53 in a column of floats");
        break;
      case db::ftMemo: case db::ftWideMemo:
        if (c.integers || c.reals) Refuse(p.name, "holds numbers among its texts");
        if (c.empties) {
          if (c.withZeroByte) Refuse(p.name, "holds empty texts and texts with zero bytes");
          if (c.longest > vrl::FieldTypeInfo(db::ftString).maxSize) Refuse(p.name, "holds empty texts and very long texts");
          p.type = db::ftString;
          p.size = static_cast<int>(std::max<int64_t>(c.longest, 1));
        }
        break;
      case db::ftBlob:
        if (c.integers || c.reals) Refuse(p.name, "holds numbers among its blobs");
        if (c.empties) {
          if (c.longest > vrl::FieldTypeInfo(db::ftVarBytes).maxSize)
            Refuse(p.name, "holds empty blobs and blobs longer than " +
                               std::to_string(vrl::FieldTypeInfo(db::ftVarBytes).maxSize) + " bytes");
          p.type = db::ftVarBytes;
          p.size = static_cast<int>(std::max<int64_t>(c.longest, 1));
        }
        break;
      default: break;
    }
    plans.push_back(std::move(p));
  }
  return plans;
}

void Info(const std::string& file, std::ostream& out) {
  auto t = Load(file);
  TvrlMemTable& table = t->table;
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
      if (f->IsNull()) continue;   // NULL is nothing, an empty value ""
      const std::string text = HoldsBytes(f->DataType()) ? Base64(f->AsBytes()) : CsvValue(f->AsString());
      out << (text.empty() ? "\"\"" : text);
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
  const std::vector<ColumnPlan> plans = PlanColumns(connection, source, tableName);
  // The source reads each column into a field of the planned type: a memo or blob field of the
  // source would already hold an empty value as NULL.
  for (const ColumnPlan& p : plans) {
    db::TField* f = db::CreateDefaultField(&source, p.type);
    f->SetFieldName(p.name);
    if (p.size) f->SetSize(p.size);
    f->SetDataSet(&source);
  }
  TableFile t;
  for (const ColumnPlan& p : plans) t.table.FieldDefs().Add(p.name, p.type, p.size);
  vrl::Copying(t.table).LoadFromDataSet(&source, {}, "");
  vrl::Persistence(t.table).SaveToFile(file);
  std::vector<std::pair<std::string, ColumnInfo>> infos;
  for (const ColumnPlan& p : plans) infos.emplace_back(p.name, p.info);
  SaveColumnInfos(file, infos);
}

void ToSqlite(const std::string& file, const std::string& db, const std::string& tableName) {
  ColumnInfos infos;
  auto t = Load(file, &infos);
  TvrlMemTable& table = t->table;
  std::string create = "CREATE TABLE " + fd::QuoteIdentifier(tableName) + " (";
  std::map<int, std::string> key;   // by place in the key
  bool first = true;
  for (db::TField* f : table.Fields()) {
    if (f->FieldKind() != db::TFieldKind::fkData) continue;
    const auto info = infos.find(f->FieldName());
    const std::string type = info != infos.end() ? info->second.sqlType : SqliteType(f->DataType());
    create += (first ? "" : ", ") + fd::QuoteIdentifier(f->FieldName()) + " " + type;
    if (info != infos.end() && info->second.key > 0) key[info->second.key] = fd::QuoteIdentifier(f->FieldName());
    first = false;
  }
  if (first) throw std::runtime_error("the table file has no data fields: " + file);
  if (!key.empty()) {
    // As a table constraint an INTEGER key is the rowid as well.
    create += ", PRIMARY KEY (";
    for (auto k = key.begin(); k != key.end(); ++k) create += (k == key.begin() ? "" : ", ") + k->second;
    create += ")";
  }
  fd::TFDConnection connection;
  Connect(connection, db, false);
  // All or nothing: a value the database refuses leaves no half-filled table behind.
  connection.ExecSQL("BEGIN");
  try {
    connection.ExecSQL(create + ")");
    fd::TFDTable destination;
    destination.SetConnection(&connection);
    destination.SetTableName(tableName);
    // Fields as the columns' declared types give them, but where the file's field keeps an empty
    // value apart from NULL: there the destination's field is of the same type (a memo or blob
    // field would hold an empty value as NULL).
    destination.FieldDefs().Update();
    for (const auto& d : destination.FieldDefs()) {
      db::TFieldType type = d->DataType();
      int size = d->Size();
      if (const db::TField* f = table.FindField(d->Name())) {
        switch (f->DataType()) {
          case db::ftString: case db::ftFixedChar: case db::ftWideString: case db::ftFixedWideChar:
          case db::ftBytes: case db::ftVarBytes:
            type = f->DataType();
            size = f->Size();
            break;
          default: break;
        }
      }
      db::TField* f = db::CreateDefaultField(&destination, type);
      f->SetFieldName(d->Name());
      if (size) f->SetSize(size);
      f->SetDataSet(&destination);
    }
    destination.Open();
    table.First();
    // Every failure to convert or store a value is reported, not skipped.
    vrl::Copying(table).CopyRecords(&table, &destination, 0, false, "", false);
    destination.Close();
    connection.ExecSQL("COMMIT");
  } catch (...) {
    connection.ExecSQL("ROLLBACK");
    throw;
  }
}

// The file's table held to the store's and the indexes' rules; 0 when sound, 1 otherwise.
int Check(const std::string& file, std::ostream& out) {
  // A debug build checks the table once the load is done and raises what it finds; here that is
  // the report's to tell, in every build alike.
  struct ChecksOff {
    const bool was = vrl::InvariantChecksEnabled();
    ChecksOff() { vrl::SetInvariantChecksEnabled(false); }
    ~ChecksOff() { vrl::SetInvariantChecksEnabled(was); }
  };
  std::unique_ptr<TableFile> t;
  {
    ChecksOff off;
    t = Load(file);
    // A load leaves most indexes to be built by their first reader; the check reads them all.
    vrl::TvrlStoreLock lock(t->table.Common());
    vrl::TvrlIndexes& indexes = t->table.Engine().Indexes();
    for (int i = 0; i < indexes.Count(); ++i) indexes.Items(i)->Update();
  }
  const vrl::TvrlIntegrityReport report = vrl::IntegrityCheck(t->table);
  out << (report.Ok ? "sound" : "broken") << ": " << report.Slots << " slots, " << report.IndexesChecked
      << " index(es) checked";
  if (report.DirtyIndexes > 0) out << ", " << report.DirtyIndexes << " to be rebuilt (not checked)";
  out << "\n";
  for (const std::string& problem : report.Problems) out << "  " << problem << "\n";
  return report.Ok ? 0 : 1;
}

int Run(const std::vector<std::string>& a, std::ostream& out) {
  if (a.empty()) throw UsageError();
  const std::string& command = a[0];
  if (command == "info" && a.size() == 2) {
    Info(a[1], out);
    return 0;
  }
  if (command == "dump" && a.size() == 2) {
    Dump(a[1], out);
    return 0;
  }
  if (command == "check" && a.size() == 2) return Check(a[1], out);
  if (command == "from-sqlite" && a.size() == 4) {
    FromSqlite(a[1], a[2], a[3]);
    return 0;
  }
  if (command == "to-sqlite" && a.size() == 4) {
    ToSqlite(a[1], a[2], a[3]);
    return 0;
  }
  throw UsageError();
}

}  // namespace

int RunVrlTable(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const int status = Run(args, out);
    out.flush();
    return status;
  } catch (const UsageError&) {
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
