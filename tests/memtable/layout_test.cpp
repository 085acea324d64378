// Record layout: sizes, storage classes and slot offsets under the three performance modes.
#include <gtest/gtest.h>

#include "memtable/memtable.h"

namespace {

using namespace vrl;
using db::TFieldType;

// The phrase table the window copies into its in-memory table.
void definePhraseTable(TvrlMemTable& t) {
  // The text widths lie on both sides of the 12-character limit above which balanced and small
  // modes move text out of line: DTYPE and PHRASE are over it, DNO is under. The order of
  // definition matters too, since the tests read FieldFlags by position.
  t.FieldDefs().Add("DTYPE", db::ftString, 20);
  t.FieldDefs().Add("DNO", db::ftString, 10);
  t.FieldDefs().Add("PHRASE", db::ftString, 30);
  t.FieldDefs().Add("PICT1", db::ftGraphic);
}

int ofs(const TvrlMemTable& t, const char* name) {
  // The offset is looked up through a field object, so callers open the table before they ask.
  return t.Common().GetFieldDataOffset(t.FieldByName(name));
}

// An inline slot is one presence byte plus the storage size, and a string's storage size includes
// its terminator. DTYPE takes 1 + 21 = 22 bytes, DNO 1 + 11 = 12 and PHRASE 1 + 31 = 32, which
// gives the offsets 0, 22 and 34 and the end at 66. No mode is set, so this also pins fast as the
// default.
TEST(Layout, PhraseTableFastKeepsTextInline) {
  TvrlMemTable t;
  definePhraseTable(t);
  t.Open();
  const TvrlCommon& c = t.Common();
  EXPECT_EQ(ofs(t, "DTYPE"), 0);
  EXPECT_EQ(ofs(t, "DNO"), 22);
  EXPECT_EQ(ofs(t, "PHRASE"), 34);
  EXPECT_EQ(c.StartCalculated(), 66);
  // There are no calculated fields, so their area is empty and the bookmarks start at the same
  // offset.
  EXPECT_EQ(c.StartBookmarks(), 66);
  EXPECT_EQ(c.BookmarkArraySize(), 16);   // one 16-byte entry: 8-byte reference widens it
  EXPECT_EQ(c.StartVarLength(), 82);
  // Graphics are held by reference even in fast mode. Their slots come after the bookmark area, at
  // 66 + 16 = 82, which is also where the fixed part of the record ends.
  EXPECT_EQ(ofs(t, "PICT1"), 82);
  EXPECT_EQ(c.FixedRecordSize(), 82);
  EXPECT_EQ(c.DataRecordSize(), 91);      // indirect slot: presence byte + 8-byte reference
  EXPECT_EQ(c.TotalRecordSize(), kRecordHeaderSize + 91);
  EXPECT_EQ(c.VarLengthCount(), 1);
  EXPECT_EQ(c.FieldFlags()[3], kFieldFlagVarLength);
}

// Only DNO stays in front here, so the fixed data shrinks to 12 bytes and the 16 bookmark bytes
// end at 28. The three indirect slots follow in definition order at 9 bytes each: 28, 37, 46, with
// the record ending at 55. A field's offset therefore need not follow its position in the
// definitions.
TEST(Layout, PhraseTableBalancedMovesLongTextOut) {
  TvrlMemTable t;
  t.SetPerformance(TvrlPerformance::mtpfBalanced);
  definePhraseTable(t);
  t.Open();
  const TvrlCommon& c = t.Common();
  EXPECT_EQ(ofs(t, "DNO"), 0);
  EXPECT_EQ(c.StartCalculated(), 12);
  EXPECT_EQ(c.StartBookmarks(), 12);
  EXPECT_EQ(c.StartVarLength(), 28);
  EXPECT_EQ(ofs(t, "DTYPE"), 28);
  EXPECT_EQ(ofs(t, "PHRASE"), 37);
  EXPECT_EQ(ofs(t, "PICT1"), 46);
  EXPECT_EQ(c.DataRecordSize(), 55);
  // Flags stay indexed by definition order although the slots have been regrouped, so DNO is still
  // entry 1.
  for (int k : {0, 2, 3}) EXPECT_EQ(c.FieldFlags()[static_cast<size_t>(k)], kFieldFlagVarLength) << k;
  EXPECT_EQ(c.FieldFlags()[1], 0);
}

// These sizes leave out the presence byte. Narrow text adds one byte for the terminator, wide text
// takes two bytes for each of size + 2 characters (10 gives 24, 3 gives 10), and ftVarBytes adds
// two bytes to its data. Fixed-width types ignore the declared size, and a result of 0 means that
// the type has no inline storage of its own.
TEST(Layout, StorageSizes) {
  struct Case { TFieldType type; int size; int bytes; };
  const Case cases[] = {
      {db::ftString, 20, 21},       {db::ftFixedChar, 5, 6},     {db::ftWideString, 10, 24},
      {db::ftFixedWideChar, 3, 10}, {db::ftSmallint, 0, 2},      {db::ftWord, 0, 2},
      {db::ftBoolean, 0, 2},        {db::ftInteger, 0, 4},       {db::ftAutoInc, 0, 4},
      {db::ftShortint, 0, 4},       {db::ftByte, 0, 4},          {db::ftLongWord, 0, 4},
      {db::ftDate, 0, 4},           {db::ftTime, 0, 4},          {db::ftSingle, 0, 8},
      {db::ftFloat, 0, 8},          {db::ftCurrency, 0, 8},      {db::ftDateTime, 0, 8},
      {db::ftLargeint, 0, 8},       {db::ftBCD, 4, 34},          {db::ftFMTBcd, 4, 34},
      {db::ftBytes, 7, 7},          {db::ftVarBytes, 7, 9},      {db::ftGuid, 38, 39},
      {db::ftTimeStamp, 0, 16},     {db::ftOraTimeStamp, 0, 16}, {db::ftOraInterval, 0, 21},
      {db::ftExtended, 0, 10},      {db::ftMemo, 0, 0},          {db::ftADT, 0, 0},
      {db::ftVariant, 0, 0},        {db::ftUnknown, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TvrlCommon::GetFieldSize(c.type, c.size), c.bytes) << db::FieldTypeName(c.type);
}

// Sizes 12 and 13 pin the limit from both sides: 12 characters stay inline, 13 move out unless the
// mode is fast. Two kinds ignore the limit: ftFixedWideChar stays inline even at 500, and memos
// and blobs are indirect in each mode.
TEST(Layout, StorageClassByModeAndSize) {
  struct Case { TFieldType type; int size; bool fast, balanced, small; };
  const Case cases[] = {
      {db::ftString, 12, false, false, false},       {db::ftString, 13, false, true, true},
      {db::ftBytes, 13, false, true, true},          {db::ftVarBytes, 13, false, true, true},
      {db::ftFixedChar, 40, false, true, true},      {db::ftWideString, 13, false, true, true},
      {db::ftFixedWideChar, 500, false, false, false}, {db::ftInteger, 0, false, false, false},
      {db::ftWideMemo, 0, true, true, true},         {db::ftBlob, 0, true, true, true},
  };
  for (const Case& c : cases) {
    TvrlMemTable t;
    TvrlCommon& s = t.Common();
    // The first check runs before any mode is set, so it relies on a new table starting in fast
    // mode.
    EXPECT_EQ(s.GetFieldIsVarLength(c.type, c.size), c.fast) << db::FieldTypeName(c.type) << c.size;
    s.SetPerformance(TvrlPerformance::mtpfBalanced);
    EXPECT_EQ(s.GetFieldIsVarLength(c.type, c.size), c.balanced) << db::FieldTypeName(c.type) << c.size;
    s.SetPerformance(TvrlPerformance::mtpfSmall);
    EXPECT_EQ(s.GetFieldIsVarLength(c.type, c.size), c.small) << db::FieldTypeName(c.type) << c.size;
  }
}

// The layout is worked out during Open, so a type it can't store is reported there. The failed
// open must undo itself, leaving the table inactive and without field objects, or a later attempt
// would meet leftovers.
TEST(Layout, UnsupportedTypeRefusedWithItsNumber) {
  TvrlMemTable t;
  t.FieldDefs().Add("V", db::ftVariant);
  try {
    t.Open();
    FAIL() << "opened";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Fielddef V (V) Datatype 32 not supported.");
  }
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.FieldCount(), 0);   // the fields made for the attempt are gone again
}

TEST(Layout, NoDefinitionsRefused) {
  TvrlMemTable t;
  // Calling the layout step directly must fail as well, so the refusal doesn't depend on Open
  // checking first.
  EXPECT_THROW(t.Common().LayoutRecord(0), EMemTableError);
  try {
    t.Open();
    FAIL() << "opened";
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "There must be at least one field");
  }
}

