// Blob fields: values are read and written through the dataset's blob streams.
#include <cstring>
#include <span>

#include "db/dataset.h"
#include "db/fields.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace db {

TBlobField::TBlobField(rtl::TComponent* owner, TFieldType t) : TField(owner, t) {}

bool TBlobField::IsText() const {
  return data_type_ == ftMemo || data_type_ == ftFmtMemo || data_type_ == ftWideMemo || data_type_ == ftOraClob;
}

namespace {

// A wide memo's bytes (UTF-16 code units in native byte order, not necessarily aligned) as UTF-8.
// Texts that are all ASCII, as most are, are narrowed without building a UTF-16 string.
std::string WideBytesToUtf8(std::span<const uint8_t> bytes) {
  const size_t units = bytes.size() / 2;
  std::string out(units, '\0');
  for (size_t i = 0; i < units; ++i) {
    char16_t unit;
    std::memcpy(&unit, bytes.data() + 2 * i, 2);
    if (unit >= 0x80) {
      std::u16string wide(units, u'\0');
      std::memcpy(wide.data(), bytes.data(), units * 2);
      return rtl::Utf16ToUtf8(wide);
    }
    out[i] = static_cast<char>(unit);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> TBlobField::AsBytes() const {
  if (std::span<const uint8_t> view; dataset_->GetBlobBytes(const_cast<TBlobField*>(this), view))
    return std::vector<uint8_t>(view.begin(), view.end());
  std::unique_ptr<rtl::TStream> s = dataset_->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  std::vector<uint8_t> out;
  if (!s) return out;
  int64_t n = s->Size();
  out.resize(static_cast<size_t>(n));
  s->SetPosition(0);
  if (n > 0) s->ReadBuffer(out.data(), n);
  return out;
}

void TBlobField::SetAsBytes(const std::vector<uint8_t>& v) {
  // The stream commits its bytes to the record when it is destroyed.
  std::unique_ptr<rtl::TStream> s = dataset_->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  if (s && !v.empty()) s->WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
}

int64_t TBlobField::BlobSize() const {
  std::unique_ptr<rtl::TStream> s = dataset_->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  return s ? s->Size() : 0;
}

std::string TBlobField::AsString() const {
  // Read in place where the dataset allows it: no stream and no intermediate copy per value.
  if (std::span<const uint8_t> view; dataset_->GetBlobBytes(const_cast<TBlobField*>(this), view))
    return IsWide() ? WideBytesToUtf8(view) : std::string(view.begin(), view.end());
  std::vector<uint8_t> b = AsBytes();
  return IsWide() ? WideBytesToUtf8(b) : std::string(b.begin(), b.end());
}

void TBlobField::SetAsString(const std::string& v) {
  if (IsWide()) {
    std::u16string w = rtl::Utf8ToUtf16(v);
    std::vector<uint8_t> b(w.size() * 2);
    if (!w.empty()) std::memcpy(b.data(), w.data(), b.size());
    SetAsBytes(b);
  } else {
    SetAsBytes(std::vector<uint8_t>(v.begin(), v.end()));
  }
}

rtl::Variant TBlobField::AsVariant() const {
  if (IsNull()) return rtl::Variant::Null();
  if (IsText()) return rtl::Variant(AsString());
  return rtl::Variant::FromBytes(AsBytes());
}

void TBlobField::SetAsVariant(const rtl::Variant& v) {
  if (v.IsMissing()) Clear();
  else if (v.IsText() || IsText()) SetAsString(v.AsString());
  else SetAsBytes(v.AsBytes());
}

void TBlobField::LoadFromStream(rtl::TStream& src) {
  std::unique_ptr<rtl::TStream> s = dataset_->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  if (s) s->CopyFrom(src, 0);
}

void TBlobField::SaveToStream(rtl::TStream& dst) const {
  std::unique_ptr<rtl::TStream> s = dataset_->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  if (s && s->Size() > 0) dst.CopyFrom(*s, 0);
}

}  // namespace db
