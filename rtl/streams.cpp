/*
 * Supplies the stream operations that work on top of virtual Read, Write and Seek, and the memory
 * streams that implement those three over a byte vector. Whole-buffer transfers and copies go
 * through ReadBuffer and WriteBuffer, which turn a short count into an exception. The memory
 * streams share one vector and one position: the position is never negative but may lie beyond the
 * end, where reads give nothing and the next write grows the vector. Loading and saving files
 * reuses the stream-to-stream versions with a temporary TFileStream.
 */
#include "rtl/streams.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "rtl/exceptions.h"

namespace rtl {

namespace {

// Memory streams index a std::vector; a size beyond what it can hold is refused up front rather
// than left to an allocation failure deep inside.
void CheckMemorySize(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > std::vector<uint8_t>().max_size())
    throw EStreamError("Stream size out of range");
}

}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::Size() {
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

// Zero bytes read matches the default PrepareReadAt, which answers false.
int64_t TStream::ReadAt(int64_t, void*, int64_t) const { return 0; }

bool TStream::WriteUngathered(const void*, int64_t) { return false; }

// A count of zero or less returns without calling Read, so a null buffer is fine then. On a short
// read the bytes that did arrive are already in the buffer when the exception is raised.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count <= 0) {
    source.SetPosition(0);
    // Size() may seek to the end, but it puts the position back, so copying still starts at 0.
    count = source.Size();
  }
  // The buffer never exceeds one chunk, however large the copy: 150000 bytes go as 65536, 65536
  // and 18928.
  constexpr int64_t kChunk = 64 * 1024;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  for (int64_t left = count; left > 0;) {
    const int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// ---------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  // The position may lie past the end after a Seek or a read-only use; without this test the
  // subtraction below would give a negative length.
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

bool TMemoryStream::PrepareReadAt() {
  // typeid compares the exact dynamic type; a dynamic_cast would also accept descendants.
  const std::type_info& type = typeid(*this);
  return type == typeid(TMemoryStream) || type == typeid(TBytesStream) || type == typeid(TStringStream);
}

int64_t TMemoryStream::ReadAt(int64_t position, void* buffer, int64_t count) const {
  // Works from data_ alone and never touches position_, which the stream's own thread may be
  // moving at the same time.
  const auto size = static_cast<int64_t>(data_.size());
  if (count <= 0 || position < 0 || position >= size) return 0;
  const int64_t n = std::min(count, size - position);
  std::memcpy(buffer, data_.data() + position, static_cast<size_t>(n));
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Written as a subtraction because position_ + count could itself overflow.
  if (count > INT64_MAX - position_) throw EWriteError("Stream write error");
  const int64_t end = position_ + count;
  if (end > Size()) {
    CheckMemorySize(end);
    // resize zero-fills, which also covers a gap: with 3 bytes and the position at 5, writing 2
    // makes 7 bytes, of which bytes 3 and 4 are zero.
    data_.resize(static_cast<size_t>(end));
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = position_; break;
    case TSeekOrigin::soEnd: base = Size(); break;
  }
  // Both tests avoid signed overflow: base is never negative, so adding a negative offset cannot
  // overflow, and a positive one is checked by subtraction.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
    throw EStreamError("Invalid stream position");
  position_ = base + offset;
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  CheckMemorySize(newSize);
  data_.resize(static_cast<size_t>(newSize));
  if (position_ > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  // clear() alone keeps the vector's capacity; this asks for the memory back.
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t count = source.Size();
  CheckMemorySize(count);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  source.ReadBuffer(bytes.data(), count);
  data_ = std::move(bytes);  // only after the read succeeded: a failed load keeps the content
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  dest.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  TFileStream file(path, fmCreate);
  SaveToStream(file);
}

// ---------------------------------------------------------------- TBytesStream, TStringStream

TBytesStream::TBytesStream(std::vector<uint8_t> bytes) { data_ = std::move(bytes); }

TStringStream::TStringStream(std::string_view text) {
  data_.assign(text.begin(), text.end());
}

std::string TStringStream::DataString() const {
  return std::string(data_.begin(), data_.end());
}

void TStringStream::WriteString(std::string_view text) {
  WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

std::string TStringStream::ReadString(int64_t count) {
  // The position can be past the end, making the difference negative; the outer max turns that,
  // and a negative count, into an empty string.
  const int64_t n = std::max<int64_t>(0, std::min(count, Size() - position_));
  std::string result(static_cast<size_t>(n), '\0');
  Read(result.data(), n);
  return result;
}

}  // namespace rtl
