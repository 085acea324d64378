#pragma once
// The field map and the value rules of copying between datasets, on the
// framework's public dataset and field operations only, so either side may be any dataset.
//
// Field map: for every destination field (in Fields() order) the position of the source field
// it reads, or kCopySkip (-1) / kCopySkipLookup (-2). The mapping text "DEST=SRC;DEST2=SRC2"
// (only ';' separates; names compared without regard to case) names the source field for a
// destination field; other destination fields read the source field of their own name.
//
// Value rules: which of the rules applies to a pair depends only on the two fields' types and
// classes, so it is decided once per copy (TvrlCopyRule); per row only "source null -> clear"
// is tested before the chosen rule runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
class TDataSet;
class TField;
}  // namespace db

namespace vrl {

inline constexpr int kCopySkip = -1;
inline constexpr int kCopySkipLookup = -2;

// "DEST=SRC" entries of a mapping text, in order, names trimmed; entries without '=' or with an
// empty side are ignored.
std::vector<std::pair<std::string, std::string>> ParseCopyMapping(std::string_view mapping);

// One entry per destination field: the source position or a skip mark. `autoIncRule`: an
// ftAutoInc destination field is skipped while the destination shows a record.
std::vector<int> BuildCopyFieldMap(db::TDataSet& source, db::TDataSet& destination, std::string_view mapping,
                                   bool autoIncRule);

// The value rules of CopyRecords, in order (first match wins; null is tested per row).
enum class TvrlCopyRule : uint8_t {
  Text,          // df text := sf text (ftLargeint sources, and every pair no other rule takes)
  Value,         // df value := sf value
  Utf8ToWide,    // 8-bit text read as UTF-8 into wide text
  WideToUtf8,    // wide text encoded as UTF-8, stored as 8-bit text
  OraBytes,      // df bytes := sf bytes; an "EDBEngineError" clears df instead
  NumberToDate,  // df date-time := sf number
  Bytes,         // the text rule between two blobs of 8-bit text or bytes: their text form is their
                 // bytes, so the bytes go over without the detour through a text
};
TvrlCopyRule ChooseCopyRule(const db::TField& source, const db::TField& destination, bool wideStringAsUTF8);

// Copies one value by `rule` (the null test first: a null source clears the destination).
void CopyFieldValue(db::TField& source, db::TField& destination, TvrlCopyRule rule);

// The assignment rule of AssignRecord: null clears, ftLargeint goes as text, else the value.
void AssignFieldValue(db::TField& source, db::TField& destination);

bool IsWideTextType(int fieldType);
bool Is8BitTextType(int fieldType);

}  // namespace vrl
