// TvrlGrouping: Extract (rows into lines of a string list) and GetRows (rows into a
// two-dimensional variant array).
//
// Choices made here:
// - mtifoIgnoreNull skips a row whose text field is null with or without a format text.
// - A Boolean argument of a format text is the text "True" or "False" (the format directives take
//   no Boolean); currency is a number with its four decimals.
// - A format text writes numbers with the table's FormatSettings (decimal and thousand
//   separators), as its dates; a line without a format text is each field's own text.
// - GetRows reading "all rows" reads to the end of the table: the record number has gaps under a
//   filter, so RecordCount - RecNo + 1 could stop short of the visible rows.
// - A bookmark travels in a variant as a byte array of its bytes (BookmarkToVariant); a Start that
//   is neither 1, 2 nor such an array is not a reachable bookmark, and reading starts at the
//   current row.
// - Field numbers in GetRows's Fields are FieldNo values (1 for the first data field).
#include <memory>

#include "memtable/grouping.h"

#include "db/dbconsts.h"
#include "memtable/guards.h"
#include "memtable/memtable.h"
#include "memtable/typetable.h"
#include "rtl/currency.h"
#include "rtl/datetime.h"
#include "rtl/format.h"

namespace vrl {

using namespace db;
using O = TvrlifoOption;

namespace {

constexpr const char* kFieldNumberNotFound = "GetRows: no field with number %d.";

// One format argument of `field`'s value (the field object reads the active record). The texts
// the arguments point into live in `texts`, which must not reallocate meanwhile (reserved).
rtl::FormatArg FormatArgument(TField* field, TvrlifoOptions options, const rtl::TFormatSettings& fs,
                              std::vector<std::string>& texts) {
  const bool isNull = field->IsNull();
  auto text = [&](std::string s) -> rtl::FormatArg {
    texts.push_back(std::move(s));
    return rtl::FormatArg(texts.back());
  };
  switch (FieldTypeInfo(field->DataType()).extract) {
    case TvrlExtractKind::Text:
      return text(isNull ? std::string() : field->AsString());
    case TvrlExtractKind::Integer:
      return rtl::FormatArg(isNull ? 0LL : static_cast<long long>(field->Value().AsInt64()));
    case TvrlExtractKind::Boolean:
      return text(isNull ? std::string() : (field->Value().AsBoolean() ? "True" : "False"));
    case TvrlExtractKind::Float: {
      const bool asDate = options.Contains(O::mtifoAsDate), asTime = options.Contains(O::mtifoAsTime),
                 asDateTime = options.Contains(O::mtifoAsDateTime);
      if (asDate || asTime || asDateTime) {
        if (isNull) return text(std::string());
        const rtl::TDateTime dt = field->Value().AsDateTime();
        return text(asDate ? rtl::DateToStr(dt, fs) : asTime ? rtl::TimeToStr(dt, fs) : rtl::DateTimeToStr(dt, fs));
      }
      return rtl::FormatArg(isNull ? std::numeric_limits<double>::quiet_NaN() : field->Value().AsDouble());
    }
    case TvrlExtractKind::Currency:
      return rtl::FormatArg(isNull ? 0.0 : rtl::CurrencyToDouble(field->Value().AsCurrency()));
    case TvrlExtractKind::None:
      break;
  }
  throw EMemTableError(std::string(msg::UnsupportedExtractType) + std::to_string(static_cast<int>(field->DataType())));
}

// The text of a field for a line without a format text.
std::string PlainText(TField* field, TvrlifoOptions options, const rtl::TFormatSettings& fs) {
  if (field->IsNull()) return std::string();
  if (options.Contains(O::mtifoAsDate)) return rtl::DateToStr(field->Value().AsDateTime(), fs);
  if (options.Contains(O::mtifoAsTime)) return rtl::TimeToStr(field->Value().AsDateTime(), fs);
  if (options.Contains(O::mtifoAsDateTime)) return rtl::DateTimeToStr(field->Value().AsDateTime(), fs);
  return field->AsString();
}

}  // namespace

// ---- Extract ---------------------------------------------------------------------------------------------

int TvrlGrouping::Extract(const std::string& extractFields, rtl::TStrings& list, const std::string& format,
                          bool firstFieldAsObject) {
  TvrlCustomMemTable& t = table_;
  list.BeginUpdate();
  TvrlOnExit endUpdate([&list] { list.EndUpdate(); });
  list.Clear();
  if (!t.Active()) return list.Count();
  TvrlFieldList fields;
  fields.Build(&t, extractFields);
  if (fields.Count() == 0) return list.Count();

  TvrlStoreLock lock(t.Common());
  TvrlIndex* walk = t.Engine().CurIndex();
  walk->Update();
  const rtl::TFormatSettings& fs = t.Engine().Settings().FormatSettings;
  const int firstText = firstFieldAsObject ? 1 : 0;
  const int textCount = fields.Count() - firstText;
  const bool recalc = t.CalcFieldsSize() > 0;
  std::vector<std::string> texts;
  std::vector<rtl::FormatArg> args;
  for (intptr_t i = 0; i < walk->Count(); ++i) {
    PvrlRecord r = walk->Reference(i);
    if (!r) continue;
    // The record stands as the active record for the field objects, the filter and calculated fields.
    TvrlCustomMemTable::TvrlRecordScope scope(t, r, TDataSetState::dsCalcFields);
    if (recalc) t.RecalcRecord(r);
    if (!t.Engine().FilterRecord(r, false)) continue;
    bool skip = textCount == 0 && !format.empty();
    for (int k = firstText; k < fields.Count() && !skip; ++k)
      skip = fields.Options[static_cast<size_t>(k)].Contains(O::mtifoIgnoreNull) && fields.Fields[static_cast<size_t>(k)]->IsNull();
    if (skip) continue;
    std::string line;
    if (!format.empty()) {
      texts.clear();
      texts.reserve(static_cast<size_t>(textCount));
      args.clear();
      for (int k = firstText; k < fields.Count(); ++k)
        args.push_back(FormatArgument(fields.Fields[static_cast<size_t>(k)], fields.Options[static_cast<size_t>(k)],
                                      fs, texts));
      line = rtl::Format(format, std::span<const rtl::FormatArg>(args), fs);
    } else {
      for (int k = firstText; k < fields.Count(); ++k) {
        if (k > firstText) line += ' ';
        line += PlainText(fields.Fields[static_cast<size_t>(k)], fields.Options[static_cast<size_t>(k)], fs);
      }
    }
    if (firstFieldAsObject) {
      TField* objectField = fields.Fields[0];
      auto object = std::make_unique<TvrlVariantObject>(objectField->IsNull() ? rtl::Variant::Null() : objectField->Value());
      list.AddObject(line, object.get());
      object.release();   // the line holds it now; the caller frees it
    } else {
      list.Add(line);
    }
  }
  return list.Count();
}

std::unique_ptr<rtl::TStrings> TvrlGrouping::Extract(const std::string& extractFields, const std::string& format,
                                                     bool firstFieldAsObject) {
  auto list = std::make_unique<rtl::TStringList>();
  Extract(extractFields, *list, format, firstFieldAsObject);
  return list;
}

// ---- GetRows ------------------------------------------------------------------------------------------------

rtl::Variant TvrlGrouping::BookmarkToVariant(const TBookmark& bookmark) {
  return bookmark.empty() ? rtl::Variant() : rtl::Variant::FromBytes(bookmark);
}

rtl::Variant TvrlGrouping::GetRows(uint32_t rows, const rtl::Variant& start, const rtl::Variant& fields) {
  TvrlCustomMemTable& t = table_;
  t.CheckActive();
  // Whether Start put the cursor on a row: after Last the table stands at its end and still
  // shows the last row, which is read.
  bool positioned = false;
  if (!start.IsEmpty()) {
    if (start.IsNumeric() && start.AsInt64() == 2) {
      t.Last();
      positioned = true;
    } else if (start.IsNumeric() && start.AsInt64() == 1) {
      t.First();
      positioned = true;
    } else if (start.IsArray() && start.ElementType() == rtl::varByte) {
      const TBookmark mark(start.ByteData(), start.ByteData() + start.ByteCount());
      try {
        if (t.BookmarkValid(mark)) {
          t.GotoBookmark(mark);
          positioned = true;
        }
      } catch (const rtl::Exception&) {
        // A bookmark that cannot be reached leaves the cursor where it is.
      }
    }
  }

  std::vector<TField*> list;
  auto addByName = [&](const rtl::Variant& v) { list.push_back(t.FieldByName(v.AsString())); };
  auto addByNumber = [&](const rtl::Variant& v) {
    const int n = v.AsInteger();
    TField* f = t.FindFieldByNo(n);
    if (!f) throw EMemTableError(rtl::Format(kFieldNumberNotFound, {n}));
    list.push_back(f);
  };
  if (fields.IsMissing()) {
    for (TField* f : t.Fields()) list.push_back(f);
  } else if (fields.IsArray()) {
    const int lo = fields.LowBound(), hi = fields.HighBound();
    const bool byNumber = hi >= lo && fields.At(lo).IsOrdinal();
    for (int i = lo; i <= hi; ++i) byNumber ? addByNumber(fields.At(i)) : addByName(fields.At(i));
  } else if (fields.IsOrdinal()) {
    addByNumber(fields);
  } else {
    addByName(fields);
  }

  std::vector<rtl::Variant> values;   // row after row
  uint64_t read = 0;
  // Without a Start that moved it, a cursor at the end has read its last row already.
  const bool hasRow = !(t.Bof() && t.Eof()) && (positioned || !t.Eof());
  if (hasRow) {
    TvrlControlsDisabled quiet(t);
    while (rows == kGetRowsAll || read < rows) {
      for (TField* f : list) values.push_back(f->IsNull() ? rtl::Variant::Null() : f->Value());
      ++read;
      t.Next();
      if (t.Eof()) break;
    }
  }
  const int fieldCount = static_cast<int>(list.size());
  rtl::Variant result =
      rtl::Variant::VarArrayCreate({{0, fieldCount - 1}, {0, static_cast<int>(read) - 1}});
  for (int row = 0; row < static_cast<int>(read); ++row)
    for (int f = 0; f < fieldCount; ++f)
      result.SetElement({f, row}, values[static_cast<size_t>(row) * static_cast<size_t>(fieldCount) + static_cast<size_t>(f)]);
  return result;
}

}  // namespace vrl
