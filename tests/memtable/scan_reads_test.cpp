// A scan reads every field of the row the cursor stands on (First; read; Next ...). These tests
// change that row in the middle of a scan, by this table and by another table of the same store,
// and check what the fields read then and which rows the scan goes on to: the read path must
// never show freed memory, a half-made edit or another row's values, and the scan must neither
// skip nor repeat rows. Also scans through a filter, a range, a master/detail link, and a blob
// stream kept open while the cursor moves on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "db/datasource.h"
#include "memtable/errors.h"
#include "memtable/masterdetail.h"
#include "memtable/memtable.h"
#include "memtable/ranges.h"
#include "memtable/versions.h"

namespace {

using namespace vrl;
using memtest::CheckTableInvariants;
using V = rtl::Variant;

void defineTable(TvrlCustomMemTable& t) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 20);
  t.FieldDefs().Add("NUM", db::ftFloat);
  t.FieldDefs().Add("PIC", db::ftBlob);
}

// Every field of the current row: "ID:NAME:NUM:PIC".
std::string readRow(TvrlCustomMemTable& t) {
  return std::to_string(t.FieldByName("ID")->AsInteger()) + ":" + t.FieldByName("NAME")->AsString() + ":" +
         std::to_string(t.FieldByName("NUM")->AsFloat()).substr(0, 4) + ":" + t.FieldByName("PIC")->AsString();
}

std::string row(int id) {
  return std::to_string(id) + ":n" + std::to_string(id) + ":" + std::to_string(id + 0.5).substr(0, 4) + ":p" +
         std::to_string(id);
}

void setRow(TvrlCustomMemTable& t, const std::string& name, const std::string& pic) {
  t.FieldByName("NAME")->SetAsString(name);
  t.FieldByName("PIC")->SetAsString(pic);
}

// `owner` holds rows 1..5 (NAME "n<i>", NUM i + 0.5, PIC "p<i>"); `other` is attached to it.
struct Pair {
  Pair() {
    defineTable(owner);
    owner.SetAttachMaxCount(2);
    other.SetAttachedTo(&owner);
    owner.Open();
    other.Open();
    for (int i = 1; i <= 5; ++i) owner.AppendRecord({V(i), V("n" + std::to_string(i)), V(i + 0.5), V("p" + std::to_string(i))});
    other.Refresh();
  }
  ~Pair() {
    CheckTableInvariants(owner);
    CheckTableInvariants(other);
  }
  // Scans `t` to row 3, runs `change`, then reads the current row and scans on to the end.
  // Returns the rows read after the change, the current one first.
  std::vector<std::string> scanAcross(TvrlCustomMemTable& t, const std::function<void()>& change) {
    std::vector<std::string> before;
    t.First();
    for (int i = 0; i < 2; ++i) {
      before.push_back(readRow(t));
      t.Next();
    }
    EXPECT_EQ(before, (std::vector<std::string>{row(1), row(2)}));
    EXPECT_EQ(readRow(t), row(3));
    change();
    std::vector<std::string> after;
    for (; !t.Eof(); t.Next()) after.push_back(readRow(t));
    return after;
  }

  TvrlMemTable owner, other;
};

