// A load from another dataset that nothing watches row by row stores its rows directly (native
// bytes into slots, through the store's bulk port) instead of posting each one. These tests load
// the same source twice, once plainly and once with a record handler that accepts every row (which
// makes the load post row by row), and require the two tables to be the same: values, nulls,
// empty texts, cut texts, blobs, update statuses, order, indexes, errors and the rows a failure
// leaves. The source counts its field reads, which tells whether the direct road was taken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "check_invariants.h"
#include "db/rowset.h"
#include "memtable/copying.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/ranges.h"

namespace {

using namespace vrl;
using CO = TvrlMemTableCopyTableOption;
using rtl::Variant;

// `size` stays 0 for types given without a length, such as integers and blobs. The same struct
// describes source fields and destination fields.
struct TFieldSpec {
  std::string name;
  db::TFieldType type;
  int size = 0;
};

// A rowset source holding the given rows; it counts the reads of each field (inline values and
// blob bytes) and can fail reading the value of field ID when it is a given number.
class TCountingSource : public db::TRowsetDataSet {
public:
  // The rows are only kept here. They become records when LoadRows runs, so each one must list its
  // values in the order of `fields`.
  TCountingSource(const std::vector<TFieldSpec>& fields, std::vector<std::vector<Variant>> rows) : rows_(std::move(rows)) {
    for (const TFieldSpec& f : fields) FieldDefs().Add(f.name, f.type, f.size);
  }
  // The count goes up before the value is fetched, so a read that finds null, or one that then
  // throws, is counted too.
  bool GetFieldData(db::TField* field, std::span<uint8_t> buffer) override {
    ++reads[field->FieldName()];
    const bool present = TRowsetDataSet::GetFieldData(field, buffer);
    // The tests run in this order so that the bytes are looked at only when a value is present and
    // the buffer holds the four bytes that memcpy takes. A null, or a call with a shorter buffer,
    // passes without failing.
    if (failAtId > 0 && present && field->FieldName() == "ID" && buffer.size() >= 4) {
      int32_t id;
      std::memcpy(&id, buffer.data(), 4);
      if (id == failAtId) throw std::runtime_error("source failed");
    }
    return present;
  }
  // Blob bytes are counted under the same field name as inline values, so a field read both ways
  // shows the sum of the two.
  bool GetBlobBytes(db::TField* field, std::span<const uint8_t>& bytes) override {
    ++reads[field->FieldName()];
    return TRowsetDataSet::GetBlobBytes(field, bytes);
  }
  // Keyed by field name. One source serves several loads, so the caller clears the map before each
  // load it wants to measure.
  std::map<std::string, int> reads;
  int failAtId = 0;   // 0: never

protected:
  // `rows_` is only read, never moved from, so the same source can supply its rows again for a
  // second load.
  void LoadRows() override {
    for (const std::vector<Variant>& r : rows_) AppendRowValues(r);
  }

private:
  std::vector<std::vector<Variant>> rows_;
};

// Adds the definitions without opening the table. Some set-ups open it afterwards, and others
// leave it closed for the load.
void define(TvrlMemTable& t, const std::vector<TFieldSpec>& fields) {
  for (const TFieldSpec& f : fields) t.FieldDefs().Add(f.name, f.type, f.size);
}

// Every row's values in the table's present order ("<null>" for null), with its update status.
std::vector<std::string> dump(TvrlMemTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    // The brackets keep an empty text apart from a null: ID 1 with an empty name and status 0
    // gives "[1]|[]|0", with a null name "[1]|<null>|0". A text that itself reads "<null>" would
    // still show inside brackets.
    for (db::TField* f : t.Fields()) row += (f->IsNull() ? std::string("<null>") : "[" + f->AsString() + "]") + "|";
    row += std::to_string(static_cast<int>(t.UpdateStatus()));
    out.push_back(row);
  }
  return out;
}

// Taking a list of numbers lets a blob hold zero bytes, which a plain C string would end at.
Variant bytes(std::initializer_list<uint8_t> b) { return Variant::FromBytes(std::vector<uint8_t>(b)); }

