// TStrings: the operations every string list has, built on the storage primitives.
#include "rtl/strings.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/streams.h"

namespace rtl {

namespace {

// Decodes one UTF-8 character at s[i], advancing i. A byte that does not start a well-formed
// sequence (overlong forms and surrogates included) is returned as 0x110000 + its value, so it
// stays distinct from every character and sorts after all of them.
char32_t NextChar(std::string_view s, size_t& i) {
  // Bytes go through unsigned char because plain char may be signed, which would make bytes from
  // 0x80 up compare as negative.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The bounds test comes first, so a sequence cut off by the end of the string fails here and is
  // never read past.
  const auto cont = [&](size_t k, unsigned lo, unsigned hi) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  if (c < 0x80) { ++i; return c; }
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they fall through to the
  // single-byte case. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1, 0x80, 0xBF)) {
    char32_t r = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    i += 2;
    return r;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range depends on the lead: after E0 anything below A0 would be overlong,
    // and after ED anything above 9F would be a surrogate.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF)) {
      char32_t r = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
      i += 3;
      return r;
    }
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass U+10FFFF
    // and run into the range used for stray bytes.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF)) {
      char32_t r = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) |
                   (b(i + 3) & 0x3Fu);
      i += 4;
      return r;
    }
  }
  // Only one byte is consumed, so the bytes after it are judged afresh. A truncated E2 82 yields
  // 0x1100E2 and then 0x110082.
  ++i;
  return 0x110000 + c;
}

// NUL is not blank, and neither are bytes from 0x80 up, whether char is signed (negative, below 1)
// or unsigned (above the space).
bool IsBlank(char c) { return c >= 1 && c <= ' '; }

// The platform's delimited-text writer, with the gaps closed that lose items: NUL is quoted like
// any control byte, and an empty item is quoted when a blank delimiter would otherwise swallow it.
std::string WriteDelimited(const TStrings& list, char delim, char quote, bool strict) {
  const int n = list.Count();
  // Without the quotes this list would be written as an empty string, which parses back as no
  // items at all.
  if (n == 1 && list.Get(0).empty()) return std::string{quote, quote};
  std::string out;
  for (int i = 0; i < n; ++i) {
    const std::string s = list.Get(i);
    // With a space as delimiter, "a", "", "b" would come out as a, two spaces, b, and the parser
    // would skip both spaces as blanks. Quoting the empty item keeps it.
    const bool needsQuote =
        (s.empty() && !strict && IsBlank(delim)) ||
        std::any_of(s.begin(), s.end(), [&](char c) {
          return c == quote || c == delim || c == '\0' || (!strict && IsBlank(c));
        });
    if (i > 0) out += delim;
    if (!needsQuote) {
      out += s;
      continue;
    }
    out += quote;
    for (char c : s) {
      out += c;
      // The closing quote is found by being single, so inner ones are doubled: a"b is written as
      // "a""b".
      if (c == quote) out += quote;
    }
    out += quote;
  }
  return out;
}

std::vector<std::string> ParseDelimited(std::string_view t, char delim, char quote, bool strict) {
  std::vector<std::string> out;
  size_t p = 0;
  const size_t n = t.size();
  const auto skipBlanks = [&] {
    if (!strict)
      while (p < n && IsBlank(t[p])) ++p;
  };
  skipBlanks();
  while (p < n) {
    std::string s;
    if (t[p] == quote) {
      // Runs to the closing quote, or to the end when there is none.
      for (++p; p < n; ++p) {
        // An opening quote counts only as an item's first character; inside an unquoted item it is
        // ordinary text.
        if (t[p] != quote) {
          s += t[p];
        } else if (p + 1 < n && t[p + 1] == quote) {
          s += quote;
          ++p;
        } else {
          ++p;
          break;
        }
      }
    } else {
      // The item may be empty, as when the text starts with a delimiter or two delimiters meet in
      // strict mode.
      const size_t start = p;
      while (p < n && t[p] != delim && (strict || !IsBlank(t[p]))) ++p;
      s.assign(t.substr(start, p - start));
    }
    out.push_back(std::move(s));
    skipBlanks();
    // The delimiter is optional here: without strict mode, "a b" gives two items because the blank
    // already ended the first.
    if (p < n && t[p] == delim) {
      // The loop ends once p reaches n, so the empty item after a final delimiter has to be added
      // now: "a," gives "a" and "".
      if (p + 1 == n) out.emplace_back();
      ++p;
      skipBlanks();
    }
  }
  return out;
}

