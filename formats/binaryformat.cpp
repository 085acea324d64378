// The binary stream format: writing and reading the table image.
#include "formats/binaryformat.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "db/fields.h"
#include "formats/binaryload.h"
#include "formats/binarysave.h"
#include "memtable/bulk.h"
#include "memtable/guards.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/slotcodec.h"
#include "memtable/typetable.h"
#include "rtl/currency.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace vrl {

using db::TField;
using db::TFieldKind;
using db::TFieldType;

namespace {

// BeginSave writes these bytes first, and BeginLoad refuses a stream that does not open with them
// before it reads anything else.
constexpr uint8_t kSignature[4] = {'T', 'P', 'F', '0'};
// What each version of the image added (older images lack it).
constexpr int kVersionIndexDefs = 200;
// From this version on a record is a list of its versions, each led by an update status. In older
// images the bare values follow one another, one version per record.
constexpr int kVersionRecordLists = 230;
// From here on a boolean precedes each value and tells whether it is null. In older images every
// field simply has a value.
constexpr int kVersionNullFlags = 249;
constexpr int kVersionFieldKind = 250;
constexpr int kVersionDefaultExpression = 251;
// Below this version, types with the rule TextInOldImages are read as strings.
constexpr int kVersionFmtBcdFloat = 400;
// Below this version, byte values are read as strings instead of a length and raw bytes.
constexpr int kVersionRawBytes = 500;

// Indexed by the ordinal of TFieldKind in both directions: saving picks the name by kind, and
// kindOfName casts the index back. The order must therefore follow the enumeration.
constexpr const char* kFieldKindNames[] = {"Data", "Calculated", "Lookup", "InternalCalc", "Aggregate"};

// For values that could be read but cannot be accepted, such as a negative length or an update
// status out of range.
[[noreturn]] void invalidValue() { throw rtl::EReadError("Invalid property value"); }

// How a value of `type` is written in an image of `version`.
TvrlStreamValue storedKind(TFieldType type, int version) {
  // Saving asks with kBinaryStreamVersion, loading and skipping with the version of the image.
  // Reader and writer agree on the layout because both take it from here.
  const TvrlStreamValue k = FieldTypeInfo(type).streamValue;
  // A byte field in an image of version 400 is read as a string, in one of version 500 as a length
  // and raw bytes.
  if (k == TvrlStreamValue::Bytes && version < kVersionRawBytes) return TvrlStreamValue::String;
  if (FieldTypeInfo(type).streamRule == TvrlStreamRule::TextInOldImages && version < kVersionFmtBcdFloat)
    return TvrlStreamValue::String;
  // Types without a stream form of their own travel as text.
  if (k == TvrlStreamValue::None) return TvrlStreamValue::String;
  return k;
}

// The lowest type ordinal whose stream name is `name`, or -1.
int typeOfStreamName(const std::string& name) {
  // Types may share a stream name. The scan runs upwards and stops at the first hit, so which type
  // a shared name loads as depends on the order of the table.
  for (size_t i = 0; i < kFieldTypeTable.size(); ++i)
    if (name == kFieldTypeTable[i].streamName) return static_cast<int>(i);
  // LoadDefinitions turns this into an "Unknown field type" error.
  return -1;
}

// An unknown name does not fail the load: the field becomes an ordinary data field.
TFieldKind kindOfName(const std::string& name) {
  for (size_t i = 0; i < std::size(kFieldKindNames); ++i)
    if (name == kFieldKindNames[i]) return static_cast<TFieldKind>(i);
  return TFieldKind::fkData;
}

}  // namespace

TvrlCustomBinaryStreamFormat::TvrlCustomBinaryStreamFormat(rtl::TComponent* owner) : TvrlCustomStreamFormat(owner) {}

TvrlCustomBinaryStreamFormat::~TvrlCustomBinaryStreamFormat() = default;

// Matches by position alone: what stands at position 3 of the stream goes to field 3 of the table,
// whatever the names are.
void TvrlCustomBinaryStreamFormat::MatchLoadField(TvrlCustomMemTable&, const std::string&, int, int position,
                                                  int& fieldIndex, bool) {
  fieldIndex = position;
}

// ---- Save ----------------------------------------------------------------------------------------

void TvrlCustomBinaryStreamFormat::BeginSave(TvrlCustomMemTable& table) {
  TvrlCustomStreamFormat::BeginSave(table);
  Writer = std::make_unique<TvrlValueWriter>(*WorkStream(), FBuffSize);
  Writer->WriteRaw(kSignature, sizeof kSignature);
  // The version directly follows the signature. BeginLoad relies on this: a list marker in its
  // place means an image from before versions were written.
  Writer->WriteInteger(kBinaryStreamVersion);
}

// Writes two lists, fields and then indexes. Both are written even when the flags leave them
// empty, because the loader expects both. The values of an entry carry no names, so their order
// here must be the order in which LoadDefinitions reads them.
void TvrlCustomBinaryStreamFormat::SaveDefinitions(TvrlCustomMemTable& table) {
  TvrlValueWriter& w = *Writer;
  w.WriteListBegin();
  if (sfDef.Contains(TvrlStreamFlagDef::sfSaveDef)) {
    const bool withKind = sfFieldKind.Contains(TvrlStreamFlagFieldKind::sfSaveFieldKind);
    for (int i = 0; i < table.FieldCount(); ++i) {
      // A negative entry marks a field that is not saved. SaveRecords skips the same ones, so
      // definitions and values keep the same positions.
      if (SaveFields[static_cast<size_t>(i)] < 0) continue;
      const TField& f = *table.Fields()[i];
      w.WriteString(f.FieldName());
      w.WriteString(FieldTypeInfo(f.DataType()).streamName);
      w.WriteInteger(f.Size());
      w.WriteString(f.DisplayName());
      w.WriteString(f.EditMask());
      w.WriteInteger(f.DisplayWidth());
      w.WriteBoolean(f.Required());
      w.WriteBoolean(f.ReadOnly());
      // Without the flag each field is declared as plain data, so a calculated field comes back as
      // a data field.
      w.WriteString(withKind ? kFieldKindNames[static_cast<int>(f.FieldKind())] : "Data");
      w.WriteString(f.DefaultExpression());
    }
  }
  w.WriteListEnd();
  w.WriteListBegin();
  if (sfIndexDef.Contains(TvrlStreamFlagIndexDef::sfSaveIndexDef)) {
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
      const db::TIndexDef& d = table.IndexDefs()[i];
      const db::TIndexOptions o = d.Options();
      w.WriteString(d.Name());
      w.WriteString(d.Fields());
      w.WriteString(d.DisplayName());
      w.WriteBoolean(o.Contains(db::TIndexOption::ixDescending));
      w.WriteBoolean(o.Contains(db::TIndexOption::ixCaseInsensitive));
      w.WriteBoolean(o.Contains(db::TIndexOption::ixNonMaintained));
      w.WriteBoolean(o.Contains(db::TIndexOption::ixUnique));
    }
  }
  w.WriteListEnd();
}

