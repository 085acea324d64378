// The type table: which types the engine holds, compares, indexes and how, and the definitions
// and sizes it refuses before anything is laid out.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/typetable.h"

namespace {

using namespace vrl;
using namespace db;

// Collects the type each row names, not the row's position. The result is a set, so comparing it
// with an expected set catches a type too many as well as one missing.
std::set<TFieldType> typesWhere(const std::function<bool(const TvrlTypeInfo&)>& pred) {
  std::set<TFieldType> out;
  for (const TvrlTypeInfo& t : kFieldTypeTable)
    if (pred(t)) out.insert(t.type);
  return out;
}

// Serves twice: as the expected answer of IsBlob and as the blob part of the supported types.
const std::set<TFieldType> kBlobs = {ftBlob, ftMemo,        ftGraphic, ftFmtMemo, ftParadoxOle,
                                     ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo};

TEST(TypeTable, HoldsExactlyTheStorableTypes) {
  std::set<TFieldType> supported = {ftString, ftFixedChar, ftWideString, ftFixedWideChar, ftSmallint, ftWord,
                                    ftBoolean, ftInteger, ftAutoInc, ftDate, ftTime, ftLongWord, ftShortint, ftByte,
                                    ftFloat, ftCurrency, ftDateTime, ftLargeint, ftSingle, ftBCD, ftFMTBcd, ftBytes,
                                    ftVarBytes, ftGuid, ftTimeStamp, ftOraTimeStamp, ftOraInterval, ftExtended,
                                    ftADT, ftArray};
  supported.insert(kBlobs.begin(), kBlobs.end());
  EXPECT_EQ(typesWhere([](const TvrlTypeInfo& t) { return t.Supported(); }), supported);
  EXPECT_EQ(typesWhere([](const TvrlTypeInfo& t) { return t.IsBlob(); }), kBlobs);
  // ftFixedWideChar is absent although ftFixedChar and ftWideString are eligible, and no blob is
  // in the list.
  EXPECT_EQ(typesWhere([](const TvrlTypeInfo& t) { return t.VarLengthEligible(); }),
            (std::set<TFieldType>{ftString, ftBytes, ftVarBytes, ftFixedChar, ftWideString}));
  for (const TvrlTypeInfo& t : kFieldTypeTable) EXPECT_EQ(TvrlCommon::IsSupportedFieldType(t.type), t.Supported());
  // A value beyond the enumeration supports nothing.
  EXPECT_FALSE(FieldTypeInfo(static_cast<TFieldType>(200)).Supported());
  // kFieldTypeCount is the first value past the enumeration, so this catches a bound that is off
  // by one; 200 above lies far outside.
  EXPECT_FALSE(TvrlCommon::IsSupportedFieldType(static_cast<TFieldType>(kFieldTypeCount)));
  // An unknown type takes no bytes whatever Size is passed, here 10.
  EXPECT_EQ(TvrlCommon::GetFieldSize(static_cast<TFieldType>(200), 10), 0);
}

// Field lists and indexes agree: what cannot be compared can be named in neither.
TEST(TypeTable, ComparableAndIndexableAgree) {
  const std::set<TFieldType> comparable = typesWhere([](const TvrlTypeInfo& t) { return t.comparable; });
  const std::set<TFieldType> indexable = typesWhere([](const TvrlTypeInfo& t) { return t.indexable; });
  // Starts from the storable types that are not blobs, ftADT and ftArray included, then adds the
  // three blob types that have a comparison. The other seven are checked for TvrlCompareKind::None
  // at the end.
  std::set<TFieldType> expected = typesWhere([](const TvrlTypeInfo& t) { return t.Supported() && !t.IsBlob(); });
  expected.insert({ftBlob, ftMemo, ftWideMemo});
  EXPECT_EQ(comparable, expected);
  expected.erase(ftBlob);   // compared by its bytes in field lists, but no index key
  EXPECT_EQ(indexable, expected);
  for (TFieldType t : {ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob})
    EXPECT_EQ(FieldTypeInfo(t).compare, TvrlCompareKind::None) << FieldTypeName(t);
}

TEST(TypeTable, FieldListsAndIndexesFollowTheTable) {
  TvrlMemTable t;
  t.FieldDefs().Add("PIC", ftGraphic);
  t.FieldDefs().Add("FMT", ftFmtMemo);
  t.FieldDefs().Add("MEMO", ftMemo);
  t.FieldDefs().Add("BLOB", ftBlob);
  t.Open();
  // A null message means that the call must succeed. Both outcomes are checked: a call that
  // returns fails the test if a message was expected, and one that throws fails it if the expected
  // message is null.
  struct Case { const char* field; const char* listError; const char* indexError; };
  const Case cases[] = {
      {"PIC", "Can't index on field PIC", "Can't index on field PIC"},
      {"FMT", "Can't index on field FMT", "Can't index on field FMT"},
      {"MEMO", nullptr, nullptr},
      {"BLOB", nullptr, "TvrlIndex.Create:  Datatype 15 not supported."},
  };
  for (const Case& c : cases) {
    TvrlFieldList list;
    try {
      list.Build(&t, c.field);
      EXPECT_EQ(c.listError, nullptr) << c.field;
    } catch (const rtl::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.listError) << c.field;
    }
    // Has its own try block, so that a field refused by the list is still offered to the index.
    // BLOB needs this split most: the list takes it and only the index refuses it.
    try {
      vrl::Indexing(t).AddIndex(std::string("I") + c.field, c.field, {});
      EXPECT_EQ(c.indexError, nullptr) << c.field;
    } catch (const rtl::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.indexError) << c.field;
    }
  }
}

