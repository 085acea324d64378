// The in-memory table against a plain model (a vector of rows in row order): the same random
// inserts, appends, edits, deletes, index switches and filters, and after every step the cursor
// must show exactly the model's rows, in the current index's order, with matching counts,
// record numbers and key searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "check_invariants.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"

namespace {

using namespace vrl;

// One row of the model. The id is unique and stays fixed through edits, so it ties a model row to
// its table row, while val drives one index and both filters.
struct Row {
  int id;
  int val;
  std::string name;
};

// The step loop casts pick(3) to this enum and to Filter, so their values must stay 0 to 2; a new
// enumerator needs a larger count there.
enum class Order { Rows, ByValId, ByIdDesc };
enum class Filter { None, High, Outer };

// Must agree with the filter texts the test sets: val 11 passes High, and 5 to 15 fail Outer.
bool passes(const Row& r, Filter f) {
  switch (f) {
    case Filter::None: return true;
    case Filter::High: return r.val > 10;
    case Filter::Outer: return r.val < 5 || r.val > 15;
  }
  return true;
}

// Ids are unique, so both sorted orders are total and the unstable std::sort has one possible
// result. Order::Rows keeps the model's own order.
std::vector<Row> view(const std::vector<Row>& model, Order order, Filter filter) {
  std::vector<Row> out;
  for (const Row& r : model)
    if (passes(r, filter)) out.push_back(r);
  if (order == Order::ByValId)
    std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return std::tie(a.val, a.id) < std::tie(b.val, b.id); });
  else if (order == Order::ByIdDesc)
    std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.id > b.id; });
  return out;
}

TEST(CursorProperty, TableMatchesAPlainModel) {
  TvrlMemTable t;
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("VAL", db::ftInteger);
  t.FieldDefs().Add("NAME", db::ftString, 12);
  t.Open();
  vrl::Indexing(t).AddIndex("BYVAL", "VAL;ID", {});
  vrl::Indexing(t).AddIndex("BYIDDESC", "ID", {db::TIndexOption::ixDescending});

  std::mt19937 rng(20261216);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  std::vector<Row> model;
  Order order = Order::Rows;
  Filter filter = Filter::None;
  int nextId = 1;
  auto modelAt = [&](int id) {
    return std::find_if(model.begin(), model.end(), [&](const Row& r) { return r.id == id; });
  };
  // Braced initializers run left to right, so the random draws keep a fixed order; ids only grow,
  // so a deleted one is not used again.
  auto newRow = [&] { return Row{nextId++, pick(21), "r" + std::to_string(pick(1000))}; };
  auto curId = [&] { return t.FieldByName("ID")->AsInteger(); };
  auto postRow = [&](const Row& r) {
    t.FieldByName("ID")->SetAsInteger(r.id);
    t.FieldByName("VAL")->SetAsInteger(r.val);
    t.FieldByName("NAME")->SetAsString(r.name);
    t.Post();
  };

  for (int step = 0; step < 400; ++step) {
    const std::vector<Row> before = view(model, order, filter);
    // Stand on a random visible row.
    int at = -1;
    if (!before.empty()) {
      at = pick(static_cast<int>(before.size()));
      t.First();
      t.MoveBy(at);
      ASSERT_EQ(curId(), before[static_cast<size_t>(at)].id) << "step " << step;
    }
    // A draw that cannot apply falls through: 0 to 2 become an append while an index is active,
    // and 4 to 6 end as the cancelled insert when no row is visible.
    const int op = pick(10);
    std::string what;
    if (op <= 2 && order == Order::Rows) {
      what = "insert";
      Row r = newRow();
      // In front of the current row in row order (at the end when no row is visible).
      auto pos = at < 0 ? model.end() : modelAt(before[static_cast<size_t>(at)].id);
      // Hidden rows keep their places: with ids 1, 2, 3 and 2 filtered out, inserting at row 3
      // gives 1, 2, 4, 3.
      model.insert(pos, r);
      if (op == 0) {
        t.InsertRecord({r.id, r.val, r.name});
      } else {
        t.Insert();
        postRow(r);
      }
    } else if (op <= 3) {
      what = "append";
      Row r = newRow();
      model.push_back(r);
      if (pick(2)) {
        t.AppendRecord({r.id, r.val, r.name});
      } else {
        t.Append();
        postRow(r);
      }
    } else if (op <= 5 && at >= 0) {
      what = "edit";
      auto it = modelAt(curId());
      it->val = pick(21);
      it->name = "e" + std::to_string(pick(1000));
      t.Edit();
      t.FieldByName("VAL")->SetAsInteger(it->val);
      t.FieldByName("NAME")->SetAsString(it->name);
      t.Post();
    } else if (op == 6 && at >= 0) {
      what = "delete";
      // The model row goes first, because curId() no longer names it once the table has deleted
      // it.
      model.erase(modelAt(curId()));
      t.Delete();
    } else if (op == 7) {
      what = "index";
      order = static_cast<Order>(pick(3));
      t.SetIndexName(order == Order::Rows ? "" : order == Order::ByValId ? "BYVAL" : "BYIDDESC");
    } else if (op == 8) {
      what = "filter";
      filter = static_cast<Filter>(pick(3));
      // Filtering is off while the text changes; for None the Outer text is set but stays unused.
      t.SetFiltered(false);
      t.SetFilterText(filter == Filter::High ? "VAL > 10" : "VAL < 5 or VAL > 15");
      t.SetFiltered(filter != Filter::None);
    } else {
      what = "cancelled insert";
      t.Append();
      t.FieldByName("ID")->SetAsInteger(-1);
      t.Cancel();
    }

    ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t)) << "step " << step << " " << what;
    const std::vector<Row> expected = view(model, order, filter);
    ASSERT_EQ(t.RecordCount(), static_cast<int>(expected.size())) << "step " << step << " " << what;
    size_t i = 0;
    for (t.First(); !t.Eof(); t.Next(), ++i) {
      // Stops a walk that yields too many rows before expected is read out of range; the check
      // after the loop catches one that ends early.
      ASSERT_LT(i, expected.size()) << "step " << step << " " << what;
      ASSERT_EQ(curId(), expected[i].id) << "step " << step << " " << what << " row " << i;
      ASSERT_EQ(t.FieldByName("VAL")->AsInteger(), expected[i].val);
      ASSERT_EQ(t.FieldByName("NAME")->AsString(), expected[i].name);
      if (filter == Filter::None) {
        ASSERT_EQ(t.RecNo(), static_cast<int>(i) + 1);
      }
    }
    ASSERT_EQ(i, expected.size()) << "step " << step << " " << what;
    if (!model.empty()) {
      const Row& r = model[static_cast<size_t>(pick(static_cast<int>(model.size())))];
      // The sample comes from the whole model, hidden rows included: under Outer a row with val 12
      // must look up as null.
      ASSERT_EQ(t.Lookup("ID", r.id, "VAL").IsNull(), !passes(r, filter));
      if (passes(r, filter)) {
        ASSERT_EQ(t.Lookup("ID", r.id, "NAME").AsString(), r.name);
        ASSERT_TRUE(t.Locate("ID", r.id, {}));
        ASSERT_EQ(t.FieldByName("VAL")->AsInteger(), r.val);
      }
    }
  }
}

}  // namespace
