#pragma once
// Tagged values over a stream, buffered: one tag byte saying what follows, then the payload
// (little-endian integers). TvrlValueWriter produces them, TvrlValueReader consumes them.
//
//   tag  payload                          tag  payload
//   0    end of a list                    8/9  false / true
//   1    start of a list                  12   4-byte length, bytes (8-bit text)
//   2    int8                             18   4-byte length in UTF-16 units, UTF-16LE
//   3    int16                            19   int64 (read as a float only)
//   4    int32                            20   4-byte length, UTF-8
//   5    80-bit extended float            21   double (read as a float only)
//   6    1-byte length, bytes (8-bit text)
//
// Both classes move whole buffers of the given size (at least kMinValueBufferSize) to and from
// the stream; only bytes passed on from elsewhere may reach a file written behind as one larger
// write (PassOn). The stream is borrowed and must outlive the object.
// Writer: Flush() hands the buffered bytes on; the destructor does not flush (an unflushed
// writer after a failure writes nothing more). Stream errors propagate.
// Reader: EReadError "Stream read error" when the stream ends inside a value, "Invalid property
// value" for a tag the value kind does not accept. No length read from the stream is trusted for
// an allocation: texts and byte runs grow only as their bytes arrive. Finish() seeks the stream
// back over what was read ahead, so it stands just after the last value consumed.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/extended.h"
#include "rtl/streams.h"

namespace vrl {

inline constexpr int kMinValueBufferSize = 16384;

enum TvrlValueTag : uint8_t {
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6, vaFalse = 8,
  vaTrue = 9, vaLString = 12, vaWString = 18, vaInt64 = 19, vaUTF8String = 20, vaDouble = 21
};

// The memory a writer or reader buffers in: a vector of the size asked for, or a stream block
// (not cleared first, and kept for the next block of its size afterwards). Moving it leaves the
// bytes where they are.
class TvrlValueBuffer {
public:
  explicit TvrlValueBuffer(size_t size) : own_(size), data_(own_.data()), size_(size) {}
  explicit TvrlValueBuffer(rtl::TStreamBlock block)
      : block_(std::move(block)), data_(reinterpret_cast<uint8_t*>(block_.data())),
        size_(block_.size()) {}
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) const { return data_[i]; }

private:
  std::vector<uint8_t> own_;
  rtl::TStreamBlock block_;
  uint8_t* data_;
  size_t size_;
};

class TvrlValueWriter {
public:
  TvrlValueWriter(rtl::TStream& stream, int bufferSize);
  // Buffers in `block` (its whole size): memory that is not cleared first, and is kept for the
  // next writer of that size once this one is done.
  TvrlValueWriter(rtl::TStream& stream, rtl::TStreamBlock block);
  TvrlValueWriter(const TvrlValueWriter&) = delete;
  TvrlValueWriter& operator=(const TvrlValueWriter&) = delete;

