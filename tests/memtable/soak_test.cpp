// The soak: one long seeded random walk through the whole table against a plain model. Appends,
// inserts, edits, deletes, undos, index switches (named, by field names, row order), filters,
// ranges, bookmarks, key searches, versioning, check points, packs, nested transactions, copies to
// and from another table, and binary save/load round trips through a memory stream all go
// through one table; the model is a list of rows in row order with each row's status and chain
// of prior versions. After every step the store's and every index's invariants must hold; every
// few steps the rows the cursor shows must be the model's, in the current order.
//
// The suite runs a few fixed seeds. A long run (scripts/soak) sets VRL_SOAK_MINUTES and runs
// rounds with fresh seeds until the time is up; VRL_SOAK_SEED replays one seed, VRL_SOAK_STEPS
// sets the steps of a round. Every round prints its seed first, so a failure can be replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <random>

#include "check_invariants.h"
#include "formats/binaryformat.h"
#include "memtable/copying.h"
#include "memtable/indexing.h"
#include "memtable/keysearch.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "memtable/ranges.h"
#include "memtable/versions.h"
#include "rtl/streams.h"
#include "version_model.h"

namespace {

using namespace vrl;
using US = TUpdateStatus;
using Bytes = std::vector<uint8_t>;

struct Values {
  int val = 0;
  std::string name;
  std::optional<std::string> note;   // long enough to live in a var-length block
  std::optional<Bytes> blob;
  bool operator==(const Values&) const = default;
};

// A row: its id and its history (version_model.h).
struct Row : memtest::ModelRecord<Values> {
  int id = 0;
  bool visible() const { return status != US::usDeleted; }
};
using Prior = Row::Version;

// The orders the table can be switched to; each has a key the model sorts by.
enum class Order { Rows, ByVal, ByNameDesc, FieldsVal, FieldsNameVal };
constexpr int kOrders = 5;
constexpr int kFullCheckEvery = 2;   // steps between full comparisons of the rows shown
constexpr size_t kHistory = 60;      // steps a failure message lists

const char* const kFilters[] = {"", "VAL > 10", "VAL < 5 or VAL > 15", "NAME = 'b1'", "VAL >= 8 and NAME <> 'a0'"};
constexpr int kFilterCount = 5;

bool Passes(const Values& v, int filter) {
  switch (filter) {
    case 1: return v.val > 10;
    case 2: return v.val < 5 || v.val > 15;
    case 3: return v.name == "b1";
    case 4: return v.val >= 8 && v.name != "a0";
    default: return true;
  }
}

struct Range {
  int lo, hi;   // on VAL, inclusive
};

// <0, 0, >0 as `a` comes before, ties with or after `b` in `order` (a range orders by VAL alone).
int CompareKeys(Order order, bool ranged, const Values& a, const Values& b) {
  auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
  if (ranged) return cmp(a.val, b.val);
  switch (order) {
    case Order::Rows: return 0;
    case Order::ByVal:
    case Order::FieldsVal: return cmp(a.val, b.val);
    case Order::ByNameDesc: return cmp(b.name, a.name);
    case Order::FieldsNameVal: return a.name != b.name ? cmp(a.name, b.name) : cmp(a.val, b.val);
  }
  return 0;
}

using Seen = memtest::ShownRow<Values>;

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{id " << s.id << ", val " << s.v.val << ", " << s.v.name << ", "
            << (s.v.note ? s.v.note->substr(0, 12) : "<null>") << ", blob "
            << (s.v.blob ? std::to_string(s.v.blob->size()) : "<null>") << ", status " << static_cast<int>(s.status)
            << "}";
}

// The model: every row the store holds (deleted ones included) in row order, and the store's
// versioning state. The rules are the engine's documented ones (memtable.h, docs/ARCHITECTURE.md).
struct Model {
  std::vector<Row> rows;
  int level = 0;
  bool versioning = false;
  // Set by operations that rebuild the row-order index (which then lists records in store
  // order): the next check takes the table's row order as the model's.
  bool rowOrderKnown = true;

