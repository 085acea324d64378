// The per-row path of writing and walking without the store lock on each field write: what a
// field write and a scroll still tell data links, handlers and calculated fields, and two
// tables of one store appending and walking on two threads. scripts/tsan runs the threaded
// test (RowPathThreads*) under ThreadSanitizer.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>

#include "calc_table.h"
#include "check_invariants.h"
#include "db/datasource.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;
using V = rtl::Variant;

// What reaches a control through a data source.
class CountingLink : public db::TDataLink {
public:
  int fieldChanges = 0, datasetChanges = 0, scrolls = 0;
  db::TField* lastField = nullptr;

protected:
  void RecordChanged(db::TField* field) override {
    if (!field) return;
    ++fieldChanges;
    lastField = field;
  }
  void DataSetChanged() override { ++datasetChanges; }
  void DataSetScrolled(int) override { ++scrolls; }
};

void defineTable(TvrlMemTable& t) {
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 20);
  t.FieldDefs().Add("NOTE", db::ftString, 40);
  t.FieldDefs().Add("PICT", db::ftBlob);
}

// One field write each: the link and the field's OnChange see it once, the table and the field
// are modified, whatever the kind of value (inline, text, indirect blob, a null).
struct WriteCase {
  const char* name;
  const char* field;
  void (*write)(db::TField&);
};

const WriteCase kWrites[] = {
    {"integer", "ID", [](db::TField& f) { f.SetAsInteger(7); }},
    {"short text", "NAME", [](db::TField& f) { f.SetAsString("amber"); }},
    {"long text", "NOTE", [](db::TField& f) { f.SetAsString("circumnavigation of the fjord"); }},
    {"blob", "PICT", [](db::TField& f) { f.SetAsBytes({1, 2, 3, 4, 5}); }},
    {"null", "NAME", [](db::TField& f) { f.Clear(); }},
};

TEST(RowPath, EachFieldWriteReachesLinkAndHandlerOnceAndMarksModified) {
  for (const bool editing : {false, true}) {
    for (const WriteCase& c : kWrites) {
      SCOPED_TRACE(std::string(c.name) + (editing ? " (edit)" : " (insert)"));
      TvrlMemTable t;
      defineTable(t);
      t.Open();
      t.AppendRecord({V(1), V("x"), V("y"), V()});
      db::TDataSource source;
      source.SetDataSet(&t);
      CountingLink link;
      link.SetDataSource(&source);
      db::TField* f = t.FieldByName(c.field);
      int changes = 0;
      f->OnChange = [&](db::TField* sender) {
        EXPECT_EQ(sender, f);
        ++changes;
      };
      if (editing) t.Edit(); else t.Append();
      EXPECT_FALSE(t.Modified());
      const int before = link.fieldChanges;
      c.write(*f);
      EXPECT_EQ(link.fieldChanges - before, 1);
      EXPECT_EQ(link.lastField, f);
      EXPECT_EQ(changes, 1);
      EXPECT_TRUE(t.Modified());
      EXPECT_TRUE(t.GetModifiedFlags(f->FieldNo() - 1)) << "the field's modified flag";
      t.Post();
      EXPECT_FALSE(t.GetModifiedFlags(f->FieldNo() - 1));
      memtest::CheckTableInvariants(t);
    }
  }
}

// The written value is what the posted row holds, and the other fields are untouched.
TEST(RowPath, WrittenValuesArePostedAndReadBack) {
  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(c.name);
    TvrlMemTable t, expected;
    defineTable(t);
    defineTable(expected);
    t.Open();
    expected.Open();
    t.Append();
    c.write(*t.FieldByName(c.field));
    t.Post();
    expected.Append();
    c.write(*expected.FieldByName(c.field));
    EXPECT_EQ(t.RecordCount(), 1);
    for (const char* name : {"ID", "NAME", "NOTE", "PICT"}) {
      EXPECT_EQ(t.FieldByName(name)->IsNull(), expected.FieldByName(name)->IsNull()) << name;
      EXPECT_EQ(t.FieldByName(name)->AsString(), expected.FieldByName(name)->AsString()) << name;
    }
    expected.Cancel();
  }
}

