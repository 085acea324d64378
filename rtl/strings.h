#pragma once
// Lists of strings with attached objects: the abstract TStrings and the stored TStringList.
//
// Strings are byte strings (UTF-8 by convention, but any bytes, NUL included, are kept exactly).
// Indexes are 0-based; an index out of range raises EStringListError "List index out of bounds
// (%d)". Objects are non-owning TObject pointers unless the list says otherwise (TStringList's
// OwnsObjects).
//
// Text forms
//  - Text: every line followed by "\n" (the last one too, unless TrailingLineBreak is off).
//    Setting it splits at CRLF, LF and CR; a break at the very end does not add an empty line.
//  - DelimitedText: items joined by Delimiter. An item is written between QuoteChar characters,
//    with each QuoteChar inside doubled, when it contains the quote character, the delimiter or a
//    NUL byte, or (unless StrictDelimiter) a byte 0x01..0x20; a list of one empty item is written
//    as two quote characters. Parsing: unless StrictDelimiter, blanks (0x01..0x20) around items
//    are skipped and end an unquoted item; a quoted item runs to its closing quote (or the end),
//    a doubled quote standing for one; a delimiter at the very end adds an empty item. Other
//    bytes (including bytes >= 0x80 that are not valid UTF-8, and NUL) are kept as they are, so
//    any list of byte strings survives a write and read back byte for byte.
//  - CommaText: DelimitedText with ',' and '"' and StrictDelimiter off, whatever the properties.
//  - Names/Values: "name=value" lines (NameValueSeparator, '=' by default).
//
// Comparison (IndexOf, Find, sorting, IndexOfName): TStrings compares without regard to case;
// TStringList follows its CaseSensitive switch (off by default). Case-sensitive comparison is by
// bytes (for UTF-8 that is code point order). Case-insensitive comparison folds the Unicode case
// of each UTF-8 character first; a byte that is not part of valid UTF-8 compares by its value,
// after every character. Neither follows the locale's collation (CompareStrings is virtual for
// lists that need it).
//
// Change events (TStringList): OnChanging before and OnChange after each change, except between
// BeginUpdate and EndUpdate: there OnChanging fires once when the outermost BeginUpdate starts and
// OnChange once when the matching EndUpdate ends.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/object.h"

namespace rtl {

class TStream;

// Compares two strings for the lists: <0, 0, >0.
int CompareStringsCase(std::string_view a, std::string_view b);
int CompareStringsNoCase(std::string_view a, std::string_view b);

class TStrings : public TObject {
public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // --- storage, provided by descendants
  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual TObject* GetObject(int index) const = 0;
  virtual void Put(int index, const std::string& s) = 0;
  virtual void PutObject(int index, TObject* object) = 0;
  virtual void InsertObject(int index, const std::string& s, TObject* object) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int index1, int index2) = 0;

  std::string Strings(int index) const { return Get(index); }
  std::string operator[](int index) const { return Get(index); }
  TObject* Objects(int index) const { return GetObject(index); }

  // Return the index the string went to.
  int Add(const std::string& s) { return AddObject(s, nullptr); }
  virtual int AddObject(const std::string& s, TObject* object);
  void Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }
  // Moves the item (string and object) at curIndex to newIndex.
  virtual void Move(int curIndex, int newIndex);

  virtual int IndexOf(const std::string& s) const;
  int IndexOfObject(const TObject* object) const;
  int IndexOfName(const std::string& name) const;

  // "" for a line without separator.
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);
  // The value of the first line named `name`, "" when there is none.
  std::string Values(const std::string& name) const;
  // Replaces the line named `name` (adding one if missing); an empty value deletes the line.
  void SetValues(const std::string& name, const std::string& value);

  std::string Text() const;
  void SetText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);

  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char c) { delimiter_ = c; }
  char QuoteChar() const { return quoteChar_; }
  void SetQuoteChar(char c) { quoteChar_ = c; }
  bool StrictDelimiter() const { return strictDelimiter_; }
  void SetStrictDelimiter(bool value) { strictDelimiter_ = value; }
  char NameValueSeparator() const { return nameValueSeparator_; }
  void SetNameValueSeparator(char c) { nameValueSeparator_ = c; }
  bool TrailingLineBreak() const { return trailingLineBreak_; }
  void SetTrailingLineBreak(bool value) { trailingLineBreak_ = value; }

  // Appends every item (string and object pointer) of `source`.
  void AddStrings(const TStrings& source);
  // Replaces the content with `source`'s items and takes its Delimiter, QuoteChar,
  // StrictDelimiter, NameValueSeparator and TrailingLineBreak.
  virtual void Assign(const TStrings& source);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // Reads the rest of the stream (from its position) as Text; a leading UTF-8 byte-order mark is
  // skipped. Saving writes Text at the stream's position. The file variants open the file for
  // reading with other writers denied / create it, raising the file stream's errors.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

  virtual int CompareStrings(std::string_view a, std::string_view b) const;