// Runs `work` inside BeginUpdate/EndUpdate, ending the update also when it fails.
template <typename F>
void InUpdate(TStrings& list, F&& work) {
  // This stays outside the try block: if BeginUpdate raises, the count has not been raised and
  // there is no update to end.
  list.BeginUpdate();
  try {
    work();
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

// The items are already separate copies, so clearing the list cannot disturb them.
void ReplaceAll(TStrings& list, const std::vector<std::string>& items) {
  InUpdate(list, [&] {
    list.Clear();
    for (const std::string& s : items) list.Add(s);
  });
}

// With equal characters the parser could not tell the end of an item from the start of a quoted
// one.
void CheckDelimiters(char delim, char quote) {
  if (delim == quote) throw EStringListError("Delimiter and quote character must differ");
}

}  // namespace

int CompareStringsCase(std::string_view a, std::string_view b) {
  // The library compares char data as unsigned bytes, so bytes from 0x80 up sort after ASCII.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareStringsNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = NextChar(a, i), y = NextChar(b, j);
    // Values from 0x110000 up stand for stray bytes, not code points, and skip folding. The
    // folding is one character to one, so "ß" does not equal "ss".
    if (x < 0x110000) x = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(x), U_FOLD_CASE_DEFAULT));
    if (y < 0x110000) y = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(y), U_FOLD_CASE_DEFAULT));
    if (x != y) return x < y ? -1 : 1;
  }
  // At most one string has characters left here; the shorter one is a prefix under folding and
  // sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// ---------------------------------------------------------------- TStrings

void TStrings::CheckIndex(int index, int limit) {
  if (index < 0 || index >= limit) throw EStringListError(Format("List index out of bounds (%d)", {index}));
}

// IndexOf and IndexOfName both go through this virtual method, so an override changes how they
// match too.
int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
  return CompareStringsNoCase(a, b);
}

int TStrings::AddObject(const std::string& s, TObject* object) {
  // The index is taken before the insert, when Count() is still the position just past the last
  // item.
  const int index = Count();
  InsertObject(index, s, object);
  return index;
}

void TStrings::Move(int curIndex, int newIndex) {
  CheckIndex(curIndex, Count());
  // newIndex is the final position, counted after the removal. In A, B, C, D, Move(0, 2) deletes
  // A, then inserts it at 2, giving B, C, A, D.
  CheckIndex(newIndex, Count());
  if (curIndex == newIndex) return;
  // The string and pointer are fetched first because Delete removes the item they come from.
  const std::string s = Get(curIndex);
  TObject* object = GetObject(curIndex);
  InUpdate(*this, [&] {
    Delete(curIndex);
    InsertObject(newIndex, s, object);
  });
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

// Passing null finds the first item that has no object.
int TStrings::IndexOfObject(const TObject* object) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    const std::string s = Get(i);
    // The first separator splits the line, so "a=b=c" has the name "a" and the value "b=c". Lines
    // without a separator never match, even for an empty name.
    const size_t sep = s.find(nameValueSeparator_);
    if (sep != std::string::npos && CompareStrings(std::string_view(s).substr(0, sep), name) == 0) return i;
  }
  return -1;
}

std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  const size_t sep = s.find(nameValueSeparator_);
  return sep == std::string::npos ? std::string() : s.substr(0, sep);
}

std::string TStrings::ValueFromIndex(int index) const {
  std::string s = Get(index);
  const size_t sep = s.find(nameValueSeparator_);
  return sep == std::string::npos ? std::string() : s.substr(sep + 1);
}

void TStrings::SetValueFromIndex(int index, const std::string& value) {
  CheckIndex(index, Count());
  // Deleting the line shifts the indexes of those after it, which matters to a caller looping
  // upwards.
  if (value.empty())
    Delete(index);
  else
    Put(index, Names(index) + nameValueSeparator_ + value);
}