// The general way to write a value, through its field object. The caller has already written the
// null flag and opened the scope that makes the field show the right record version.
void TvrlCustomBinaryStreamFormat::WriteValue(const TField& f) {
  TvrlValueWriter& w = *Writer;
  switch (storedKind(f.DataType(), kBinaryStreamVersion)) {
    case TvrlStreamValue::Integer: w.WriteInteger(f.AsInteger()); break;
    case TvrlStreamValue::Boolean: w.WriteBoolean(f.AsBoolean()); break;
    case TvrlStreamValue::Float: w.WriteFloat(f.AsFloat()); break;
    case TvrlStreamValue::Currency: {
      // The amount's own nearest 80-bit float: a double in between would lose decimals.
      uint8_t image[10];
      rtl::CurrencyToExtended(f.AsCurrency(), image);
      w.WriteExtended(image);
      break;
    }
    case TvrlStreamValue::Bytes:
      if (FieldTypeInfo(f.DataType()).streamRule == TvrlStreamRule::OneByte) {
        // A one-byte type is written as a byte value of length 1: the number 200 becomes the
        // integer 1 followed by the raw byte C8 hex.
        const uint8_t b = static_cast<uint8_t>(f.AsInteger());
        w.WriteInteger(1);
        w.WriteRaw(&b, 1);
      } else {
        const std::vector<uint8_t> bytes = f.AsBytes();
        w.WriteInteger(static_cast<int32_t>(bytes.size()));
        w.WriteRaw(bytes.data(), bytes.size());
      }
      break;
    case TvrlStreamValue::WideString:
    case TvrlStreamValue::String:
    case TvrlStreamValue::None: w.WriteString(f.AsString()); break;
  }
}

TvrlCustomBinaryStreamFormat::TvrlSlotRead TvrlCustomBinaryStreamFormat::DirectSlotRead(TvrlCustomMemTable& table,
                                                                                      const TField& f) {
  // Only where the slot's bytes are exactly what the field object would give: a data field of
  // the framework's own class, kept inline (texts) or in its own uncompressed block (blobs).
  if (f.FieldKind() != TFieldKind::fkData || !IsFrameworkFieldClass(f)) return TvrlSlotRead::None;
  // A compressed slot holds other bytes than the field object returns, so such a field cannot be
  // copied directly.
  const uint8_t flags = table.Common().FieldFlagsOf(&f);
  if (flags & kFieldFlagCompress) return TvrlSlotRead::None;
  const TvrlTypeInfo& info = FieldTypeInfo(f.DataType());
  if (!info.streamSlot) return TvrlSlotRead::None;
  switch (info.value) {
    // Text of variable length is not kept inline in the slot, and the direct way reads the
    // characters right behind the presence byte.
    case TvrlValueKind::AnsiText: return (flags & kFieldFlagVarLength) ? TvrlSlotRead::None : TvrlSlotRead::Text;
    case TvrlValueKind::Double: return TvrlSlotRead::Double;
    // A decompression handler has to see the blob, so with one assigned the value goes through the
    // field object.
    case TvrlValueKind::BlobBytes: return table.OnDecompressBlobStream ? TvrlSlotRead::None : TvrlSlotRead::Blob;
    default: return TvrlSlotRead::None;
  }
}

// Writes one value straight from a record's slot: the first byte of the slot tells presence, the
// value or block reference starts at the second. A null slot gives the flag alone, with no value
// behind it.
void TvrlCustomBinaryStreamFormat::WriteSlot(TvrlValueWriter& w, const TvrlSavedColumn& column, const uint8_t* slot) const {
  if (slot[0] == kPresenceNull) {
    w.WriteBoolean(true);
    return;
  }
  w.WriteBoolean(false);
  switch (column.how) {
    case TvrlSlotRead::Text: w.WriteSlotText(slot + 1, column.capacity); break;
    case TvrlSlotRead::Double: w.WriteFloat(ReadUnaligned<double>(slot + 1)); break;
    case TvrlSlotRead::Blob: {
      const PvrlVarLength block = SlotReference(slot);
      // A slot without a block, or a block with a negative size, is written as an empty blob of
      // length 0.
      const int32_t n = block ? std::max(VarLengthSize(block), 0) : 0;
      w.WriteInteger(n);
      if (n) w.WriteRaw(VarLengthBytes(block), static_cast<size_t>(n));
      break;
    }
    case TvrlSlotRead::None: break;
  }
}

// Encodes a whole record through a raw pointer into room reserved once, instead of one checked
// write per value. Returns false before anything is written when the writer cannot give that much
// room; WritePlainRecord then writes the record piece by piece.
bool TvrlCustomBinaryStreamFormat::WriteDirectRecord(TvrlValueWriter& w, const TvrlRecord* record) const {
  // The bytes written may alias anything: what the loop reads again and again is held in locals.
  const uint8_t* const data = record->Data;
  const TvrlSavedColumn* const columns = FSaved.data();
  const size_t count = FSaved.size();
  // An upper bound for the record: the fixed part worked out by SaveRecords plus the actual size
  // of each blob. The writes through p below are not checked, so a new kind of column must be
  // counted in both places.
  size_t need = FSavedRecordRoom;
  for (const int offset : FSavedBlobOffsets) {
    const uint8_t* slot = data + offset;
    const PvrlVarLength block = slot[0] == kPresenceNull ? nullptr : SlotReference(slot);
    if (block) need += static_cast<size_t>(std::max(VarLengthSize(block), 0));
  }
  uint8_t* p = w.Room(need);
  if (!p) return false;
  *p++ = vaList;
  p = TvrlValueWriter::PutInteger(p, static_cast<int32_t>(record->UpdateStatus));
  for (size_t i = 0; i < count; ++i) {
    const TvrlSavedColumn& c = columns[i];
    const uint8_t* slot = data + c.offset;
    if (slot[0] == kPresenceNull) {
      *p++ = vaTrue;
      continue;
    }
    *p++ = vaFalse;
    switch (c.how) {
      case TvrlSlotRead::Text:
        // A null result means that the text needs another form. p then still stands right behind
        // the null flag, which is where the general way has to go on.
        if (uint8_t* end = TvrlValueWriter::PutSlotAnyText(p, slot + 1, c.capacity)) {
          p = end;
          break;
        }
        // Other text takes the general way, and so does the rest of the record.
        w.Commit(p);
        w.WriteSlotText(slot + 1, c.capacity);
        // The current column has just been written, so the loop moves on before it continues. From
        // here p is stale and the writer alone keeps the position.
        for (++i; i < count; ++i) WriteSlot(w, columns[i], data + columns[i].offset);
        w.WriteListEnd();
        return true;
      case TvrlSlotRead::Double: p = TvrlValueWriter::PutFloat(p, ReadUnaligned<double>(slot + 1)); break;
      case TvrlSlotRead::Blob: {
        const PvrlVarLength block = SlotReference(slot);
        const int32_t n = block ? std::max(VarLengthSize(block), 0) : 0;
        // The length and the bytes fit because the loop at the top added the size of this same
        // block to the room.
        p = TvrlValueWriter::PutInteger(p, n);
        if (n) std::memcpy(p, VarLengthBytes(block), static_cast<size_t>(n));
        p += n;
        break;
      }
      case TvrlSlotRead::None: break;
    }
  }
  *p++ = vaNull;
  // The end-of-list marker closes the record. Commit tells the writer how much of the reserved
  // room was really used.
  w.Commit(p);
  return true;
}

// Both ways produce the same layout: list begin, status, a null flag and value per column, list
// end. The loader need not know which one was taken.
void TvrlCustomBinaryStreamFormat::WritePlainRecord(TvrlValueWriter& w, const TvrlRecord* record) const {
  if (WriteDirectRecord(w, record)) return;
  w.WriteListBegin();
  w.WriteInteger(static_cast<int32_t>(record->UpdateStatus));
  for (const TvrlSavedColumn& c : FSaved) WriteSlot(w, c, record->Data + c.offset);
  w.WriteListEnd();
}

