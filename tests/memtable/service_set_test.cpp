// The table's service set: a service is made once per table, hears the table's open, close and
// index removal, and is destroyed with the table after it closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/service.h"

namespace vrl {
namespace {

// Borrowed pointer to the running test's local log. The service writes through it with no null
// check, so it must be set before a service is made and stay set until the table is gone.
std::vector<std::string>* gLog = nullptr;

class TRecordingService final : public TvrlTableService {
public:
  explicit TRecordingService(TvrlCustomMemTable& table) : table_(table) { gLog->push_back("made"); }
  // Reads the table while being destroyed, so the entry shows whether closing came first.
  ~TRecordingService() override { gLog->push_back(table_.Active() ? "destroyed open" : "destroyed closed"); }
  void AfterOpen() override { gLog->push_back("opened"); }
  void BeforeDeactivate() override { gLog->push_back(table_.Active() ? "deactivating open" : "deactivating closed"); }
  void TableClosed() override { gLog->push_back("closed"); }
  // Removals of other indexes, or a null one, leave no entry, which keeps the expected log exact.
  void IndexRemoved(TvrlIndex* index) override {
    if (index && index->Name() == "ByA") gLog->push_back("index ByA removed");
  }

private:
  TvrlCustomMemTable& table_;
};

// Never made by the test: Find must return null for it even while another service exists.
class TOtherService final : public TvrlTableService {
public:
  explicit TOtherService(TvrlCustomMemTable&) {}
};

TEST(ServiceSet, ServiceIsMadeOnceAndFollowsTheTableUntilItIsDestroyed) {
  std::vector<std::string> log;
  gLog = &log;
  {
    TvrlMemTable t;
    t.FieldDefs().Add("A", db::TFieldType::ftInteger, 0, false);
    // Find must not create the service, or "made" would already be logged here.
    EXPECT_EQ(t.Services().Find<TRecordingService>(), nullptr);
    TRecordingService& s = t.Services().Get<TRecordingService>();
    EXPECT_EQ(&t.Services().Get<TRecordingService>(), &s);
    EXPECT_EQ(t.Services().Find<TOtherService>(), nullptr);
    t.Open();
    vrl::Indexing(t).AddIndex("ByA", "A", {});
    vrl::Indexing(t).DeleteIndex("ByA");
    t.Close();
    // Left open on purpose: leaving the scope must close the table before destroying the service,
    // giving the last three entries.
    t.Open();
  }
  gLog = nullptr;
  const std::vector<std::string> expected{"made",   "opened", "index ByA removed", "deactivating open", "closed",
                                          "opened", "deactivating open", "closed",   "destroyed closed"};
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace vrl