  std::vector<Row>::iterator find(int id) {
    return std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; });
  }
  Row& at(int id) { return *find(id); }
  bool holds(int id) { return find(id) != rows.end(); }

  void add(int id, const Values& v, int before) {   // before: an id, or 0 to append
    Row r;
    r.id = id;
    r.v = v;
    r.status = versioning ? US::usInserted : US::usUnmodified;
    r.level = level;
    rows.insert(before ? find(before) : rows.end(), r);
  }
  void edit(int id, const Values& v) { at(id).Edit(v, versioning, true, level); }
  void remove(int id) {
    if (versioning) at(id).Delete(level);
    else rows.erase(find(id));
  }
  void undo(int id) {
    if (!versioning) return;
    auto it = find(id);
    switch (it->Undo()) {
      case Row::Undone::Nothing: return;
      case Row::Undone::Gone: rows.erase(it); return;
      case Row::Undone::Restored: {
        // The prior version is put back into every index as an insertion without a position.
        Row r = *it;
        rows.erase(it);
        rows.push_back(r);
      }
    }
  }
  void commit() {
    if (level == 0) return;
    for (Row& r : rows) r.Commit(level);
    --level;
    rowOrderKnown = false;
  }
  void rollback() {
    if (level == 0) return;
    std::erase_if(rows, [&](Row& r) { return !r.Rollback(level); });
    --level;
    rowOrderKnown = false;
  }
  void checkPoint(bool markAsInserted) {
    std::erase_if(rows, [](const Row& r) { return !r.visible(); });
    for (Row& r : rows) {
      r.prior.clear();
      r.status = markAsInserted ? US::usInserted : US::usUnmodified;
    }
  }
  // The visible rows as a load or a copy brings them back: no deleted rows, versions only when
  // they travelled too. A copy posts its rows (at level 0); a load leaves every record and
  // version it makes at the level of a fresh record, -1, so that a later edit counts as a change
  // of an older level.
  void reload(std::vector<Row> loaded, bool keepVersions, int loadedLevel) {
    for (Row& r : loaded) {
      r.level = loadedLevel;
      if (!keepVersions) r.prior.clear();
      for (Prior& p : r.prior) p.level = loadedLevel;
    }
    rows = std::move(loaded);
    rowOrderKnown = false;
  }
};

// The tables and the walk. Helpers ASSERT; the walk stops at the first failure.
class Soak {
public:
  explicit Soak(unsigned seed) : rng_(seed) {}

  void Run(int steps);
  int StepsRun() const { return stepsRun_; }
  std::string Tally() const {
    std::string out;
    for (const auto& [kind, n] : tally_) out += (out.empty() ? "" : ", ") + kind + " " + std::to_string(n);
    return out;
  }

private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  db::TField* f(TvrlCustomMemTable& table, const char* name) { return table.FieldByName(name); }

  void Define(TvrlCustomMemTable& table);
  Values RandomValues();
  static Values Read(TvrlCustomMemTable& table);
  static void Write(TvrlCustomMemTable& table, const Values& v);
  static std::vector<Seen> Shown(TvrlCustomMemTable& table);
  std::vector<Seen> Expected();
  int CurrentId() { return t.FieldByName("ID")->AsInteger(); }
  bool InView(const Row& r) const {
    return r.visible() && Passes(r.v, filter_) && (!range_ || (r.v.val >= range_->lo && r.v.val <= range_->hi));
  }
  // Stands on a random row of the view; its id, or 0 when the view is empty.
  int StandOnRandomRow();
  std::vector<int> RowOrderIds();
  std::string History() const {
    std::string out = "last steps:";
    for (const std::string& h : history_) out += " | " + h;
    return out;
  }