// A rejected value (a validation handler that throws) leaves the buffer as it was.
TEST(RowPath, RejectedWriteLeavesTheValueAndTellsNoOne) {
  TvrlMemTable t;
  defineTable(t);
  t.Open();
  db::TDataSource source;
  source.SetDataSet(&t);
  CountingLink link;
  link.SetDataSource(&source);
  t.Append();
  t.FieldByName("NAME")->SetAsString("kept");
  t.FieldByName("NAME")->OnValidate = [](db::TField*) { throw rtl::Exception("refused"); };
  const int before = link.fieldChanges;
  EXPECT_THROW(t.FieldByName("NAME")->SetAsString("other"), rtl::Exception);
  EXPECT_EQ(link.fieldChanges, before);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "kept");
  t.Cancel();
}

// Every step of a walk tells the link once, forward and back, filtered or not.
struct ScrollCase {
  const char* name;
  bool filtered;
  bool backward;
  int expectedRows;
};

const ScrollCase kScrolls[] = {
    {"forward", false, false, 6},
    {"backward", false, true, 6},
    {"filtered forward", true, false, 3},
    {"filtered backward", true, true, 3},
};

TEST(RowPath, EveryScrollReachesTheLink) {
  for (const ScrollCase& c : kScrolls) {
    SCOPED_TRACE(c.name);
    TvrlMemTable t;
    defineTable(t);
    t.Open();
    for (int i = 1; i <= 6; ++i) t.AppendRecord({V(i), V("n" + std::to_string(i)), V(), V()});
    if (c.filtered) {
      t.SetFilterText("ID > 3");
      t.SetFiltered(true);
    }
    db::TDataSource source;
    source.SetDataSet(&t);
    CountingLink link;
    link.SetDataSource(&source);
    int afterScroll = 0;
    t.AfterScroll = [&](db::TDataSet*) { ++afterScroll; };
    int rows = 0, lastId = 0;
    bool ordered = true;
    if (c.backward) t.Last(); else t.First();
    const int scrolls = link.scrolls + link.datasetChanges, handled = afterScroll;
    while (!(c.backward ? t.Bof() : t.Eof())) {
      const int id = t.FieldByName("ID")->AsInteger();
      if (rows > 0 && (c.backward ? id >= lastId : id <= lastId)) ordered = false;
      lastId = id;
      ++rows;
      if (c.backward) t.Prior(); else t.Next();
    }
    EXPECT_EQ(rows, c.expectedRows);
    EXPECT_TRUE(ordered);
    // One notice per step, the step onto the end included.
    EXPECT_EQ(link.scrolls + link.datasetChanges - scrolls, c.expectedRows);
    EXPECT_EQ(afterScroll - handled, c.expectedRows);
  }
}

// A calculated field follows each write of the field it is computed from, while editing and on
// every row a walk fetches.
TEST(RowPath, CalculatedFieldsFollowEachWriteAndEachFetch) {
  rtl::TComponent form{nullptr};
  memtest::CalcTable c = memtest::MakeCalcTable(form);
  int calcs = 0;
  c.table->OnCalcFields = [&](db::TDataSet*) {
    ++calcs;
    c.twice->SetAsInteger(c.n->IsNull() ? -1 : 2 * c.n->AsInteger());
  };
  c.table->Open();
  for (int i = 1; i <= 4; ++i) {
    c.table->Append();
    const int before = calcs;
    c.n->SetAsInteger(i);
    EXPECT_GE(calcs - before, 1) << "row " << i;
    EXPECT_EQ(c.twice->AsInteger(), 2 * i);
    c.n->SetAsInteger(10 * i);
    EXPECT_EQ(c.twice->AsInteger(), 20 * i);
    c.table->Post();
  }
  int rows = 0;
  for (c.table->First(); !c.table->Eof(); c.table->Next()) {
    ++rows;
    EXPECT_EQ(c.twice->AsInteger(), 2 * c.n->AsInteger());
  }
  EXPECT_EQ(rows, 4);
  c.table->Close();
}

// A float written as a double goes straight to the field; it must land as the variant's path
// lands it: rounded to single, checked against the bounds, refused beyond the currency range.
struct FloatCase {
  const char* name;
  db::TFieldType type;
  double min, max, value;
  bool refused;
};

const FloatCase kFloats[] = {
    {"float", db::ftFloat, 0, 0, 1234.5678901234, false},
    {"float at its bound", db::ftFloat, -10, 10, 10, false},
    {"float beyond its bound", db::ftFloat, -10, 10, 10.5, true},
    {"single rounds", db::ftSingle, 0, 0, 0.1, false},
    {"extended", db::ftExtended, 0, 0, -98765.4321, false},
    {"currency", db::ftCurrency, 0, 0, 12.3456, false},
    {"currency beyond its range", db::ftCurrency, 0, 0, 1e300, true},
};