// One load of `source` into a fresh table made by `setUp`; `posted` adds a record handler that
// accepts every row, so that the load posts row by row.
struct TLoad {
  // Stays empty when the table is not active after the load.
  std::vector<std::string> rows;
  std::string error;
  int reads = 0;   // the source's reads of all fields
};

// Each call builds its own table, so the source is the one thing shared by the loads that a test
// compares. An exception from the load becomes text in the result, so two failures can be compared
// like two successes.
TLoad load(TCountingSource& source, const std::function<void(TvrlMemTable&)>& setUp, bool posted,
           TvrlMemTableCopyTableOptions options = {}) {
  TvrlMemTable t;
  setUp(t);
  if (posted) t.OnLoadRecord = [](db::TDataSet*, bool& accept) { accept = true; };
  source.reads.clear();
  TLoad r;
  // A marker rather than an empty string, so that an exception with an empty message is not
  // mistaken for success.
  r.error = "(no exception)";
  try {
    vrl::Copying(t).LoadFromDataSet(&source, options, "");
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  for (const auto& [name, n] : source.reads) r.reads += n;
  // gtest's ASSERT macros return from the enclosing function without a value, which does not
  // compile in a function returning TLoad. The lambda returns void, so a failed check is recorded,
  // the lambda ends and the load's result is still collected.
  [&] { ASSERT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t)); }();
  t.OnLoadRecord = nullptr;
  // With the filter off the dump also holds the rows it would hide, so a difference in a hidden
  // row still shows.
  t.SetFiltered(false);
  if (t.Active()) r.rows = dump(t);
  return r;
}

// ---- Each pair of field types: the direct road where the bytes agree, the same rows either way --

struct TPairCase {
  const char* what;
  TFieldSpec source;
  TFieldSpec destination;
  // Each value becomes one source row, with IDs counted from 1.
  std::vector<Variant> values;
  // True expects fewer reads than posting, false exactly as many. It does not follow from equal
  // types: integer into string is true, while boolean into boolean is false. The reads of the ID
  // column are in the total as well, so false expects no saving there either.
  bool direct;
};