  void Step(int step);
  void Check(bool full);
  void CheckVersions();
  void CheckSearches();
  void SwitchOrder(Order order);
  void SetFilter(int filter);
  void EndTransaction();
  bool AtLevelZero();
  void CopyRoundTrip();
  void SaveLoadRoundTrip();

  std::mt19937 rng_;
  TvrlMemTable t;
  Model model;
  Order order_ = Order::Rows;
  int filter_ = 0;
  std::optional<Range> range_;
  std::vector<std::pair<db::TBookmark, int>> marks_;
  int nextId_ = 1;
  int stepsRun_ = 0;
  std::string what_;
  std::deque<std::string> history_;   // the last steps, for the failure message
  std::map<std::string, int> tally_;   // steps run, by kind
};

void Soak::Define(TvrlCustomMemTable& table) {
  table.FieldDefs().Add("ID", db::ftInteger);
  table.FieldDefs().Add("VAL", db::ftInteger);
  table.FieldDefs().Add("NAME", db::ftString, 12);
  table.FieldDefs().Add("NOTE", db::ftString, 100);
  table.FieldDefs().Add("BL", db::ftBlob);
  table.Common().SetPerformance(TvrlPerformance::mtpfSmall);
}

Values Soak::RandomValues() {
  Values v;
  v.val = pick(21);
  v.name = std::string(1, static_cast<char>('a' + pick(4))) + std::to_string(pick(3));
  if (pick(4)) v.note = "note " + std::to_string(pick(1000)) + std::string(static_cast<size_t>(pick(60)), 'x');
  if (pick(3)) {
    Bytes b(static_cast<size_t>(1 + pick(40)));   // an empty blob is a null one
    for (uint8_t& c : b) c = static_cast<uint8_t>(pick(256));
    v.blob = b;
  }
  return v;
}

Values Soak::Read(TvrlCustomMemTable& table) {
  Values v;
  v.val = table.FieldByName("VAL")->AsInteger();
  v.name = table.FieldByName("NAME")->AsString();
  if (!table.FieldByName("NOTE")->IsNull()) v.note = table.FieldByName("NOTE")->AsString();
  if (!table.FieldByName("BL")->IsNull()) v.blob = table.FieldByName("BL")->AsBytes();
  return v;
}

void Soak::Write(TvrlCustomMemTable& table, const Values& v) {
  table.FieldByName("VAL")->SetAsInteger(v.val);
  table.FieldByName("NAME")->SetAsString(v.name);
  if (v.note) table.FieldByName("NOTE")->SetAsString(*v.note);
  else table.FieldByName("NOTE")->Clear();
  if (v.blob) table.FieldByName("BL")->SetAsBytes(*v.blob);
  else table.FieldByName("BL")->Clear();
}

std::vector<Seen> Soak::Shown(TvrlCustomMemTable& table) {
  std::vector<Seen> out;
  for (table.First(); !table.Eof(); table.Next())
    out.push_back({table.FieldByName("ID")->AsInteger(), Read(table), table.UpdateStatus()});
  return out;
}

// The view in the current order, rows of equal keys by id (the table's tie order is its own).
std::vector<Seen> Soak::Expected() {
  std::vector<Seen> out;
  for (const Row& r : model.rows)
    if (InView(r)) out.push_back({r.id, r.v, r.status});
  if (order_ != Order::Rows || range_)
    std::stable_sort(out.begin(), out.end(), [&](const Seen& a, const Seen& b) {
      const int c = CompareKeys(order_, range_.has_value(), a.v, b.v);
      return c != 0 ? c < 0 : a.id < b.id;
    });
  return out;
}

int Soak::StandOnRandomRow() {
  const int count = t.RecordCount();
  if (count == 0) return 0;
  t.First();
  t.MoveBy(pick(count));
  return CurrentId();
}

