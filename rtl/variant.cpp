// Variant: storage, lifetime, text and arrays.
#include <cstring>
#include <limits>
#include <memory>

#include "rtl/format.h"
#include "rtl/variant_impl.h"

namespace rtl {

namespace {

[[noreturn]] void badIndex() {
  throw EVariantBadIndexError("Variant or safe array index out of bounds");
}
[[noreturn]] void arrayCreateError() {
  throw EVariantArrayCreateError("Error creating variant or safe array");
}

// Text is accepted beside the scalars. varEmpty, varNull and codes that already carry the array
// flag fall to the default and are refused.
bool validElementType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varDate: case varBoolean: case varVariant: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64: case varString:
      return true;
    default:
      return false;
  }
}

// The value a fresh element of a typed array starts with.
Variant zeroOf(TVarType elem) {
  // Relies on Empty converting to the zero of each kind, so a varString array starts with "" and a
  // varInteger array with 0.
  return elem == varVariant ? Variant() : Variant().ChangeType(elem);
}

}  // namespace

[[noreturn]] void ThrowCastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(Format("Could not convert variant of type (%s) into type (%s)",
                                     {VarTypeAsText(from), VarTypeAsText(to)}));
}
[[noreturn]] void ThrowOverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(Format("Overflow while converting variant of type (%s) into type (%s)",
                                     {VarTypeAsText(from), VarTypeAsText(to)}));
}
[[noreturn]] void ThrowInvalidOp() { throw EVariantInvalidOpError("Invalid variant operation"); }

// ---- Lifetime -----------------------------------------------------------------------------------

Variant Variant::Null() noexcept {
  Variant v;
  v.r_.h.vt = varNull;
  return v;
}

// Called only from constructors, so no earlier payload is released. `owned`, when given, is the
// string that `s` views: a long text is moved out of it, a short one is copied and leaves it
// untouched.
void Variant::initText(std::string_view s, std::string* owned) {
  r_.h.vt = varString;
  if (s.size() <= kInlineMax) {
    // The length is stored plus one because 0 marks a text block: "abc" gives 4, the empty text 1
    // and the longest inline text, 13 bytes, 14.
    r_.s.inl = static_cast<uint8_t>(s.size() + 1);
    // An empty view may have a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!s.empty()) std::memcpy(r_.s.chars, s.data(), s.size());
  } else {
    r_.h.inl = 0;
    r_.h.v.text = new TextBlock{{1}, owned ? std::move(*owned) : std::string(s)};
  }
}

// Every write to array storage goes through here. Precondition: `v` is an array. A sole owner gets
// its block back as it is; otherwise the contents are cloned first and only then is the shared
// reference dropped, so a failed allocation leaves `v` unchanged. Nested arrays and long texts
// inside the clone stay shared until they are written themselves.
Variant::ArrayBlock* VariantAccess::MutableArray(Variant& v) {
  Variant::ArrayBlock* a = v.r_.h.v.array;
  // The acquire load pairs with the decrement in release(), so accesses by a former sharer are
  // finished before this owner writes in place.
  if (a->refs.load(std::memory_order_acquire) == 1) return a;
  auto copy = std::make_unique<Variant::ArrayBlock>();
  copy->elem = a->elem;
  copy->bounds = a->bounds;
  copy->items = a->items;
  copy->bytes = a->bytes;
  v.release();
  v.r_.h.v.array = copy.release();
  return v.r_.h.v.array;
}

// The temporary takes its reference to the source before the old payload goes, so self-assignment
// works, as does assigning a value held inside this Variant's own array. The old payload is
// released when the temporary dies.
Variant& Variant::assignShared(const Variant& o) noexcept {
  Variant tmp(o);
  std::swap(r_, tmp.r_);
  return *this;
}

// On self-move the temporary takes the value, leaves this object empty, and the swap puts the
// value back.
Variant& Variant::moveShared(Variant& o) noexcept {
  Variant tmp(std::move(o));
  std::swap(r_, tmp.r_);
  return *this;
}

void Variant::Clear() noexcept {
  Variant tmp;
  std::swap(r_, tmp.r_);
}

// Runs after the representation was copied bit by bit and adds the reference the copy now needs.
// Relaxed order is enough because the source keeps the block alive meanwhile.
void Variant::retain() noexcept {
  if (r_.h.vt == varString) {
    if (r_.h.inl == 0) r_.h.v.text->refs.fetch_add(1, std::memory_order_relaxed);
  } else if (r_.h.vt == kArrayTag) {
    r_.h.v.array->refs.fetch_add(1, std::memory_order_relaxed);
  }
}

