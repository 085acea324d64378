// Buffered tagged values.
#include "formats/valuestream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "rtl/exceptions.h"
#include "rtl/extended.h"
#include "rtl/text.h"

namespace vrl {

namespace {
constexpr const char* kReadError = "Stream read error";
constexpr const char* kInvalidValue = "Invalid property value";

// A request below kMinValueBufferSize, zero or negative included, becomes 16384. Room returns null
// only for more than the whole buffer, so the 5 and 11 bytes WriteInteger and WriteFloat ask for
// always fit.
size_t bufferSizeOf(int requested) { return static_cast<size_t>(std::max(requested, kMinValueBufferSize)); }

// UTF-16 units of `utf8` from byte `from` on, where the bytes before it are seven-bit: well-formed
// text is counted here by the UTF-8 check; anything else goes to the runtime's own count, which
// decides how ill-formed bytes convert.
size_t utf16Units(std::string_view utf8, size_t from) {
  // The skipped bytes are whole characters of one unit each, so the check may begin at `from` in
  // its accepting state. Units counted over ill-formed text are dropped.
  TvrlUtf8Check check;
  check.SkipSevenBit(from);
  for (size_t i = from; i < utf8.size(); ++i) check.Step(static_cast<uint8_t>(utf8[i]));
  return check.Whole() ? check.Units() : rtl::Utf16Length(utf8);
}
}  // namespace

// ---- Writer --------------------------------------------------------------------------------------

TvrlValueWriter::TvrlValueWriter(rtl::TStream& stream, int bufferSize)
    : stream_(stream), buffer_(bufferSizeOf(bufferSize)) {}

TvrlValueWriter::TvrlValueWriter(rtl::TStream& stream, rtl::TStreamBlock block)
    : stream_(stream), buffer_(std::move(block)) {}

void TvrlValueWriter::Flush() {
  if (used_ == 0) return;
  const size_t n = used_;
  used_ = 0;   // a failing stream must not see the same bytes again
  stream_.WriteBuffer(buffer_.data(), static_cast<int64_t>(n));
}

// Buffered bytes go first to keep the stream's order. When WriteUngathered declines, all `n` bytes
// are sent from the start: 40000 bytes through a 16384-byte buffer go as 16384, 16384 and 7232.
void TvrlValueWriter::PassOn(const void* bytes, size_t n) {
  Flush();
  if (n == 0 || stream_.WriteUngathered(bytes, static_cast<int64_t>(n))) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t done = 0; done < n; done += buffer_.size())
    stream_.WriteBuffer(p + done, static_cast<int64_t>(std::min(buffer_.size(), n - done)));
}

// Only what is still buffered moves. Bytes flushed earlier went to this writer's own stream, so a
// caller must pass those on first, as SaveRecordsSplit does with its sink's pieces.
void TvrlValueWriter::HandOn(TvrlValueWriter& to) {
  const size_t n = std::exchange(used_, 0);   // a failing stream must not see the same bytes again
  to.PassOn(buffer_.data(), n);
}

void TvrlValueWriter::WriteRaw(const void* data, size_t size) {
  // An empty value (a byte array of no bytes) may come with no storage at all: nothing to copy.
  if (size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  // Data that would fill the buffer by itself goes straight to the stream, after the bytes written
  // before it. Past this branch `size` is smaller than the buffer, so one Flush always makes
  // enough room.
  if (size >= buffer_.size()) {
    Flush();
    stream_.WriteBuffer(p, static_cast<int64_t>(size));
    return;
  }
  if (buffer_.size() - used_ < size) Flush();
  std::memcpy(buffer_.data() + used_, p, size);
  used_ += size;
}


// Room is asked for the longest form, and Commit keeps only what was used: 200 takes three bytes,
// vaInt16, C8, 00.
void TvrlValueWriter::WriteInteger(int32_t v) { Commit(PutInteger(Room(kMaxIntegerBytes), v)); }


void TvrlValueWriter::WriteFloat(double v) { Commit(PutFloat(Room(kFloatBytes), v)); }

void TvrlValueWriter::WriteExtended(const uint8_t image[10]) {
  uint8_t* p = Room(kFloatBytes);
  p[0] = vaExtended;
  std::memcpy(p + 1, image, 10);
  Commit(p + kFloatBytes);
}

// Shifts put the low byte first on any machine: a length of 300 is written as 2C 01 00 00.
void TvrlValueWriter::WriteLength(uint8_t tag, uint32_t n) {
  const uint8_t b[5] = {tag, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 24)};
  WriteRaw(b, 5);
}

