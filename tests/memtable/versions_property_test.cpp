// Record versions against a plain model: seeded random appends, inserts, edits (with and without
// changes), deletes, undos, check points, packs, nested transactions with commits and rollbacks,
// switches of the versioning mode and switch, through a table with a sorted index and through a
// second table attached to the same store. After every step the tables must show exactly the
// model's rows (values and statuses, in the sorted indexes' order), the store's counters must
// agree, and the store's and every index's invariants must hold. Every few steps every version of
// every visible row is compared too. Under the sanitizer build this also proves that no version is
// leaked or freed twice.
//
// The model keeps each row's chain of prior versions the way the store keeps them, and, as an
// independent check of rollback, a snapshot of the visible rows per open transaction level: a
// rollback must bring back the snapshot taken when that level started (unless an undo changed a
// row that the transaction had not touched, which a rollback cannot see).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>

#include "check_invariants.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/versions.h"
#include "version_model.h"

namespace {

using namespace vrl;
using memtest::CheckTableInvariants;
using US = TUpdateStatus;

struct Values {
  int val = 0;
  std::string name;
  std::optional<std::string> note;
  bool operator==(const Values&) const = default;
};

// A row: its id and its history (version_model.h).
struct Row : memtest::ModelRecord<Values> {
  int id = 0;
};
using Version = Row::Version;

using Seen = memtest::ShownRow<Values>;

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{id " << s.id << ", val " << s.v.val << ", " << s.v.name << ", " << s.v.note.value_or("<null>")
            << ", status " << static_cast<int>(s.status) << "}";
}

// The model: every row the store holds (deleted ones included), the store's counters.
struct Model {
  std::map<int, Row> rows;
  int level = 0;
  bool versioning = true;
  bool modeAll = true;
  intptr_t deletedCount = 0;
  bool dataModified = false;
  struct Snapshot {
    std::map<int, Seen> rows;
    bool tainted = false;
  };
  std::vector<Snapshot> snapshots;   // one per open transaction level

  std::map<int, Seen> visible() const {
    std::map<int, Seen> out;
    for (const auto& [id, r] : rows)
      if (r.status != US::usDeleted) out.emplace(id, Seen{id, r.v, r.status});
    return out;
  }
  void append(int id, const Values& v) {
    Row r;
    r.id = id;
    r.v = v;
    r.status = versioning ? US::usInserted : US::usUnmodified;
    r.level = level;
    rows[id] = r;
    dataModified = true;
  }
  void edit(int id, const Values& v) {
    rows.at(id).Edit(v, versioning, modeAll, level);
    dataModified = true;
  }
  void remove(int id) {
    Row& r = rows.at(id);
    if (versioning) {
      r.Delete(level);
      ++deletedCount;
    } else {
      rows.erase(id);
    }
    dataModified = true;
  }
  void undo(int id) {
    if (!versioning) return;
    Row& r = rows.at(id);
    if (r.level < level)
      for (auto& s : snapshots) s.tainted = true;   // a change the open transactions did not make
    if (r.Undo() == Row::Undone::Gone) rows.erase(id);
  }
  void start() {
    ++level;
    snapshots.push_back({visible(), false});
  }
  void commit() {
    if (level == 0) return;
    for (auto& [id, r] : rows) r.Commit(level);
    --level;
    snapshots.pop_back();
  }
  // Returns the snapshot the rollback must reproduce, if it can be trusted.
  std::optional<std::map<int, Seen>> rollback() {
    if (level == 0) return std::nullopt;
    dataModified = false;
    for (auto it = rows.begin(); it != rows.end();) {
      Row& r = it->second;
      if (!r.Rollback(level)) {
        it = rows.erase(it);
        continue;
      }
      if (r.status != US::usUnmodified) dataModified = true;
      ++it;
    }
    --level;
    Snapshot s = std::move(snapshots.back());
    snapshots.pop_back();
    if (s.tainted) return std::nullopt;
    return s.rows;
  }
  void checkPoint(bool markAsInserted) {
    dataModified = false;
    for (auto it = rows.begin(); it != rows.end();) {
      Row& r = it->second;
      r.prior.clear();
      if (r.status == US::usDeleted) {
        it = rows.erase(it);
        dataModified = true;
        continue;
      }
      r.status = markAsInserted ? US::usInserted : US::usUnmodified;
      if (markAsInserted) dataModified = true;
      ++it;
    }
    deletedCount = 0;
  }
};

class VersionsProperty : public ::testing::TestWithParam<unsigned> {
protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("VAL", db::ftInteger);
    t.FieldDefs().Add("NAME", db::ftString, 12);
    t.FieldDefs().Add("NOTE", db::ftString, 100);
    t.SetPerformance(TvrlPerformance::mtpfSmall);
    t.SetAttachMaxCount(2);
    t.Open();
    ASSERT_TRUE(t.Common().IsVarLengthField(t.FieldByName("NOTE")));
    vrl::Indexing(t).AddIndex("BYVAL", "VAL;ID", {});
    // An index that keeps deleted records: undo, rollback and check points must take them out.
    vrl::Indexing(t).AddIndex2("WITHDELETED", "NAME;ID", {},
                               {US::usUnmodified, US::usModified, US::usInserted, US::usDeleted});
    b.SetAttachedTo(&t);
    b.Open();
    vrl::Indexing(b).AddIndex("BYNAME", "NAME;ID", {db::TIndexOption::ixDescending});
    b.SetIndexName("BYNAME");
    t.SetVersioningMode(TvrlVersioningMode::mtvmAllSinceCheckPoint);
    t.SetEnableVersioning(true);
  }