void TvrlCustomBinaryStreamFormat::WriteRecord(TvrlCustomMemTable& table, TvrlRecord* record) {
  TvrlValueWriter& w = *Writer;
  const bool deltas = sfDeltas.Contains(TvrlStreamFlagDeltas::sfSaveDeltas);
  // A single version whose columns can all be read from their slots needs neither a scope nor
  // field objects.
  if (!FSavedNeedScope && !(deltas && record->PrevRecordVersion)) {
    WritePlainRecord(w, record);
    return;
  }
  w.WriteListBegin();
  bool first = true;
  // The record itself comes first, then its earlier versions back along the chain if deltas are
  // saved. ReadRecord rebuilds the chain in the same order.
  for (TvrlRecord* v = record; v; v = deltas ? v->PrevRecordVersion : nullptr) {
    // Field objects and handlers see the version being written; slots read directly need no scope.
    std::optional<TvrlCustomMemTable::TvrlRecordScope> scope;
    // Made anew for each version, because field objects show the record of the current scope.
    if (FSavedNeedScope) scope.emplace(table, v, db::TDataSetState::dsBrowse);
    w.WriteInteger(static_cast<int32_t>(v->UpdateStatus));
    for (const TvrlSavedColumn& c : FSaved) {
      TField& f = *c.field;
      // The handler is called for the first version only, and before the value is written, so it
      // can still act on the field.
      if (first && table.OnSaveField) table.OnSaveField(&table, c.index, &f);
      if (c.how != TvrlSlotRead::None) {
        WriteSlot(w, c, v->Data + c.offset);
        continue;
      }
      const bool isNull = f.IsNull();
      w.WriteBoolean(isNull);
      if (!isNull) WriteValue(f);
    }
    first = false;
  }
  w.WriteListEnd();
}

// Writes the optional type header and then the list of records. Before the first record it sorts
// out, once per column, how the values are read and how much room a record needs; WriteRecord and
// WriteDirectRecord depend on these saved columns.
void TvrlCustomBinaryStreamFormat::SaveRecords(TvrlCustomMemTable& table) {
  TvrlValueWriter& w = *Writer;
  if (sfDataTypeHeader.Contains(TvrlStreamFlagDataTypeHeader::sfSaveDataTypeHeader)) {
    int count = 0;
    // Counts the fields that are saved, as the header holds one type for each of them and
    // CheckHeader compares its length with the positions to load.
    for (int e : SaveFields) count += e >= 0;
    w.WriteListBegin();
    w.WriteInteger(count);
    for (int i = 0; i < table.FieldCount(); ++i)
      if (SaveFields[static_cast<size_t>(i)] >= 0) w.WriteInteger(static_cast<int32_t>(table.Fields()[i]->DataType()));
    w.WriteListEnd();
  }
  FSaved.clear();
  for (int i = 0; i < table.FieldCount(); ++i) {
    if (SaveFields[static_cast<size_t>(i)] < 0) continue;
    TField* f = table.Fields()[i];
    // A negative offset means that the field has no slot in the record, so its value can come only
    // from the field object.
    const int offset = table.Common().GetFieldDataOffset(f);
    const TvrlSlotRead how = offset >= 0 ? DirectSlotRead(table, *f) : TvrlSlotRead::None;
    FSaved.push_back({f, i, how, offset, how == TvrlSlotRead::Text ? static_cast<size_t>(StorageSize(FieldTypeInfo(f->DataType()), f->Size())) : 0});
  }
  // One column that needs its field object, or a field handler, is enough to send every record
  // through a scope.
  FSavedNeedScope = static_cast<bool>(table.OnSaveField);
  for (const TvrlSavedColumn& c : FSaved) FSavedNeedScope |= c.how == TvrlSlotRead::None;
  FSavedBlobOffsets.clear();
  for (const TvrlSavedColumn& c : FSaved)
    if (c.how == TvrlSlotRead::Blob) FSavedBlobOffsets.push_back(c.offset);
  // For a table with a single double field the sum is 2 + kMaxIntegerBytes for the list and
  // status, 1 for the null flag and kFloatBytes for the value.
  FSavedRecordRoom = 2 + TvrlValueWriter::kMaxIntegerBytes;   // the list around it, the status
  for (const TvrlSavedColumn& c : FSaved) {
    FSavedRecordRoom += 1;   // the null flag
    switch (c.how) {
      case TvrlSlotRead::Text:
        FSavedRecordRoom += TvrlValueWriter::SlotAnyTextRoom(c.capacity);
        break;
      case TvrlSlotRead::Double: FSavedRecordRoom += TvrlValueWriter::kFloatBytes; break;
      // Only the length prefix is counted here. The size of the blob differs per record and is
      // added by WriteDirectRecord.
      case TvrlSlotRead::Blob: FSavedRecordRoom += TvrlValueWriter::kMaxIntegerBytes; break;
      case TvrlSlotRead::None: break;
    }
  }
  intptr_t saved = 0;
  SetSaveProgress(table, 0, true);
  w.WriteListBegin();
  // Without a current index the flag has no effect and the records go out in the store's own
  // order.
  const bool byIndex = sfUsingIndex.Contains(TvrlStreamFlagUsingIndex::sfSaveUsingIndex) && table.Engine().CurIndex();
  TvrlCommon& store = table.Common();
  // A table that is not open for records still gets its list, an empty one, so the image stays
  // readable.
  const intptr_t n =
      table.Engine().IsOpenForRecords() ? (byIndex ? table.Engine().CurIndex()->Count() : store.RecordCount()) : 0;
  bool hasCalculated = false;
  for (TField* f : table.Fields())
    hasCalculated |= f->FieldKind() == TFieldKind::fkCalculated || f->FieldKind() == TFieldKind::fkLookup;
  const bool saveData = sfData.Contains(TvrlStreamFlagData::sfSaveData);
  const bool keepInsertedDeleted = sfDontFilterDeltas.Contains(TvrlStreamFlagDontFilterDeltas::sfSaveDontFilterDeltas);
  // A large table whose records nothing watches one by one is encoded on two threads.
  if (n >= binary_save::kSplitSaveRecords && !FSavedNeedScope && !hasCalculated && !table.Engine().IsFiltered() &&
      !table.OnSaveRecord && table.Engine().Settings().SaveLimit <= 0 && !table.OnProgress &&
      !sfDeltas.Contains(TvrlStreamFlagDeltas::sfSaveDeltas) && std::thread::hardware_concurrency() > 1) {
    // Reached only with no filter, handler, limit, progress event, deltas or calculated fields, so
    // no record needs a scope or a callback. A new per-record feature in the loop below has to be
    // excluded in this condition too.
    saved = SaveRecordsSplit(table, n, byIndex, saveData, keepInsertedDeleted);
    SetSaveProgress(table, saved, table.Engine().Settings().SavedCompletely);
    w.WriteListEnd();
    return;
  }
  const TvrlSlotReader walk(store, byIndex ? table.Engine().CurIndex() : nullptr, n, FSavedNeedScope ? nullptr : &FSavedBlobOffsets);
  for (intptr_t i = 0; i < n; ++i) {
    // The limit counts records written, not records visited: with a limit of 100 and every second
    // record filtered out, about 200 are looked at. Zero or less means no limit.
    if (table.Engine().Settings().SaveLimit > 0 && saved >= table.Engine().Settings().SaveLimit) {
      SetSaveProgress(table, saved, false);
      break;
    }
    // Reported at every hundredth position, as a share of all positions: record 500 of 1000 gives
    // 50.
    if (i % 100 == 0) table.Progress(static_cast<int>(static_cast<double>(i) / static_cast<double>(n) * 100), TvrlProgressCode::mtpcSave);
    TvrlRecord* record = walk.At(i);
    if (!record) continue;
    // Comes before the filter and the handler, so that both see values calculated for this record
    // and not for the one before.
    if (hasCalculated) {
      TvrlCustomMemTable::TvrlRecordScope scope(table, record, db::TDataSetState::dsBrowse);
      RecalcRecord(table, record);
    }
    if (!table.Engine().FilterRecord(record, false)) continue;
    if (table.OnSaveRecord) {
      TvrlCustomMemTable::TvrlRecordScope scope(table, record, db::TDataSetState::dsBrowse);
      bool accept = true;
      table.OnSaveRecord(&table, accept);
      if (!accept) continue;
    }
    // Checked last, so OnSaveRecord is also asked about records that their update status then
    // keeps out of the image.
    if (binary_save::SkippedByStatus(record, saveData, keepInsertedDeleted)) continue;
    WriteRecord(table, record);
    SetSaveProgress(table, ++saved, table.Engine().Settings().SavedCompletely);
  }
  w.WriteListEnd();
}

