#pragma once
// TvrlCustomStreamFormat: the base of every stream format. A format writes a whole in-memory
// table to a stream and reads it back; the table never encodes anything itself. The table's
// persistence service (memtable/persistence.h) hands the format a stream and drives it through
// fixed virtual phases:
//
//   save: BeginSave, Save (OnBeforeSave, SaveDefinitions, SaveRecords, OnAfterSave), EndSave
//   load: BeginLoad, Load (OnBeforeLoad, LoadDefinitions, DetermineLoadFields, LoadRecords,
//         OnAfterLoad), EndLoad
//
// This class owns what does not depend on the encoding: the option sets that choose fields,
// records and definitions; the field maps (SaveFields, LoadFields); making the table quiet for the
// run (controls disabled, store locked unless standalone, filter/range/master-detail lifted on a
// save, indexes and persistence off during a load) and restoring it afterwards, also when a phase
// throws; the compression events; the notification events and progress reports; and putting the
// cursor back after a load. Descendants (formats/) fill the definition and record phases and may
// extend the Begin phases (calling the base first) and the End phases (calling the base last).
//
// Ownership: a format is a component owned by whoever created it; the table only borrows it for
// one operation. The caller's stream (FOrigStream) is never owned; the work stream is owned only
// while it is a private memory stream (compression). Outside an operation both are null.
// Threads: one operation at a time per format object: the streams and field maps live in it.
// Locks: from BeginSave to EndSave and from BeginLoad to EndLoad the table's store lock is held
// (unless the store is standalone); the End phases release it also when the run failed.
// Errors: whatever a phase, a handler or the stream raises propagates after the End phase ran;
// "Couldnt determine field count for load." (EMemTableError) when a load has no positions.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "rtl/component.h"
#include "rtl/enumset.h"
#include "rtl/formatsettings.h"
#include "rtl/streams.h"

namespace vrl {

class TvrlCustomMemTable;
class TvrlIndex;
struct TvrlRecord;

// ---- Option sets (each a set type of its own) ------------------------------------------------
#define VRL_STREAM_FLAGS(SetName, EnumName, ...)      \
  enum class EnumName : uint8_t { __VA_ARGS__ };      \
  using SetName = rtl::EnumSet<EnumName>

VRL_STREAM_FLAGS(TvrlStreamFlagsData, TvrlStreamFlagData, sfSaveData, sfLoadData);
VRL_STREAM_FLAGS(TvrlStreamFlagsCalculated, TvrlStreamFlagCalculated, sfSaveCalculated, sfLoadCalculated);
VRL_STREAM_FLAGS(TvrlStreamFlagsLookup, TvrlStreamFlagLookup, sfSaveLookup, sfLoadLookup);
VRL_STREAM_FLAGS(TvrlStreamFlagsNonVisible, TvrlStreamFlagNonVisible, sfSaveNonVisible, sfLoadNonVisible);
VRL_STREAM_FLAGS(TvrlStreamFlagsBlobs, TvrlStreamFlagBlobs, sfSaveBlobs, sfLoadBlobs);
VRL_STREAM_FLAGS(TvrlStreamFlagsDef, TvrlStreamFlagDef, sfSaveDef, sfLoadDef, sfAutoLayoutDef, sfLoadByFieldNo);
VRL_STREAM_FLAGS(TvrlStreamFlagsIndexDef, TvrlStreamFlagIndexDef, sfSaveIndexDef, sfLoadIndexDef);
VRL_STREAM_FLAGS(TvrlStreamFlagsFiltered, TvrlStreamFlagFiltered, sfSaveFiltered);
VRL_STREAM_FLAGS(TvrlStreamFlagsIgnoreRange, TvrlStreamFlagIgnoreRange, sfSaveIgnoreRange);
VRL_STREAM_FLAGS(TvrlStreamFlagsIgnoreMasterDetail, TvrlStreamFlagIgnoreMasterDetail, sfSaveIgnoreMasterDetail);
VRL_STREAM_FLAGS(TvrlStreamFlagsDeltas, TvrlStreamFlagDeltas, sfSaveDeltas, sfLoadDeltas);
VRL_STREAM_FLAGS(TvrlStreamFlagsDontFilterDeltas, TvrlStreamFlagDontFilterDeltas, sfSaveDontFilterDeltas);
VRL_STREAM_FLAGS(TvrlStreamFlagsAppend, TvrlStreamFlagAppend, sfSaveAppend, sfSaveInsert);
VRL_STREAM_FLAGS(TvrlStreamFlagsFieldKind, TvrlStreamFlagFieldKind, sfSaveFieldKind, sfLoadFieldKind);
VRL_STREAM_FLAGS(TvrlStreamFlagsFromStart, TvrlStreamFlagFromStart, sfLoadFromStart);
VRL_STREAM_FLAGS(TvrlStreamFlagsDisplayWidth, TvrlStreamFlagDisplayWidth, sfLoadDetermineWidth);

#undef VRL_STREAM_FLAGS

// The handler turns the uncompressed work stream (positioned at its end) into the caller's stream.
using TvrlOnCompress =
    std::function<void(db::TDataSet* dataset, rtl::TStream& unCompressedStream, rtl::TStream& compressedStream)>;
// The handler fills the empty decompressed stream from the caller's stream.
using TvrlOnDeCompress =
    std::function<void(db::TDataSet* dataset, rtl::TStream& compressedStream, rtl::TStream& deCompressedStream)>;

// Whether values of this type are blobs for the option sets (the engine's blob types).
bool IsStreamBlobType(db::TFieldType type);

class TvrlCustomStreamFormat : public rtl::TComponent {
public:
  explicit TvrlCustomStreamFormat(rtl::TComponent* owner = nullptr);
  ~TvrlCustomStreamFormat() override;

