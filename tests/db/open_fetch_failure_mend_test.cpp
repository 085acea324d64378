// A dataset whose first rows cannot be fetched while it opens (a source read on demand fails at
// once) ends up closed, with every record buffer it took freed, and can be opened again.
#include <gtest/gtest.h>

#include <string>

#include "db/rowset.h"
#include "rtl/exceptions.h"

namespace {

using namespace db;

class FailingSource : public TRowsetDataSet {
public:
  FailingSource() { FieldDefs().Add("ID", ftInteger); }
  bool fail = true;
  int buffers = 0;   // taken and not given back

protected:
  TRecordBuffer AllocRecordBuffer() override {
    ++buffers;
    return TRowsetDataSet::AllocRecordBuffer();
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    if (buffer) --buffers;
    TRowsetDataSet::FreeRecordBuffer(buffer);
  }
  void LoadRows() override {}
  bool LoadMoreRows() override {
    if (fail) throw rtl::EDatabaseError("the source went away");
    if (done_) return false;
    AppendRowValues({7});
    done_ = true;
    return true;
  }

private:
  bool done_ = false;
};

TEST(OpenFetchFailure, TheCursorClosesAgainAndGivesBackItsBuffers) {
  FailingSource ds;
  ds.SetUniDirectional(true);
  EXPECT_THROW(ds.Open(), rtl::EDatabaseError);
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.buffers, 0);
  ds.fail = false;
  ds.Open();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 7);
  ds.Close();
  EXPECT_EQ(ds.buffers, 0);
}

}  // namespace