TEST(CopyDirect, EachPairOfTypesGivesWhatPostsGive) {
  const std::string longText = "abcd\xC3\xA9xyz";                 // the cut at 5 falls inside the e-acute
  // Nine bytes in all. A cut at 5 keeps the first character (bytes 1 to 3) and falls inside the
  // second (bytes 4 to 6), so this text also tests a cut within a character.
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";   // three characters of three bytes
  const std::vector<TPairCase> cases = {
      {"integer", {"V", db::ftInteger}, {"V", db::ftInteger}, {Variant(1), Variant::Null(), Variant(-2147483647)}, true},
      {"smallint", {"V", db::ftSmallint}, {"V", db::ftSmallint}, {Variant(int16_t{-5}), Variant::Null()}, true},
      {"word", {"V", db::ftWord}, {"V", db::ftWord}, {Variant(uint16_t{65535}), Variant::Null()}, true},
      {"largeint", {"V", db::ftLargeint}, {"V", db::ftLargeint}, {Variant(int64_t{1} << 40), Variant::Null()}, true},
      {"float", {"V", db::ftFloat}, {"V", db::ftFloat}, {Variant(0.1), Variant(-0.0), Variant::Null(), Variant(1e300)}, true},
      {"string widened", {"V", db::ftString, 10}, {"V", db::ftString, 20}, {Variant("abc"), Variant(""), Variant::Null()}, true},
      {"string cut", {"V", db::ftString, 20}, {"V", db::ftString, 5}, {Variant(longText), Variant(cjk), Variant("12345")}, true},
      {"memo into string", {"V", db::ftMemo}, {"V", db::ftString, 8}, {Variant("memo"), Variant(""), Variant::Null(), Variant("a memo longer than eight")}, true},
      {"blob", {"V", db::ftBlob}, {"V", db::ftBlob}, {bytes({0, 1, 0, 255}), bytes({}), Variant::Null()}, true},
      {"memo", {"V", db::ftMemo}, {"V", db::ftMemo}, {Variant("text\nlines"), Variant(""), Variant::Null()}, true},
      {"blob into memo", {"V", db::ftBlob}, {"V", db::ftMemo}, {bytes({'h', 'i'}), Variant::Null()}, true},
      {"integer into string", {"V", db::ftInteger}, {"V", db::ftString, 3}, {Variant(12345), Variant::Null()}, true},
      {"largeint into string", {"V", db::ftLargeint}, {"V", db::ftString, 30}, {Variant(int64_t{-1} << 50), Variant::Null()}, true},
      {"float into string", {"V", db::ftFloat}, {"V", db::ftString, 30}, {Variant(2.5), Variant(1e-9), Variant::Null()}, true},
      {"date-time into string", {"V", db::ftDateTime}, {"V", db::ftString, 30}, {Variant(45000.25), Variant::Null()}, true},
      {"wide string into string", {"V", db::ftWideString, 10}, {"V", db::ftString, 4}, {Variant("\xC3\xA9t\xC3\xA9"), Variant(""), Variant::Null()}, true},
      {"string into integer", {"V", db::ftString, 10}, {"V", db::ftInteger}, {Variant("12"), Variant::Null()}, false},
      {"float into integer", {"V", db::ftFloat}, {"V", db::ftInteger}, {Variant(2.5), Variant::Null()}, false},
      {"integer into largeint", {"V", db::ftInteger}, {"V", db::ftLargeint}, {Variant(7), Variant::Null()}, false},
      {"boolean", {"V", db::ftBoolean}, {"V", db::ftBoolean}, {Variant(true), Variant(false), Variant::Null()}, false},
      {"date-time", {"V", db::ftDateTime}, {"V", db::ftDateTime}, {Variant(45000.25), Variant::Null()}, false},
      {"wide memo into string", {"V", db::ftWideMemo}, {"V", db::ftString, 8}, {Variant("wide \xE6\x97\xA5 memo"), Variant(""), Variant::Null()}, true},
      {"blob into string", {"V", db::ftBlob}, {"V", db::ftString, 8}, {bytes({'a', 0, 'b'}), Variant::Null()}, true},
      {"wide memo into memo", {"V", db::ftWideMemo}, {"V", db::ftMemo}, {Variant("wide"), Variant::Null()}, false},
      {"blob into graphic", {"V", db::ftBlob}, {"V", db::ftGraphic}, {bytes({1, 2}), Variant::Null()}, true},
      {"string into wide string", {"V", db::ftString, 8}, {"V", db::ftWideString, 8}, {Variant("w"), Variant::Null()}, false},
  };
  for (const TPairCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<Variant>> rows;
    for (size_t i = 0; i < c.values.size(); ++i) rows.push_back({Variant(static_cast<int>(i + 1)), c.values[i]});
    TCountingSource source({{"ID", db::ftInteger}, c.source}, rows);
    auto setUp = [&](TvrlMemTable& t) { define(t, {{"ID", db::ftInteger}, c.destination}); };
    // Both loads use the same source one after the other. `load` clears the read counts at its
    // start, so each result holds its own reads only.
    const TLoad direct = load(source, setUp, false), posted = load(source, setUp, true);
    EXPECT_EQ(direct.error, "(no exception)");
    EXPECT_EQ(direct.rows, posted.rows);
    // Two empty dumps would be equal as well, so the number of rows is checked separately.
    EXPECT_EQ(direct.rows.size(), c.values.size());
    // The direct road reads each value once; posts read it at least twice (null test, value).
    if (c.direct) EXPECT_LT(direct.reads, posted.reads);
    else EXPECT_EQ(direct.reads, posted.reads);
    // Wide and 8-bit text converted through UTF-8 (the window's load) gives the same either way.
    const TvrlMemTableCopyTableOptions utf8{CO::mtcpoWideStringUTF8};
    const TLoad directUtf8 = load(source, setUp, false, utf8), postedUtf8 = load(source, setUp, true, utf8);
    EXPECT_EQ(directUtf8.error, "(no exception)");
    EXPECT_EQ(directUtf8.rows, postedUtf8.rows);
    // Less or equal, because the test does not fix which pairs go direct under this option. It
    // only requires that the plain load never reads more than the posting one.
    EXPECT_LE(directUtf8.reads, postedUtf8.reads);
  }
}

