#pragma once
// What the SQLite and the PostgreSQL datasets share: the link to the connection they read through
// (the connection lists its datasets, so that a disconnect closes them first, and tells them when
// it is destroyed, a free notification, so that none keeps a dangling link), and the reading of a
// statement's rows, all at once or on demand.
#include <memory>

#include "rtl/component.h"

namespace db {

// Moves `dataset` from the connection `link` names to `next` (either may be none), closing it
// first when it is open. Connection has AddDataSet/RemoveDataSet for DataSet*.
template <class Connection, class DataSet>
void RelinkConnection(DataSet* dataset, Connection*& link, Connection* next) {
  if (next == link) return;
  if (dataset->Active()) dataset->Close();
  if (link) {
    link->RemoveDataSet(dataset);
    link->RemoveFreeNotification(dataset);
  }
  link = next;
  if (link) {
    link->AddDataSet(dataset);
    link->FreeNotification(dataset);
  }
}

// The rows of a statement a reader steps through (Reader::Next stores one row of the dataset and
// says false at the end), for a dataset's LoadRows: all of them now, or, in a unidirectional
// read (`onePass`), none yet: `held` (empty: the caller let a reader before go before it made
// this one) keeps the reader for ReadAhead.
template <class Reader>
void StartRead(std::unique_ptr<Reader>& held, std::unique_ptr<Reader> reader, bool onePass) {
  if (onePass) {
    held = std::move(reader);
    return;
  }
  while (reader->Next()) {
  }
}

// LoadMoreRows of such a dataset: a few rows at a time, the statement staying where it is
// between them; the reader goes when it has no more.
template <class Reader>
bool ReadAhead(std::unique_ptr<Reader>& held) {
  constexpr int kRowsAhead = 64;
  int loaded = 0;
  while (held && loaded < kRowsAhead) {
    if (held->Next()) ++loaded;
    else held.reset();
  }
  return loaded > 0;
}

}  // namespace db
