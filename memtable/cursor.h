#pragma once
// TvrlCursor: where a table stands. It knows the index the table walks (the current index), the
// position in it, where the last change put the record the table posted (the reposition), and
// where an insert will go. It moves over the index's references, asking a caller's test which
// records it may stop on; it never reads a record itself.
//
// Ownership: the table's engine (engine.h) owns its cursor; the cursor refers to an index of the
// table's index set and does not own it (the table points it elsewhere before that index goes,
// see TvrlIndexHost::IndexRemoved).
// Locking: the cursor's state belongs to its table's thread; steps read the index, so they run
// under the store lock that the table's operation holds (checked in debug builds). Nothing here throws except what the
// caller's test throws.
#include <algorithm>
#include <cstdint>

#include "memtable/index.h"
#include "memtable/store.h"

namespace vrl {

class TvrlCursor {
public:
  TvrlIndex* Index() const { return FIndex; }
  void SetIndex(TvrlIndex* index) { FIndex = index; }

  // 0-based position in the current index; -1 before the first, Count() after the last.
  intptr_t Position() const { return FRecNo; }
  void SetPosition(intptr_t position) { FRecNo = position; }
  // Where the record the table last posted went in the current index, or -1.
  intptr_t Reposition() const { return FReposRecNo; }
  void SetReposition(intptr_t position) { FReposRecNo = position; }
  // Where an insert goes: the 1-based record number the framework's insert started on, or -1.
  intptr_t InsertPosition() const { return FInsertRecNo; }
  void SetInsertPosition(intptr_t recordNumber) { FInsertRecNo = recordNumber; }

  void Reset() {
    FRecNo = -1;
    FReposRecNo = -1;
  }
  void BeforeFirst() { FRecNo = -1; }
  void AfterLast() { FRecNo = FIndex->Count(); }
  bool OnRecord() const { return FIndex && FRecNo >= 0 && FRecNo < FIndex->Count(); }
  // Keeps the position inside an index that shrank.
  void ClampToIndex() {
    if (FIndex && FRecNo >= FIndex->Count()) FRecNo = FIndex->Count() - 1;
  }

  // Moves to the next (previous) record `accept` takes; false, staying put, when there is none.
  // Without a test (`filtering` false) every record is taken and no record is read.
  template <typename Accept>
  bool StepForward(bool filtering, Accept&& accept) {
    FIndex->Host().IndexStore().AssertHeld();
    const intptr_t count = FIndex->Count();
    if (!filtering) {
      if (FRecNo >= count - 1) return false;
      ++FRecNo;
      return true;
    }
    for (intptr_t i = std::max<intptr_t>(FRecNo + 1, 0); i < count; ++i) {
      if (accept(FIndex->Reference(i))) {
        FRecNo = i;
        return true;
      }
    }
    return false;
  }

  template <typename Accept>
  bool StepBackward(bool filtering, Accept&& accept) {
    FIndex->Host().IndexStore().AssertHeld();
    FRecNo = std::min(FRecNo, FIndex->Count());
    if (!filtering) {
      if (FRecNo <= 0) return false;
      --FRecNo;
      return true;
    }
    while (FRecNo > 0) {
      --FRecNo;
      if (accept(FIndex->Reference(FRecNo))) return true;
    }
    return false;
  }

private:
  TvrlIndex* FIndex = nullptr;
  intptr_t FRecNo = -1;
  intptr_t FReposRecNo = -1;
  intptr_t FInsertRecNo = -1;
};

}  // namespace vrl