// Each possible attachment reserves one bookmark entry in the record, so the maximum has to be set
// before the table is created. The integer takes 1 + 4 = 5 bytes, then come three entries of 16
// bytes, 48 in total, for a record of 53.
TEST(Layout, BookmarkAreaGrowsWithAttachMaxCount) {
  TvrlMemTable t;
  t.FieldDefs().Add("A", db::ftInteger);
  t.SetAttachMaxCount(3);
  t.CreateTable();
  EXPECT_EQ(t.Common().BookmarkArraySize(), 3 * kBookmarkEntrySize);
  EXPECT_EQ(t.Common().StartBookmarks(), 5);
  EXPECT_EQ(t.Common().DataRecordSize(), 5 + 48);
}

TEST(Layout, SetupFieldMayKeepLongTextInline) {
  TvrlMemTable t;
  t.SetPerformance(TvrlPerformance::mtpfBalanced);
  t.FieldDefs().Add("LONG", db::ftString, 40);
  t.FieldDefs().Add("OTHER", db::ftString, 40);
  t.FieldDefs().Add("B", db::ftBlob);
  std::vector<std::string> asked;
  t.OnSetupField = [&](db::TDataSet*, db::TField* f, uint8_t& flags) {
    asked.push_back(f->FieldName());
    // Clearing the bit through the reference overrides the mode's choice for this one field. OTHER
    // has the same type and size but keeps its flag, so it shows what balanced mode does without
    // the handler.
    if (f->FieldName() == "LONG") flags &= static_cast<uint8_t>(~kFieldFlagVarLength);
  };
  t.Open();
  EXPECT_EQ(asked, (std::vector<std::string>{"LONG", "OTHER"}));   // never for a blob
  EXPECT_EQ(ofs(t, "LONG"), 0);
  EXPECT_FALSE(t.Common().IsVarLengthField(t.FieldByName("LONG")));
  EXPECT_TRUE(t.Common().IsVarLengthField(t.FieldByName("OTHER")));
  // LONG is the only field left inline: 1 presence byte + 41 bytes of text = 42.
  EXPECT_EQ(t.Common().StartCalculated(), 42);
}