// ---- What makes a load post row by row ------------------------------------------------------------

TEST(CopyDirect, AWatchedTableOrAnOptionMakesTheLoadPostEachRowWithTheSameResult) {
  const std::vector<std::vector<Variant>> rows = {{Variant(1), Variant("one")}, {Variant(2), Variant::Null()}, {Variant(3), Variant("three")}};
  TCountingSource source({{"ID", db::ftInteger}, {"NAME", db::ftString, 10}}, rows);
  // Leaves the table closed. The set-ups below that reach a field through FieldByName open it
  // first.
  auto plain = [](TvrlMemTable& t) { define(t, {{"ID", db::ftInteger}, {"NAME", db::ftString, 10}}); };
  struct TWatch {
    const char* what;
    std::function<void(TvrlMemTable&)> setUp;
    // The last two cases watch nothing and use the plain set-up; for them the option alone must
    // make the load post.
    TvrlMemTableCopyTableOptions options;
  };
  // Shared by all the counting handlers, which hold it by reference, so it has to be reset before
  // each load and saved before the next one.
  int calls = 0;
  const std::vector<TWatch> watches = {
      {"AfterPost", [&](TvrlMemTable& t) { plain(t); t.AfterPost = [&](db::TDataSet*) { ++calls; }; }, {}},
      {"BeforeInsert", [&](TvrlMemTable& t) { plain(t); t.BeforeInsert = [&](db::TDataSet*) { ++calls; }; }, {}},
      {"OnNewRecord", [&](TvrlMemTable& t) { plain(t); t.OnNewRecord = [&](db::TDataSet*) { ++calls; }; }, {}},
      {"AfterScroll", [&](TvrlMemTable& t) { plain(t); t.AfterScroll = [&](db::TDataSet*) { ++calls; }; }, {}},
      {"OnLoadField", [&](TvrlMemTable& t) { plain(t); t.OnLoadField = [&](db::TDataSet*, int, db::TField*) { ++calls; }; }, {}},
      {"field OnValidate", [&](TvrlMemTable& t) { plain(t); t.Open(); t.FieldByName("NAME")->OnValidate = [&](db::TField*) { ++calls; }; }, {}},
      {"field OnChange", [&](TvrlMemTable& t) { plain(t); t.Open(); t.FieldByName("NAME")->OnChange = [&](db::TField*) { ++calls; }; }, {}},
      {"default expression", [&](TvrlMemTable& t) { plain(t); t.Open(); t.FieldByName("NAME")->SetDefaultExpression("dflt"); }, {}},
      {"auto-increment field", [&](TvrlMemTable& t) { plain(t); t.FieldDefs().Add("AI", db::ftAutoInc); }, {}},
      {"indexes kept up", plain, {CO::mtcpoDontDisableIndexes}},
      {"errors ignored", plain, {CO::mtcpoIgnoreErrors}},
  };
  for (const TWatch& w : watches) {
    SCOPED_TRACE(w.what);
    calls = 0;
    // No record handler is added here, so if this load posts row by row, the watch or the option
    // is the cause.
    const TLoad watched = load(source, w.setUp, false, w.options);
    const int watchedCalls = calls;
    calls = 0;
    const TLoad posted = load(source, w.setUp, true, w.options);
    EXPECT_EQ(watched.error, "(no exception)");
    EXPECT_EQ(watched.rows, posted.rows);
    EXPECT_EQ(watched.reads, posted.reads);   // posted row by row both times
    // The handlers stay on while `load` dumps the table, so calls made by opening or by moving
    // through the rows count on both sides. Cases without a counting handler compare 0 with 0.
    EXPECT_EQ(watchedCalls, calls);
  }
  // And with nothing watching, the same rows through the direct road.
  const TLoad direct = load(source, plain, false), posted = load(source, plain, true);
  EXPECT_EQ(direct.rows, posted.rows);
  // The control for the cases above: with the same source and fields but no watch the reads drop,
  // so the equal reads there come from the watch.
  EXPECT_LT(direct.reads, posted.reads);
}