// 8-bit or UTF-8 bytes are written only when strictly shorter than UTF-16. An "a" followed by a
// two-byte character is 3 bytes against 4, so UTF-8; the two-byte character alone is 2 against 2,
// so UTF-16. Empty text also fails the test (0 < 0) and becomes a vaWString of length 0.
// PutSlotText and PutSlotUnicodeText must keep to the same choices.
void TvrlValueWriter::WriteString(std::string_view utf8) {
  const size_t bytes = utf8.size();
  // Seven-bit text, the common case, is recognised eight bytes at a time.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t i = 0;
  for (uint64_t word; i + 8 <= bytes; i += 8) {
    std::memcpy(&word, utf8.data() + i, 8);
    if (word & kHighBits) break;
  }
  // Fewer than 8 bytes remain only if the loop above ran out without meeting a high bit; after a
  // break at least 8 remain and `i` stays put. The zero-filled word keeps the bytes past the text
  // from looking like high bits.
  if (i < bytes && bytes - i < 8) {
    uint64_t tail = 0;
    std::memcpy(&tail, utf8.data() + i, bytes - i);
    if (!(tail & kHighBits)) i = bytes;
  }
  const bool ascii = i == bytes;
  const size_t units = ascii ? bytes : utf16Units(utf8, i);
  if (bytes < 2 * units) {
    if (!ascii) {
      WriteLength(vaUTF8String, static_cast<uint32_t>(bytes));
    } else if (bytes <= 255) {
      // Without room for the whole value, the code below writes header and text through WriteRaw,
      // which flushes as needed.
      if (buffer_.size() - used_ >= bytes + 2) {
        // Tag, length and text in one step.
        uint8_t* p = buffer_.data() + used_;
        p[0] = vaString;
        p[1] = static_cast<uint8_t>(bytes);
        std::memcpy(p + 2, utf8.data(), bytes);
        used_ += bytes + 2;
        return;
      }
      const uint8_t b[2] = {vaString, static_cast<uint8_t>(bytes)};
      WriteRaw(b, 2);
    } else {
      WriteLength(vaLString, static_cast<uint32_t>(bytes));
    }
    WriteRaw(utf8.data(), bytes);
    return;
  }
  WriteWideString(rtl::Utf8ToUtf16(utf8));
}