  static Values read(TvrlCustomMemTable& table) {
    Values v;
    v.val = table.FieldByName("VAL")->AsInteger();
    v.name = table.FieldByName("NAME")->AsString();
    if (!table.FieldByName("NOTE")->IsNull()) v.note = table.FieldByName("NOTE")->AsString();
    return v;
  }
  static void write(TvrlCustomMemTable& table, const Values& v) {
    table.FieldByName("VAL")->SetAsInteger(v.val);
    table.FieldByName("NAME")->SetAsString(v.name);
    if (v.note) table.FieldByName("NOTE")->SetAsString(*v.note);
    else table.FieldByName("NOTE")->Clear();
  }
  Values randomValues() {
    Values v;
    v.val = pick(8);
    v.name = std::string(1, static_cast<char>('a' + pick(5))) + std::to_string(pick(4));
    if (pick(4)) v.note = "note " + std::to_string(pick(1000)) + std::string(static_cast<size_t>(pick(60)), 'x');
    return v;
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  // A random visible row's id, or 0 when there is none.
  int randomVisible() {
    std::vector<int> ids;
    for (const auto& [id, r] : model.rows)
      if (r.status != US::usDeleted) ids.push_back(id);
    return ids.empty() ? 0 : ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
  }
  TvrlCustomMemTable& someTable() { return pick(4) == 0 ? static_cast<TvrlCustomMemTable&>(b) : t; }

  // What `table` shows, in its current index's order.
  static std::vector<Seen> shown(TvrlCustomMemTable& table) {
    std::vector<Seen> out;
    for (table.First(); !table.Eof(); table.Next())
      out.push_back({table.FieldByName("ID")->AsInteger(), read(table), table.UpdateStatus()});
    return out;
  }

  void compare(bool withVersions, const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(t));
    ASSERT_NO_FATAL_FAILURE(CheckTableInvariants(b));
    ASSERT_EQ(t.Common().TransactionLevel(), model.level);
    ASSERT_EQ(t.Common().IsDataModified(), model.dataModified);
    ASSERT_EQ(t.Common().DeletedCount(), model.deletedCount);
    ASSERT_EQ(t.Engine().IsFiltered(), model.deletedCount > 0);
    ASSERT_EQ(b.Engine().IsFiltered(), model.deletedCount > 0);
    intptr_t held = 0;
    for (intptr_t i = 0; i < t.Common().RecordCount(); ++i) held += t.Common().Records(i) != nullptr;
    ASSERT_EQ(held, static_cast<intptr_t>(model.rows.size())) << [&] {
      std::string out = "model rows:";
      for (const auto& [id, r] : model.rows)
        out += " " + std::to_string(id) + "(s" + std::to_string(static_cast<int>(r.status)) + " l" +
               std::to_string(r.level) + " v" + std::to_string(r.prior.size()) + ")";
      out += "\nsteps:";
      for (const std::string& h : history) out += " | " + h;
      return out;
    }();

    std::vector<Seen> expected;
    for (const auto& [id, s] : model.visible()) expected.push_back(s);
    // t: by VAL, ID when BYVAL is current, else row order (compared by id).
    std::vector<Seen> got = shown(t);
    if (t.IndexName() == "BYVAL") {
      std::sort(expected.begin(), expected.end(),
                [](const Seen& x, const Seen& y) { return std::tie(x.v.val, x.id) < std::tie(y.v.val, y.id); });
    } else {
      std::sort(got.begin(), got.end(), [](const Seen& x, const Seen& y) { return x.id < y.id; });
    }
    ASSERT_EQ(got, expected);
    // b: by NAME, ID descending.
    std::sort(expected.begin(), expected.end(),
              [](const Seen& x, const Seen& y) { return std::tie(x.v.name, x.id) > std::tie(y.v.name, y.id); });
    ASSERT_EQ(shown(b), expected);
    ASSERT_EQ(b.RecordCount(), static_cast<int>(expected.size()));

    if (!withVersions) return;
    for (const auto& [id, r] : model.rows) {
      if (r.status == US::usDeleted) continue;
      ASSERT_TRUE(t.Locate("ID", id, {}));
      ASSERT_EQ(Versions(t).GetVersionCount(), static_cast<int>(r.prior.size()) + 1) << "row " << id;
      for (size_t k = 1; k <= r.prior.size(); ++k) {
        const Version& want = r.prior[k - 1];
        const int n = static_cast<int>(k);
        ASSERT_EQ(Versions(t).GetVersionStatus(n), want.status) << "row " << id << " version " << k;
        ASSERT_EQ(Versions(t).GetVersionFieldData(t.FieldByName("VAL"), n).AsInteger(), want.v.val);
        ASSERT_EQ(Versions(t).GetVersionFieldData(t.FieldByName("NAME"), n).AsString(), want.v.name);
        const rtl::Variant note = Versions(t).GetVersionFieldData(t.FieldByName("NOTE"), n);
        ASSERT_EQ(note.IsNull(), !want.v.note.has_value());
        if (want.v.note) {
          ASSERT_EQ(note.AsString(), *want.v.note);
        }
      }
      // The old value is the oldest version.
      const Values oldest = r.prior.empty() ? r.v : r.prior.back().v;
      ASSERT_EQ(t.FieldByName("VAL")->OldValue().AsInteger(), oldest.val) << "row " << id;
    }
  }