// The ids of the row-order index, read from its references.
std::vector<int> Soak::RowOrderIds() {
  std::vector<int> out;
  TvrlIndex* rowOrder = t.Engine().Indexes().RowOrderIndex();
  db::TField* id = t.FieldByName("ID");
  for (PvrlRecord r : rowOrder->References()) {
    const uint8_t* slot = t.Common().GetFieldPointer(r, id);
    out.push_back(ReadUnaligned<int32_t>(slot + 1));
  }
  return out;
}

void Soak::SwitchOrder(Order order) {
  switch (order) {
    case Order::Rows: t.SetIndexName(""); break;
    case Order::ByVal: t.SetIndexName("BYVAL"); break;
    case Order::ByNameDesc: t.SetIndexName("BYNAME"); break;
    case Order::FieldsVal: t.SetIndexFieldNames("VAL"); break;
    case Order::FieldsNameVal: t.SetIndexFieldNames("NAME;VAL"); break;
  }
  order_ = order;
  range_.reset();
}

void Soak::SetFilter(int filter) {
  t.SetFiltered(false);
  t.SetFilterText(kFilters[filter]);
  t.SetFiltered(filter != 0);
  filter_ = filter;
}

void Soak::Run(int steps) {
  Define(t);
  t.Open();
  vrl::Indexing(t).AddIndex("BYVAL", "VAL;ID", {});
  vrl::Indexing(t).AddIndex("BYNAME", "NAME", {db::TIndexOption::ixDescending});
  t.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
  for (int i = 0; i < 20; ++i) {
    const Values v = RandomValues();
    t.Append();
    f(t, "ID")->SetAsInteger(nextId_);
    Write(t, v);
    t.Post();
    model.add(nextId_++, v, 0);
  }
  ASSERT_NO_FATAL_FAILURE(Check(true));
  for (int step = 0; step < steps; ++step) {
    what_.clear();
    try {
      {
        SCOPED_TRACE(History());
        ASSERT_NO_FATAL_FAILURE(Step(step));
      }
      if (!what_.empty()) {
        history_.push_back(std::to_string(step) + " " + what_);
        ++tally_[what_.substr(0, what_.find_first_of(" 0123456789"))];
      }
      if (history_.size() > kHistory) history_.pop_front();
      SCOPED_TRACE(History());
      ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
      ASSERT_NO_FATAL_FAILURE(Check(step % kFullCheckEvery == 0 || !model.rowOrderKnown));
      if (step % 25 == 0) {
        ASSERT_NO_FATAL_FAILURE(CheckVersions());
      }
    } catch (const std::exception& e) {
      FAIL() << "step " << step << " (" << what_ << ") raised: " << e.what() << "\n" << History();
    }
    ++stepsRun_;
  }
  t.Close();
}

