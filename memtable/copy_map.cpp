// The field map and the value rules of copying between datasets (copy_map.h).
#include "memtable/copy_map.h"

#include <string>
#include <typeinfo>

#include "db/dataset.h"
#include "memtable/store.h"
#include "memtable/typetable.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace vrl {

using namespace db;

namespace {

// A negative type number is answered as Plain before the cast, so the type table is not asked
// about it and both text tests below return false.
TvrlCopyKind copyKind(int t) {
  return t < 0 ? TvrlCopyKind::Plain : FieldTypeInfo(static_cast<TFieldType>(t)).copy;
}

}  // namespace

bool IsWideTextType(int t) { return copyKind(t) == TvrlCopyKind::WideText; }
bool Is8BitTextType(int t) { return copyKind(t) == TvrlCopyKind::AnsiText; }

std::vector<std::pair<std::string, std::string>> ParseCopyMapping(std::string_view mapping) {
  // Entries are separated as a field-name list is; each holds "DEST=SRC".
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& item : SplitFieldNames(mapping)) {
    // The first '=' splits the item: "A=B=C" gives destination "A" and source "B=C".
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string dest = rtl::Trim(std::string_view(item).substr(0, eq));
    std::string src = rtl::Trim(std::string_view(item).substr(eq + 1));
    // Tested after trimming, so an item such as " =X" is dropped as well.
    if (!dest.empty() && !src.empty()) out.emplace_back(std::move(dest), std::move(src));
  }
  return out;
}

std::vector<int> BuildCopyFieldMap(TDataSet& source, TDataSet& destination, std::string_view mapping,
                                   bool autoIncRule) {
  const auto entries = ParseCopyMapping(mapping);
  // Read once, before the copy appends its first row. With no buffer filled and ActiveRecord at 0,
  // 0 < 0 is false, and auto-increment fields are copied even under autoIncRule.
  const bool destinationShowsRecord = destination.ActiveRecord() < destination.FilledBufferCount();
  std::vector<int> map;
  map.reserve(static_cast<size_t>(destination.FieldCount()));
  // Each pass pushes exactly one entry, also on the skip paths. CopyRecords and AssignRecord use
  // the map index as the destination field's position, so a pass that pushed nothing would shift
  // every later pair.
  for (TField* df : destination.Fields()) {
    const TFieldKind kind = df->FieldKind();
    if (kind == TFieldKind::fkLookup) {
      map.push_back(kCopySkipLookup);
      continue;
    }
    if (kind == TFieldKind::fkAggregate || !TvrlCommon::IsSupportedFieldType(df->DataType()) ||
        (autoIncRule && df->DataType() == ftAutoInc && destinationShowsRecord)) {
      map.push_back(kCopySkip);
      continue;
    }
    std::string_view name = df->FieldName();
    // The first matching entry wins: with "A=X;A=Y" field A reads X. `name` then views a string
    // inside `entries`, which outlives the loop.
    for (const auto& [dest, src] : entries)
      if (rtl::SameText(dest, name)) {
        name = src;
        break;
      }
    // When a mapped source name is not found there is no second try with the destination's own
    // name; the field is skipped.
    TField* sf = source.FindField(name);
    // A child found by its full name has no position of its own in the source's list.
    const int pos = sf ? source.Fields().IndexOf(sf) : -1;
    map.push_back(pos >= 0 ? pos : kCopySkip);
  }
  return map;
}

TvrlCopyRule ChooseCopyRule(const TField& sf, const TField& df, bool wideStringAsUTF8) {
  const TFieldType st = sf.DataType(), dt = df.DataType();
  const TvrlCopyKind sk = copyKind(st), dk = copyKind(dt);
  // Stands before the class test, so two fields of the same class still go through text when the
  // source is of this kind.
  if (sk == TvrlCopyKind::AsText) return TvrlCopyRule::Text;
  // Every path in this block returns, so with the flag set a pair with a wide side never reaches
  // the blob, date or class tests below.
  if (wideStringAsUTF8 && (IsWideTextType(st) || IsWideTextType(dt))) {
    if (st == dt) return TvrlCopyRule::Value;
    if (Is8BitTextType(st)) return TvrlCopyRule::Utf8ToWide;
    if (Is8BitTextType(dt)) return TvrlCopyRule::WideToUtf8;
    return TvrlCopyRule::Value;
  }
  if (sf.IsBlob()) {
    // The blob's BlobType is looked up here, not the DataType that gave `sk`.
    const TFieldType bt = static_cast<const TBlobField&>(sf).BlobType();
    if (copyKind(bt) == TvrlCopyKind::OraBytes) return TvrlCopyRule::OraBytes;
  }
  // Without this rule a number and a date field of different classes would fall through to Text,
  // and the date field would be handed the number's text.
  if (dk == TvrlCopyKind::DateTime && sk == TvrlCopyKind::Number) return TvrlCopyRule::NumberToDate;
  // Compares the exact run-time classes: a field of a derived class does not match its base and
  // goes on to Bytes or Text.
  if (typeid(sf) == typeid(df)) return TvrlCopyRule::Value;
  // Wide memos hold UTF-16, not the bytes of their text.
  if (sf.IsBlob() && df.IsBlob() && FieldTypeInfo(st).value != TvrlValueKind::BlobWideText &&
      FieldTypeInfo(dt).value != TvrlValueKind::BlobWideText)
    return TvrlCopyRule::Bytes;
  return TvrlCopyRule::Text;
}

void CopyFieldValue(TField& sf, TField& df, TvrlCopyRule rule) {
  if (sf.IsNull()) {
    df.Clear();
    return;
  }
  switch (rule) {
    case TvrlCopyRule::Value:
      df.SetAsVariant(sf.AsVariant());
      return;
    case TvrlCopyRule::Utf8ToWide:
      // The 8-bit text's bytes are UTF-8 here: decoded into wide text.
      df.SetAsWideString(rtl::Utf8ToUtf16(sf.AsString()));
      return;
    case TvrlCopyRule::WideToUtf8:
      // The wide text as UTF-8, read back as text: the characters arrive unchanged.
      df.SetAsString(sf.AsString());
      return;
    case TvrlCopyRule::OraBytes:
      try {
        df.SetAsBytes(sf.AsBytes());
      } catch (const std::exception& e) {
        // The exception is recognised by its run-time type name, so its class need not be declared
        // here. The name is searched for as a substring because typeid names may carry extra
        // characters. Anything else goes on to the caller.
        if (std::string_view(typeid(e).name()).find("EDBEngineError") == std::string_view::npos) throw;
        df.Clear();
      }
      return;
    case TvrlCopyRule::NumberToDate:
      df.SetAsDateTime(sf.AsFloat());
      return;
    case TvrlCopyRule::Bytes:
      df.SetAsBytes(sf.AsBytes());
      return;
    case TvrlCopyRule::Text:
      df.SetAsString(sf.AsString());
      return;
  }
}

// Looks at the source's type alone and chooses anew on each call; the UTF-8, date and byte rules
// of ChooseCopyRule play no part.
void AssignFieldValue(TField& sf, TField& df) {
  if (sf.IsNull()) df.Clear();
  else if (copyKind(sf.DataType()) == TvrlCopyKind::AsText) df.SetAsString(sf.AsString());
  else df.SetAsVariant(sf.AsVariant());
}

}  // namespace vrl