  void WriteListBegin() { WriteByte(vaList); }
  void WriteListEnd() { WriteByte(vaNull); }
  void WriteInteger(int32_t v);
  void WriteBoolean(bool v) { WriteByte(v ? vaTrue : vaFalse); }
  void WriteFloat(double v);
  // Tag 5 and an 80-bit image made elsewhere (one that no double holds, as for an amount).
  void WriteExtended(const uint8_t image[10]);
  // UTF-8 text, under the tag its length rules choose (6, 12, 18 or 20).
  void WriteString(std::string_view utf8);
  // UTF-16 text, converted first.
  void WriteWideString(std::u16string_view text);
  // The text an inline slot of `capacity` bytes holds (up to its first zero byte), written exactly
  // as WriteString writes it; seven-bit texts of up to 255 bytes, the common case, are measured,
  // checked and copied eight bytes at a time without leaving the buffer.
  void WriteSlotText(const uint8_t* bytes, size_t capacity);
  // `size` bytes with no tag; `data` may be null when `size` is 0.
  void WriteRaw(const void* data, size_t size);
  // Room for `n` bytes written straight into the buffer (flushed first when they do not fit), or
  // null when `n` exceeds the whole buffer. Commit(end) ends such a write at `end`; bytes past it
  // are not written. The Put functions below encode into such room, each as its Write does.
  uint8_t* Room(size_t n) {
    if (buffer_.size() - used_ >= n) return buffer_.data() + used_;
    if (n > buffer_.size()) return nullptr;
    Flush();
    return buffer_.data();
  }
  void Commit(uint8_t* end) { used_ = static_cast<size_t>(end - buffer_.data()); }
  static constexpr size_t kMaxIntegerBytes = 5;
  static constexpr size_t kFloatBytes = 11;
  // Room an inline slot text of `capacity` bytes may take when PutSlotText accepts it.
  static constexpr size_t SlotTextRoom(size_t capacity) { return capacity + 2 > 5 ? capacity + 2 : 5; }
  static uint8_t* PutInteger(uint8_t* p, int32_t v);
  static uint8_t* PutFloat(uint8_t* p, double v);
  // Null where the text is not seven-bit or the slot is wider than 255 bytes: WriteSlotText
  // writes those. `sevenBit`, when given, learns how many leading bytes were found seven-bit
  // (and not the end) before a refusal.
  static uint8_t* PutSlotText(uint8_t* p, const uint8_t* bytes, size_t capacity, size_t* sevenBit = nullptr);
  // Room PutSlotUnicodeText may take for an inline slot text of `capacity` bytes.
  static constexpr size_t SlotUnicodeTextRoom(size_t capacity) { return 5 + 2 * capacity; }
  // The same text where PutSlotText refuses it for its bytes beyond seven bits, as WriteString
  // writes it: UTF-8 (tag 20) where that is shorter than UTF-16, else UTF-16 (tag 18). For
  // well-formed UTF-8 holding such bytes only; null (nothing meant) for anything else. The
  // first `sevenBit` bytes are known seven-bit and not the end (what PutSlotText saw).
  static uint8_t* PutSlotUnicodeText(uint8_t* p, const uint8_t* bytes, size_t capacity, size_t sevenBit = 0);
  // Room PutSlotAnyText may take.
  static constexpr size_t SlotAnyTextRoom(size_t capacity) {
    return SlotTextRoom(capacity) > SlotUnicodeTextRoom(capacity) ? SlotTextRoom(capacity) : SlotUnicodeTextRoom(capacity);
  }
  // PutSlotText, else PutSlotUnicodeText without reading the seven-bit start again; null where
  // neither takes the text.
  static uint8_t* PutSlotAnyText(uint8_t* p, const uint8_t* bytes, size_t capacity) {
    size_t sevenBit = 0;
    if (uint8_t* end = PutSlotText(p, bytes, capacity, &sevenBit)) return end;
    return PutSlotUnicodeText(p, bytes, capacity, sevenBit);
  }
  void WriteByte(uint8_t b) {
    if (used_ == buffer_.size()) Flush();
    buffer_[used_++] = b;
  }
  void Flush();
  // Hands `n` bytes written elsewhere to the stream, after what is buffered: as one ungathered
  // write (TStream::WriteUngathered) where the stream has one, else in transfers of at most this
  // writer's buffer, as its own bytes go.
  void PassOn(const void* bytes, size_t n);
  // Hands what this writer buffers to `to`'s stream instead of its own (to.PassOn). This writer
  // is empty afterwards, also when the stream raises.
  void HandOn(TvrlValueWriter& to);

private:
  void WriteLength(uint8_t tag, uint32_t n);
  rtl::TStream& stream_;
  TvrlValueBuffer buffer_;
  size_t used_ = 0;
};

class TvrlValueReader {
public:
  TvrlValueReader(rtl::TStream& stream, int bufferSize);
  TvrlValueReader(const TvrlValueReader&) = delete;
  TvrlValueReader& operator=(const TvrlValueReader&) = delete;