void TvrlCustomBinaryStreamFormat::EndSave(TvrlCustomMemTable& table) {
  // What was written reaches the stream also after a failure; the base phase runs in any case.
  TvrlOnExit base([this, &table] { TvrlCustomStreamFormat::EndSave(table); });
  // Moved into a local, so the member is empty afterwards even if Flush throws. Being declared
  // after the exit guard, the writer is destroyed first and the base phase runs when it is gone.
  std::unique_ptr<TvrlValueWriter> writer = std::move(Writer);
  if (writer) writer->Flush();
}

// ---- Load ----------------------------------------------------------------------------------------

void TvrlCustomBinaryStreamFormat::BeginLoad(TvrlCustomMemTable& table) {
  TvrlCustomStreamFormat::BeginLoad(table);
  rtl::TStream& stream = *WorkStream();
  StreamSize = stream.Size();
  // The image need not start at the beginning of the stream. The reader counts from here, so a
  // position in the stream is FStartPosition plus Consumed().
  FStartPosition = stream.Position();
  ProgressCnt = 0;
  Reader = std::make_unique<TvrlValueReader>(stream, FBuffSize);
  uint8_t sig[4];
  Reader->ReadBytes(sig, sizeof sig);
  if (std::memcmp(sig, kSignature, sizeof sig) != 0) throw rtl::EReadError("Invalid stream format");
  InitIndexDef = false;
  // The oldest images have no version number: the list of definitions follows the signature at
  // once. They count as version 100, which is below each of the version limits above and so
  // switches off all the later additions.
  FFileVersion = Reader->PeekTag() == vaList ? 100 : Reader->ReadInteger();
  if (FFileVersion > kBinaryStreamVersion)
    throw rtl::EReadError("Newer vrlMemTable binary stream version (" + std::to_string(FFileVersion) +
                          ") cant be read by this version of the software (" +
                          std::to_string(kBinaryStreamVersion) + ").");
}

// Reads the field and index definitions and, if the flags ask for it, gives the table that layout.
// The lists are read to their end in any case, because the records behind them can be reached only
// that way.
void TvrlCustomBinaryStreamFormat::LoadDefinitions(TvrlCustomMemTable& table) {
  if (StreamSize == 0) return;
  TvrlValueReader& r = *Reader;
  const bool loadDef = sfDef.Contains(TvrlStreamFlagDef::sfLoadDef);
  const bool loadIndexDef = loadDef && sfIndexDef.Contains(TvrlStreamFlagIndexDef::sfLoadIndexDef);
  bool met = false;
  {
    // A failure after definitions were met still opens the table on what was defined.
    TvrlOnExit reopen([&] {
      // Runs when the block is left, normally or by an exception. As the index list is read inside
      // the block too, the table opens only after its index definitions are in place.
      if (met && !table.Active()) table.Open();
    });
    r.ExpectListBegin();
    while (!r.EndOfList()) {
      // The old layout is dropped at the first definition met, not before: an image with an empty
      // field list leaves the table as it was.
      if (!met && loadDef) {
        table.Close();
        table.FieldDefs().Clear();
        table.DeleteTable();
      }
      met = true;
      const std::string name = r.ReadString();
      const std::string typeName = r.ReadString();
      const int32_t size = r.ReadInteger();
      const std::string displayName = r.ReadString();
      const std::string editMask = r.ReadString();
      const int32_t displayWidth = r.ReadInteger();
      const bool required = r.ReadBoolean();
      const bool readOnly = r.ReadBoolean();
      const std::string kindName = FFileVersion >= kVersionFieldKind ? r.ReadString() : "Data";
      const std::string defaultExpression = FFileVersion >= kVersionDefaultExpression ? r.ReadString() : "";
      const int type = typeOfStreamName(typeName);
      // Checked before the flag, so an unknown type stops the load even when the definitions
      // themselves are not wanted.
      if (type < 0 || !FieldTypeInfo(static_cast<TFieldType>(type)).Supported())
        throw EMemTableError("Unknown field type (" + typeName + ")");
      if (!loadDef) continue;
      const auto fieldType = static_cast<TFieldType>(type);
      const TvrlTypeInfo& info = FieldTypeInfo(fieldType);
      // Refused before the definition or the field object is made, so a bad size from the stream
      // never reaches the record layout.
      if (size < 0 || !IsValidFieldSize(info, size)) invalidValue();
      table.FieldDefs().Add(name, fieldType, size, required);
      // Held by the unique pointer while its properties are set, so a setter that throws does not
      // leak the field.
      std::unique_ptr<TField> f(db::CreateDefaultField(&table, fieldType));
      if (!f) throw EMemTableError("Unknown field type (" + typeName + ")");
      f->SetFieldName(name);
      f->SetSize(size);
      f->SetRequired(required);
      f->SetFieldKind(kindOfName(kindName));
      f->SetDisplayLabel(displayName);
      f->SetEditMask(editMask);
      f->SetReadOnly(readOnly);
      f->SetDisplayWidth(displayWidth);
      f->SetDefaultExpression(defaultExpression);
      // Attached last, when name, size and kind are set, so the table gets a complete field.
      f->SetDataSet(&table);
      f.release();   // owned by the table (its component owner) from here
    }
    r.ExpectListEnd();
    if (FFileVersion >= kVersionIndexDefs) {
      r.ExpectListBegin();
      bool first = true;
      while (!r.EndOfList()) {
        // As with the fields, existing indexes go only when the image really brings one.
        if (first && loadIndexDef) {
          Indexing(table).DestroyIndexes();
          table.IndexDefs().Clear();
          InitIndexDef = true;
        }
        first = false;
        const std::string name = r.ReadString();
        const std::string fields = r.ReadString();
        (void)r.ReadString();   // the display name follows from the name
        db::TIndexOptions options;
        // The four options come in the order in which SaveDefinitions wrote them: descending,
        // case-insensitive, non-maintained, unique.
        if (r.ReadBoolean()) options.Include(db::TIndexOption::ixDescending);
        if (r.ReadBoolean()) options.Include(db::TIndexOption::ixCaseInsensitive);
        if (r.ReadBoolean()) options.Include(db::TIndexOption::ixNonMaintained);
        if (r.ReadBoolean()) options.Include(db::TIndexOption::ixUnique);
        if (loadIndexDef) table.IndexDefs().Add(name, fields, options);
      }
      r.ExpectListEnd();
    }
  }
  if (!loadIndexDef) InitIndexDef = false;
}