// ---- The destination's indexes, filter, range, versioning and required fields ---------------------

TEST(CopyDirect, IndexesFilterRangeAndVersioningComeOutAsPostsLeaveThem) {
  // The IDs arrive out of order and one name is null, so index order differs from arrival order.
  // ID 4 is left free for the row appended after the load, which therefore breaks no unique index.
  const std::vector<std::vector<Variant>> rows = {
      {Variant(3), Variant("c")}, {Variant(1), Variant("a")}, {Variant(2), Variant::Null()}, {Variant(5), Variant("e")}};
  TCountingSource source({{"ID", db::ftInteger}, {"NAME", db::ftString, 10}}, rows);
  auto fields = [](TvrlMemTable& t) { define(t, {{"ID", db::ftInteger}, {"NAME", db::ftString, 10}}); };
  struct TDest {
    const char* what;
    std::function<void(TvrlMemTable&)> setUp;
    // Left empty where the common state is enough; the loop tests it before calling.
    std::function<std::vector<std::string>(TvrlMemTable&)> after;   // more of the table's state
  };
  const std::vector<TDest> dests = {
      {"sorted current index",
       [&](TvrlMemTable& t) {
         fields(t);
         t.Open();
         t.SetIndexFieldNames("NAME");
       },
       {}},
      {"unique index",
       [&](TvrlMemTable& t) {
         fields(t);
         t.Open();
         vrl::Indexing(t).AddIndex("UID", "ID", {db::TIndexOption::ixUnique});
         t.SetIndexName("UID");
       },
       {}},
      {"filter",
       [&](TvrlMemTable& t) {
         fields(t);
         t.Open();
         t.SetFilterText("ID > 1");
         t.SetFiltered(true);
       },
       [](TvrlMemTable& t) {
         // Switches the filter on whatever state the load left it in, so this dump shows which
         // loaded rows pass "ID > 1".
         t.SetFiltered(true);
         return dump(t);
       }},
      {"range",
       [&](TvrlMemTable& t) {
         fields(t);
         t.Open();
         t.SetIndexFieldNames("ID");
         // Of the source's IDs, 2 and 3 lie within these bounds while 1 and 5 lie outside. The row
         // appended later has ID 4, the upper bound itself.
         vrl::Ranges(t).SetRange({Variant(2)}, {Variant(4)});
       },
       {}},
      {"versioning",
       [&](TvrlMemTable& t) {
         fields(t);
         t.SetEnableVersioning(true);
         t.Open();
       },
       {}},
      {"appending to rows there",
       [&](TvrlMemTable& t) {
         fields(t);
         t.Open();
         t.AppendRecord({Variant(9), Variant("z")});
       },
       {}},
  };
  for (const TDest& d : dests) {
    SCOPED_TRACE(d.what);
    // Does not use `load`, because that switches the filter off and discards the table, while here
    // the table is dumped as it stands and then takes one more row.
    auto afterLoad = [&](bool posted) {
      TvrlMemTable t;
      d.setUp(t);
      if (posted) t.OnLoadRecord = [](db::TDataSet*, bool& accept) { accept = true; };
      // The append option is chosen by the case's name, so this text must stay the same as the
      // name in the list above.
      const TvrlMemTableCopyTableOptions options =
          std::string(d.what) == "appending to rows there" ? TvrlMemTableCopyTableOptions{CO::mtcpoAppend} : TvrlMemTableCopyTableOptions{};
      source.reads.clear();
      vrl::Copying(t).LoadFromDataSet(&source, options, "");
      EXPECT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
      t.OnLoadRecord = nullptr;
      int reads = 0;
      for (const auto& [name, n] : source.reads) reads += n;
      std::vector<std::string> state = dump(t);   // in the order the table shows
      // The comparison below recognises this line by its "count " prefix. Dumped rows begin with
      // "[", "<null>" or "then ", so none of them is taken for it.
      state.push_back("count " + std::to_string(t.RecordCount()) + " reads " + std::to_string(reads));
      if (d.after) for (const std::string& s : d.after(t)) state.push_back(s);
      // A row posted afterwards finds the indexes current.
      t.AppendRecord({Variant(4), Variant("d")});
      for (const std::string& s : dump(t)) state.push_back("then " + s);
      return state;
    };
    const std::vector<std::string> direct = afterLoad(false), posted = afterLoad(true);
    // Must stop the test when the sizes differ, since the loop indexes `posted` by the size of
    // `direct`.
    ASSERT_EQ(direct.size(), posted.size());
    for (size_t i = 0; i < direct.size(); ++i) {
      if (direct[i].rfind("count ", 0) == 0) continue;   // the reads differ by design
      EXPECT_EQ(direct[i], posted[i]) << i;
    }
  }
}