  // The next tag, not consumed.
  uint8_t PeekTag();
  uint8_t ReadTag() { return ReadByte(); }
  void Expect(uint8_t tag);
  void ExpectListBegin() { Expect(vaList); }
  void ExpectListEnd() { Expect(vaNull); }
  bool EndOfList() { return PeekTag() == vaNull; }
  // The four below take the common case (the whole value buffered; int8, a boolean, an 80-bit
  // float, a short text) inline and leave every other case, errors included, to the general reading.
  int32_t ReadInteger() {
    if (end_ - pos_ >= 2 && buffer_[pos_] == vaInt8) {
      const auto v = static_cast<int8_t>(buffer_[pos_ + 1]);
      pos_ += 2;
      return v;
    }
    return ReadTaggedInteger();
  }
  bool ReadBoolean() {
    if (pos_ != end_ && (buffer_[pos_] | 1) == vaTrue) return buffer_[pos_++] == vaTrue;
    return ReadTaggedBoolean();
  }
  double ReadFloat() {
    if (end_ - pos_ >= 11 && buffer_[pos_] == vaExtended) {
      const double d = rtl::ExtendedToDouble(buffer_.data() + pos_ + 1);
      pos_ += 11;
      return d;
    }
    return ReadTaggedFloat();
  }
  // A float of any tag ReadFloat takes, as the 80-bit image of its exact value: doubles and
  // integers are widened, 80-bit values kept as they are.
  void ReadFloatImage(uint8_t out[10]);
  // The text as UTF-8 (6 and 12 are taken byte for byte: this system's single-byte code page).
  std::string ReadString();
  // The same text without a copy of its own: valid until the next read.
  std::string_view ReadStringView() {
    if (end_ - pos_ >= 2 && buffer_[pos_] == vaString && end_ - pos_ - 2 >= buffer_[pos_ + 1]) {
      const std::string_view view(reinterpret_cast<const char*>(buffer_.data() + pos_ + 2),
                                  buffer_[pos_ + 1]);
      pos_ += 2 + view.size();
      return view;
    }
    return ReadTaggedStringView();
  }
  // The same text as UTF-16.
  std::u16string ReadWideString();
  // `n` raw bytes; the vector grows with the bytes read, never ahead of them.
  void ReadRaw(std::vector<uint8_t>& out, uint32_t n);
  void SkipRaw(uint64_t n);
  // Consumes one string value without keeping it.
  void SkipString();
  void ReadBytes(void* out, size_t n);
  uint8_t ReadByte() {
    if (pos_ == end_) Fill(1);
    return buffer_[pos_++];
  }
  // The buffered bytes not yet consumed, for a caller that decodes a run of values in place and
  // then Advances past what it took (at most the window's size); a run that does not lie whole in
  // the window is read value by value.
  std::span<const uint8_t> Window() const { return {buffer_.data() + pos_, end_ - pos_}; }
  void Advance(size_t n) { pos_ += n; }
  // Moves on to `consumed` bytes from where the reader began (not before the bytes it has
  // consumed), seeking the stream past what is not buffered.
  void SkipTo(int64_t consumed);
  // Bytes of the stream consumed so far, from where the reader began.
  int64_t Consumed() const { return consumedBefore_ + static_cast<int64_t>(pos_); }
  // Gives back to the stream what was read ahead (with ReadAt: puts its position where the reader
  // stands).
  void Finish();
  // From here on the stream is read with ReadAt into a buffer of `bytes` (at least the present
  // one), its position left alone until Finish or SkipTo, so that a second thread may read it
  // too; the stream must have answered PrepareReadAt. Fewer copies for a large image: one from
  // the file to the buffer.
  void ReadAtFromHere(size_t bytes);

private:
  // Refills the buffer; raises "Stream read error" when fewer than `need` bytes came.
  void Fill(size_t need);
  [[noreturn]] static void BadValue();
  int32_t ReadTaggedInteger();
  bool ReadTaggedBoolean();
  double ReadTaggedFloat();
  std::string_view ReadTaggedStringView();
  uint32_t ReadUInt32();
  uint64_t ReadUInt64();
  // The length and UTF-16LE units after a tag 18.
  std::u16string ReadUtf16Payload();
  rtl::TStream& stream_;
  TvrlValueBuffer buffer_;   // of BufferSize, or a larger stream block once reading at positions
  size_t pos_ = 0, end_ = 0;
  // Reading at positions (ReadAt) from here on: the stream's position of consumed byte 0.
  bool readAt_ = false;
  int64_t readAtBase_ = 0;
  int64_t consumedBefore_ = 0;
  bool finished_ = false;
  std::string scratch_;   // a text that did not lie whole in the buffer
};