// Reads past a value that no field takes. It must consume exactly what ReadValue would for the
// same type and version, or everything behind it is misread.
void TvrlCustomBinaryStreamFormat::SkipValue(int typeOrdinal) {
  TvrlValueReader& r = *Reader;
  switch (storedKind(static_cast<TFieldType>(typeOrdinal & 0x7F), FFileVersion)) {
    case TvrlStreamValue::Integer: (void)r.ReadInteger(); break;
    case TvrlStreamValue::Boolean: (void)r.ReadBoolean(); break;
    case TvrlStreamValue::Float: case TvrlStreamValue::Currency: (void)r.ReadFloat(); break;
    case TvrlStreamValue::Bytes: {
      const int32_t n = r.ReadInteger();
      if (n < 0) invalidValue();
      r.SkipRaw(static_cast<uint64_t>(n));
      break;
    }
    default: r.SkipString();
  }
}

// Compares how the types are stored, not the types themselves: two types that are written in the
// same form may stand for each other. Without a header nothing is checked.
void TvrlCustomBinaryStreamFormat::CheckHeader(TvrlCustomMemTable& table, const std::vector<int>& header) const {
  if (header.empty()) return;
  if (header.size() != LoadFields.size()) invalidValue();
  for (size_t p = 0; p < LoadFields.size(); ++p) {
    // A position that no field takes may hold any type, as its value is skipped.
    if (LoadFields[p] < 0) continue;
    const TFieldType stored = static_cast<TFieldType>(header[p] & 0x7F);
    if (storedKind(stored, FFileVersion) != storedKind(table.Fields()[LoadFields[p]]->DataType(), FFileVersion))
      invalidValue();
  }
}

// Keeps the largest width met per position: 5, 12 and 7 leave 12. A width of 0, as for numbers,
// changes nothing.
void TvrlCustomBinaryStreamFormat::NoteWidth(int position, size_t width) {
  int& w = LoadFieldWidths[static_cast<size_t>(position)];
  if (width > 0 && static_cast<int64_t>(width) > w) w = static_cast<int>(std::min<size_t>(width, INT32_MAX));
}

void TvrlCustomBinaryStreamFormat::ReadValue(TvrlCustomMemTable& table, TField& f, int position, bool determineWidth) {
  TvrlValueReader& r = *Reader;
  size_t width = 0;
  const TvrlStreamRule rule = FieldTypeInfo(f.DataType()).streamRule;
  switch (storedKind(f.DataType(), FFileVersion)) {
    case TvrlStreamValue::Integer: {
      const int32_t v = r.ReadInteger();
      f.SetAsInteger(v);
      // The highest loaded value becomes the counter's maximum: 3, 9, 5 leave 9. LoadRecords
      // resets the counter before the first record.
      if (rule == TvrlStreamRule::AutoInc && v > table.Common().AutoIncMax()) table.Common().SetAutoIncMax(v);
      break;
    }
    case TvrlStreamValue::Boolean: f.SetAsBoolean(r.ReadBoolean()); break;
    case TvrlStreamValue::Float: f.SetAsFloat(r.ReadFloat()); break;
    case TvrlStreamValue::Currency: {
      // The float's exact value times 10000, rounded half to even: the amount itself for what
      // this format writes, and for the widened doubles of older images the amount they hold.
      // Anything beyond the fixed-point range (or not a number) is not a stored currency.
      uint8_t image[10];
      r.ReadFloatImage(image);
      int64_t scaled;
      if (!rtl::TryExtendedToCurrency(image, scaled)) invalidValue();
      f.SetAsCurrency(scaled);
      break;
    }
    case TvrlStreamValue::Bytes: {
      const int32_t n = r.ReadInteger();
      // Tested before the cast below, which would turn -1 into a length of about four billion.
      if (n < 0) invalidValue();
      std::vector<uint8_t> bytes;
      r.ReadRaw(bytes, static_cast<uint32_t>(n));
      if (rule == TvrlStreamRule::OneByte) f.SetAsInteger(bytes.empty() ? 0 : bytes[0]);
      else f.SetAsBytes(bytes);
      width = bytes.size();
      break;
    }
    case TvrlStreamValue::WideString: {
      const std::u16string text = r.ReadWideString();
      f.SetAsWideString(text);
      width = text.size();
      break;
    }
    default: {
      const std::string text = r.ReadString();
      f.SetAsString(text);
      // Measured in UTF-16 units, not bytes: a word with one accented letter is a byte longer in
      // UTF-8 but not wider. Numbers that old images keep as text give no width.
      if (determineWidth && rule != TvrlStreamRule::TextInOldImages) width = rtl::Utf16Length(text);
    }
  }
  if (determineWidth) NoteWidth(position, width);
}

TvrlCustomBinaryStreamFormat::TvrlSlotRead TvrlCustomBinaryStreamFormat::DirectSlotWrite(TvrlCustomMemTable& table,
                                                                                       const TField& f) {
  // As for reading, and only where no handler would see the write: the field's own and the
  // table's blob handlers.
  if (f.OnValidate || f.OnChange || table.OnCompressBlobStream) return TvrlSlotRead::None;
  // The layout test is the same for both directions; this method adds only the handlers that
  // concern writing.
  return DirectSlotRead(table, f);
}

// Reads one value that is not null into its slot, the counterpart of WriteSlot. It works on values
// that straddle the reader's buffer and on slots that already hold something, which
// DecodeDirectRecord does not.
void TvrlCustomBinaryStreamFormat::ReadSlot(TvrlCustomMemTable& table, TvrlLoadColumn& column, uint8_t* slot,
                                            int position, bool determineWidth) {
  TvrlValueReader& r = *Reader;
  size_t width = 0;
  switch (column.how) {
    case TvrlSlotRead::Text: {
      const std::string_view text = r.ReadStringView();
      // The room includes the closing zero. With a room of 21, a plain text of 25 bytes is cut to
      // 20 and the last byte is cleared below.
      const std::string_view kept = rtl::TruncateUtf8(text, column.room - 1);
      slot[0] = kPresenceValue;
      std::memcpy(slot + 1, kept.data(), kept.size());
      // The rest is cleared because the slot may hold a longer text from an attempt of
      // DecodeDirectRecord that was given up.
      std::memset(slot + 1 + kept.size(), 0, column.room - kept.size());
      // Taken from the whole text, not from what was kept after cutting.
      if (determineWidth) width = rtl::Utf16Length(text);
      break;
    }
    case TvrlSlotRead::Double:
      WriteUnaligned(slot + 1, r.ReadFloat());
      // Set after the value is in, so a failing read does not leave a slot that claims to have
      // one.
      slot[0] = kPresenceValue;
      break;
    case TvrlSlotRead::Blob: {
      const int32_t n = r.ReadInteger();
      if (n < 0) invalidValue();
      // The block is made only for bytes the stream still holds.
      if (n > StreamSize - (FStartPosition + r.Consumed())) throw rtl::EReadError("Stream read error");
      // Done before the new reference is set, since a given-up direct attempt may already have put
      // a block into this slot.
      TvrlCommon::ClearIndirectSlot(slot);
      if (n == 0) break;   // an empty blob is stored as null
      const PvrlVarLength block = TvrlCommon::AllocVarLength(n, false);
      SetSlotReference(slot, block);   // owned by the record from here, also if reading fails
      slot[0] = kPresenceValue;
      r.ReadBytes(VarLengthBytes(block), static_cast<size_t>(n));
      width = static_cast<size_t>(n);
      break;
    }
    case TvrlSlotRead::None: break;
  }
  // Reached by an empty blob as well: the column counts as loaded although its slot stays null.
  MarkModified(table, column);
  if (determineWidth) NoteWidth(position, width);
}