TEST(ScanReads, TheCurrentRowChangesInTheMiddleOfAScan) {
  struct Case {
    const char* what;
    bool scanOther;   // the attached table scans (the owner changes), else the owner scans
    std::function<void(Pair&)> change;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"the scanning table edits the row, then cancels", false,
       [](Pair& s) {
         s.owner.Edit();
         setRow(s.owner, "x", "xx");
         EXPECT_EQ(readRow(s.owner), "3:x:3.50:xx");   // the edit shows its own values
         s.owner.Cancel();
       },
       {row(3), row(4), row(5)}},
      {"the scanning table edits the row and posts", false,
       [](Pair& s) {
         s.owner.Edit();
         setRow(s.owner, "x", "xx");
         s.owner.Post();
       },
       {"3:x:3.50:xx", row(4), row(5)}},
      {"the scanning table posts two edits, then undoes both", false,
       [](Pair& s) {
         s.owner.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
         s.owner.SetEnableVersioning(true);
         for (const char* v : {"x", "y"}) {
           ASSERT_TRUE(s.owner.Locate("ID", 3, {}));
           s.owner.Edit();
           setRow(s.owner, v, std::string(v) + v);
           s.owner.Post();
         }
         for (const char* was : {"3:x:3.50:xx", "3:n3:3.50:p3"}) {
           ASSERT_TRUE(s.owner.Locate("ID", 3, {}));
           Versions(s.owner).Undo();
           ASSERT_TRUE(s.owner.Locate("ID", 3, {}));
           EXPECT_EQ(readRow(s.owner), was);
         }
       },
       // An undo puts the prior version back as an insertion without a position: at the end of the
       // row order, so row 3 is now the last row.
       {row(3)}},
      {"another table of the store edits the row", true,
       [](Pair& s) {
         ASSERT_TRUE(s.owner.Locate("ID", 3, {}));
         s.owner.Edit();
         setRow(s.owner, "y", "yy");
         s.owner.Post();
       },
       {"3:y:3.50:yy", row(4), row(5)}},
      {"another table of the store deletes the row", true,
       [](Pair& s) {
         ASSERT_TRUE(s.owner.Locate("ID", 3, {}));
         s.owner.Delete();
       },
       {row(4), row(5)}},
      {"another table of the store deletes the row and a new row takes its slot", true,
       [](Pair& s) {
         ASSERT_TRUE(s.owner.Locate("ID", 3, {}));
         s.owner.Delete();
         s.owner.AppendRecord({V(6), V("n6"), V(6.5), V("p6")});
       },
       {row(4), row(5), row(6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    TvrlCustomMemTable& scanning = c.scanOther ? static_cast<TvrlCustomMemTable&>(p.other) : p.owner;
    EXPECT_EQ(p.scanAcross(scanning, [&] { c.change(p); }), c.after);
  }
}

// Without the automatic refresh the attached table keeps the row it read while the owner deletes
// it: its own copy of the values still reads as it was, the blob (held by the stored row alone)
// raises the record-gone error, and the scan goes on over the rows that are left.
TEST(ScanReads, ARowDeletedUnderTheCursorReadsItsCopyAndItsBlobIsGone) {
  Pair p;
  TvrlMemTable& owner = p.owner;
  TvrlMemTable& other = p.other;
  owner.SetAttachedAutoRefresh(false);
  other.First();
  other.Next();
  ASSERT_EQ(readRow(other), row(2));
  ASSERT_TRUE(owner.Locate("ID", 2, {}));
  owner.Delete();
  owner.AppendRecord({V(7), V("n7"), V(7.5), V("p7")});   // may take the freed slot
  EXPECT_EQ(other.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(other.FieldByName("NAME")->AsString(), "n2");
  EXPECT_THROW(other.FieldByName("PIC")->AsString(), EMemTableInvalidRecord);
  other.Refresh();
  std::vector<std::string> seen;
  for (other.First(); !other.Eof(); other.Next()) seen.push_back(readRow(other));
  EXPECT_EQ(seen, (std::vector<std::string>{row(1), row(3), row(4), row(5), row(7)}));
}

TEST(ScanReads, AScanThroughAFilterOrARangeReadsTheRowsItShows) {
  Pair p;
  TvrlMemTable& owner = p.owner;
  TvrlMemTable& other = p.other;
  struct Case {
    const char* what;
    std::function<void(TvrlCustomMemTable&)> narrow;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"filter text",
       [](TvrlCustomMemTable& t) {
         t.SetFilterText("ID > 3 or NAME = 'n1'");
         t.SetFiltered(true);
       },
       {row(1), row(4), row(5)}},
      {"filter handler",
       [](TvrlCustomMemTable& t) {
         t.SetOnFilterRecord([](db::TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() % 2 == 0; });
         t.SetFiltered(true);
       },
       {row(2), row(4)}},
      {"range",
       [](TvrlCustomMemTable& t) {
         t.SetIndexFieldNames("ID");
         Ranges(t).SetRange({V(2)}, {V(3)});
       },
       {row(2), row(3)}},
  };
  for (const Case& c : cases) {
    for (TvrlCustomMemTable* t : {static_cast<TvrlCustomMemTable*>(&owner), static_cast<TvrlCustomMemTable*>(&other)}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(t == &owner ? "owner" : "attached");
      c.narrow(*t);
      std::vector<std::string> seen;
      for (t->First(); !t->Eof(); t->Next()) seen.push_back(readRow(*t));
      EXPECT_EQ(seen, c.rows);
      t->SetFiltered(false);
      t->SetFilterText("");
      t->SetOnFilterRecord(nullptr);
      Ranges(*t).CancelRange();
    }
  }
}

// A blob stream is opened on a row and read after the cursor has moved on: it reads the row it
// was opened on, whole, not the row the cursor reached.
TEST(ScanReads, ABlobStreamReadsTheRowItWasOpenedOnAfterTheCursorMoves) {
  Pair p;
  TvrlMemTable& owner = p.owner;
  owner.First();
  std::unique_ptr<rtl::TStream> s = owner.CreateBlobStream(owner.FieldByName("PIC"), db::TBlobStreamMode::bmRead);
  owner.Next();
  owner.Next();
  ASSERT_EQ(readRow(owner), row(3));
  std::string bytes(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  if (!bytes.empty()) s->ReadBuffer(bytes.data(), s->Size());
  EXPECT_EQ(bytes, "p1");
}

TEST(ScanReadsMasterDetail, ADetailScanReadsEveryFieldOfTheMastersRows) {
  TvrlMemTable master, detail;
  master.FieldDefs().Add("ID", db::ftInteger);
  master.FieldDefs().Add("NAME", db::ftString, 20);
  master.Open();
  for (int i = 1; i <= 3; ++i) master.AppendRecord({V(i), V("m" + std::to_string(i))});
  detail.FieldDefs().Add("MASTERID", db::ftInteger);
  detail.FieldDefs().Add("TEXT", db::ftString, 20);
  detail.FieldDefs().Add("PIC", db::ftBlob);
  detail.Open();
  int n = 0;
  for (int m : {1, 2, 1, 3, 1}) {
    ++n;
    detail.AppendRecord({V(m), V("d" + std::to_string(n)), V("b" + std::to_string(n))});
  }
  db::TDataSource source;
  source.SetDataSet(&master);
  MasterDetail(detail).SetMasterFields("ID");
  MasterDetail(detail).SetDetailFields("MASTERID");
  MasterDetail(detail).SetMasterSource(&source);
  std::vector<std::string> seen;
  for (master.First(); !master.Eof(); master.Next()) {
    for (detail.First(); !detail.Eof(); detail.Next())
      seen.push_back(master.FieldByName("NAME")->AsString() + ">" + detail.FieldByName("TEXT")->AsString() + ":" +
                     detail.FieldByName("PIC")->AsString());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"m1>d1:b1", "m1>d3:b3", "m1>d5:b5", "m2>d2:b2", "m3>d4:b4"}));
  MasterDetail(detail).SetMasterSource(nullptr);
}

}  // namespace