// ---- Failures: what a post refuses, a source failing half-way -----------------------------------------

TEST(CopyDirect, AFailureLeavesTheTableAsPostsLeaveIt) {
  // Also opens the table, because the set-ups that follow set a field property, add an index or
  // choose an index order on it.
  auto twoFields = [](TvrlMemTable& t) {
    define(t, {{"ID", db::ftInteger}, {"NAME", db::ftString, 10}, {"PIC", db::ftBlob}});
    t.Open();
  };
  std::vector<std::vector<Variant>> many;
  // The numbers stop at 250, so each still fits the single byte stored in PIC.
  for (int i = 1; i <= 250; ++i) many.push_back({Variant(i), Variant("row " + std::to_string(i)), bytes({static_cast<uint8_t>(i), 0})});
  struct TFailure {
    const char* what;
    std::vector<std::vector<Variant>> rows;
    int failAtId;
    std::function<void(TvrlMemTable&)> setUp;
    // Empty means that no particular message is expected; the two loads must then merely agree
    // with each other.
    std::string error;
    // Rows that must remain after the failure, checked only when `error` is given. A source
    // failing at ID 137 leaves rows 1 to 136, and a null name in the third row leaves 2.
    size_t rowsLeft;
  };
  const std::vector<TFailure> failures = {
      {"a required field left null",
       {{Variant(1), Variant("a")}, {Variant(2), Variant("b")}, {Variant(3), Variant::Null()}, {Variant(4), Variant("d")}},
       0,
       [&](TvrlMemTable& t) {
         twoFields(t);
         // The third source row has a null NAME, so the load has to stop there with two rows
         // stored.
         t.FieldByName("NAME")->SetRequired(true);
       },
       "Field 'NAME' must have a value", 2},
      {"duplicates under a unique index",
       {{Variant(1), Variant("a")}, {Variant(1), Variant("b")}},
       0,
       [&](TvrlMemTable& t) {
         twoFields(t);
         vrl::Indexing(t).AddIndex("UID", "ID", {db::TIndexOption::ixUnique});
       },
       "", 0},
      {"the source failing half-way", many, 137,
       [&](TvrlMemTable& t) {
         twoFields(t);
         // Text order differs from arrival order ("row 10" sorts before "row 2"), so the rows left
         // by the failure also have to be placed correctly in the index.
         t.SetIndexFieldNames("NAME");
       },
       "source failed", 136},
  };
  for (const TFailure& f : failures) {
    SCOPED_TRACE(f.what);
    TCountingSource source({{"ID", db::ftInteger}, {"NAME", db::ftString, 10}, {"PIC", db::ftBlob}}, f.rows);
    // The failure is tied to an ID value and not to a number of reads. Both loads therefore break
    // at the same row, although they read the source a different number of times.
    source.failAtId = f.failAtId;
    const TLoad direct = load(source, f.setUp, false), posted = load(source, f.setUp, true);
    if (!f.error.empty()) {
      EXPECT_EQ(direct.error, f.error);
      EXPECT_EQ(direct.rows.size(), f.rowsLeft);
    }
    EXPECT_EQ(direct.error, posted.error);
    EXPECT_EQ(direct.rows, posted.rows);
  }
}