namespace {

// `units` UTF-16LE code units written into a slot as UTF-8 of at most `limit` bytes; false for
// anything the general reading would decide otherwise (an unpaired surrogate, a text it would cut
// to fit), or on a big-endian machine.
bool PutUtf16AsSlotText(const uint8_t* in, uint32_t units, uint8_t* out, size_t limit) {
  if constexpr (std::endian::native != std::endian::little) return false;
  size_t n = 0;
  for (uint32_t i = 0; i < units; ++i) {
    uint32_t c = in[2 * i] | uint32_t{in[2 * i + 1]} << 8;
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A low surrogate in first place, or a high one as the last unit, has no partner.
      if (c > 0xDBFF || i + 1 == units) return false;
      const uint32_t low = in[2 * i + 2] | uint32_t{in[2 * i + 3]} << 8;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Joins the pair: D83D and DE00 give 10000 + F400 + 200 = 1F600, all in hex. The extra step
      // of i passes the second unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    // The UTF-8 length of the character: 1 byte for A, 2 for U+00E9, 3 for U+20AC, 4 for U+1F600.
    // It is compared with the limit before anything is written.
    const size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (n + bytes > limit) return false;
    if (c == 0) return false;   // a zero would end the slot's text early
    rtl::EncodeUtf8(c, out + n);
    n += bytes;
  }
  return true;
}

}  // namespace

// Decodes a record from the bytes the reader has buffered. On failure the reader does not move, so
// ReadRecord can start over at the same place with the same record; it sets every column again,
// which covers whatever was half filled here. A record cut off by the end of the window takes that
// way too.
bool TvrlCustomBinaryStreamFormat::ReadDirectRecord(TvrlRecord* record) {
  const std::span<const uint8_t> window = Reader->Window();
  const size_t n =
      DecodeDirectRecord(FLoadPlan, window.data(), window.data() + window.size(), record->Data, &record->UpdateStatus, true);
  if (n == 0) return false;
  Reader->Advance(n);
  return true;
}

// Decodes one complete record with a single version and returns its length in bytes, or 0 for
// anything it does not handle. It touches no reader or table state. With a null updateStatus it
// only measures: no blob is allocated, but texts and doubles are still written, so data must be a
// record's worth of memory even then.
size_t TvrlCustomBinaryStreamFormat::DecodeDirectRecord(std::span<const TvrlLoadColumn> plan, const uint8_t* const begin,
                                                         const uint8_t* const end, uint8_t* data, db::TUpdateStatus* updateStatus,
                                                         bool pooledBlobs) {
  if constexpr (std::endian::native != std::endian::little) return 0;   // lengths are read whole
  const uint8_t* p = begin;
  // [list] [int8 status] per position: [true] or [false] value; [end of list]
  if (end - p < 3 || p[0] != vaList || p[1] != vaInt8) return 0;
  // Only the one-byte integer form is taken, which is enough for the few status values. It is read
  // as signed, so bytes from 80 hex upwards are negative and refused.
  const auto status = static_cast<int8_t>(p[2]);
  if (status < 0 || status > static_cast<int8_t>(db::TUpdateStatus::usDeleted)) return 0;
  p += 3;
  for (const TvrlLoadColumn& c : plan) {
    if (p == end) return 0;
    uint8_t* slot = data + c.offset;
    if (*p == vaTrue) {   // a fresh record's slots are null already
      ++p;
      continue;
    }
    // Also makes sure that a tag byte follows the flag, as each case below looks at it without
    // asking.
    if (*p++ != vaFalse || p == end) return 0;
    switch (c.how) {
      case TvrlSlotRead::Text: {
        // The slot is zero beyond the text already.
        if (*p == vaWString) {
          if (end - p < 5) return 0;
          uint32_t units;
          std::memcpy(&units, p + 1, 4);
          // Divides the bytes left instead of doubling the count, so a huge count cannot overflow.
          // With 10 bytes behind the head, at most 5 units are accepted.
          if (units > static_cast<size_t>(end - p - 5) / 2) return 0;
          if (!PutUtf16AsSlotText(p + 5, units, slot + 1, c.room - 1)) return 0;
          slot[0] = kPresenceValue;
          // The tag and a four-byte count, then two bytes per unit: 3 units take 5 + 6 = 11 bytes.
          p += 5 + size_t{units} * 2;
          break;
        }
        size_t n, head;
        if (*p == vaString && end - p >= 2) {
          // The short form has a one-byte length, so its head is 2 bytes; the long forms have four
          // bytes and a head of 5.
          n = p[1];
          head = 2;
        } else if ((*p == vaUTF8String || *p == vaLString) && end - p >= 5) {
          uint32_t length;
          std::memcpy(&length, p + 1, 4);
          n = length;
          head = 5;
        } else {
          return 0;
        }
        // At most room - 1 bytes fit, as the closing zero needs one. The comparison subtracts the
        // head first, which the tests above have shown to be there.
        if (n >= c.room || static_cast<size_t>(end - p) - head < n) return 0;   // longer ones are cut
        std::memcpy(slot + 1, p + head, n);
        slot[0] = kPresenceValue;
        p += head + n;
        break;
      }
      case TvrlSlotRead::Double:
        if (*p != vaExtended || end - p < 11) return 0;
        WriteUnaligned(slot + 1, rtl::ExtendedToDouble(p + 1));
        slot[0] = kPresenceValue;
        // One tag byte and the ten bytes of an extended float.
        p += 11;
        break;
      case TvrlSlotRead::Blob: {
        int32_t n;
        if (*p == vaInt8 && end - p >= 2) {
          // Sign-extended like the wider forms, so a byte FF becomes -1 and is refused below
          // rather than read as 255.
          n = static_cast<int8_t>(p[1]);
          p += 2;
        } else if (*p == vaInt16 && end - p >= 3) {
          n = static_cast<int16_t>(static_cast<uint16_t>(p[1] | p[2] << 8));
          p += 3;
        } else if (*p == vaInt32 && end - p >= 5) {
          n = static_cast<int32_t>(uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 24);
          p += 5;
        } else {
          return 0;
        }
        // The whole blob must lie in the window, so the block allocated below is never larger than
        // the bytes at hand.
        if (n < 0 || end - p < n) return 0;
        if (n == 0) break;   // an empty blob is stored as null
        if (!updateStatus) {   // only measuring
          p += n;
          break;
        }
        const PvrlVarLength block = TvrlCommon::AllocVarLength(n, false, pooledBlobs);
        SetSlotReference(slot, block);   // the record's from here
        slot[0] = kPresenceValue;
        std::memcpy(VarLengthBytes(block), p, static_cast<size_t>(n));
        p += n;
        break;
      }
      case TvrlSlotRead::None: return 0;
    }
  }
  // Anything but the end of the list here is a further version, which only ReadRecord can chain.
  if (p == end || *p != vaNull) return 0;   // more versions
  ++p;
  // Set when the whole record has been decoded, so a given-up attempt leaves the status alone.
  if (updateStatus) *updateStatus = static_cast<db::TUpdateStatus>(status);
  return static_cast<size_t>(p - begin);
}

