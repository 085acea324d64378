// The link between a table and its delta handler holds while both exist, whoever owns them: a
// component moving to another owner keeps it, and destroying either side clears both ends.
#include <gtest/gtest.h>

#include "memtable/delta.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

class QuietHandler : public TvrlCustomDeltaHandler {
public:
  using TvrlCustomDeltaHandler::TvrlCustomDeltaHandler;
};

// Table and handler start as siblings of one owner; then one of them leaves the owner (the owner
// announces the removal to every sibling) and lives on unowned.
TEST(DeltaLinkOwners, HandlerLeavingItsOwnerStaysLinkedUntilTheTableGoes) {
  rtl::TComponent owner(nullptr);
  auto* table = new TvrlMemTable(&owner);
  std::unique_ptr<QuietHandler> handler(new QuietHandler(&owner));
  DeltaLink(*table).SetDeltaHandler(handler.get());
  owner.RemoveComponent(handler.get());
  EXPECT_EQ(DeltaLink(*table).DeltaHandler(), handler.get());
  EXPECT_EQ(handler->DataSet(), table);
  delete table;
  EXPECT_EQ(handler->DataSet(), nullptr);
}

TEST(DeltaLinkOwners, TableLeavingItsOwnerStaysLinkedUntilTheHandlerGoes) {
  rtl::TComponent owner(nullptr);
  std::unique_ptr<TvrlMemTable> table(new TvrlMemTable(&owner));
  auto* handler = new QuietHandler(&owner);
  DeltaLink(*table).SetDeltaHandler(handler);
  owner.RemoveComponent(table.get());
  EXPECT_EQ(handler->DataSet(), table.get());
  EXPECT_EQ(DeltaLink(*table).DeltaHandler(), handler);
  delete handler;
  EXPECT_EQ(DeltaLink(*table).DeltaHandler(), nullptr);
}

}  // namespace