  TvrlMemTable t, b;
  Model model;
  std::vector<std::string> history;
  std::mt19937 rng;
};

TEST_P(VersionsProperty, TablesMatchAModelWithVersionsAndSnapshots) {
  rng.seed(GetParam());
  int nextId = 1;
  for (int i = 0; i < 12; ++i) {
    const Values v = randomValues();
    t.Append();
    t.FieldByName("ID")->SetAsInteger(nextId);
    write(t, v);
    t.Post();
    model.append(nextId++, v);
  }
  ASSERT_NO_FATAL_FAILURE(compare(true, "start"));

  const int steps = 1000;
  int checkedRollbacks = 0;
  for (int step = 0; step < steps; ++step) {
    std::string what;
    const int op = pick(100);
    if (op < 14) {   // append or insert
      TvrlCustomMemTable& table = someTable();
      const Values v = randomValues();
      if (pick(2) && model.visible().size() > 0) {
        table.First();
        table.MoveBy(pick(static_cast<int>(model.visible().size())));
        table.Insert();
      } else {
        table.Append();
      }
      table.FieldByName("ID")->SetAsInteger(nextId);
      write(table, v);
      table.Post();
      model.append(nextId, v);
      what = "append " + std::to_string(nextId++);
    } else if (op < 40) {   // edit
      const int id = randomVisible();
      if (!id) continue;
      TvrlCustomMemTable& table = someTable();
      ASSERT_TRUE(table.Locate("ID", id, {}));
      Values v = model.rows.at(id).v;
      const Values changed = randomValues();
      switch (pick(4)) {
        case 0: v.val = changed.val; break;
        case 1: v.name = changed.name; break;
        case 2: v.note = changed.note; break;
        default: v = changed;
      }
      table.Edit();
      if (v == model.rows.at(id).v) {
        table.Post();   // nothing written: no version, no status change
        what = "unchanged edit " + std::to_string(id);
      } else {
        write(table, v);
        table.Post();
        model.edit(id, v);
        what = "edit " + std::to_string(id);
      }
    } else if (op < 52) {   // delete
      const int id = randomVisible();
      if (!id) continue;
      TvrlCustomMemTable& table = someTable();
      ASSERT_TRUE(table.Locate("ID", id, {}));
      table.Delete();
      model.remove(id);
      what = "delete " + std::to_string(id);
    } else if (op < 62) {   // undo
      const int id = randomVisible();
      if (!id) continue;
      TvrlCustomMemTable& table = someTable();
      ASSERT_TRUE(table.Locate("ID", id, {}));
      Versions(table).Undo();
      model.undo(id);
      what = "undo " + std::to_string(id);
    } else if (op < 72) {   // start a transaction
      if (model.level >= 3) continue;
      if (model.versioning && model.modeAll) {
        Versions(t).StartTransaction();
        model.start();
      } else {
        EXPECT_THROW(Versions(t).StartTransaction(), EMemTableError);
      }
      what = "start";
    } else if (op < 79) {   // commit
      Versions(someTable()).Commit();
      if (model.level > 0) model.commit();
      what = "commit";
    } else if (op < 87) {   // rollback
      Versions(someTable()).Rollback();
      what = "rollback";
      if (auto snapshot = model.rollback()) {
        ASSERT_EQ(model.visible(), *snapshot) << "the model's own rollback at step " << step;
        ++checkedRollbacks;
      }
    } else if (op < 91) {   // check point (at level 0: it drops what a rollback would need)
      if (model.level > 0) continue;
      const bool mark = pick(3) == 0;
      Versions(t).CheckPoint(false, mark);
      model.checkPoint(mark);
      what = mark ? "check point marking inserted" : "check point";
    } else if (op < 93) {   // pack: one commit, a check point, the free slots gone
      if (model.level > 1) continue;
      t.PackTable();
      model.commit();
      model.checkPoint(false);
      what = "pack";
    } else if (op < 95) {   // switch the current index
      t.SetIndexName(t.IndexName() == "BYVAL" ? "" : "BYVAL");
      what = "index " + t.IndexName();
    } else if (op < 97) {   // versioning mode and switch, outside transactions
      if (model.level > 0) continue;
      if (pick(3) == 0) {
        model.versioning = !model.versioning;
        t.SetEnableVersioning(model.versioning);
      } else {
        model.modeAll = !model.modeAll;
        t.SetVersioningMode(model.modeAll ? TvrlVersioningMode::mtvmAllSinceCheckPoint
                                          : TvrlVersioningMode::mtvm1SinceCheckPoint);
      }
      what = "versioning " + std::to_string(model.versioning) + " mode all " + std::to_string(model.modeAll);
    } else {
      t.ClearModified();
      model.dataModified = false;
      what = "clear modified";
    }
    history.push_back(what);
    ASSERT_NO_FATAL_FAILURE(compare(step % 10 == 0 || what == "rollback", "step " + std::to_string(step) + ": " + what));
  }
  EXPECT_GT(checkedRollbacks, 5);   // the snapshots did check rollbacks
  // Closing frees every record with its chain; the sanitizer build reports anything left.
  b.Close();
  t.Close();
}

INSTANTIATE_TEST_SUITE_P(Seeds, VersionsProperty, ::testing::Values(1u, 20261216u, 77u, 4242u, 9001u));

}  // namespace
