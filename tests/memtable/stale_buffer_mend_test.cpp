// A table attached to another keeps the buffers it read until it refreshes (auto refresh off).
// When another table deletes the row behind such a buffer, what the buffer does not hold itself
// (a blob's bytes, which live with the stored row) is gone: reading it raises the record-gone
// error, as for every indirect value, instead of passing for an empty value. And GotoCurrent
// follows the other table's row by its identity, never to whatever row took its slot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using memtest::CheckTableInvariants;

void defineTable(TvrlCustomMemTable& t) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 100);
  t.FieldDefs().Add("PIC", db::ftBlob);
}

void addRow(TvrlCustomMemTable& t, int id, const std::string& pic) {
  t.Append();
  t.FieldByName("ID")->SetAsInteger(id);
  t.FieldByName("NAME")->SetAsString("name " + std::to_string(id));
  t.FieldByName("PIC")->SetAsString(pic);
  t.Post();
}

// `other` is attached to `owner`; rows 1, 2, 3 (blobs "one", "two", "three") in slots 0, 1, 2.
// The owner does not refresh `other` after its changes.
class StaleBuffer : public ::testing::Test {
protected:
  void SetUp() override {
    defineTable(owner);
    owner.SetAttachMaxCount(2);
    other.SetAttachedTo(&owner);
    owner.Open();
    other.Open();
    addRow(owner, 1, "one");
    addRow(owner, 2, "two");
    addRow(owner, 3, "three");
    owner.SetAttachedAutoRefresh(false);
  }
  // Deletes row `id` through the owner (versioning off: the stored row is freed).
  void deleteThroughOwner(int id) {
    ASSERT_TRUE(owner.Locate("ID", id, {}));
    owner.Delete();
  }
  std::string readBlob(db::TField* field) {
    std::unique_ptr<rtl::TStream> s = other.CreateBlobStream(field, db::TBlobStreamMode::bmRead);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    if (!out.empty()) s->ReadBuffer(out.data(), s->Size());
    return out;
  }

  TvrlMemTable owner, other;
};

TEST_F(StaleBuffer, ABlobOfARowAnotherTableDeletedRaisesTheRecordGoneError) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> pics;   // the blobs in row order after a refresh
  };
  const std::vector<Case> cases = {
      {"the row is deleted", [&] { deleteThroughOwner(2); }, {"one", "three"}},
      {"the row is deleted and its slot taken by a new row",
       [&] {
         deleteThroughOwner(2);
         addRow(owner, 4, "four");
         ASSERT_EQ(owner.Common().DeletedRecordCount(), 0);   // row 4 took row 2's slot
       },
       {"one", "three", "four"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(other.Locate("ID", 2, {}));
    ASSERT_EQ(other.FieldByName("PIC")->AsString(), "two");
    ASSERT_NO_FATAL_FAILURE(c.change());
    db::TField* pic = other.FieldByName("PIC");
    // What the buffer holds itself still reads as it was read; the blob's bytes are gone.
    EXPECT_EQ(other.FieldByName("ID")->AsInteger(), 2);
    EXPECT_THROW(pic->AsString(), EMemTableInvalidRecord);
    EXPECT_THROW(readBlob(pic), EMemTableInvalidRecord);
    EXPECT_THROW(pic->IsNull(), EMemTableInvalidRecord);
    // Once refreshed, the table reads what the store holds.
    other.Refresh();
    std::vector<std::string> pics;
    for (other.First(); !other.Eof(); other.Next()) pics.push_back(other.FieldByName("PIC")->AsString());
    EXPECT_EQ(pics, c.pics);
    ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(other));
    // Row 2 back for the next case.
    addRow(owner, 2, "two");
    other.Refresh();
  }
}

TEST_F(StaleBuffer, ABlobOfARowStillStoredReadsFromTheStore) {
  ASSERT_TRUE(other.Locate("ID", 2, {}));
  deleteThroughOwner(3);   // another row goes: row 2 is still there
  EXPECT_EQ(other.FieldByName("PIC")->AsString(), "two");
  other.Edit();   // writing into the buffer needs no stored bytes
  other.FieldByName("PIC")->SetAsString("deux");
  other.Post();
  ASSERT_TRUE(owner.Locate("ID", 2, {}));
  EXPECT_EQ(owner.FieldByName("PIC")->AsString(), "deux");
}

TEST_F(StaleBuffer, GotoCurrentFollowsTheOtherTablesRowNotItsSlot) {
  ASSERT_TRUE(other.Locate("ID", 2, {}));
  ASSERT_TRUE(owner.Locate("ID", 1, {}));
  deleteThroughOwner(2);
  addRow(owner, 4, "four");   // takes slot 1, where row 2 was
  ASSERT_TRUE(owner.Locate("ID", 3, {}));
  try {
    owner.GotoCurrent(&other);
    ADD_FAILURE() << "went to row " << owner.FieldByName("ID")->AsInteger();
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "Record not found");
  }
  EXPECT_EQ(owner.FieldByName("ID")->AsInteger(), 3);   // the cursor stays
  // After a refresh the other table stands on a row that is there, and the owner follows it.
  other.Refresh();
  ASSERT_TRUE(other.Locate("ID", 4, {}));
  owner.GotoCurrent(&other);
  EXPECT_EQ(owner.FieldByName("ID")->AsInteger(), 4);
}

TEST_F(StaleBuffer, GotoCurrentFindsNoRowOfATableOnAnotherStore) {
  TvrlMemTable alone;
  defineTable(alone);
  alone.Open();
  addRow(alone, 9, "nine");   // slot 0, like row 1 of the owner's store
  ASSERT_TRUE(owner.Locate("ID", 3, {}));
  EXPECT_THROW(owner.GotoCurrent(&alone), rtl::Exception);
  EXPECT_EQ(owner.FieldByName("ID")->AsInteger(), 3);
}

}  // namespace
