// TvrlRowOrder: the dataset's side of the row-order moves; the engine moves and copies.
#include "memtable/roworder.h"

#include "memtable/memtable.h"

namespace vrl {

TvrlRowOrder& RowOrder(TvrlCustomMemTable& table) { return table.Services().Get<TvrlRowOrder>(); }

TvrlRowOrder::TvrlRowOrder(TvrlCustomMemTable& table) : table_(table) {}

bool TvrlRowOrder::MoveRecord(intptr_t source, intptr_t destination) {
  return table_.Active() && table_.Engine().MoveRecord(source, destination);
}

bool TvrlRowOrder::CopyRecord(intptr_t source, intptr_t destination) {
  return table_.Active() && table_.Engine().CopyRecord(source, destination);
}

bool TvrlRowOrder::MoveCurRecord(intptr_t destination) {
  // RecNo is read first, as the move's source; an inactive table has none to move.
  return MoveRecord(table_.RecNo(), destination);
}

}  // namespace vrl