TEST(TypeTable, StreamNamesAndFilterCodes) {
  struct Case { TFieldType type; const char* name; TvrlStreamValue value; };
  // Several types share a stream name, such as ftString and ftOraInterval under "String", so a
  // name alone does not identify the type. Some value kinds are not the obvious ones either:
  // ftLargeint travels as Float and ftByte as Bytes. Types with the kind None still have a name.
  const Case cases[] = {
      {ftString, "String", TvrlStreamValue::String},     {ftOraInterval, "String", TvrlStreamValue::String},
      {ftTimeStamp, "SQLTimeStamp", TvrlStreamValue::String}, {ftOraTimeStamp, "SQLTimeStamp", TvrlStreamValue::String},
      {ftFMTBcd, "FMTBcdField", TvrlStreamValue::Currency}, {ftDBaseOle, "dBaseOle", TvrlStreamValue::Bytes},
      {ftOraBlob, "HugeBlob", TvrlStreamValue::Bytes},   {ftOraClob, "HugeClob", TvrlStreamValue::String},
      {ftByte, "Byte", TvrlStreamValue::Bytes},          {ftLargeint, "LargeInt", TvrlStreamValue::Float},
      {ftWideString, "WideString", TvrlStreamValue::WideString},
      {ftFixedWideChar, "FixedWideChar", TvrlStreamValue::String},
      {ftAutoInc, "AutoInc", TvrlStreamValue::Integer},  {ftBoolean, "Boolean", TvrlStreamValue::Boolean},
      {ftIDispatch, "Dispatch", TvrlStreamValue::None},  {ftTimeStampOffset, "SQLTimeStampOffset", TvrlStreamValue::None},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FieldTypeInfo(c.type).streamName, c.name) << FieldTypeName(c.type);
    EXPECT_EQ(FieldTypeInfo(c.type).streamValue, c.value) << FieldTypeName(c.type);
  }
  // The filter's constant codes are the table's.
  const TFilterFieldMap& map = FilterFieldMap();
  for (const TvrlTypeInfo& t : kFieldTypeTable) EXPECT_EQ(map[t.type], t.filterCode) << FieldTypeName(t.type);
}

TEST(TypeTable, SizesWithoutOverflow) {
  struct Case { TFieldType type; int size; int bytes; };
  // A string needs one byte more than its Size, so the largest int would wrap without the clamp. A
  // wide string takes two bytes per character plus 4: 2^30 characters need 2147483652 bytes, again
  // above the largest int. Var bytes add a 2-byte length, 65535 + 2 = 65537, and negative sizes
  // come out as 0.
  const Case cases[] = {
      {ftString, 2147483647, 2147483647},   // clamped, not wrapped
      {ftWideString, 1 << 30, 2147483647},
      {ftBytes, -7, 0},
      {ftString, -1, 0},
      {ftVarBytes, 65535, 65537},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TvrlCommon::GetFieldSize(c.type, c.size), c.bytes) << FieldTypeName(c.type) << " " << c.size;
  // StorageSize works in 64 bits and returns the true size, 2147483652, where GetFieldSize above
  // clamps the same field to 2147483647.
  EXPECT_EQ(StorageSize(FieldTypeInfo(ftWideString), 1 << 30), (int64_t{1} << 31) + 4);
}

