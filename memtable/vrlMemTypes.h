#pragma once
// Plain types shared by the in-memory table engine: the record header, the var-length block,
// the option enumerations and the fixed sizes of the record layout.
//
// A stored record (or a cursor's record buffer) is ONE block: a TvrlRecord header followed
// directly by the data block whose layout TvrlCommon computes. Only TvrlCommon allocates and
// frees records (from the record pools, memtable/record_pool.h) and var-length blocks (see
// memtable/store.h); nothing here owns memory.
//
// Slots inside the data block are packed without alignment, so every multi-byte value in them
// (references, lengths, numbers) is read and written with memcpy (see the helpers below).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "db/fieldtypes.h"
#include "rtl/enumset.h"
#include "rtl/hugepages.h"

namespace vrl {

using db::TUpdateStatus;
using db::TUpdateStatusSet;

struct TvrlRecord;
using PvrlRecord = TvrlRecord*;
// A list of records as large as a table (the store's slots, an index's references): a big one
// is mapped straight from the system (rtl/hugepages.h) and goes back to it when freed.
using TvrlRecordList = std::vector<PvrlRecord, rtl::THugePageAllocator<PvrlRecord>>;

// Header of a record allocation; the data block follows it in the same block, at `Data`.
// It is packed to 28 bytes (4-byte alignment: the pointer first, so that it stays aligned in a
// block of a record pool, which starts at 16), because every stored record pays for it: a table
// of a million rows holds a million headers. The identities are 32-bit: a bookmark carries the
// unique id in 4 bytes, and the store refuses a slot or a unique id past kUniqueRecordIDLimit, so
// positions in an index (RecordNo) fit as well. The user's tag is not here: the store keeps the
// few records that have one in a map of its own (TvrlCommon::RecordTag).
#pragma pack(push, 4)
struct TvrlRecord {
  PvrlRecord PrevRecordVersion; // newest prior version, owned when Flag has kRecordFlagStored
  int32_t RecordID;             // slot in the store's record list; -1 when not stored
  int32_t UniqueRecordID;       // store-wide identity; -1 when not stored
  int32_t RecordNo;             // position in the current index of the cursor that fetched it
  int32_t TransactionLevel;     // -1 in a fresh record
  uint8_t Flag;                 // kRecordFlagStored | kRecordFlagKeep
  TUpdateStatus UpdateStatus;
  uint16_t Pool;                // the memory pool the record came from (record_pool.h); set once
  uint8_t Data[];               // the data block, right behind the header
};
#pragma pack(pop)

// The identity of a stored record: its slot and its store-wide unique id. Buffers, bookmarks,
// blob streams and old values name a stored record by this pair, never by address alone: a slot is
// reused after a delete, and only the unique id tells the new occupant from the old one.
// TvrlCommon::Resolve turns a handle back into the record in constant time, or into null when the
// record is gone.
struct TvrlRecordHandle {
  intptr_t Slot = -1;
  int32_t UniqueID = -1;
  bool IsNull() const { return Slot < 0; }
};
inline TvrlRecordHandle HandleOf(const TvrlRecord* record) {
  return {record->RecordID, record->UniqueRecordID};
}

// Bits of TvrlRecord::Flag.
inline constexpr uint8_t kRecordFlagStored = 1;   // belongs to the store, owns its versions
inline constexpr uint8_t kRecordFlagKeep = 2;     // left alone by a check point that is not forced

// A var-length block: a 4-byte little-endian length n followed by n value bytes. PvrlVarLength
// points at the length; PPvrlVarLength at an indirect slot's reference.
using PvrlVarLength = uint8_t*;
using PPvrlVarLength = uint8_t*;

// Widths of the layout on this platform. A reference is a pointer (8 bytes), so an indirect
// slot is a presence byte plus a pointer, and a bookmark entry widens by the same 4 bytes:
// reference (8), flag (1), reserved (3), unique record id (4).
inline constexpr int kReferenceSize = static_cast<int>(sizeof(void*));
inline constexpr int kIndirectSlotSize = 1 + kReferenceSize;
inline constexpr int kBookmarkEntrySize = kReferenceSize + 1 + 3 + 4;
inline constexpr int kBookmarkEntryFlagOffset = kReferenceSize;
inline constexpr int kBookmarkEntryUniqueOffset = kReferenceSize + 4;
// The table's bookmark: record reference (8), data identity (4), unique record id (4).
inline constexpr int kTableBookmarkSize = kReferenceSize + 4 + 4;
inline constexpr int kRecordHeaderSize = static_cast<int>(sizeof(TvrlRecord));
static_assert(sizeof(void*) != 8 || kRecordHeaderSize == 28, "the record header is packed without padding");
static_assert(offsetof(TvrlRecord, Data) == sizeof(TvrlRecord), "the data block follows the header");

// Presence byte values of a field slot.
inline constexpr uint8_t kPresenceNull = 0;
inline constexpr uint8_t kPresenceUnassigned = 1;
inline constexpr uint8_t kPresenceValue = 2;

// Field flags (TvrlCommon::FieldFlags).
inline constexpr uint8_t kFieldFlagVarLength = 1;
inline constexpr uint8_t kFieldFlagCompress = 2;
inline constexpr uint8_t kFieldFlagModified = 4;

enum class TvrlPerformance : uint8_t { mtpfFast, mtpfBalanced, mtpfSmall };
enum class TvrlVersioningMode : uint8_t { mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint };

enum class TvrlProgressCode : uint8_t {
  mtpcLoad, mtpcSave, mtpcCopy, mtpcPack, mtpcCheckPoint, mtpcEmpty, mtpcSearch, mtpcUpdate, mtpcSort
};
using TvrlProgressCodes = rtl::EnumSet<TvrlProgressCode>;

// What a table is busy with (its TableState).
enum class TvrlState : uint8_t {
  mtstBrowse, mtstLoad, mtstSave, mtstEmpty, mtstPack, mtstCheckPoint, mtstSearch, mtstUpdate, mtstSort
};

enum class TvrlMemTableCompareOption : uint8_t {
  mtcoDescending, mtcoCaseInsensitive, mtcoPartialKey, mtcoIgnoreNullKey, mtcoIgnoreLocale,
  mtcoUnique, mtcoNonMaintained, mtcoNullFirst, mtcoExactRange
};
using TvrlMemTableCompareOptions = rtl::EnumSet<TvrlMemTableCompareOption>;

enum class TvrlIndexType : uint8_t { mtitNonSorted, mtitSorted };
enum class TvrlIndexUpdateHow : uint8_t { mtiuhInsert, mtiuhEdit, mtiuhDelete, mtiuhAppend };

// ---- Unaligned slot access ---------------------------------------------------------------------

template <typename T>
inline T ReadUnaligned(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void WriteUnaligned(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The reference held by an indirect slot (the bytes after its presence byte).
inline PvrlVarLength SlotReference(const uint8_t* slot) { return ReadUnaligned<PvrlVarLength>(slot + 1); }
inline void SetSlotReference(uint8_t* slot, PvrlVarLength block) { WriteUnaligned(slot + 1, block); }

// The single-byte text an inline slot holds: up to its terminating zero, never past `count` bytes.
inline std::string_view SlotText(const uint8_t* bytes, int count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  const void* zero = n ? std::memchr(bytes, 0, n) : nullptr;
  return std::string_view(reinterpret_cast<const char*>(bytes),
                          zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : n);
}

// Length and bytes of a var-length block.
inline int32_t VarLengthSize(const uint8_t* block) { return ReadUnaligned<int32_t>(block); }
inline uint8_t* VarLengthBytes(PvrlVarLength block) { return block + 4; }

}  // namespace vrl