// DirectSlotWrite bypasses the field objects, so this flag has to be raised by hand for such
// columns.
void TvrlCustomBinaryStreamFormat::MarkModified(TvrlCustomMemTable& table, TvrlLoadColumn& column) {
  // The flag only ever rises during a load: once per field is enough.
  if (column.marked) return;
  if (column.field->FieldNo() >= 1) table.Common().MarkFieldModified(column.field);
  column.marked = true;
}

// DecodeDirectRecord does not see the table, so the caller marks the columns once, with the first
// record that arrives that way.
void TvrlCustomBinaryStreamFormat::MarkAllModified(TvrlCustomMemTable& table) {
  for (TvrlLoadColumn& c : FLoadPlan) MarkModified(table, c);
}

// Reads the values of one version in stream order, following FLoadPlan. Slots are filled directly
// where the plan allows it; otherwise the field object takes the value within a scope on this
// record.
void TvrlCustomBinaryStreamFormat::ReadVersion(TvrlCustomMemTable& table, TvrlRecord* record, bool first,
                                               const std::vector<int>& header, bool determineWidth) {
  TvrlValueReader& r = *Reader;
  if (FFileVersion >= kVersionRecordLists) {
    const int32_t status = r.ReadInteger();
    if (status < 0 || status > static_cast<int32_t>(db::TUpdateStatus::usDeleted)) invalidValue();
    record->UpdateStatus = static_cast<db::TUpdateStatus>(status);
  }
  // Slots written directly need no scope; field objects and the field handler do.
  std::optional<TvrlCustomMemTable::TvrlRecordScope> scope;
  if (FLoadNeedScope) scope.emplace(table, record, db::TDataSetState::dsInsert);
  const bool nullFlags = FFileVersion >= kVersionNullFlags;
  for (size_t p = 0; p < FLoadPlan.size(); ++p) {
    TvrlLoadColumn& c = FLoadPlan[p];
    if (!c.field) {
      if (header.empty()) continue;
      if (nullFlags && r.ReadBoolean()) continue;
      // Nothing in the table tells what stands here; the type from the header tells how far to
      // skip.
      SkipValue(header[p]);
      continue;
    }
    TField& f = *c.field;
    const bool isNull = nullFlags && r.ReadBoolean();
    if (c.how != TvrlSlotRead::None) {
      uint8_t* slot = record->Data + c.offset;
      if (isNull) {
        // The block has to go before the slot is marked null, or its reference would be lost.
        if (c.how == TvrlSlotRead::Blob) TvrlCommon::ClearIndirectSlot(slot);
        slot[0] = kPresenceNull;
        MarkModified(table, c);
      } else {
        ReadSlot(table, c, slot, static_cast<int>(p), determineWidth);
      }
    } else if (isNull) {
      f.Clear();
    } else {
      ReadValue(table, f, static_cast<int>(p), determineWidth);
    }
    // Called for the head version only and after the value is set, so the handler sees the loaded
    // value.
    if (first && table.OnLoadField) table.OnLoadField(&table, static_cast<int>(p), &f);
  }
}

// Reads a record with all its versions into the chain that starts at head. The result is the
// handler's verdict; on false the caller discards the record.
bool TvrlCustomBinaryStreamFormat::ReadRecord(TvrlCustomMemTable& table, TvrlBulkWriter& writer, TvrlRecord* head,
                                              const std::vector<int>& header, bool determineWidth) {
  TvrlValueReader& r = *Reader;
  const bool lists = FFileVersion >= kVersionRecordLists;
  if (lists) r.ExpectListBegin();
  TvrlRecord* version = head;
  ReadVersion(table, version, true, header, determineWidth);
  while (lists && !r.EndOfList()) {
    // Each further version is hung behind the one read before, so the chain has the order of the
    // stream.
    version = writer.NewVersion(version);
    ReadVersion(table, version, false, header, determineWidth);
  }
  if (lists) r.ExpectListEnd();
  bool accept = true;
  if (table.OnLoadRecord) {
    // Asked once per record, when all its versions are read, so that the stream already stands at
    // the next record if this one is refused.
    TvrlCustomMemTable::TvrlRecordScope scope(table, head, db::TDataSetState::dsInsert);
    table.OnLoadRecord(&table, accept);
  }
  return accept;
}