  // Copies the fifteen option sets sfData .. sfFromStart from another format (not sfDisplayWidth,
  // not the events, not a descendant's own settings); any other source raises EConvertError.
  virtual void Assign(const rtl::TObject* source);

  std::string Version() const { return GetVersion(); }
  void SetVersion(const std::string&) {}   // read-only; a stored value is ignored

  // The option sets (see the table of defaults in the constructor).
  TvrlStreamFlagsData sfData{TvrlStreamFlagData::sfSaveData, TvrlStreamFlagData::sfLoadData};
  TvrlStreamFlagsCalculated sfCalculated;
  TvrlStreamFlagsLookup sfLookup;
  TvrlStreamFlagsNonVisible sfNonVisible{TvrlStreamFlagNonVisible::sfSaveNonVisible,
                                         TvrlStreamFlagNonVisible::sfLoadNonVisible};
  TvrlStreamFlagsBlobs sfBlobs{TvrlStreamFlagBlobs::sfSaveBlobs, TvrlStreamFlagBlobs::sfLoadBlobs};
  TvrlStreamFlagsDef sfDef{TvrlStreamFlagDef::sfSaveDef, TvrlStreamFlagDef::sfLoadDef};
  TvrlStreamFlagsIndexDef sfIndexDef{TvrlStreamFlagIndexDef::sfSaveIndexDef, TvrlStreamFlagIndexDef::sfLoadIndexDef};
  TvrlStreamFlagsFiltered sfFiltered{TvrlStreamFlagFiltered::sfSaveFiltered};
  TvrlStreamFlagsIgnoreRange sfIgnoreRange{TvrlStreamFlagIgnoreRange::sfSaveIgnoreRange};
  TvrlStreamFlagsIgnoreMasterDetail sfIgnoreMasterDetail{TvrlStreamFlagIgnoreMasterDetail::sfSaveIgnoreMasterDetail};
  TvrlStreamFlagsDeltas sfDeltas;
  TvrlStreamFlagsDontFilterDeltas sfDontFilterDeltas;
  TvrlStreamFlagsAppend sfAppend;
  TvrlStreamFlagsFieldKind sfFieldKind{TvrlStreamFlagFieldKind::sfSaveFieldKind};
  TvrlStreamFlagsFromStart sfFromStart{TvrlStreamFlagFromStart::sfLoadFromStart};
  TvrlStreamFlagsDisplayWidth sfDisplayWidth;