TEST(RowPath, FloatWrittenAsDoubleLandsAsThroughAVariant) {
  for (const FloatCase& c : kFloats) {
    SCOPED_TRACE(c.name);
    TvrlMemTable direct, viaVariant;
    for (TvrlMemTable* t : {&direct, &viaVariant}) {
      t->FieldDefs().Add("X", c.type);
      t->Open();
      auto* f = dynamic_cast<db::TFloatField*>(t->FieldByName("X"));
      ASSERT_NE(f, nullptr);
      f->SetMinValue(c.min);
      f->SetMaxValue(c.max);
      t->Append();
      f->SetAsFloat(1);   // a value that a refused write must leave in place
    }
    db::TField* a = direct.FieldByName("X");
    db::TField* b = viaVariant.FieldByName("X");
    if (c.refused) {
      EXPECT_THROW(a->SetAsFloat(c.value), rtl::Exception);
      EXPECT_THROW(b->SetAsVariant(V(c.value)), rtl::Exception);
    } else {
      a->SetAsFloat(c.value);
      b->SetAsVariant(V(c.value));
    }
    EXPECT_EQ(a->AsFloat(), b->AsFloat());
    EXPECT_EQ(a->AsString(), b->AsString());
    if (c.refused) {
      EXPECT_EQ(a->AsFloat(), 1.0);
    }
    direct.Post();
    EXPECT_EQ(a->AsFloat(), b->AsFloat());
    viaVariant.Cancel();
  }
}

// Two tables of one store, each on its own thread, append and walk at the same time; field
// writes take no store lock, so a write must never reach the other table's buffers or the store.
TEST(RowPathThreads, TwoTablesOfOneStoreAppendAndWalkOnTwoThreads) {
  constexpr int kRows = 400;
  TvrlMemTable owner, other;
  defineTable(owner);
  owner.SetAttachMaxCount(2);
  other.SetAttachedTo(&owner);
  owner.Open();
  ASSERT_FALSE(owner.Standalone());
  std::barrier step(2);
  struct Seen {
    int rows = 0, mine = 0, wrong = 0;
  };
  auto work = [&](TvrlMemTable& t, int thread, Seen& seen) {
    if (&t == &other) t.Open();
    step.arrive_and_wait();
    const std::string tag = "t" + std::to_string(thread);
    const std::vector<uint8_t> blob(48, static_cast<uint8_t>(thread));
    for (int i = 0; i < kRows; ++i) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(thread * 100000 + i);
      t.FieldByName("NAME")->SetAsString(tag);
      t.FieldByName("NOTE")->SetAsString(tag + " note " + std::to_string(i) + " with some length to it");
      if (i % 3 == 0) t.FieldByName("PICT")->SetAsBytes(blob);
      t.Post();
      if (i % 50 == 0) {
        t.RefreshIfRequested();
        for (t.First(); !t.Eof(); t.Next()) (void)t.FieldByName("NOTE")->AsString();
      }
    }
    step.arrive_and_wait();
    t.RefreshIfRequested();
    for (t.First(); !t.Eof(); t.Next()) {
      ++seen.rows;
      const int id = t.FieldByName("ID")->AsInteger();
      const int from = id / 100000, i = id % 100000;
      const std::string name = t.FieldByName("NAME")->AsString();
      const bool blobOk = i % 3 == 0 ? t.FieldByName("PICT")->AsBytes() == std::vector<uint8_t>(48, static_cast<uint8_t>(from))
                                     : t.FieldByName("PICT")->IsNull();
      if (name != "t" + std::to_string(from) ||
          t.FieldByName("NOTE")->AsString() != name + " note " + std::to_string(i) + " with some length to it" || !blobOk)
        ++seen.wrong;
      if (from == thread) ++seen.mine;
    }
    EXPECT_EQ(t.RecordCount(), seen.rows);
    step.arrive_and_wait();
    if (&t == &other) t.Close();
  };
  Seen a, b;
  std::thread th([&] { work(other, 2, b); });
  work(owner, 1, a);
  th.join();
  for (const Seen* s : {&a, &b}) {
    EXPECT_EQ(s->rows, 2 * kRows);
    EXPECT_EQ(s->mine, kRows);
    EXPECT_EQ(s->wrong, 0);
  }
  EXPECT_EQ(owner.Common().RecordCount(), 2 * kRows);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(owner));
}

}  // namespace