// Reads the type header and the records into the table. A plan made once per load decides for each
// stream position where its value goes; records are then decoded in place where possible, and read
// value by value where not. All of them pass through the bulk writer, whose Commit ends the load.
void TvrlCustomBinaryStreamFormat::LoadRecords(TvrlCustomMemTable& table) {
  if (StreamSize == 0) return;
  table.CheckActive();
  TvrlValueReader& r = *Reader;
  TvrlCommon& store = table.Common();
  TvrlBulkWriter writer = store.BeginBulkLoad();
  const bool determineWidth = sfDisplayWidth.Contains(TvrlStreamFlagDisplayWidth::sfLoadDetermineWidth);
  // Has to come before the first record, as ReadValue only raises the maximum.
  ResetAutoInc(table);
  std::vector<int> header;
  if (sfDataTypeHeader.Contains(TvrlStreamFlagDataTypeHeader::sfLoadDataTypeHeader)) {
    r.ExpectListBegin();
    const int32_t k = r.ReadInteger();
    if (k < 0) invalidValue();
    // Grows with the values really read instead of reserving k entries, so a false count ends at
    // the end of the stream and not in a huge allocation.
    for (int32_t i = 0; i < k; ++i) header.push_back(r.ReadInteger());
    r.ExpectListEnd();
    CheckHeader(table, header);
  }
  // Room for the records the stream can hold, so that appending does not grow the list step by
  // step; bounded by the stream's real size, never by a count read from it. A first guess from
  // the record size, corrected once the first records show how many bytes one takes.
  if (store.DataRecordSize() > 0) {
    // With a stream of 1,000,000 bytes and records of 100, room is made for 10,000 more records
    // and a fiftieth on top, 10,200.
    const int64_t m = StreamSize / store.DataRecordSize();
    writer.Reserve(static_cast<intptr_t>(store.RecordCount() + m + m / 50));
  }
  constexpr intptr_t kSampleRecords = 4096;
  auto reserveForRest = [&](int64_t sampleStart, intptr_t sampled) {
    const int64_t at = FStartPosition + r.Consumed();
    // Never below 1, as it is the divisor in the next line.
    const int64_t perRecord = std::max<int64_t>((at - sampleStart) / sampled, 1);
    const int64_t rest = std::max<int64_t>(StreamSize - at, 0) / perRecord;
    // If 4,095 records took 409,500 bytes, one takes 100. With 1,000,000 bytes left that is 10,000
    // records, plus a sixteenth and one: 10,626.
    writer.Reserve(static_cast<intptr_t>(store.RecordCount() + rest + rest / 16 + 1));
  };
  // One entry per position in the stream, not per field of the table. Positions that no field
  // takes keep a null field.
  FLoadPlan.assign(LoadFields.size(), TvrlLoadColumn{});
  FLoadNeedScope = static_cast<bool>(table.OnLoadField);
  for (size_t p = 0; p < LoadFields.size(); ++p) {
    if (LoadFields[p] < 0) continue;
    TvrlLoadColumn& c = FLoadPlan[p];
    c.field = table.Fields()[LoadFields[p]];
    const TField& f = *c.field;
    c.offset = store.GetFieldDataOffset(&f);
    // Older images hold some types in another form than the field's own.
    if (c.offset >= 0 && storedKind(f.DataType(), FFileVersion) == storedKind(f.DataType(), kBinaryStreamVersion))
      c.how = DirectSlotWrite(table, f);
    if (c.how == TvrlSlotRead::Text) c.room = static_cast<size_t>(StorageSize(FieldTypeInfo(f.DataType()), f.Size()));
    FLoadNeedScope |= c.how == TvrlSlotRead::None;
  }
  // All conditions concern the whole load, so the loop tests a single flag. A position without a
  // field rules the direct way out, because DecodeDirectRecord cannot skip values.
  FLoadDirect = !FLoadNeedScope && !determineWidth && !table.OnLoadRecord &&
                FFileVersion >= kVersionNullFlags && !FLoadPlan.empty() &&
                std::all_of(FLoadPlan.begin(), FLoadPlan.end(), [](const TvrlLoadColumn& c) { return c.field; });
  intptr_t loaded = 0;
  SetLoadProgress(table, 0, true);
  r.ExpectListBegin();
  const int64_t recordsStart = FStartPosition + r.Consumed();
  // A large image whose records are all decoded in place, with nothing watching them one by one,
  // is decoded from about its middle by a helper too; this thread meets it there.
  std::unique_ptr<TvrlLoadHelper> helper;
  int64_t meetAt = INT64_MAX;   // bytes consumed from which this thread looks out for the helper
  rtl::TStream& stream = *WorkStream();
  // Counted from the start of the image, like Consumed(), so the two can be compared directly.
  const int64_t imageEnd = StreamSize - FStartPosition;
  if (FLoadDirect && table.Engine().Settings().LoadLimit <= 0 && !table.OnProgress && imageEnd - r.Consumed() >= kSplitLoadBytes &&
      stream.PrepareReadAt()) {
    try {
      // The helper starts halfway through what is left: with 1,000 bytes consumed of 101,000, at
      // 51,000. That is seldom the start of a record, which is why MeetLoadHelper compares
      // positions.
      helper = std::make_unique<TvrlLoadHelper>(*this, writer, stream, FStartPosition,
                                                r.Consumed() + (imageEnd - r.Consumed()) / 2, imageEnd);
      meetAt = helper->From();
      r.ReadAtFromHere(kSplitLoadBlock);
    } catch (const std::system_error&) {
      // No second thread: one does it all.
    }
  }
  if (FLoadDirect && imageEnd - r.Consumed() >= kStashLoadBytes) writer.UseBatches();
  intptr_t read = 0;
  while (!r.EndOfList()) {
    // After a meeting the reader stands behind the helper's records, so the loop must first ask
    // again whether the list has ended.
    if (r.Consumed() >= meetAt && MeetLoadHelper(table, writer, helper, meetAt, loaded)) continue;
    // Counted when the 4,096th record is about to be read, so 4,095 are complete.
    if (++read == kSampleRecords) reserveForRest(recordsStart, read - 1);
    ProgressCnt = (ProgressCnt + 1) % 100;
    if (ProgressCnt == 0 && StreamSize > 0)
      table.Progress(static_cast<int>(static_cast<double>(FStartPosition + r.Consumed()) /
                                      static_cast<double>(StreamSize) * 100),
                     TvrlProgressCode::mtpcLoad);
    // The records loaded so far are committed and stay; the rest of the list is left unread.
    if (table.Engine().Settings().LoadLimit > 0 && loaded >= table.Engine().Settings().LoadLimit) {
      SetLoadProgress(table, loaded, false);
      writer.Commit();
      return;
    }
    // The record and its versions are the writer's until the store takes them: it frees them
    // when reading them fails.
    TvrlRecord* head = writer.NewRecord();
    if (FLoadDirect && ReadDirectRecord(head)) {
      if (loaded == 0)
        MarkAllModified(table);
    } else if (!ReadRecord(table, writer, head, header, determineWidth)) {
      // A refused record does not count as loaded, so it does not use up the load limit either.
      writer.Discard(head);
      continue;
    }
    StoreLoadedRecord(table, writer, head, loaded);
  }
  r.ExpectListEnd();
  writer.Commit();
}

// Joins this thread's records with the helper's once the reader has reached the helper's first
// record. Returns false if it is not there yet or has passed it, and the caller then reads on as
// usual. Whenever the helper is dropped, meetAt goes back to INT64_MAX, which keeps the caller
// from coming here without one.
bool TvrlCustomBinaryStreamFormat::MeetLoadHelper(TvrlCustomMemTable& table, TvrlBulkWriter& writer,
                                                  std::unique_ptr<TvrlLoadHelper>& helper, int64_t& meetAt,
                                                  intptr_t& loaded) {
  TvrlValueReader& r = *Reader;
  const int64_t here = r.Consumed();
  const int64_t start = helper->Start();
  if (start != here) {
    if (start > here) {
      // The helper found its first record further on, so the next look is due only there.
      meetAt = start;
    } else {   // passed: the helper did not start at a record
      helper.reset();
      meetAt = INT64_MAX;
    }
    return false;
  }
  size_t stored = 0;
  int64_t end = helper->PlaceAll(stored);
  if (end >= 0) {
    // Needed if this thread has stored no record of its own yet; otherwise its first one has done
    // the marking.
    if (stored && loaded == 0)
      MarkAllModified(table);
    loaded += static_cast<intptr_t>(stored);
    SetLoadProgress(table, loaded, true);
  } else {
    // A negative end means that the records could not be placed as a whole. They are then taken
    // over one by one, in the way this thread stores its own.
    end = helper->HandOver([&](TvrlRecord* head) {
      if (loaded == 0)
        MarkAllModified(table);
      StoreLoadedRecord(table, writer, head, loaded);
    });
  }
  helper.reset();
  meetAt = INT64_MAX;
  // The helper has read up to here, so the reader passes over these bytes without decoding them.
  r.SkipTo(end);
  return true;
}

void TvrlCustomBinaryStreamFormat::StoreLoadedRecord(TvrlCustomMemTable& table, TvrlBulkWriter& writer, TvrlRecord* head,
                                                     intptr_t& loaded) {
  writer.Append(head);
  // Counted after the append, so the progress never includes a record that the writer failed to
  // take.
  SetLoadProgress(table, ++loaded, true);
}

void TvrlCustomBinaryStreamFormat::EndLoad(TvrlCustomMemTable& table) {
  TvrlOnExit base([this, &table] { TvrlCustomStreamFormat::EndLoad(table); });
  // As in EndSave, the member is emptied first. The reader is finished and the indexes are made
  // before the base phase, which the exit guard runs last, also after an exception.
  std::unique_ptr<TvrlValueReader> reader = std::move(Reader);
  if (reader) reader->Finish();
  // The indexes the file defines are made here and built with every other index when the load
  // ends (the base's EndLoad rebuilds them all), so each is built once.
  if (InitIndexDef && table.Active()) Indexing(table).UpdateIndexes(false);
}

}  // namespace vrl
