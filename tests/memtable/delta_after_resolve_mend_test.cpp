// After Resolve the handler names no record: the table may free the records it resolved at any
// time, so the value accessors outside a resolution read nothing (null, as before the first one),
// while RecNo and UniqueRecID keep the numbers of the last record resolved.
#include <gtest/gtest.h>

#include <functional>

#include "memtable/delta.h"
#include "memtable/versions.h"
#include "versioned_table.h"

namespace {

using namespace vrl;

class LastSeenHandler : public TvrlCustomDeltaHandler {
public:
  using TvrlCustomDeltaHandler::TvrlCustomDeltaHandler;
  intptr_t lastRecNo = 0, lastUniqueID = 0;

protected:
  void AfterResolveRecord() override {
    lastRecNo = RecNo();
    lastUniqueID = UniqueRecID();
  }
};

class DeltaAfterResolve : public memtest::VersionedTableTest {};

TEST_F(DeltaAfterResolve, TheResolvedRecordsMayGoAndTheHandlerReadsNoneOfThem) {
  open(4);
  versioning(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  edit(4, "changed");   // the last record resolved has a prior version too
  LastSeenHandler h;
  DeltaLink(t).SetDeltaHandler(&h);
  h.Resolve();
  ASSERT_GT(h.lastRecNo, 0);

  // Each way the table frees the records the last resolution walked.
  struct Case {
    const char* what;
    std::function<void()> drop;
  };
  const Case cases[] = {{"a check point", [&] { Versions(t).CheckPoint(false, false); }},
                        {"emptying the table", [&] { t.EmptyTable(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.drop();
    EXPECT_EQ(h.RecNo(), h.lastRecNo);
    EXPECT_EQ(h.UniqueRecID(), h.lastUniqueID);
    EXPECT_TRUE(h.Values(1).IsNull());
    EXPECT_TRUE(h.ValuesByName("NAME").IsNull());
    EXPECT_TRUE(h.OrigValues(1).IsNull());
    EXPECT_TRUE(h.OrigValuesByName("NOTE").IsNull());
    h.Resolve();   // walks what is left, for the next case to drop
  }
}

}  // namespace