std::string TStrings::Values(const std::string& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValues(const std::string& name, const std::string& value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
  } else if (i < 0) {
    Add(name + nameValueSeparator_ + value);
  } else {
    // The line takes the caller's spelling of the name: with "Path=x" present, setting PATH to y
    // leaves "PATH=y" when the comparison ignores case.
    Put(i, name + nameValueSeparator_ + value);
  }
}

std::string TStrings::Text() const {
  std::string out;
  for (int i = 0, n = Count(); i < n; ++i) {
    out += Get(i);
    out += '\n';
  }
  // An empty list has produced no line break, and pop_back on an empty string is undefined.
  if (!trailingLineBreak_ && !out.empty()) out.pop_back();
  return out;
}

void TStrings::SetText(std::string_view text) {
  InUpdate(*this, [&] {
    Clear();
    size_t p = 0;
    while (p < text.size()) {
      size_t q = text.find_first_of("\r\n", p);
      if (q == std::string_view::npos) q = text.size();
      Add(std::string(text.substr(p, q - p)));
      // Stepping onto the LF makes CRLF count as one break. "a\r\n\nb" gives "a", "" and "b".
      if (q < text.size() && text[q] == '\r' && q + 1 < text.size() && text[q + 1] == '\n') ++q;
      p = q + 1;
    }
  });
}

std::string TStrings::CommaText() const { return WriteDelimited(*this, ',', '"', false); }

void TStrings::SetCommaText(std::string_view text) {
  ReplaceAll(*this, ParseDelimited(text, ',', '"', false));
}

std::string TStrings::DelimitedText() const {
  CheckDelimiters(delimiter_, quoteChar_);
  return WriteDelimited(*this, delimiter_, quoteChar_, strictDelimiter_);
}

void TStrings::SetDelimitedText(std::string_view text) {
  CheckDelimiters(delimiter_, quoteChar_);
  // Parsing finishes before ReplaceAll clears the list.
  ReplaceAll(*this, ParseDelimited(text, delimiter_, quoteChar_, strictDelimiter_));
}

void TStrings::CheckCanTakeObjects(const TStrings& source) const {
  if (!OwnsItemObjects()) return;
  for (int i = 0, n = source.Count(); i < n; ++i)
    if (source.GetObject(i))
      throw EStringListError("A list that owns its objects cannot take objects from another list");
}

void TStrings::AddStrings(const TStrings& source) {
  // Snapshot first: the source may be this list.
  const int n = source.Count();
  // Adding to the list while reading from it would shift or extend what is being read. The count
  // is fixed for the same reason.
  std::vector<std::pair<std::string, TObject*>> items;
  items.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) items.emplace_back(source.Get(i), source.GetObject(i));
  CheckCanTakeObjects(source);
  InUpdate(*this, [&] {
    for (const auto& [s, object] : items) AddObject(s, object);
  });
}

void TStrings::Assign(const TStrings& source) {
  // Assigning a list to itself would otherwise clear the items before they could be copied.
  if (&source == this) return;
  // AddStrings checks this again, but by then the old content would be gone; refusing here leaves
  // the list untouched.
  CheckCanTakeObjects(source);
  InUpdate(*this, [&] {
    Clear();
    delimiter_ = source.delimiter_;
    quoteChar_ = source.quoteChar_;
    strictDelimiter_ = source.strictDelimiter_;
    nameValueSeparator_ = source.nameValueSeparator_;
    trailingLineBreak_ = source.trailingLineBreak_;
    // This opens a nested update, so the outer one still reports a single change.
    AddStrings(source);
  });
}

void TStrings::BeginUpdate() {
  // The hook runs before the count goes up, so if it raises, the list is not left in an update.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  // A surplus call is ignored, which keeps the count from going negative and upsetting later
  // pairs.
  if (updateCount_ <= 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

void TStrings::LoadFromStream(TStream& stream) {
  // A position beyond the end counts as nothing left to read, where a negative size would turn
  // into a huge allocation.
  const int64_t count = std::max<int64_t>(0, stream.Size() - stream.Position());
  std::string bytes(static_cast<size_t>(count), '\0');
  stream.ReadBuffer(bytes.data(), count);
  std::string_view text(bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
  // The whole text is built in memory and written in one call, without a byte-order mark.
  const std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TStrings::SaveToFile(const std::string& path) const {
  TFileStream file(path, fmCreate);
  SaveToStream(file);
}

}  // namespace rtl