// ---- Limits, progress ------------------------------------------------------------------------------------

TEST(CopyDirect, ProgressLoadLimitAndCountsAreThoseOfPosts) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 450; ++i) rows.push_back({Variant(i)});
  TCountingSource source({{"ID", db::ftInteger}}, rows);
  // With 450 rows in the source, the limits 300, 450 and 451 lie below, exactly at and just above
  // the row count. The exact one matters for whether the load counts as complete.
  for (const int limit : {0, 300, 450, 451}) {
    SCOPED_TRACE(limit);
    auto run = [&](bool posted) {
      TvrlMemTable t;
      define(t, {{"ID", db::ftInteger}});
      t.SetLoadLimit(limit);
      std::vector<std::string> seen;
      // Each call is kept as "percent/code", so the two loads must report the same steps, equally
      // often and in the same order.
      t.OnProgress = [&](db::TDataSet*, int percent, TvrlProgressCode code) {
        seen.push_back(std::to_string(percent) + "/" + std::to_string(static_cast<int>(code)));
      };
      if (posted) t.OnLoadRecord = [](db::TDataSet*, bool& accept) { accept = true; };
      vrl::Copying(t).LoadFromDataSet(&source, {}, "");
      t.OnLoadRecord = nullptr;
      // Joins the same list as the progress calls and the rows, so one comparison covers them all.
      seen.push_back("count " + std::to_string(t.LoadCount()) + " completely " + std::to_string(t.LoadedCompletely()) +
                     " rows " + std::to_string(t.RecordCount()));
      for (const std::string& r : dump(t)) seen.push_back(r);
      return seen;
    };
    EXPECT_EQ(run(false), run(true));
  }
}

// Another table as the source (its own store), with a mapping: the same rows either way.
TEST(CopyDirect, FromAnotherTableWithAMappingGivesWhatPostsGive) {
  vrl::TvrlMemTable src;
  define(src, {{"ID", db::ftInteger}, {"TXT", db::ftMemo}, {"PIC", db::ftBlob}, {"NUM", db::ftFloat}});
  src.Open();
  src.AppendRecord({Variant(1), Variant("first memo"), bytes({1, 0, 2}), Variant(0.5)});
  src.AppendRecord({Variant(2), Variant::Null(), Variant::Null(), Variant::Null()});
  // An empty text and an empty blob, next to the nulls of the row before, check that the copy does
  // not turn one into the other.
  src.AppendRecord({Variant(3), Variant(""), bytes({}), Variant(-1.25)});
  auto run = [&](bool posted) {
    TvrlMemTable t;
    define(t, {{"ID", db::ftInteger}, {"NAME", db::ftString, 5}, {"PIC", db::ftBlob}, {"NUM", db::ftFloat}});
    if (posted) t.OnLoadRecord = [](db::TDataSet*, bool& accept) { accept = true; };
    // The mapping reads destination=source. The destination has no TXT field, so NAME gets its
    // text through this pair alone, and its size of 5 cuts "first memo" to "first".
    vrl::Copying(t).LoadFromDataSet(&src, {}, "NAME=TXT");
    EXPECT_NO_FATAL_FAILURE(memtest::CheckTableInvariants(t));
    t.OnLoadRecord = nullptr;
    return dump(t);
  };
  const std::vector<std::string> direct = run(false);
  EXPECT_EQ(direct, run(true));
  // Guards the access to `direct[0]` below, which an empty result would make invalid.
  ASSERT_EQ(direct.size(), 3u);
  // Constructing a string from a literal stops at the first zero byte, so the blob 1, 0, 2 is put
  // together from pieces with its zero added as a string of one character. The final 0 is the
  // row's update status.
  EXPECT_EQ(direct[0], std::string("[1]|[first]|[\x01") + std::string(1, '\0') + "\x02]|[0.5]|0");
}

}  // namespace
