#include "memtable/index_order.h"

#include <string>

#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace vrl {

void UpdateIndexesKeepingOrder(TvrlCustomMemTable& table) {
  TvrlStoreLock lock(table.Common());
  const std::string fieldNames = table.Engine().IndexFieldNames(), indexName = table.Engine().IndexName();
  // Dropping the current index leaves the cursor at its position number in the row order, which
  // names another row; the row it stood on is found again by its bookmark.
  db::TBookmark row;
  if (table.Active() && table.State() == db::TDataSetState::dsBrowse && !table.IsEmpty()) row = table.GetBookmark();
  Indexing(table).UpdateIndexes();
  if (!table.Active()) return;
  const bool lostFieldOrder = !fieldNames.empty() && table.Engine().IndexFieldNames().empty();
  const bool lostNamedOrder =
      fieldNames.empty() && !indexName.empty() && table.Engine().CurIndex() == table.Engine().Indexes().RowOrderIndex();
  if (!lostFieldOrder && !lostNamedOrder) return;
  if (lostFieldOrder) table.SetIndexFieldNames(fieldNames);
  else table.SetIndexName(indexName);
  if (!row.empty() && table.BookmarkValid(row)) table.GotoBookmark(row);
}

}  // namespace vrl
