// Variant arrays: bounds, element access, copy-on-write, byte arrays.
#include "tests/rtl/variant_test_util.h"

using namespace rtl;
using vtest::Same;
using vtest::Throws;

namespace {

// The same text is expected for a bad element index and for a bad dimension number.
const char* kBadIndex = "Variant or safe array index out of bounds";

TEST(VariantArray, ArrayOf) {
  Variant a = VarArrayOf({1, "a", Variant::Null()});
  EXPECT_EQ(a.Type(), varArray | varVariant);
  EXPECT_EQ(a.DimCount(), 1);
  EXPECT_EQ(a.LowBound(), 0);
  EXPECT_EQ(a.HighBound(), 2);
  EXPECT_EQ(a.ElementCount(), 3u);
  EXPECT_TRUE(Same(a[0], Variant(1)));
  EXPECT_TRUE(Same(a.At(1), Variant("a")));
  EXPECT_TRUE(a[2].IsNull());
  // With a low bound of 0, an empty array has a high bound of -1, so a loop from low to high runs
  // zero times.
  EXPECT_EQ(VarArrayOf({}).HighBound(), -1);
}

TEST(VariantArray, CopiesAreIndependent) {
  Variant a = VarArrayOf({1, 2});
  Variant b = a;
  // The write has to detach b from storage it may share with a, and it may also change the kind of
  // an element, here from integer to text.
  b.SetAt(0, "changed");
  EXPECT_TRUE(Same(a[0], Variant(1)));
  EXPECT_TRUE(Same(b[0], Variant("changed")));
  // An array stored into itself keeps the old value (no cycle, no leak under ASan).
  a.SetAt(1, a);
  EXPECT_TRUE(a[1].IsArray());
  // The stored element is the array as it was before the assignment, {1, 2}, so its own index 1
  // still holds 2.
  EXPECT_TRUE(Same(a[1][1], Variant(2)));
}

TEST(VariantArray, TwoDimensions) {
  // Dimensions are given as low and high bound pairs and numbered from 1: three values times two
  // values make 6 elements.
  Variant a = VarArrayCreate({{1, 3}, {0, 1}});
  EXPECT_EQ(a.DimCount(), 2);
  EXPECT_EQ(a.LowBound(2), 0);
  EXPECT_EQ(a.HighBound(1), 3);
  EXPECT_EQ(a.ElementCount(), 6u);
  EXPECT_TRUE(a.GetElement({2, 1}).IsEmpty());
  a.SetElement({3, 1}, "x");
  a.SetElement({1, 0}, 5);
  EXPECT_TRUE(Same(a.GetElement({3, 1}), Variant("x")));
  // Shortening the last dimension keeps what remains (the first index varies fastest).
  a.Redim(0);
  EXPECT_EQ(a.HighBound(2), 0);
  // Element {i, j} sits at offset (i - 1) + 3 * j, so cutting the last dimension to 0..0 removes
  // the tail. {1, 0} at offset 0 survives and {3, 1} at offset 5 goes.
  EXPECT_EQ(a.ElementCount(), 3u);
  EXPECT_TRUE(Same(a.GetElement({1, 0}), Variant(5)));
  // Redim takes the new high bound, not a count: the last dimension becomes 0..2, and the added
  // slots start out empty.
  a.Redim(2);
  EXPECT_TRUE(a.GetElement({3, 2}).IsEmpty());
  EXPECT_TRUE(a.GetElement({3, 1}).IsEmpty());  // dropped by the first Redim
}

// Three kinds of error are kept apart: a wrong index or dimension on a real array, an array
// operation on a scalar, and an array that cannot be created. The oversized case asks for 100000 *
// 100000 = 10^10 elements, a product that no longer fits in 32 bits.
TEST(VariantArray, BadIndexesAndBounds) {
  Variant a = VarArrayCreate({{1, 3}, {0, 1}});
  const Variant scalar(5);
  vtest::ExpectErrors({
      {"index past the high bound", [&] { a.GetElement({4, 0}); }, typeid(EVariantBadIndexError), kBadIndex},
      {"index below the low bound", [&] { a.GetElement({0, 0}); }, typeid(EVariantBadIndexError), kBadIndex},
      {"too few indices", [&] { a.GetElement({1}); }, typeid(EVariantBadIndexError), kBadIndex},
      {"set out of bounds", [&] { a.SetElement({1, 2}, 1); }, typeid(EVariantBadIndexError), kBadIndex},
      {"dimension 3", [&] { a.LowBound(3); }, typeid(EVariantBadIndexError), kBadIndex},
      {"dimension 0", [&] { a.HighBound(0); }, typeid(EVariantBadIndexError), kBadIndex},
      {"1-dim index", [] { VarArrayOf({1})[1]; }, typeid(EVariantBadIndexError), kBadIndex},
      {"bounds of a scalar", [&] { scalar.LowBound(); }, typeid(EVariantInvalidOpError),
       "Invalid variant operation"},
      {"element of a scalar", [&] { scalar.At(0); }, typeid(EVariantInvalidOpError), "Invalid variant operation"},
      {"reversed bounds", [] { VarArrayCreate({{2, 0}}); }, typeid(EVariantArrayCreateError),
       "Error creating variant or safe array"},
      {"no dimensions", [] { VarArrayCreate({}); }, typeid(EVariantArrayCreateError),
       "Error creating variant or safe array"},
      {"null elements", [] { VarArrayCreate({{0, 1}}, varNull); }, typeid(EVariantArrayCreateError),
       "Error creating variant or safe array"},
      {"too many elements", [] { VarArrayCreate({{0, 99999}, {0, 99999}}); },
       typeid(EVariantArrayCreateError), "Error creating variant or safe array"},
  });
  // Asking a scalar for its dimension count is allowed and gives 0, unlike asking for its bounds,
  // so callers can test for an array this way.
  EXPECT_EQ(scalar.DimCount(), 0);
  // A high bound one below the low bound means zero elements; {2, 0} above is two below and is
  // refused.
  EXPECT_EQ(VarArrayCreate({{5, 4}}).ElementCount(), 0u);  // an empty dimension is allowed
}

TEST(VariantArray, TypedElementsAreConverted) {
  Variant a = VarArrayCreate({{0, 1}}, varInteger);
  EXPECT_EQ(a.Type(), varArray | varInteger);
  // Typed elements start at the zero value of their type, not as Empty: 0 here and "" for the
  // string array below.
  EXPECT_TRUE(Same(a[0], Variant(0)));
  // Storing converts to the element type, so the text is held as the integer 12.
  a.SetAt(1, "12");
  EXPECT_TRUE(Same(a[1], Variant(12)));
  // A failed conversion leaves the element as it was.
  EXPECT_TRUE(Throws([&] { a.SetAt(1, "abc"); }, typeid(EConvertError), "'abc' is not a valid integer value"));
  EXPECT_TRUE(Same(a[1], Variant(12)));
  Variant s = VarArrayCreate({{0, 0}}, varString);
  EXPECT_TRUE(Same(s[0], Variant("")));
}

TEST(VariantArray, Bytes) {
  Variant b = Variant::FromBytes({1, 2, 3});
  EXPECT_EQ(b.Type(), varArray | varByte);
  EXPECT_EQ(b.ByteCount(), 3u);
  EXPECT_EQ(b.HighBound(), 2);
  EXPECT_EQ(b.ByteData()[2], 3);
  EXPECT_TRUE(Same(b[1], Variant(uint8_t(2))));
  // The int argument is narrowed to a byte with a range check: 255 is the largest value that fits,
  // and 256 below raises instead of wrapping to 0.
  b.SetAt(0, 255);
  EXPECT_EQ(b.ByteData()[0], 255);
  EXPECT_TRUE(Throws([&] { b.SetAt(0, 256); }, typeid(EVariantOverflowError),
                     "Overflow while converting variant of type (Integer) into type (Byte)"));
  // Writing through the raw pointer of a copy never changes the original.
  Variant c = b;
  // Asking for the mutable pointer has to give c its own block first, since c was just copied from
  // b.
  c.MutableByteData()[1] = 9;
  EXPECT_EQ(b.ByteData()[1], 2);
  EXPECT_EQ(c.ByteData()[1], 9);
  // The new high bound 4 makes five elements; the three old bytes stay and the two new ones are
  // zero.
  c.Redim(4);
  EXPECT_EQ(c.AsBytes(), (std::vector<uint8_t>{255, 9, 3, 0, 0}));
  Variant created = VarArrayCreate({{0, 1}}, varByte);
  EXPECT_EQ(created.AsBytes(), (std::vector<uint8_t>{0, 0}));
  // A null pointer is accepted together with a length of 0.
  EXPECT_EQ(Variant::FromBytes(nullptr, 0).ByteCount(), 0u);
  // Raw byte access needs an array of bytes; an array of variants is refused even if its elements
  // would fit into bytes.
  EXPECT_TRUE(Throws([] { VarArrayOf({1}).ByteData(); }, typeid(EVariantInvalidOpError),
                     "Invalid variant operation"));
}

TEST(VariantArray, FiftyOneEmptySlots) {
  // The shape a filter's argument list starts from: positions 0 to 50, all empty.
  Variant list = VarArrayCreate({{0, 50}});
  for (int i = 0; i <= 50; ++i) ASSERT_TRUE(list[i].IsEmpty()) << i;
  list.SetAt(0, 1);
  list.SetAt(1, "3");
  // The bound is tested before the element is read, so a list with no empty slot would end the
  // count at 51 instead of raising an index error.
  int n = 0;
  while (n <= list.HighBound() && !list[n].IsEmpty()) ++n;
  EXPECT_EQ(n, 2);
}

}  // namespace