// Precondition: hasBlock(). Inline text must not get here, since its characters would be read as a
// pointer. The old pointer stays in r_, so the caller must overwrite it or be destroying the
// object.
void Variant::release() noexcept {
  if (r_.h.vt == varString) {
    if (r_.h.v.text->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r_.h.v.text;
  } else if (r_.h.v.array->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete r_.h.v.array;
  }
}

Variant Variant::FromCurrency(int64_t scaledBy10000) noexcept {
  Variant v;
  v.setScalar(varCurrency);
  v.r_.h.v.i = scaledBy10000;
  return v;
}

Variant Variant::FromDateTime(double dt) noexcept {
  Variant v;
  v.setScalar(varDate);
  v.r_.h.v.d = dt;
  return v;
}

// ---- Queries ------------------------------------------------------------------------------------

TVarType Variant::Type() const noexcept {
  // The tag says only "array"; the element code comes from the block, so a byte array reports
  // 0x2000 | 0x0011 = 0x2011.
  if (r_.h.vt == kArrayTag) return static_cast<TVarType>(varArray | r_.h.v.array->elem);
  return static_cast<TVarType>(r_.h.vt);
}

bool Variant::IsOrdinal() const noexcept {
  switch (r_.h.vt) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}

// Dates are left out although they are stored as a double, so IsNumeric() is false for them too.
bool Variant::IsFloat() const noexcept {
  return r_.h.vt == varSingle || r_.h.vt == varDouble || r_.h.vt == varCurrency;
}

std::string_view Variant::TextView() const noexcept {
  if (r_.h.vt != varString) return {};
  if (r_.s.inl != 0) return std::string_view(r_.s.chars, r_.s.inl - 1u);
  return r_.h.v.text->text;
}

// ---- Arrays -------------------------------------------------------------------------------------

Variant Variant::VarArrayCreate(const std::vector<std::pair<int, int>>& bounds, TVarType elemType) {
  if (bounds.empty() || bounds.size() > 64 || !validElementType(elemType)) arrayCreateError();
  int64_t total = 1;
  auto block = std::make_unique<ArrayBlock>();
  block->elem = elemType;
  for (auto [low, high] : bounds) {
    // Widened to 64 bits because high - low can exceed the int range. A count of 0 is a valid
    // empty dimension.
    int64_t count = static_cast<int64_t>(high) - low + 1;
    if (count < 0) arrayCreateError();
    total *= count;
    // Checked after each factor: the running total stays below 2^31 and a count is at most 2^32,
    // so the next 64-bit product cannot overflow.
    if (total > std::numeric_limits<int32_t>::max()) arrayCreateError();
    block->bounds.emplace_back(low, static_cast<int>(count));
  }
  // Bytes have their own packed vector and leave `items` unused; code that touches storage has to
  // pick the vector by element type.
  if (elemType == varByte) block->bytes.assign(static_cast<size_t>(total), 0);
  else block->items.assign(static_cast<size_t>(total), zeroOf(elemType));
  Variant v;
  v.r_.h.vt = kArrayTag;
  v.r_.h.v.array = block.release();
  return v;
}

Variant Variant::VarArrayOf(std::initializer_list<Variant> values) {
  return VarArrayOf(std::vector<Variant>(values));
}

Variant Variant::VarArrayOf(std::vector<Variant> values) {
  // An empty list gives bounds 0..-1, an array with one dimension and no elements.
  Variant v = VarArrayCreate({{0, static_cast<int>(values.size()) - 1}}, varVariant);
  v.r_.h.v.array->items = std::move(values);
  return v;
}

Variant Variant::FromBytes(std::vector<uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) arrayCreateError();
  // Starts from an empty array and then sets the count by hand, which avoids zero-filling storage
  // that the move would replace. Count and vector size must agree.
  Variant v = VarArrayCreate({{0, -1}}, varByte);
  v.r_.h.v.array->bounds[0].second = static_cast<int>(bytes.size());
  v.r_.h.v.array->bytes = std::move(bytes);
  return v;
}

Variant Variant::FromBytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // A null pointer gives an empty array whatever `size` says.
  return FromBytes(std::vector<uint8_t>(p, p + (p ? size : 0)));
}

int Variant::DimCount() const noexcept {
  return IsArray() ? static_cast<int>(r_.h.v.array->bounds.size()) : 0;
}

namespace {
const std::pair<int, int>& boundOf(const Variant& v, int dim) {
  if (!v.IsArray()) ThrowInvalidOp();
  const auto& b = VariantAccess::array(v)->bounds;
  if (dim < 1 || dim > static_cast<int>(b.size())) badIndex();
  return b[static_cast<size_t>(dim - 1)];
}

// Position of an element in the block's storage.
size_t offsetOf(const VariantAccess::ArrayBlock& a, const int* indices, size_t count) {
  if (count != a.bounds.size()) badIndex();
  size_t offset = 0, stride = 1;
  for (size_t d = 0; d < count; ++d) {
    int64_t rel = static_cast<int64_t>(indices[d]) - a.bounds[d].first;
    if (rel < 0 || rel >= a.bounds[d].second) badIndex();
    offset += static_cast<size_t>(rel) * stride;
    stride *= static_cast<size_t>(a.bounds[d].second);
  }
  return offset;
}
}  // namespace