// Field flags and offsets belong to one opening of the table. A layout kept from the balanced
// opening would leave PHRASE indirect, whereas fast mode must put it back at 34.
TEST(Layout, ReopenAfterPerformanceChangeLaysOutAgain) {
  TvrlMemTable t;
  t.SetPerformance(TvrlPerformance::mtpfBalanced);
  definePhraseTable(t);
  t.Open();
  EXPECT_TRUE(t.Common().IsVarLengthField(t.FieldByName("PHRASE")));
  t.Close();
  t.SetPerformance(TvrlPerformance::mtpfFast);
  t.Open();
  EXPECT_FALSE(t.Common().IsVarLengthField(t.FieldByName("PHRASE")));
  EXPECT_EQ(ofs(t, "PHRASE"), 34);
}

TEST(Layout, SmallModeCompressesEveryIndirectField) {
  TvrlMemTable t;
  t.SetPerformance(TvrlPerformance::mtpfSmall);
  definePhraseTable(t);
  t.Open();
  EXPECT_EQ(t.Common().FieldFlags()[0], kFieldFlagVarLength | kFieldFlagCompress);
  // At 10 characters DNO is stored inline even in small mode, and compression applies just to
  // indirect fields, so it has no flag at all.
  EXPECT_EQ(t.Common().FieldFlags()[1], 0);
  EXPECT_EQ(t.Common().FieldFlags()[3], kFieldFlagVarLength | kFieldFlagCompress);
}