  TvrlOnCompress OnCompress;
  TvrlOnDeCompress OnDeCompress;
  rtl::TNotifyEvent OnBeforeSave, OnAfterSave, OnBeforeLoad, OnAfterLoad;
  // Initialised from the system default; no phase of this class reads it.
  rtl::TFormatSettings FormatSettings;

  // Per field object of the table being saved: its own index when its value is written, else -1.
  std::vector<int> SaveFields;
  // Per load position: the table field receiving the stored value, or -1 (read and dropped).
  std::vector<int> LoadFields;
  // Per load position: the longest value length met when widths are determined, else -1.
  std::vector<int> LoadFieldWidths;

  // ---- The phases (driven by the table; see the file comment) -------------------------------
  virtual std::string GetVersion() const { return "1.00"; }
  virtual void DetermineSaveFields(TvrlCustomMemTable& table);
  virtual void BeginSave(TvrlCustomMemTable& table);
  virtual void SaveDefinitions(TvrlCustomMemTable&) {}
  virtual void SaveRecords(TvrlCustomMemTable&) {}
  virtual void Save(TvrlCustomMemTable& table);
  virtual void EndSave(TvrlCustomMemTable& table);
  // The display names of the table's field objects, in field order.
  virtual void GetLoadFieldNames(TvrlCustomMemTable& table, std::vector<std::string>& names, bool afterDefinitions);
  virtual void DetermineLoadFields(TvrlCustomMemTable& table, bool afterDefinitions);
  // Maps the stored column at `position` to a table field (leaves -1 here).
  virtual void MatchLoadField(TvrlCustomMemTable& table, const std::string& name, int count, int position,
                              int& fieldIndex, bool afterDefinitions);
  virtual void BeginLoad(TvrlCustomMemTable& table);
  virtual void LoadDefinitions(TvrlCustomMemTable&) {}
  virtual void LoadRecords(TvrlCustomMemTable&) {}
  virtual void Load(TvrlCustomMemTable& table);
  virtual void EndLoad(TvrlCustomMemTable& table);
  virtual void RestorePosition(TvrlCustomMemTable& table);
  virtual void RefreshAfterLoad(TvrlCustomMemTable& table);

  // Set by the persistence service around one operation (RunSaveFormat / RunLoadFormat).
  void SetOrigStream(rtl::TStream* stream) { FOrigStream = stream; }
  void ClearStreams();

protected:
  rtl::TStream* OrigStream() const { return FOrigStream; }
  // The stream the phases write or read.
  rtl::TStream* WorkStream() const { return FWorkStream; }
  // Whether field `f` of the table may take part in a load by the option sets.
  bool LoadAllowed(const db::TField& f) const;

  // The table's state a format maintains, through the table's engine interface (memtable.h).
  static void SetSaveProgress(TvrlCustomMemTable& table, intptr_t count, bool completely);
  static void SetLoadProgress(TvrlCustomMemTable& table, intptr_t count, bool completely);
  // Clears `record`'s calculated fields and lets the framework compute them again.
  static void RecalcRecord(TvrlCustomMemTable& table, TvrlRecord* record);
  // The highest auto-increment value falls back to the lowest allowed one less one, and the
  // table looks up its auto-increment field again.
  static void ResetAutoInc(TvrlCustomMemTable& table);

private:
  void ReleaseWorkStream();
  // Disables the table's controls and takes the store lock unless the store is standalone.
  void QuietTable(TvrlCustomMemTable& table);

  rtl::TStream* FOrigStream = nullptr;
  rtl::TStream* FWorkStream = nullptr;
  std::unique_ptr<rtl::TMemoryStream> FOwnWorkStream;   // the private work stream, when compressing
  db::TBookmark FBookmark;
  bool FWasFiltered = false;
  bool FWasRangeActive = false;
  bool FWasMasterLinkUsed = false;
  bool FWasEnableIndexes = false;
  bool FWasPersistent = false;
  // What the Begin phases changed, so that the End phases undo exactly that.
  bool FLocked = false;
  bool FControlsDisabled = false;
  TvrlIndex* FSavedRangeIndex = nullptr;
  TvrlIndex* FSavedDetailIndex = nullptr;
};

}  // namespace vrl