int Variant::LowBound(int dim) const { return boundOf(*this, dim).first; }
int Variant::HighBound(int dim) const {
  const auto& b = boundOf(*this, dim);
  // Turns the stored count back into a bound; an empty dimension starting at 0 gives -1.
  return b.first + b.second - 1;
}

size_t Variant::ElementCount() const {
  if (!IsArray()) ThrowInvalidOp();
  const ArrayBlock& a = *r_.h.v.array;
  return a.elem == varByte ? a.bytes.size() : a.items.size();
}

TVarType Variant::ElementType() const {
  if (!IsArray()) ThrowInvalidOp();
  return r_.h.v.array->elem;
}

Variant Variant::GetElement(std::initializer_list<int> indices) const {
  return GetElement(indices.begin(), indices.size());
}

Variant Variant::GetElement(const int* indices, size_t count) const {
  if (!IsArray()) ThrowInvalidOp();
  const ArrayBlock& a = *r_.h.v.array;
  size_t at = offsetOf(a, indices, count);
  return a.elem == varByte ? Variant(a.bytes[at]) : a.items[at];
}

void Variant::SetElement(std::initializer_list<int> indices, const Variant& value) {
  SetElement(indices.begin(), indices.size(), value);
}

void Variant::SetElement(const int* indices, size_t count, const Variant& value) {
  if (!IsArray()) ThrowInvalidOp();
  size_t at = offsetOf(*r_.h.v.array, indices, count);
  TVarType elem = r_.h.v.array->elem;
  // Convert before touching the block, so a failed conversion leaves the array as it was.
  Variant converted = elem == varVariant ? value : value.ChangeType(elem);
  // `at` stays valid because a clone has the same bounds. Storing an array into itself makes no
  // cycle: `converted` holds a second reference, which forces a clone here, and the element keeps
  // the old block.
  ArrayBlock& a = *VariantAccess::MutableArray(*this);
  if (elem == varByte) a.bytes[at] = static_cast<uint8_t>(VariantAccess::i(converted));
  else a.items[at] = std::move(converted);
}

// Only the last dimension can change because it varies slowest, so growing or cutting the end of
// the storage leaves the remaining offsets alone. Going from 3 x 5 to 3 x 7 appends elements 15 to
// 20. The bounds are checked before the block is cloned or changed.
void Variant::Redim(int newHighBound) {
  if (!IsArray()) ThrowInvalidOp();
  const ArrayBlock& cur = *r_.h.v.array;
  int64_t count = static_cast<int64_t>(newHighBound) - cur.bounds.back().first + 1;
  if (count < 0) badIndex();
  int64_t total = count;
  for (size_t d = 0; d + 1 < cur.bounds.size(); ++d) total *= cur.bounds[d].second;
  if (total > std::numeric_limits<int32_t>::max()) arrayCreateError();
  ArrayBlock& a = *VariantAccess::MutableArray(*this);
  a.bounds.back().second = static_cast<int>(count);
  if (a.elem == varByte) a.bytes.resize(static_cast<size_t>(total), 0);
  else a.items.resize(static_cast<size_t>(total), zeroOf(a.elem));
}

const uint8_t* Variant::ByteData() const {
  if (Type() != (varArray | varByte)) ThrowInvalidOp();
  return r_.h.v.array->bytes.data();
}

uint8_t* Variant::MutableByteData() {
  if (Type() != (varArray | varByte)) ThrowInvalidOp();
  // Fetch the pointer again after copying this Variant: the copy shares the block, and writing
  // through the old pointer would change both.
  return VariantAccess::MutableArray(*this)->bytes.data();
}

size_t Variant::ByteCount() const {
  if (Type() != (varArray | varByte)) ThrowInvalidOp();
  return r_.h.v.array->bytes.size();
}

// ---- Names --------------------------------------------------------------------------------------

std::string VarTypeAsText(TVarType type) {
  // Indexed by type code, so the order is fixed and codes without a TVarType constant keep their
  // places. For example, 0x2011 masks to 17, "Byte", and becomes "Array Byte".
  static const char* const names[] = {"Empty",   "Null",     "Smallint", "Integer", "Single",
                                      "Double",  "Currency", "Date",     "OleStr",  "Dispatch",
                                      "Error",   "Boolean",  "Variant",  "Unknown", "Decimal",
                                      "$000F",   "ShortInt", "Byte",     "Word",    "LongWord",
                                      "Int64",   "UInt64"};
  unsigned base = type & varTypeMask;
  std::string name;
  if (base < sizeof names / sizeof names[0]) name = names[base];
  else if (base == varString) name = "String";
  else name = Format("$%.4x", {base});
  if (type & varArray) name = "Array " + name;
  return name;
}

}  // namespace rtl