// ---- Definitions the engine refuses ------------------------------------------------------------

struct RefusedCase {
  const char* what;
  // Only sets up the definition and leaves the table closed, so that one case can be run through
  // both Open and CreateTable.
  std::function<void(TvrlMemTable&)> define;
  const char* message;
};

// For an array, Size is the number of elements, and the single child definition gives the type of
// each.
void addArrayOfIntegers(TvrlMemTable& t, const char* name, int size) {
  t.FieldDefs().Add(name, ftArray, size).ChildDefs().Add("E", ftInteger);
}

const RefusedCase kRefused[] = {
    {"two strings near 2 GiB next to a short one",
     [](TvrlMemTable& t) {
       // The three sizes add up to 4294967400, which wraps to 104 in 32 bits and would pass for a
       // small record. The check of each field comes before any sum, so the message names A.
       t.FieldDefs().Add("A", ftString, 2147483600);
       t.FieldDefs().Add("B", ftString, 2147483600);
       t.FieldDefs().Add("C", ftString, 200);
     },
     "Fielddef A (A) Invalid field size 2147483600."},
    {"fields whose sum passes the record limit",
     [](TvrlMemTable& t) {
       // Each field is acceptable alone, and two would still fit with 60000020 bytes; the third
       // takes the sum over the limit.
       for (const char* n : {"A", "B", "C"}) t.FieldDefs().Add(n, ftString, 30000000);
     },
     // 3 x (30000001 + 1) bytes and one 16-byte bookmark entry
     "Record size 90000022 exceeds the limit of 67108864 bytes."},
    {"string of the largest Size",
     [](TvrlMemTable& t) { t.FieldDefs().Add("S", ftString, 2147483647); },
     "Fielddef S (S) Invalid field size 2147483647."},
    {"wide string of 2^30 characters",
     [](TvrlMemTable& t) { t.FieldDefs().Add("W", ftWideString, 1 << 30); },
     "Fielddef W (W) Invalid field size 1073741824."},
    {"bytes of a negative Size",
     [](TvrlMemTable& t) { t.FieldDefs().Add("B", ftBytes, -7); },
     "Fielddef B (B) Invalid field size -7."},
    {"string of Size 0",
     [](TvrlMemTable& t) { t.FieldDefs().Add("S", ftString, 0); },
     "Fielddef S (S) Invalid field size 0."},
    {"string of Size -1",
     [](TvrlMemTable& t) { t.FieldDefs().Add("S", ftString, -1); },
     "Fielddef S (S) Invalid field size -1."},
    {"var bytes longer than their 16-bit length",
     [](TvrlMemTable& t) { t.FieldDefs().Add("V", ftVarBytes, 70000); },
     "Fielddef V (V) Invalid field size 70000."},
    {"array of 100 million elements",
     [](TvrlMemTable& t) { addArrayOfIntegers(t, "A", 100000000); },
     "Fielddef A (A) Invalid field size 100000000."},
    {"arrays that together pass the slot limit",
     [](TvrlMemTable& t) {
       // Either array alone stays below 65536 slots, but their 80000 elements together do not, so
       // the count has to run across fields.
       addArrayOfIntegers(t, "A", 40000);
       addArrayOfIntegers(t, "B", 40000);
     },
     "Too many fields: a record holds at most 65536."},
    {"a bad child of a structured field",
     [](TvrlMemTable& t) { t.FieldDefs().Add("ADR", ftADT).ChildDefs().Add("ZIP", ftString, 0); },
     "Fielddef ZIP (ADR.ZIP) Invalid field size 0."},
    {"a bookmark area beyond the record limit, with a field",
     [](TvrlMemTable& t) {
       t.SetAttachMaxCount(4000000);   // 64,000,000 bytes of bookmarks: allowed alone
       // The field needs 4000000 + 2 bytes, which with the 64,000,000 of bookmarks makes 68000002.
       // Both parts have to enter the same sum for this to be refused.
       t.FieldDefs().Add("S", ftString, 4000000);
     },
     "Record size 68000002 exceeds the limit of 67108864 bytes."},
};