void Soak::Step(int step) {
  SCOPED_TRACE("step " + std::to_string(step));
  const int visible = static_cast<int>(std::count_if(model.rows.begin(), model.rows.end(), [](const Row& r) { return r.visible(); }));
  int op = pick(100);
  if (visible < 8 && op >= 40) op = pick(20);        // grow a small table
  if (visible > 80 && op < 20) op = 20 + pick(80);   // and keep a large one from growing
  what_ = "skipped op " + std::to_string(op);   // until the step says what it did
  if (op < 20) {
    // Append or insert, by fields or with values.
    const Values v = RandomValues();
    const int at = StandOnRandomRow();
    const bool insert = at != 0 && chance(50);
    // An insert lands in front of the current row in row order, when the row order is shown.
    const int before = insert && order_ == Order::Rows && !range_ ? at : 0;
    const int id = nextId_++;
    if (chance(30)) {
      const rtl::Variant note = v.note ? rtl::Variant(*v.note) : rtl::Variant::Null();
      const Values stored{v.val, v.name, v.note, std::nullopt};
      if (insert) t.InsertRecord({id, v.val, v.name, note});
      else t.AppendRecord({id, v.val, v.name, note});
      model.add(id, stored, before);
    } else {
      if (insert) t.Insert();
      else t.Append();
      f(t, "ID")->SetAsInteger(id);
      Write(t, v);
      t.Post();
      model.add(id, v, before);
    }
    what_ = (insert ? "insert " : "append ") + std::to_string(id);
  } else if (op < 42) {
    // Edit one field, several, or none.
    const int id = StandOnRandomRow();
    if (!id) return;
    Values v = model.at(id).v;
    const Values changed = RandomValues();
    switch (pick(5)) {
      case 0: v.val = changed.val; break;
      case 1: v.name = changed.name; break;
      case 2: v.note = changed.note; break;
      case 3: v.blob = changed.blob; break;
      default: v = changed;
    }
    t.Edit();
    if (chance(10)) {
      Write(t, changed);
      t.Cancel();
      what_ = "cancelled edit " + std::to_string(id);
      return;
    }
    if (v == model.at(id).v) {
      t.Post();   // nothing written: no version, no status change
      what_ = "unchanged edit " + std::to_string(id);
      return;
    }
    Write(t, v);
    t.Post();
    model.edit(id, v);
    what_ = "edit " + std::to_string(id);
  } else if (op < 52) {
    const int id = StandOnRandomRow();
    if (!id) return;
    t.Delete();
    model.remove(id);
    what_ = "delete " + std::to_string(id);
  } else if (op < 54) {
    // Delete the view's rows of one VAL through a range on VAL.
    const int val = pick(21);
    std::vector<int> gone;
    for (const Row& r : model.rows)
      if (r.visible() && Passes(r.v, filter_) && r.v.val == val) gone.push_back(r.id);
    if (range_) vrl::Ranges(t).CancelRange();
    range_.reset();
    ASSERT_EQ(vrl::Ranges(t).DeleteRange("VAL", {val}, {val}), static_cast<intptr_t>(gone.size()));
    for (int id : gone) model.remove(id);
    what_ = "delete range " + std::to_string(val);
  } else if (op < 59) {
    const int id = StandOnRandomRow();
    if (!id) return;
    Versions(t).Undo();
    model.undo(id);
    what_ = "undo " + std::to_string(id);
  } else if (op < 66) {
    SwitchOrder(static_cast<Order>(pick(kOrders)));
    what_ = "order " + std::to_string(static_cast<int>(order_));
  } else if (op < 70) {
    SetFilter(pick(kFilterCount));
    what_ = std::string("filter ") + kFilters[filter_];
  } else if (op < 76) {
    // A range on VAL: over the current index's fields where it leads with VAL, else by name.
    int lo = pick(21), hi = pick(21);
    if (lo > hi) std::swap(lo, hi);
    const bool onIndex = order_ == Order::ByVal || order_ == Order::FieldsVal;
    if (range_ && chance(30)) {
      vrl::Ranges(t).CancelRange();
      range_.reset();
      what_ = "cancel range";
      return;
    }
    if (onIndex && chance(50)) {
      if (chance(50)) {
        vrl::Ranges(t).SetRange({lo}, {hi});
      } else {
        vrl::Ranges(t).SetRangeStart();
        f(t, "VAL")->SetAsInteger(lo);
        vrl::Ranges(t).SetRangeEnd();
        f(t, "VAL")->SetAsInteger(hi);
        vrl::Ranges(t).ApplyRange();
      }
    } else {
      vrl::Ranges(t).SetRange("VAL", {lo}, {hi});
    }
    range_ = Range{lo, hi};
    ASSERT_TRUE(vrl::Ranges(t).RangeActive());
    what_ = "range " + std::to_string(lo) + ".." + std::to_string(hi);
  } else if (op < 80) {
    // Bookmarks: take one, or go back to one taken earlier.
    if (marks_.empty() || chance(40)) {
      const int id = StandOnRandomRow();
      if (!id) return;
      marks_.emplace_back(t.GetBookmark(), id);
      if (marks_.size() > 8) marks_.erase(marks_.begin());
      what_ = "bookmark " + std::to_string(id);
      return;
    }
    const auto& [mark, id] = marks_[static_cast<size_t>(pick(static_cast<int>(marks_.size())))];
    what_ = "goto bookmark " + std::to_string(id);
    // A bookmark of a record held deleted is as outdated as one of a record that is gone.
    const bool held = model.holds(id) && model.at(id).visible();
    ASSERT_EQ(t.BookmarkValid(mark), held) << "row " << id;
    if (held && InView(model.at(id))) {
      t.GotoBookmark(mark);
      ASSERT_EQ(CurrentId(), id);
    }
  } else if (op < 83) {
    if (!AtLevelZero()) return;
    model.versioning = !model.versioning;
    t.SetEnableVersioning(model.versioning);
    what_ = std::string("versioning ") + (model.versioning ? "on" : "off");
  } else if (op < 87) {
    if (model.level >= 3) return;
    what_ = "start transaction";
    if (!model.versioning) {
      EXPECT_THROW(Versions(t).StartTransaction(), EMemTableError);
      return;
    }
    Versions(t).StartTransaction();
    ++model.level;
  } else if (op < 91) {
    EndTransaction();
  } else if (op < 93) {
    if (!AtLevelZero()) return;
    const bool mark = chance(30);
    Versions(t).CheckPoint(false, mark);
    model.checkPoint(mark);
    what_ = mark ? "check point marking inserted" : "check point";
  } else if (op < 94) {
    if (!AtLevelZero()) return;
    t.PackTable();
    model.checkPoint(false);
    model.rowOrderKnown = false;
    what_ = "pack";
  } else if (op < 97) {
    if (!AtLevelZero()) return;
    what_ = "copy";
    ASSERT_NO_FATAL_FAILURE(CopyRoundTrip());
  } else {
    if (!AtLevelZero()) return;
    what_ = "save and load";
    ASSERT_NO_FATAL_FAILURE(SaveLoadRoundTrip());
  }
}