protected:
  // Called with true when the outermost BeginUpdate starts and false when it ends.
  virtual void SetUpdateState(bool updating);
  // Raises EStringListError "List index out of bounds (%d)" for an index outside 0..limit-1.
  static void CheckIndex(int index, int limit);
  // Whether the list deletes the objects it holds (AddStrings and Assign refuse to share them).
  virtual bool OwnsItemObjects() const { return false; }
  // Raises EStringListError when this list owns its objects and `source` holds any.
  void CheckCanTakeObjects(const TStrings& source) const;

private:
  char delimiter_ = ',';
  char quoteChar_ = '"';
  char nameValueSeparator_ = '=';
  bool strictDelimiter_ = false;
  bool trailingLineBreak_ = true;
  int updateCount_ = 0;
};

enum class TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStringList;
// Compares the items at two indexes: <0, 0, >0. The list is not changed while it sorts.
using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

// A list stored in memory.
//
// Sorted lists keep their order on Add (Insert, Put, Exchange and Move raise EStringListError
// "Operation not allowed on sorted list") and apply Duplicates: dupIgnore returns the index of the
// existing equal item, dupAccept adds another, dupError raises EStringListError "String list does
// not allow duplicates". Sorting is stable.
//
// Objects: with OwnsObjects the list owns the objects it holds and deletes them when their item is
// deleted, when the list is cleared or destroyed, and when PutObject replaces them. AddObject and
// InsertObject then take ownership of the object they are given, also when a sorted dupIgnore list
// drops the item (the object is deleted); when they raise, the caller keeps it. AddStrings/Assign
// refuse (EStringListError) to copy non-null objects into an owning list, since that would give
// one object two owners.
class TStringList : public TStrings {
public:
  explicit TStringList(bool ownsObjects = false) : ownsObjects_(ownsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Get(int index) const override;
  TObject* GetObject(int index) const override;
  void Put(int index, const std::string& s) override;
  void PutObject(int index, TObject* object) override;
  void InsertObject(int index, const std::string& s, TObject* object) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;
  void Move(int curIndex, int newIndex) override;
  int AddObject(const std::string& s, TObject* object) override;
  int IndexOf(const std::string& s) const override;
  void Assign(const TStrings& source) override;
  int CompareStrings(std::string_view a, std::string_view b) const override;

  // Searches for `s`. On a sorted list a binary search; `index` receives the first equal item or,
  // when there is none, the index where `s` would be inserted. On an unsorted list a linear
  // search; `index` is Count() when nothing is found.
  bool Find(const std::string& s, int& index) const;
  // Sorts an unsorted list (a sorted one is already in order) with CompareStrings / `compare`.
  void Sort();
  void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value) { duplicates_ = value; }
  bool CaseSensitive() const { return caseSensitive_; }
  // A sorted list is sorted again under the new rule.
  void SetCaseSensitive(bool value);
  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool value) { ownsObjects_ = value; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

protected:
  void SetUpdateState(bool updating) override;
  bool OwnsItemObjects() const override { return ownsObjects_; }
  void Changing();
  void Changed();

private:
  struct Item {
    std::string text;
    TObject* object = nullptr;
  };
  void InsertItem(int index, const std::string& s, TObject* object);
  void CheckNotSorted() const;
  void SortWith(const std::function<bool(int, int)>& less);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  bool ownsObjects_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
};

}  // namespace rtl