TEST(RefusedDefinitions, OpenAndCreateTableRefuseBeforeLayingOut) {
  for (const RefusedCase& c : kRefused) {
    for (bool create : {false, true}) {
      // A new table for each pass, so that nothing left by one route can influence the other.
      TvrlMemTable t;
      c.define(t);
      try {
        if (create) t.CreateTable();
        else t.Open();
        ADD_FAILURE() << c.what << ": accepted";
      } catch (const EMemTableError& e) {
        // Both routes must give the same text, since the case holds one message for the two.
        EXPECT_STREQ(e.what(), c.message) << c.what;
      }
      EXPECT_FALSE(t.Active()) << c.what;
      // The store has no valid slot for a field of the refused definition.
      for (int i = 0; i < t.FieldCount(); ++i) EXPECT_FALSE(t.Common().HasSlot(t.Fields()[i])) << c.what;
      // The same table opens with a definition it can hold (a failed CreateTable keeps the field
      // objects it made, which would define the table again).
      if (create) t.DeleteTable();
      // A failed Open has to leave no field objects by itself; after CreateTable they are gone
      // only because of DeleteTable.
      EXPECT_EQ(t.FieldCount(), 0) << c.what;
      // Takes back the count raised by the bookmark case; for the other cases it is already 1.
      t.SetAttachMaxCount(1);
      // The refused definitions are still in the list and would make the next Open fail again.
      t.FieldDefs().Clear();
      t.FieldDefs().Add("OK", ftString, 20);
      // An assertion rather than an expectation, because the lines below need an open table. The
      // row then written and read back shows that the record layout is usable after the refusal.
      ASSERT_NO_THROW(t.Open()) << c.what;
      t.Append();
      t.FieldByName("OK")->SetAsString("fine");
      t.Post();
      EXPECT_EQ(t.FieldByName("OK")->AsString(), "fine");
    }
  }
}

TEST(RefusedDefinitions, AttachMaxCountBeyondTheRecordLimit) {
  TvrlMemTable t;
  t.FieldDefs().Add("I", ftInteger);
  // A bookmark entry takes 16 bytes, so 4194305 entries need 67108880, just over the limit of
  // 67108864. 200000000 entries need 3200000000, which turns negative in a signed 32-bit product
  // and would slip under a plain upper bound. Zero and negative counts are refused as well.
  for (int count : {200000000, 4194305, 0, -1}) {
    try {
      t.SetAttachMaxCount(count);
      ADD_FAILURE() << count << ": accepted";
    } catch (const rtl::ERangeError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument.") << count;
    }
    // The setter must check before it stores: a refused count leaves the default of 1 in place.
    EXPECT_EQ(t.AttachMaxCount(), 1) << count;
  }
  // 4194304 x 16 is 67108864, so the setter, which looks at the bookmarks alone, accepts it. The
  // integer field is added only when the table opens, and that is where the sum is refused.
  t.SetAttachMaxCount(4194304);   // exactly the limit
  EXPECT_THROW(t.Open(), EMemTableError);   // a field on top no longer fits
  // The count can be lowered after the failed Open, and the same field definition then opens
  // without being added again.
  t.SetAttachMaxCount(3);
  t.Open();
  EXPECT_EQ(t.Common().BookmarkArraySize(), 3 * kBookmarkEntrySize);
}

// Sizes at the edges of what the engine holds still work end to end.
TEST(RefusedDefinitions, EdgeSizesAreAccepted) {
  TvrlMemTable t;
  t.FieldDefs().Add("S", ftString, 1);
  // 65535 is the largest length that 16 bits can hold. Filling the field completely below shows
  // that neither the length nor the last byte is lost.
  t.FieldDefs().Add("V", ftVarBytes, 65535);
  t.FieldDefs().Add("B", ftBytes, 1);
  t.Open();
  t.Append();
  // Longer than the field on purpose: a value beyond Size is cut to fit without an error, so "xyz"
  // reads back as "x".
  t.FieldByName("S")->SetAsString("xyz");
  t.FieldByName("V")->SetAsBytes(std::vector<uint8_t>(65535, 7));
  t.FieldByName("B")->SetAsBytes({9});
  t.Post();
  EXPECT_EQ(t.FieldByName("S")->AsString(), "x");
  EXPECT_EQ(t.FieldByName("V")->AsBytes(), std::vector<uint8_t>(65535, 7));
  EXPECT_EQ(t.FieldByName("B")->AsBytes(), std::vector<uint8_t>{9});
}

}  // namespace