// Commits or rolls back the innermost transaction (nothing at level 0).
void Soak::EndTransaction() {
  if (chance(50)) {
    Versions(t).Commit();
    model.commit();
    what_ = "commit";
  } else {
    Versions(t).Rollback();
    model.rollback();
    what_ = "rollback";
  }
}

// For the steps that want no open transaction: inside one, now and then ends it (the step is
// skipped either way).
bool Soak::AtLevelZero() {
  if (model.level == 0) return true;
  if (chance(30)) EndTransaction();
  return false;
}

// Copies the view into another table (which must show it in the same order), and now and then
// copies that table back over this one.
void Soak::CopyRoundTrip() {
  const std::vector<Seen> view = Shown(t);
  TvrlMemTable c;
  vrl::Copying(c).LoadFromDataSet(&t, {TvrlMemTableCopyTableOption::mtcpoStructure}, "");
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(c));
  std::vector<Seen> copied = Shown(c);
  ASSERT_EQ(copied.size(), view.size());
  for (size_t i = 0; i < view.size(); ++i) {
    ASSERT_EQ(copied[i].id, view[i].id) << "row " << i;
    ASSERT_EQ(copied[i].v, view[i].v) << "row " << i;
  }
  if (chance(50)) return;
  what_ += " back";
  if (range_) vrl::Ranges(t).CancelRange();
  range_.reset();
  vrl::Copying(t).LoadFromDataSet(&c, {}, "");
  // The copy brings the indexes up to date with the index definitions, which drops the index
  // IndexFieldNames made; the table comes back on that order.
  if (order_ == Order::FieldsVal) {
    ASSERT_EQ(t.IndexFieldNames(), "VAL");
  } else if (order_ == Order::FieldsNameVal) {
    ASSERT_EQ(t.IndexFieldNames(), "NAME;VAL");
  }
  marks_.clear();
  std::vector<Row> loaded;
  for (const Seen& s : view) {
    Row r;
    r.id = s.id;
    r.v = s.v;
    r.status = model.versioning ? US::usInserted : US::usUnmodified;
    loaded.push_back(r);
  }
  model.reload(std::move(loaded), false, 0);
}

