#pragma once
// TPGTableWriter: inserts, updates and deletes rows of one server table by its key, through
// statements prepared once per session and sent through the connection's queue (one statement
// at a time outside a transaction, in batches inside one).
//
// An update or delete finds its row by the key's old values; with `compareAll` also by every
// other written column's old value (IS NOT DISTINCT FROM), so a row someone else changed since
// it was read is not found: it raises EPGRowChanged (at the flush of its batch inside a
// transaction). Values are always bound, identifiers always quoted.
//
// Ownership: refers to the connection, which must outlive it. Errors: what the connection
// raises; rtl::EDatabaseError for a key value that is null.
#include <string>
#include <vector>

#include "pg/values.h"

namespace pg {

class TPGTableWriter {
public:
  // `columns`: the server table's columns that are written, in the order values are given;
  // `keys`: positions in `columns` of the key's columns, in key order.
  TPGTableWriter(TPGConnection& connection, std::string table, std::vector<TPGColumn> columns, std::vector<int> keys,
                 bool compareAll);

  void Insert(const std::vector<rtl::Variant>& values);
  // Inserts now (flushing what is queued) and returns the key values the row got.
  std::vector<rtl::Variant> InsertReturningKeys(const std::vector<rtl::Variant>& values);
  void Update(const std::vector<rtl::Variant>& oldValues, const std::vector<rtl::Variant>& newValues);
  void Delete(const std::vector<rtl::Variant>& oldValues);

  const std::vector<TPGColumn>& Columns() const { return columns_; }
  const std::vector<int>& Keys() const { return keys_; }

private:
  std::string what(const std::vector<rtl::Variant>& oldValues) const;
  // The WHERE clause's parameters from `oldValues`, numbered from `first`.
  std::string where(size_t first, std::vector<unsigned>& types) const;
  void addWhere(TPGParams& params, const std::vector<rtl::Variant>& oldValues) const;

  TPGConnection& connection_;
  std::string table_;
  std::vector<TPGColumn> columns_;
  std::vector<int> keys_;
  bool compareAll_;
  TPGParams params_;   // reused from row to row
};

}  // namespace pg