// The default compression only shortens the size to the text in use plus its terminator. It hands
// back the pointer it was given, so nothing is copied and the result lives no longer than the
// caller's buffer.
TEST(Layout, DefaultCompressionKeepsUsedText) {
  TvrlMemTable t;
  t.FieldDefs().Add("S", db::ftString, 10);
  t.FieldDefs().Add("W", db::ftWideString, 10);
  t.FieldDefs().Add("I", db::ftInteger);
  t.Open();
  const TvrlCommon& c = t.Common();
  uint8_t text[11] = {'a', 'b', 'c', 0};
  int size = 11;
  EXPECT_EQ(c.CompressFieldBuffer(t.FieldByName("S"), text, size), text);
  // Three letters and the terminator.
  EXPECT_EQ(size, 4);
  const char16_t wide[11] = {u'x', u'y', 0};
  size = 24;
  c.CompressFieldBuffer(t.FieldByName("W"), reinterpret_cast<const uint8_t*>(wide), size);
  // Wide text is measured in two-byte units: x, y and the terminator make 6 bytes.
  EXPECT_EQ(size, 6);
  uint8_t full[11];
  std::fill(std::begin(full), std::end(full), 'z');   // no terminator: the size stays
  size = 11;
  c.CompressFieldBuffer(t.FieldByName("S"), full, size);
  EXPECT_EQ(size, 11);
  // Types other than text have no unused tail to drop, so an integer keeps its 4 bytes even though
  // this buffer has a zero in it.
  size = 4;
  c.CompressFieldBuffer(t.FieldByName("I"), text, size);
  EXPECT_EQ(size, 4);
  size = 9;
  // Since compressing only cut off the tail, the reverse step has nothing to rebuild and returns
  // the pointer and size unchanged.
  EXPECT_EQ(c.DecompressFieldBuffer(t.FieldByName("S"), text, size), text);
  EXPECT_EQ(size, 9);
}

// Flattening lists a parent before its children and joins the names with dots. An array repeats
// its child definition once for each element, with indexes from 0, and the element takes the place
// of the child's own name, so PT doesn't appear. An unnamed object is listed itself but adds no
// prefix, which is why BARE stands alone.
TEST(Layout, FlattenedDefinitionsOfObjectsAndArrays) {
  db::TFieldDefs defs;
  defs.Add("ID", db::ftInteger);
  db::TFieldDef& adr = defs.Add("ADR", db::ftADT);
  adr.ChildDefs().Add("CITY", db::ftString, 15);
  adr.ChildDefs().Add("ZIP", db::ftInteger);
  db::TFieldDef& arr = defs.Add("PTS", db::ftArray, 2);
  db::TFieldDef& pt = arr.ChildDefs().Add("PT", db::ftADT);
  pt.ChildDefs().Add("X", db::ftSmallint);
  db::TFieldDef& anon = defs.Add("ANON", db::ftADT);
  anon.SetAttributes({db::TFieldAttribute::faUnNamed});
  anon.ChildDefs().Add("BARE", db::ftBoolean);

  std::vector<std::string> names;
  for (const TvrlFieldDefEntry& e : FlattenFieldDefs(defs)) names.push_back(e.FullName);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "ADR", "ADR.CITY", "ADR.ZIP", "PTS", "PTS[0]", "PTS[0].X", "PTS[1]",
                                             "PTS[1].X", "ANON", "BARE"}));
}

TEST(Layout, ObjectAndArraySlotsFollowTheirParent) {
  TvrlMemTable t;
  t.FieldDefs().Add("ID", db::ftInteger);
  db::TFieldDef& arr = t.FieldDefs().Add("PTS", db::ftArray, 2);
  arr.ChildDefs().Add("X", db::ftSmallint);
  t.CreateTable();
  // ID (1 + 4), PTS presence byte, then two elements of 1 + 2 bytes.
  const std::vector<int>& o = t.Common().FieldOfs();
  // Offsets follow the flattened order: ID, PTS, then its two elements. The array itself stores
  // only its presence byte at 5, so the elements start at 6 and 9, and the fixed data ends at 12.
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], 5);
  EXPECT_EQ(o[2], 6);
  EXPECT_EQ(o[3], 9);
  EXPECT_EQ(t.Common().StartCalculated(), 12);
}

}  // namespace