// Saves the table to a memory stream in the binary format and loads it into a fresh table, which
// must hold every visible row (the filter and range are lifted for a save), with the versions
// when they were saved; now and then loads it back over this table too.
void Soak::SaveLoadRoundTrip() {
  TvrlBinaryStreamFormat format;
  const bool deltas = chance(50);
  if (deltas) format.sfDeltas = {TvrlStreamFlagDeltas::sfSaveDeltas};
  rtl::TMemoryStream stream;
  const std::vector<int> orderBefore = RowOrderIds();
  vrl::Persistence(t).SaveToStreamViaFormat(stream, &format);
  ASSERT_EQ(RowOrderIds(), orderBefore);
  ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));

  std::map<int, Seen> expected;
  for (const Row& r : model.rows)
    if (r.visible()) expected.emplace(r.id, Seen{r.id, r.v, r.status});
  {
    TvrlMemTable r;
    stream.SetPosition(0);
    vrl::Persistence(r).LoadFromStreamViaFormat(stream, &format);
    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(r));
    std::map<int, Seen> loaded;
    for (const Seen& s : Shown(r)) loaded.emplace(s.id, s);
    ASSERT_EQ(loaded, expected);
    ASSERT_NE(vrl::Indexing(r).GetIndexByName("BYVAL"), nullptr);
    if (deltas) {
      for (const Row& row : model.rows) {
        if (!row.visible()) continue;
        ASSERT_TRUE(r.Locate("ID", row.id, {}));
        ASSERT_EQ(Versions(r).GetVersionCount(), static_cast<int>(row.prior.size()) + 1) << "row " << row.id;
      }
    }
  }
  if (chance(50)) return;
  what_ += " back";
  if (range_) vrl::Ranges(t).CancelRange();
  range_.reset();
  stream.SetPosition(0);
  vrl::Persistence(t).LoadFromStreamViaFormat(stream, &format);
  marks_.clear();
  std::vector<Row> loaded;
  for (const Row& r : model.rows)
    if (r.visible()) loaded.push_back(r);
  model.reload(std::move(loaded), deltas, -1);
  const Order order = order_;
  const int filter = filter_;
  SwitchOrder(Order::Rows);
  SwitchOrder(order);
  SetFilter(filter);
}

void Soak::Check(bool full) {
  ASSERT_EQ(t.Common().TransactionLevel(), model.level);
  if (!model.rowOrderKnown) {
    // The row-order index was rebuilt: it must hold exactly the visible rows; its order becomes
    // the model's.
    const std::vector<int> ids = RowOrderIds();
    std::vector<int> sortedIds = ids, want;
    for (const Row& r : model.rows)
      if (r.visible()) want.push_back(r.id);
    std::sort(sortedIds.begin(), sortedIds.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(sortedIds, want);
    std::vector<Row> reordered;
    for (int id : ids) reordered.push_back(model.at(id));
    for (const Row& r : model.rows)
      if (!r.visible()) reordered.push_back(r);
    model.rows = std::move(reordered);
    model.rowOrderKnown = true;
  }
  ASSERT_EQ(vrl::Ranges(t).RangeActive(), range_.has_value());
  ASSERT_EQ(t.Filtered(), filter_ != 0);
  const std::vector<Seen> expected = Expected();
  ASSERT_EQ(t.RecordCount(), static_cast<int>(expected.size()));
  if (!full) return;
  std::vector<Seen> got = Shown(t);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 1; i < got.size(); ++i)
    ASSERT_LE(CompareKeys(order_, range_.has_value(), got[i - 1].v, got[i].v), 0)
        << "rows " << i - 1 << " and " << i << ": " << got[i - 1] << " " << got[i];
  if (order_ != Order::Rows || range_)
    std::stable_sort(got.begin(), got.end(), [&](const Seen& a, const Seen& b) {
      const int c = CompareKeys(order_, range_.has_value(), a.v, b.v);
      return c != 0 ? c < 0 : a.id < b.id;
    });
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
  ASSERT_NO_FATAL_FAILURE(CheckSearches());
}