// Room gives null when the slot's largest form exceeds the buffer, and PutSlotAnyText gives null
// for text it does not take. Nothing is committed then, so bytes it may have left in the buffer
// are overwritten by WriteString.
void TvrlValueWriter::WriteSlotText(const uint8_t* bytes, size_t capacity) {
  if (uint8_t* room = Room(SlotAnyTextRoom(capacity)))
    if (uint8_t* end = PutSlotAnyText(room, bytes, capacity)) {
      Commit(end);
      return;
    }
  const void* zero = capacity ? std::memchr(bytes, 0, capacity) : nullptr;
  // A text that fills its slot has no terminating zero, and its length is the capacity.
  const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : capacity;
  WriteString(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// The length counts UTF-16 units, not bytes: three units are written as length 3 and 6 bytes.
void TvrlValueWriter::WriteWideString(std::u16string_view text) {
  WriteLength(vaWString, static_cast<uint32_t>(text.size()));
  if constexpr (std::endian::native == std::endian::little) {
    WriteRaw(text.data(), text.size() * 2);
  } else {
    for (char16_t c : text) {
      const uint8_t b[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
      WriteRaw(b, 2);
    }
  }
}

// ---- Reader --------------------------------------------------------------------------------------

TvrlValueReader::TvrlValueReader(rtl::TStream& stream, int bufferSize)
    : stream_(stream), buffer_(bufferSizeOf(bufferSize)) {}

void TvrlValueReader::ReadAtFromHere(size_t bytes) {
  // The stream stands after everything fetched, so taking that total away gives the position of
  // consumed byte 0: a stream at 17384 with 16384 bytes fetched gives 1000.
  readAtBase_ = stream_.Position() - (consumedBefore_ + static_cast<int64_t>(end_));
  readAt_ = true;
  if (bytes <= buffer_.size()) return;
  TvrlValueBuffer bigger{rtl::TStreamBlock(bytes)};
  // Unread bytes move to the front of the larger buffer, and consumedBefore_ grows by the pos_
  // that is reset, so Consumed() does not change.
  std::memcpy(bigger.data(), buffer_.data() + pos_, end_ - pos_);
  consumedBefore_ += static_cast<int64_t>(pos_);
  end_ -= pos_;
  pos_ = 0;
  buffer_ = std::move(bigger);
}

void TvrlValueReader::BadValue() { throw rtl::EReadError(kInvalidValue); }

// Unread bytes slide to the front, which ends any view ReadStringView gave into the buffer. Each
// read asks for all the free room, but the loop stops once `need` bytes are there. `need` must not
// exceed the buffer's size.
void TvrlValueReader::Fill(size_t need) {
  const size_t left = end_ - pos_;
  if (left && pos_) std::memmove(buffer_.data(), buffer_.data() + pos_, left);
  consumedBefore_ += static_cast<int64_t>(pos_);
  pos_ = 0;
  end_ = left;
  while (end_ < need) {
    uint8_t* const to = buffer_.data() + end_;
    const auto room = static_cast<int64_t>(buffer_.size() - end_);
    // With ReadAt the stream's own position does not follow the reads, so the place is worked out
    // as the byte just after the last one buffered.
    const int64_t at = readAtBase_ + consumedBefore_ + static_cast<int64_t>(end_);
    const int64_t got = readAt_ ? stream_.ReadAt(at, to, room) : stream_.Read(to, room);
    if (got <= 0) throw rtl::EReadError(kReadError);
    end_ += static_cast<size_t>(got);
  }
}

void TvrlValueReader::ReadBytes(void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n) {
    if (pos_ == end_) Fill(1);
    const size_t take = std::min(n, end_ - pos_);
    std::memcpy(p, buffer_.data() + pos_, take);
    pos_ += take;
    p += take;
    n -= take;
  }
}

void TvrlValueReader::ReadRaw(std::vector<uint8_t>& out, uint32_t n) {
  out.clear();
  size_t remaining = n;
  while (remaining) {
    if (pos_ == end_) Fill(1);
    const size_t take = std::min(remaining, end_ - pos_);
    out.insert(out.end(), buffer_.data() + static_cast<std::ptrdiff_t>(pos_),
               buffer_.data() + static_cast<std::ptrdiff_t>(pos_ + take));
    pos_ += take;
    remaining -= take;
  }
}

// Skipped bytes are still read through the buffer, so a stream that ends inside the run raises the
// read error here.
void TvrlValueReader::SkipRaw(uint64_t n) {
  while (n) {
    if (pos_ == end_) Fill(1);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
    pos_ += take;
    n -= take;
  }
}

void TvrlValueReader::SkipTo(int64_t consumed) {
  const int64_t buffered = consumedBefore_ + static_cast<int64_t>(end_);
  if (consumed <= buffered) {
    // The max keeps a target behind the reader from moving it back over consumed bytes.
    pos_ = static_cast<size_t>(std::max(consumed - consumedBefore_, static_cast<int64_t>(pos_)));
    return;
  }
  // The stream stands at the end of the buffered bytes: with 16384 fetched and a target of 20000
  // it moves on by 3616. With ReadAt no seek is needed, as Fill works out its place from
  // consumedBefore_.
  if (!readAt_) stream_.Seek(consumed - buffered, rtl::TSeekOrigin::soCurrent);
  consumedBefore_ = consumed;
  pos_ = end_ = 0;
}

uint8_t TvrlValueReader::PeekTag() {
  if (pos_ == end_) Fill(1);
  return buffer_[pos_];
}

void TvrlValueReader::Expect(uint8_t tag) {
  if (ReadByte() != tag) BadValue();
}

uint32_t TvrlValueReader::ReadUInt32() {
  uint8_t b[4];
  ReadBytes(b, 4);
  // Each byte is widened to unsigned before its shift; as an int, a top byte of 80 or more would
  // be shifted into the sign bit.
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint64_t TvrlValueReader::ReadUInt64() {
  uint8_t b[8];
  ReadBytes(b, 8);
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = u << 8 | b[i];
  return u;
}

// ReadInteger comes here when the value is not an int8 lying whole in the buffer. Narrow values
// are sign-extended: FF under vaInt8 gives -1, FE FF under vaInt16 gives -2. vaInt64 is refused.
int32_t TvrlValueReader::ReadTaggedInteger() {
  uint8_t b[4];
  switch (ReadByte()) {
    case vaInt8: ReadBytes(b, 1); return static_cast<int8_t>(b[0]);
    case vaInt16: ReadBytes(b, 2); return static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
    case vaInt32: return static_cast<int32_t>(ReadUInt32());
    default: BadValue();
  }
}

bool TvrlValueReader::ReadTaggedBoolean() {
  switch (ReadByte()) {
    case vaFalse: return false;
    case vaTrue: return true;
    default: BadValue();
  }
}

double TvrlValueReader::ReadTaggedFloat() {
  uint8_t image[10];
  ReadFloatImage(image);
  return rtl::ExtendedToDouble(image);   // rounds as a double read or an integer converted would
}

// The tag is only peeked at, because ReadInteger must still find it for the small integers; the
// other branches consume it themselves.
void TvrlValueReader::ReadFloatImage(uint8_t out[10]) {
  switch (PeekTag()) {
    case vaExtended: ReadByte(); ReadBytes(out, 10); return;
    case vaDouble: {
      ReadByte();
      const uint64_t u = ReadUInt64();
      double d;
      std::memcpy(&d, &u, 8);
      rtl::DoubleToExtended(d, out);
      return;
    }
    case vaInt64: ReadByte(); rtl::Int64ToExtended(static_cast<int64_t>(ReadUInt64()), out); return;
    case vaInt8: case vaInt16: case vaInt32: rtl::Int64ToExtended(ReadInteger(), out); return;
    default: ReadByte(); BadValue();
  }
}

std::string_view TvrlValueReader::ReadTaggedStringView() {
  uint32_t n = 0;
  switch (ReadByte()) {
    case vaString: n = ReadByte(); break;
    case vaLString: case vaUTF8String: n = ReadUInt32(); break;
    case vaWString: scratch_ = rtl::Utf16ToUtf8(ReadUtf16Payload()); return scratch_;
    default: BadValue();
  }
  // The view points into the buffer without a copy, so the next Fill may overwrite it.
  if (end_ - pos_ >= n) {
    const std::string_view view(reinterpret_cast<const char*>(buffer_.data() + pos_), n);
    pos_ += n;
    return view;
  }
  // Longer than what is buffered: gathered as the bytes arrive.
  scratch_.clear();
  while (n) {
    if (pos_ == end_) Fill(1);
    const size_t take = std::min<size_t>(n, end_ - pos_);
    scratch_.append(reinterpret_cast<const char*>(buffer_.data() + pos_), take);
    pos_ += take;
    n -= static_cast<uint32_t>(take);
  }
  return scratch_;
}

std::string TvrlValueReader::ReadString() { return std::string(ReadStringView()); }

// UTF-16 text is taken directly, without a detour through UTF-8; the other string tags are read as
// UTF-8 and converted.
std::u16string TvrlValueReader::ReadWideString() {
  if (PeekTag() == vaWString) {
    ReadByte();
    return ReadUtf16Payload();
  }
  return rtl::Utf8ToUtf16(ReadString());
}

std::u16string TvrlValueReader::ReadUtf16Payload() {
  const uint32_t units = ReadUInt32();
  // Keeps the doubled byte count within 32 bits: the largest length accepted, 2147483647 units,
  // makes 4294967294 bytes.
  if (units > UINT32_MAX / 2) BadValue();
  std::vector<uint8_t> bytes;
  ReadRaw(bytes, units * 2);
  // Allocated only after ReadRaw has received all the bytes the length promised.
  std::u16string text(units, u'\0');
  for (uint32_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return text;
}

void TvrlValueReader::SkipString() {
  switch (ReadByte()) {
    case vaString: SkipRaw(ReadByte()); break;
    case vaLString: case vaUTF8String: SkipRaw(ReadUInt32()); break;
    // Doubled in 64 bits, so any 32-bit unit count can be skipped without wrapping.
    case vaWString: SkipRaw(uint64_t{ReadUInt32()} * 2); break;
    default: BadValue();
  }
}

// Only the first call moves the stream, and the flag is set before the seek, so a seek that raises
// is not tried again. With 16384 bytes fetched and 100 consumed, the stream goes back by 16284.
void TvrlValueReader::Finish() {
  if (finished_) return;
  finished_ = true;
  if (readAt_) {
    stream_.SetPosition(readAtBase_ + Consumed());
  } else if (const size_t ahead = end_ - pos_) {
    stream_.Seek(-static_cast<int64_t>(ahead), rtl::TSeekOrigin::soCurrent);
  }
  // Drops the bytes given back to the stream while leaving Consumed() as it was.
  end_ = pos_;
}

}  // namespace vrl