// Well-formed UTF-8 checked as a state machine, one table step per byte with no branch on the
// byte: overlong forms, surrogates, values past U+10FFFF and sequences cut short are ill-formed.
// It also counts the UTF-16 units the text makes (one per sequence, two for a 4-byte one), so
// that a writer choosing between UTF-8 and UTF-16 reads the text once.
class TvrlUtf8Check {
public:
  void Step(uint8_t b) {
    state_ = kNext[state_ + kClass[b]];
    units_ += static_cast<size_t>((b & 0xC0) != 0x80) + static_cast<size_t>(b >= 0xF0);
  }
  // Every byte so far well-formed, the last sequence whole.
  bool Whole() const { return state_ == kAccept; }
  // A byte so far was ill-formed (nothing after it can mend that).
  bool Failed() const { return state_ == kReject; }
  // Seven-bit bytes known to be there already (they make one unit each).
  void SkipSevenBit(size_t n) { units_ += n; }
  size_t Units() const { return units_; }

private:
  // Byte classes: 00-7F, 80-8F, 90-9F, A0-BF, never (C0 C1 F5-FF), C2-DF, E0, E1-EC EE EF, ED,
  // F0, F1-F3, F4. A state is stored multiplied by the class count: the step is one addition.
  static constexpr uint8_t kClasses = 12;
  enum : uint8_t { kAcceptState, kRejectState, kNeed1, kNeed2, kAfterE0, kAfterED, kNeed3, kAfterF0, kAfterF4, kStates };
  static constexpr uint8_t kAccept = kAcceptState * kClasses;
  static constexpr uint8_t kReject = kRejectState * kClasses;
  static constexpr std::array<uint8_t, 256> kClass = [] {
    std::array<uint8_t, 256> c{};
    for (int b = 0; b < 256; ++b)
      c[static_cast<size_t>(b)] = b < 0x80 ? 0 : b < 0x90 ? 1 : b < 0xA0 ? 2 : b < 0xC0 ? 3 : b < 0xC2 ? 4 : b < 0xE0 ? 5
                                : b == 0xE0 ? 6 : b == 0xED ? 8 : b < 0xF0 ? 7 : b == 0xF0 ? 9 : b < 0xF4 ? 10 : b == 0xF4 ? 11 : 4;
    return c;
  }();
  static constexpr std::array<uint8_t, kStates * kClasses> kNext = [] {
    std::array<uint8_t, kStates * kClasses> t{};
    t.fill(kReject);
    auto to = [&t](int state, int cls, int next) { t[static_cast<size_t>(state * kClasses + cls)] = static_cast<uint8_t>(next * kClasses); };
    to(kAcceptState, 0, kAcceptState);
    to(kAcceptState, 5, kNeed1);
    to(kAcceptState, 6, kAfterE0);
    to(kAcceptState, 7, kNeed2);
    to(kAcceptState, 8, kAfterED);
    to(kAcceptState, 9, kAfterF0);
    to(kAcceptState, 10, kNeed3);
    to(kAcceptState, 11, kAfterF4);
    for (int cls = 1; cls <= 3; ++cls) {   // any continuation byte
      to(kNeed1, cls, kAcceptState);
      to(kNeed2, cls, kNeed1);
      to(kNeed3, cls, kNeed2);
    }
    to(kAfterE0, 3, kNeed1);   // A0-BF: not overlong
    to(kAfterED, 1, kNeed1);   // 80-9F: not a surrogate
    to(kAfterED, 2, kNeed1);
    to(kAfterF0, 2, kNeed2);   // 90-BF: not overlong
    to(kAfterF0, 3, kNeed2);
    to(kAfterF4, 1, kNeed2);   // 80-8F: not past U+10FFFF
    return t;
  }();
  uint8_t state_ = kAccept;
  size_t units_ = 0;
};