// Lookups, Locate and key searches agree with the view.
void Soak::CheckSearches() {
  if (model.rows.empty()) return;
  const Row& r = model.rows[static_cast<size_t>(pick(static_cast<int>(model.rows.size())))];
  const bool inView = InView(r);
  ASSERT_EQ(t.Lookup("ID", r.id, "VAL").IsNull(), !inView) << "row " << r.id;
  ASSERT_EQ(t.Locate("ID", r.id, {}), inView) << "row " << r.id;
  if (inView) {
    ASSERT_EQ(CurrentId(), r.id);
    ASSERT_EQ(Read(t), r.v);
  }
  if (order_ == Order::FieldsVal && !range_) {
    const int val = pick(21);
    bool any = false;
    for (const Row& x : model.rows) any = any || (InView(x) && x.v.val == val);
    ASSERT_EQ(vrl::KeySearch(t).FindKey({val}), any) << "VAL " << val;
    if (any) {
      ASSERT_EQ(f(t, "VAL")->AsInteger(), val);
    }
  }
}

// Every version of every row in the view.
void Soak::CheckVersions() {
  for (const Row& r : model.rows) {
    if (!InView(r)) continue;
    ASSERT_TRUE(t.Locate("ID", r.id, {}));
    ASSERT_EQ(t.UpdateStatus(), r.status) << "row " << r.id;
    ASSERT_EQ(Versions(t).GetVersionCount(), static_cast<int>(r.prior.size()) + 1) << "row " << r.id;
    for (size_t k = 1; k <= r.prior.size(); ++k) {
      const Prior& want = r.prior[k - 1];
      const int n = static_cast<int>(k);
      ASSERT_EQ(Versions(t).GetVersionStatus(n), want.status) << "row " << r.id << " version " << k;
      ASSERT_EQ(Versions(t).GetVersionFieldData(f(t, "VAL"), n).AsInteger(), want.v.val);
      ASSERT_EQ(Versions(t).GetVersionFieldData(f(t, "NAME"), n).AsString(), want.v.name);
    }
  }
}

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

void RunRound(unsigned seed, int steps) {
  std::cout << "soak seed " << seed << ", " << steps << " steps (replay: VRL_SOAK_SEED=" << seed
            << " VRL_SOAK_STEPS=" << steps << ")" << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Soak soak(seed);
  soak.Run(steps);
  std::cout << "  " << soak.StepsRun() << " steps: " << soak.Tally() << std::endl;
}

class SoakTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(SoakTest, TableMatchesAPlainModel) { RunRound(GetParam(), EnvInt("VRL_SOAK_STEPS", 600)); }

INSTANTIATE_TEST_SUITE_P(Seeds, SoakTest, ::testing::Values(20261216u, 7u, 4242u));

// The long run: rounds with fresh seeds until VRL_SOAK_MINUTES have passed, or the one round
// VRL_SOAK_SEED names.
TEST(SoakLong, RoundsUntilTheTimeIsUp) {
  const int minutes = EnvInt("VRL_SOAK_MINUTES", 0);
  const char* seedText = std::getenv("VRL_SOAK_SEED");
  if (minutes <= 0 && !(seedText && *seedText)) GTEST_SKIP() << "set VRL_SOAK_MINUTES or VRL_SOAK_SEED";
  const int steps = EnvInt("VRL_SOAK_STEPS", 5000);
  if (seedText && *seedText) {
    RunRound(static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)), steps);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
  std::random_device device;
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end && !HasFailure()) {
    RunRound(device(), steps);
    ++rounds;
  }
  std::cout << "soak: " << rounds << " rounds of " << steps << " steps" << std::endl;
}

}  // namespace
