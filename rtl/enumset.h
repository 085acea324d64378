#pragma once
// A set over a small enumeration (at most 64 members), the role of the platform's
// "set of TEnum". Values are plain bit masks: cheap to copy and compare.
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace rtl {

template <typename E>
class EnumSet {
  static_assert(std::is_enum_v<E>);

public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= bit(e);
  }
  static constexpr EnumSet FromBits(uint64_t b) { EnumSet s; s.bits_ = b; return s; }

  constexpr bool Contains(E e) const { return (bits_ & bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint64_t Bits() const { return bits_; }
  constexpr int Count() const { return __builtin_popcountll(bits_); }

  constexpr EnumSet& Include(E e) { bits_ |= bit(e); return *this; }
  constexpr EnumSet& Exclude(E e) { bits_ &= ~bit(e); return *this; }

  constexpr EnumSet operator+(EnumSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr EnumSet operator-(EnumSet o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr EnumSet operator*(EnumSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr EnumSet& operator+=(EnumSet o) { bits_ |= o.bits_; return *this; }
  constexpr EnumSet& operator-=(EnumSet o) { bits_ &= ~o.bits_; return *this; }
  constexpr EnumSet& operator*=(EnumSet o) { bits_ &= o.bits_; return *this; }
  constexpr bool operator==(const EnumSet&) const = default;
  // Subset test, the platform's "<=" on sets.
  constexpr bool SubsetOf(EnumSet o) const { return (bits_ & ~o.bits_) == 0; }

private:
  static constexpr uint64_t bit(E e) { return uint64_t{1} << static_cast<unsigned>(e); }
  uint64_t bits_ = 0;
};

}  // namespace rtl