// ---- Inline writers: every value of every record of a save goes through them ------------------

inline uint8_t* TvrlValueWriter::PutInteger(uint8_t* p, int32_t v) {
  if (v >= -128 && v <= 127) {
    p[0] = vaInt8;
    p[1] = static_cast<uint8_t>(static_cast<int8_t>(v));
    return p + 2;
  }
  if (v >= -32768 && v <= 32767) {
    const auto w = static_cast<uint16_t>(static_cast<int16_t>(v));
    p[0] = vaInt16;
    p[1] = static_cast<uint8_t>(w);
    p[2] = static_cast<uint8_t>(w >> 8);
    return p + 3;
  }
  const auto u = static_cast<uint32_t>(v);
  p[0] = vaInt32;
  p[1] = static_cast<uint8_t>(u);
  p[2] = static_cast<uint8_t>(u >> 8);
  p[3] = static_cast<uint8_t>(u >> 16);
  p[4] = static_cast<uint8_t>(u >> 24);
  return p + 5;
}

inline uint8_t* TvrlValueWriter::PutFloat(uint8_t* p, double v) {
  p[0] = vaExtended;
  rtl::DoubleToExtended(v, p + 1);
  return p + kFloatBytes;
}

inline uint8_t* TvrlValueWriter::PutSlotText(uint8_t* p, const uint8_t* bytes, size_t capacity, size_t* sevenBit) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  if (capacity > 255 || std::endian::native != std::endian::little) return nullptr;
  uint8_t* const out = p + 2;
  size_t n = 0;   // bytes before the terminating zero, all seven-bit so far
  bool ended = false;
  auto refuse = [sevenBit](size_t at) -> uint8_t* {
    if (sevenBit) *sevenBit = at;
    return nullptr;
  };
  for (; n + 8 <= capacity; n += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + n, 8);
    std::memcpy(out + n, &word, 8);   // inside the room, whatever the text's end
    // The lowest flagged byte is the first zero byte; flags above it may be false.
    const uint64_t zeros = (word - kOnes) & ~word & kHighBits;
    if (zeros) {
      const unsigned z = static_cast<unsigned>(std::countr_zero(zeros)) / 8;
      if (const uint64_t high = word & kHighBits & ((uint64_t{1} << (8 * z)) - 1))
        return refuse(n + static_cast<unsigned>(std::countr_zero(high)) / 8);
      n += z;
      ended = true;
      break;
    }
    if (const uint64_t high = word & kHighBits) return refuse(n + static_cast<unsigned>(std::countr_zero(high)) / 8);
  }
  if (!ended) {
    for (; n < capacity && bytes[n]; ++n) {
      if (bytes[n] & 0x80) return refuse(n);
      out[n] = bytes[n];
    }
  }
  if (n == 0) {   // the empty text is written as an empty UTF-16 string
    p[0] = vaWString;
    std::memset(p + 1, 0, 4);
    return p + 5;
  }
  p[0] = vaString;
  p[1] = static_cast<uint8_t>(n);
  return out + n;
}

