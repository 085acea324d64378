#include "tools/vrltable/vrltable.h"

#include <libpq-fe.h>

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
#include "pg/datasets.h"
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
    "       vrltable to-sqlite FILE DB TABLE\n"
    "       vrltable from-pg CONNINFO TABLE FILE\n"
    "       vrltable to-pg FILE CONNINFO TABLE\n"
    "CONNINFO is a libpq connection string (\"host=/run/postgresql dbname=phrases\") or URI; give\n"
    "a password through PGPASSWORD or ~/.pgpass rather than on the command line.\n";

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
      if (f->IsNull()) continue;   // NULL is nothing, an empty value ""
      const std::string text = HoldsBytes(f->DataType()) ? Base64(f->AsBytes()) : CsvValue(f->AsString());
      out << (text.empty() ? "\"\"" : text);
    }
    out << "\n";
  }
}

// Reads `source` into a table file as `plans` say, with the column infos after its image. The
// source reads each column into a field of the planned type: a memo or blob field of the source
// would already hold an empty value as NULL.
void SavePlannedTable(db::TDataSet& source, const std::vector<ColumnPlan>& plans, const std::string& file) {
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

void FromSqlite(const std::string& db, const std::string& tableName, const std::string& file) {
  fd::TFDConnection connection;
  Connect(connection, db, true);
  fd::TFDTable source;
  source.SetConnection(&connection);
  source.SetTableName(tableName);   // quoted as an identifier by the dataset, never spliced as SQL
  const std::vector<ColumnPlan> plans = PlanColumns(connection, source, tableName);
  SavePlannedTable(source, plans, file);
}

// "CREATE TABLE name (column type, ..., PRIMARY KEY (...)" without its closing parenthesis, for
// the data fields of a file's table: each column of the type the file's column infos keep, else
// of the type `typeOf` gives its field type. SQLite and PostgreSQL quote identifiers alike.
std::string CreateTableText(TvrlMemTable& table, const ColumnInfos& infos, const std::string& tableName,
                            const std::string& file, std::string (*typeOf)(db::TFieldType)) {
  std::string create = "CREATE TABLE " + fd::QuoteIdentifier(tableName) + " (";
  std::map<int, std::string> key;   // by place in the key
  bool first = true;
  for (db::TField* f : table.Fields()) {
    if (f->FieldKind() != db::TFieldKind::fkData) continue;
    const auto info = infos.find(f->FieldName());
    const std::string type = info != infos.end() && !info->second.sqlType.empty() ? info->second.sqlType : typeOf(f->DataType());
    create += (first ? "" : ", ") + fd::QuoteIdentifier(f->FieldName()) + " " + type;
    if (info != infos.end() && info->second.key > 0) key[info->second.key] = fd::QuoteIdentifier(f->FieldName());
    first = false;
  }
  if (first) throw std::runtime_error("the table file has no data fields: " + file);
  if (!key.empty()) {
    create += ", PRIMARY KEY (";
    for (auto k = key.begin(); k != key.end(); ++k) create += (k == key.begin() ? "" : ", ") + k->second;
    create += ")";
  }
  return create;
}

void ToSqlite(const std::string& file, const std::string& db, const std::string& tableName) {
  ColumnInfos infos;
  auto t = Load(file, &infos);
  TvrlMemTable& table = t->table;
  // As a table constraint an INTEGER key is the rowid as well.
  const std::string create = CreateTableText(table, infos, tableName, file, SqliteType);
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

// ---- PostgreSQL ----------------------------------------------------------------------------------
//
// A server table is kept as its columns' field types give them (pg::TPGTable's), unless a value
// would not come back as it is:
//  - a bigint beyond +-2^53 (the format writes large integers as floats) and a numeric that a
//    currency does not hold (more than four places, beyond its range, NaN, infinities: the
//    copy hands BCD values over as currencies) are kept as their text, and parsed by the server
//    again on the way back;
//  - a text or bytea column holding empty values is kept in a string or var-bytes field as long
//    as its longest value (memo and blob fields hold an empty value as NULL).
// Values that no field keeps are refused by name: time stamps and times with digits below the
// millisecond, infinite dates and time stamps, dates outside 0001..9999. The file also keeps each
// column's server type and place in the primary key, so that to-pg creates the same table.

void ConnectPg(pg::TPGConnection& connection, const std::string& conninfo) {
  // The connection string is never shown: it may hold a password. Messages name the server by
  // host, port, database and user.
  connection.SetParam("ConnectionString", conninfo);
  connection.Open();
}

// What a server column holds, from one pass over the table.
struct PgSurvey {
  int64_t empties = 0, longest = 0, asText = 0, refused = 0;
};

std::vector<PgSurvey> SurveyPgColumns(pg::TPGConnection& connection, const std::string& tableName,
                                      const std::vector<pg::TPGColumn>& columns) {
  using namespace pg::oid;
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string q = pg::QuoteIdent(columns[i].name);
    const unsigned t = columns[i].type;
    std::string empties = "0", longest = "0", asText = "0", refused = "0";
    if (t == kBytea) {
      empties = "count(*) FILTER (WHERE octet_length(" + q + ") = 0)";
      longest = "coalesce(max(octet_length(" + q + ")), 0)";
    } else if (t == kInt8) {
      asText = "count(*) FILTER (WHERE " + q + " > 9007199254740992 OR " + q + " < -9007199254740992)";
      longest = "20";
    } else if (t == kNumeric) {
      asText = "count(*) FILTER (WHERE " + q + " = 'NaN' OR abs(" + q + ") >= 922337203685477 OR " + q + " <> round(" + q + ", 4))";
      longest = "coalesce(max(length(" + q + "::text)), 0)";
    } else if (t == kTimestamp || t == kDate) {
      refused = "count(*) FILTER (WHERE NOT isfinite(" + q + ") OR " + q + " < '0001-01-01' OR " + q + " >= '10000-01-01'" +
                (t == kTimestamp ? " OR extract(microseconds FROM " + q + ")::int8 % 1000 <> 0" : std::string()) + ")";
    } else if (t == kTime) {
      refused = "count(*) FILTER (WHERE extract(microseconds FROM " + q + ")::int8 % 1000 <> 0)";
    } else if (!pg::DecodedType(t) || t == kText || t == kVarchar || t == kBpchar || t == kName) {
      empties = "count(*) FILTER (WHERE " + q + "::text = '')";
      longest = "coalesce(max(octet_length(" + q + "::text)), 0)";
    }
    // Named apart: a result's columns of one name would give one field.
    const std::string at = std::to_string(i);
    sql += (i ? ", " : "") + empties + " AS e" + at + ", " + longest + " AS l" + at + ", " + asText + " AS a" + at + ", " +
           refused + " AS r" + at;
  }
  pg::TPGQuery q;
  q.SetConnection(&connection);
  q.SetSQL(sql + " FROM " + pg::QuoteIdent(tableName));
  q.Open();
  std::vector<PgSurvey> out(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    auto term = [&](int k) { return q.Fields()[static_cast<int>(i * 4) + k]->AsLargeInt(); };
    out[i] = {term(0), term(1), term(2), term(3)};
  }
  return out;
}

std::vector<ColumnPlan> PlanPgColumns(pg::TPGConnection& connection, pg::TPGTable& source, const std::string& tableName) {
  source.FieldDefs().Update();
  const std::vector<pg::TPGColumn> columns = pg::ColumnsOf(connection, tableName);
  const std::vector<std::string> key = pg::PrimaryKeyOf(connection, tableName);
  // Each column's type as the server writes it in a definition ("numeric(24,6)").
  std::map<std::string, std::string> types;
  {
    pg::TPGParams p;
    p.AddText(pg::oid::kText, pg::QuoteIdent(tableName));
    pg::TPGResult r = connection.Exec(
        "SELECT attname::text, format_type(atttypid, atttypmod) FROM pg_attribute "
        "WHERE attrelid = $1::regclass AND attnum > 0 AND NOT attisdropped",
        p);
    for (int i = 0; i < PQntuples(r.get()); ++i) types[PQgetvalue(r.get(), i, 0)] = PQgetvalue(r.get(), i, 1);
  }
  const std::vector<PgSurvey> surveys = SurveyPgColumns(connection, tableName, columns);
  std::vector<ColumnPlan> plans;
  for (size_t i = 0; i < columns.size(); ++i) {
    const pg::TPGColumn& col = columns[i];
    const PgSurvey& c = surveys[i];
    const db::TFieldDef* d = source.FieldDefs().Find(col.name);
    if (!d) continue;
    int keyPlace = 0;
    for (size_t k = 0; k < key.size(); ++k)
      if (key[k] == col.name) keyPlace = static_cast<int>(k) + 1;
    ColumnPlan p{col.name, d->DataType(), d->Size(), {types[col.name], keyPlace}};
    if (c.refused)
      Refuse(p.name, "holds dates or times beyond 0001..9999, infinite, or with digits below the millisecond");
    if (c.asText) {
      p.type = db::ftString;
      p.size = static_cast<int>(std::max<int64_t>(c.longest, 1));
    } else if (c.empties) {
      const db::TFieldType keep = d->DataType() == db::ftBlob ? db::ftVarBytes : db::ftString;
      if (c.longest > vrl::FieldTypeInfo(keep).maxSize)
        Refuse(p.name, "holds empty values and values longer than " + std::to_string(vrl::FieldTypeInfo(keep).maxSize) +
                           " bytes");
      p.type = keep;
      p.size = static_cast<int>(std::max<int64_t>(c.longest, 1));
    }
    plans.push_back(std::move(p));
  }
  return plans;
}

void FromPg(const std::string& conninfo, const std::string& tableName, const std::string& file) {
  pg::TPGConnection connection;
  ConnectPg(connection, conninfo);
  pg::TPGTable source;
  source.SetConnection(&connection);
  source.SetTableName(tableName);
  const std::vector<ColumnPlan> plans = PlanPgColumns(connection, source, tableName);
  source.SetUniDirectional(true);   // read once, row by row
  SavePlannedTable(source, plans, file);
}

// The server type for a field of a file that carries no column types.
std::string PgType(db::TFieldType type) {
  using namespace db;
  if (HoldsBytes(type)) return "bytea";
  switch (type) {
    case ftBoolean: return "boolean";
    case ftSmallint: case ftShortint: case ftByte: return "smallint";
    case ftInteger: case ftWord: case ftAutoInc: return "integer";
    case ftLargeint: case ftLongWord: return "bigint";
    case ftSingle: return "real";
    case ftFloat: case ftExtended: return "double precision";
    case ftCurrency: case ftBCD: case ftFMTBcd: return "numeric";
    case ftDate: return "date";
    case ftTime: return "time(3)";
    case ftDateTime: case ftTimeStamp: return "timestamp(3)";
    default: return "text";
  }
}

void ToPg(const std::string& file, const std::string& conninfo, const std::string& tableName) {
  ColumnInfos infos;
  auto t = Load(file, &infos);
  TvrlMemTable& table = t->table;
  const std::string create = CreateTableText(table, infos, tableName, file, PgType);
  pg::TPGConnection connection;
  ConnectPg(connection, conninfo);
  // All or nothing: a value the server refuses leaves no table behind.
  connection.StartTransaction();
  try {
    connection.ExecSQL(create + ")");
    pg::TPGTable destination;
    destination.SetConnection(&connection);
    destination.SetTableName(tableName);
    // Fields of the file's own types: each value is handed over as it is, and the server
    // converts what the file keeps as text.
    for (db::TField* f : table.Fields()) {
      if (f->FieldKind() != db::TFieldKind::fkData) continue;
      db::TField* d = db::CreateDefaultField(&destination, f->DataType());
      d->SetFieldName(f->FieldName());
      if (f->Size()) d->SetSize(f->Size());
      d->SetDataSet(&destination);
    }
    destination.Open();
    table.First();
    vrl::Copying(table).CopyRecords(&table, &destination, 0, false, "", false);
    destination.Close();
    connection.Commit();
  } catch (...) {
    connection.Rollback();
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
  if (command == "from-pg" && a.size() == 4) {
    FromPg(a[1], a[2], a[3]);
    return 0;
  }
  if (command == "to-pg" && a.size() == 4) {
    ToPg(a[1], a[2], a[3]);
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
