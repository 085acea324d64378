#pragma once
// Locale-aware text comparison: the role the operating system's CompareStringA/CompareStringW play
// for the table's string fields, built on ICU collation.
//
// A Windows locale identifier (LCID) selects the ICU locale:
//   language id = lcid & 0xFFFF (primary language in the low 10 bits, sub-language in bits 10-15),
//   sort id     = (lcid >> 16) & 0xF.
// 0 (neutral), 1024 (LOCALE_USER_DEFAULT), 2048 (LOCALE_SYSTEM_DEFAULT) and 3072 (custom default)
// mean the process locale (see ProcessIcuLocale; "C" and "POSIX" mean en_US); their sort id is
// ignored. 0x007F (LOCALE_INVARIANT) is ICU's root collation. Other identifiers come from a fixed
// table of common locales; sort ids select the alternative orders ICU has (German phone book, traditional Spanish, Chinese stroke, pinyin,
// bopomofo/zhuyin and radical-stroke). An identifier that is not in the table, or a sort id the
// locale does not have, cannot be mapped: the comparison reports failure, and the caller raises
// its "Invalid locale." error.
//
// Switches (the NORM_IGNORE* flags):
//   IgnoreCase      case differences are ignored, and nothing else: accents, letter width and
//                   hiragana/katakana still count. The texts are case-folded (full folding, so
//                   "ß" meets "SS"; Turkic dotted and dotless i in Turkish and Azerbaijani) before
//                   a full-strength collation, because ICU keeps case and width in one tertiary
//                   weight and no collator setting drops the one without the other.
//   IgnoreNonSpace  diacritics are ignored (primary strength); unless IgnoreCase is set too, case
//                   still counts (ICU case level on). Primary strength also ignores letter width
//                   and kana type.
//   IgnoreSymbols   punctuation, symbols and spaces are ignored (ICU alternate = shifted).
//   IgnoreKanaType  hiragana and the corresponding katakana compare equal: hiragana are mapped to
//                   katakana before collation, so nothing else is weakened.
//   IgnoreWidth     full-width and half-width forms compare equal to their normal forms: the
//                   width variants (U+3000, U+FF00-U+FFEF) are folded (NFKC) before collation.
// Without switches the strength is quaternary (some tailorings, Japanese among them, weigh the
// hiragana/katakana difference there), or tertiary with IgnoreSymbols, whose ignored characters
// would otherwise count again at the quaternary level. Equal at the chosen strength gives 0; ICU's
// identical level is never used, so differences a locale's collation does not weigh at all (letter
// width in Japanese, for one) compare equal even without the matching switch.
//
// Threading: comparisons may run on any thread. One collator per (ICU locale, switches) is opened
// once into a process-wide cache under a mutex; each thread compares with its own clone of it
// (kept in a thread-local cache keyed by LCID and switches), so no lock is held while comparing.
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/enumset.h"

namespace rtl {

enum class CompareFlag { IgnoreCase, IgnoreNonSpace, IgnoreSymbols, IgnoreKanaType, IgnoreWidth };
using CompareFlags = EnumSet<CompareFlag>;

inline constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;
inline constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr uint32_t LOCALE_INVARIANT = 0x007F;

// Compares UTF-8 texts (malformed sequences count as U+FFFD). On success stores -1, 0 or 1 in
// `result` and returns true; returns false (result untouched) when the locale cannot be mapped or
// ICU cannot open a collator for it. Never throws.
bool CompareLocaleStrings(uint32_t lcid, CompareFlags flags, std::string_view a, std::string_view b,
                          int& result);
// The same for UTF-16 texts (unpaired surrogates count as themselves, as ICU treats them).
bool CompareLocaleStrings(uint32_t lcid, CompareFlags flags, std::u16string_view a,
                          std::u16string_view b, int& result);

// The collation sort key of a UTF-8 text: byte-wise comparison (memcmp, then length) of two keys
// made with the same LCID and switches orders the texts exactly as CompareLocaleStrings does, so
// a sort can make each key once instead of collating at every comparison (a case-insensitive key
// is the key of the case-folded text). Returns false (`key` then holds nothing useful) when the
// locale cannot be mapped, and for IgnoreKanaType / IgnoreWidth. Reuses `key`'s storage. Never
// throws.
bool LocaleSortKey(uint32_t lcid, CompareFlags flags, std::string_view text, std::string& key);

// Stores the ICU locale name an LCID maps to ("de_DE", "zh_TW@collation=zhuyin", "root") and
// returns true, or returns false when it cannot be mapped. Exposed for diagnostics and tests.
bool LcidToIcuLocale(uint32_t lcid, std::string& icuLocale);

// The ICU locale for a POSIX locale name: "de_DE.UTF-8@euro" -> "de_DE", "C"/"POSIX"/"" -> "en_US".
std::string IcuLocaleFromPosix(std::string_view posixName);

// The ICU locale of the process, read from the current C library locale (LC_COLLATE) and, while
// that is still "C", from the environment (LC_ALL, LC_COLLATE, LANG). It is read on first use and
// kept, because comparisons run in sorting loops; RefreshProcessLocale makes the next use read it
// again (call it after changing the locale with setlocale or the environment).
std::string ProcessIcuLocale();
void RefreshProcessLocale();

}  // namespace rtl