inline uint8_t* TvrlValueWriter::PutSlotUnicodeText(uint8_t* p, const uint8_t* bytes, size_t capacity, size_t sevenBit) {
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  // First the text's length and UTF-16 units, checking the UTF-8 as WriteString's count does:
  // most such text is written as its own bytes, which need no conversion.
  //
  // Text of seven-bit and two-byte characters (most accented Latin) is checked eight bytes at a
  // time: each lead byte C2-DF must be followed by exactly the continuation bytes there are, a
  // lead in a word's last byte carrying into the next. Anything else, and the last bytes short
  // of a word, go through the state machine from where the words stopped.
  size_t length = sevenBit;
  size_t continuations = 0;   // in the bytes before `length`, each one unit less
  uint64_t carry = 0;         // 0x80 when the byte before `length` is a lead
  bool ended = false;
  while (length + 8 <= capacity) {
    uint64_t word;
    std::memcpy(&word, bytes + length, 8);
    const uint64_t zeros = (word - kOnes) & ~word & kHighBits;   // the lowest flag is the first zero
    size_t take = 8;
    uint64_t keep = ~uint64_t{0};
    if (zeros) {
      take = static_cast<size_t>(std::countr_zero(zeros)) / 8;
      keep = take ? ~uint64_t{0} >> (64 - 8 * take) : 0;
    }
    const uint64_t high = word & kHighBits & keep;
    const uint64_t bit6 = (word << 1) & kHighBits;
    const uint64_t bit5 = (word << 2) & kHighBits;
    const uint64_t leads = high & bit6;
    if (leads & bit5) break;   // a lead of three or four bytes, or F5-FF: the state machine
    // C0 and C1 would be overlong: a two-byte lead needs one of its bits 1 to 4 set.
    const uint64_t notOverlong = ((word & 0x1E1E1E1E1E1E1E1EULL) + 0x7F7F7F7F7F7F7F7FULL) & kHighBits;
    if (leads & ~notOverlong) return nullptr;
    const uint64_t conts = high & ~bit6;
    // A lead just before the end of the text expects a continuation where the zero is: unequal.
    if (((leads << 8) | carry) != conts) return nullptr;
    carry = leads >> 56;
    // One flag per byte at its top bit: summed into the top byte (std::popcount may be a call).
    continuations += static_cast<size_t>(((conts >> 7) * kOnes) >> 56);
    length += take;
    if (zeros) {
      ended = true;
      break;
    }
  }
  TvrlUtf8Check check;
  if (!ended) {
    if (carry) --length;   // the state machine starts at the lead
    check.SkipSevenBit(length - continuations);
    while (length < capacity) {
      const uint8_t b = bytes[length];
      if (b == 0) break;
      check.Step(b);
      if (check.Failed()) return nullptr;
      ++length;
    }
  } else {
    check.SkipSevenBit(length - continuations);
  }
  if (!check.Whole()) return nullptr;
  const size_t units = check.Units();
  if (units == length) return nullptr;   // seven-bit text is written as 8-bit text
  if (length < 2 * units) {
    const auto n = static_cast<uint32_t>(length);
    p[0] = vaUTF8String;
    std::memcpy(p + 1, &n, 4);
    std::memcpy(p + 5, bytes, length);
    return p + 5 + length;
  }
  uint8_t* out = p + 5;
  auto unit = [&out](uint32_t u) {
    out[0] = static_cast<uint8_t>(u);
    out[1] = static_cast<uint8_t>(u >> 8);
    out += 2;
  };
  for (size_t i = 0; i < length;) {   // well-formed, as checked above
    const uint32_t b = bytes[i];
    if (b < 0x80) {
      unit(b);
      i += 1;
    } else if (b < 0xE0) {
      unit((b & 0x1F) << 6 | (bytes[i + 1] & 0x3F));
      i += 2;
    } else if (b < 0xF0) {
      unit((b & 0x0F) << 12 | (bytes[i + 1] & 0x3Fu) << 6 | (bytes[i + 2] & 0x3F));
      i += 3;
    } else {
      const uint32_t c = (b & 0x07) << 18 | (bytes[i + 1] & 0x3Fu) << 12 | (bytes[i + 2] & 0x3Fu) << 6 | (bytes[i + 3] & 0x3F);
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      i += 4;
    }
  }
  const auto n = static_cast<uint32_t>(units);
  p[0] = vaWString;
  std::memcpy(p + 1, &n, 4);
  return out;
}

}  // namespace vrl
