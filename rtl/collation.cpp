#include "rtl/collation.h"

#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "rtl/text.h"

namespace rtl {

namespace {

// ---- Locale identifiers -----------------------------------------------------------------------

struct LangEntry {
  uint16_t langId;
  const char* icu;
};

// Language ids (primary language | sub-language << 10) of the locales we know, with their ICU
// names. Traditional Spanish (0x040A) is its own language id rather than a sort id.
constexpr LangEntry kLanguages[] = {
    {0x0401, "ar_SA"}, {0x0801, "ar_IQ"}, {0x0C01, "ar_EG"}, {0x1001, "ar_LY"}, {0x1401, "ar_DZ"},
    {0x1801, "ar_MA"}, {0x1C01, "ar_TN"}, {0x2001, "ar_OM"}, {0x2401, "ar_YE"}, {0x2801, "ar_SY"},
    {0x2C01, "ar_JO"}, {0x3001, "ar_LB"}, {0x3401, "ar_KW"}, {0x3801, "ar_AE"}, {0x3C01, "ar_BH"},
    {0x4001, "ar_QA"}, {0x0402, "bg_BG"}, {0x0403, "ca_ES"}, {0x0404, "zh_TW"}, {0x0804, "zh_CN"},
    {0x0C04, "zh_HK"}, {0x1004, "zh_SG"}, {0x1404, "zh_MO"}, {0x0405, "cs_CZ"}, {0x0406, "da_DK"},
    {0x0407, "de_DE"}, {0x0807, "de_CH"}, {0x0C07, "de_AT"}, {0x1007, "de_LU"}, {0x1407, "de_LI"},
    {0x0408, "el_GR"}, {0x0409, "en_US"}, {0x0809, "en_GB"}, {0x0C09, "en_AU"}, {0x1009, "en_CA"},
    {0x1409, "en_NZ"}, {0x1809, "en_IE"}, {0x1C09, "en_ZA"}, {0x2009, "en_JM"}, {0x2409, "en_029"},
    {0x2809, "en_BZ"}, {0x2C09, "en_TT"}, {0x3009, "en_ZW"}, {0x3409, "en_PH"}, {0x4009, "en_IN"},
    {0x4409, "en_MY"}, {0x4809, "en_SG"}, {0x040A, "es_ES@collation=traditional"},
    {0x080A, "es_MX"}, {0x0C0A, "es_ES"}, {0x100A, "es_GT"}, {0x140A, "es_CR"}, {0x180A, "es_PA"},
    {0x1C0A, "es_DO"}, {0x200A, "es_VE"}, {0x240A, "es_CO"}, {0x280A, "es_PE"}, {0x2C0A, "es_AR"},
    {0x300A, "es_EC"}, {0x340A, "es_CL"}, {0x380A, "es_UY"}, {0x3C0A, "es_PY"}, {0x400A, "es_BO"},
    {0x440A, "es_SV"}, {0x480A, "es_HN"}, {0x4C0A, "es_NI"}, {0x500A, "es_PR"}, {0x540A, "es_US"},
    {0x040B, "fi_FI"}, {0x040C, "fr_FR"}, {0x080C, "fr_BE"}, {0x0C0C, "fr_CA"}, {0x100C, "fr_CH"},
    {0x140C, "fr_LU"}, {0x180C, "fr_MC"}, {0x040D, "he_IL"}, {0x040E, "hu_HU"}, {0x040F, "is_IS"},
    {0x0410, "it_IT"}, {0x0810, "it_CH"}, {0x0411, "ja_JP"}, {0x0412, "ko_KR"}, {0x0413, "nl_NL"},
    {0x0813, "nl_BE"}, {0x0414, "nb_NO"}, {0x0814, "nn_NO"}, {0x0415, "pl_PL"}, {0x0416, "pt_BR"},
    {0x0816, "pt_PT"}, {0x0417, "rm_CH"}, {0x0418, "ro_RO"}, {0x0419, "ru_RU"}, {0x041A, "hr_HR"},
    {0x081A, "sr_Latn_RS"}, {0x0C1A, "sr_Cyrl_RS"}, {0x101A, "hr_BA"}, {0x141A, "bs_Latn_BA"},
    {0x041B, "sk_SK"}, {0x041C, "sq_AL"}, {0x041D, "sv_SE"}, {0x081D, "sv_FI"}, {0x041E, "th_TH"},
    {0x041F, "tr_TR"}, {0x0420, "ur_PK"}, {0x0421, "id_ID"}, {0x0422, "uk_UA"}, {0x0423, "be_BY"},
    {0x0424, "sl_SI"}, {0x0425, "et_EE"}, {0x0426, "lv_LV"}, {0x0427, "lt_LT"}, {0x0429, "fa_IR"},
    {0x042A, "vi_VN"}, {0x042B, "hy_AM"}, {0x042C, "az_Latn_AZ"}, {0x082C, "az_Cyrl_AZ"},
    {0x042D, "eu_ES"}, {0x042F, "mk_MK"}, {0x0436, "af_ZA"}, {0x0437, "ka_GE"}, {0x0438, "fo_FO"},
    {0x0439, "hi_IN"}, {0x043A, "mt_MT"}, {0x043E, "ms_MY"}, {0x083E, "ms_BN"}, {0x043F, "kk_KZ"},
    {0x0440, "ky_KG"}, {0x0441, "sw_KE"}, {0x0443, "uz_Latn_UZ"}, {0x0843, "uz_Cyrl_UZ"},
    {0x0444, "tt_RU"}, {0x0445, "bn_IN"}, {0x0446, "pa_IN"}, {0x0447, "gu_IN"}, {0x0448, "or_IN"},
    {0x0449, "ta_IN"}, {0x044A, "te_IN"}, {0x044B, "kn_IN"}, {0x044C, "ml_IN"}, {0x044D, "as_IN"},
    {0x044E, "mr_IN"}, {0x0450, "mn_MN"}, {0x0452, "cy_GB"}, {0x0453, "km_KH"}, {0x0454, "lo_LA"},
    {0x0456, "gl_ES"}, {0x0457, "kok_IN"}, {0x045B, "si_LK"}, {0x0461, "ne_NP"}, {0x0462, "fy_NL"},
    {0x0463, "ps_AF"}, {0x0464, "fil_PH"}, {0x046E, "lb_LU"}, {0x0481, "mi_NZ"}, {0x083C, "ga_IE"},
    {0x0491, "gd_GB"}, {0x0845, "bn_BD"}, {0x0442, "tk_TM"}, {0x0428, "tg_Cyrl_TJ"},
    {0x045E, "am_ET"}, {0x0485, "sah_RU"}, {0x0480, "ug_CN"}, {0x0451, "bo_CN"}, {0x045A, "syr_SY"},
};

constexpr uint16_t kLangChinese = 0x04, kLangGerman = 0x07, kLangHungarian = 0x0E,
                   kLangJapanese = 0x11, kLangKorean = 0x12, kLangGeorgian = 0x37,
                   kLangInvariant = 0x7F;

// The collation keyword for a sort id, "" for the locale's default order, or nullptr when the
// locale has no such sort id. Sort ids the Windows locale has but ICU has no separate order for
// (the "Unicode" orders of Chinese, Japanese and Korean, technical Hungarian, modern Georgian)
// keep the default order.
const char* SortKeyword(uint16_t primary, unsigned sortId) {
  if (sortId == 0) return "";
  switch (primary) {
    case kLangChinese:
      switch (sortId) {
        case 1: return "";
        case 2: return "stroke";
        case 3: return "zhuyin";
        case 4: return "unihan";
      }
      return nullptr;
    case kLangJapanese:
      return sortId == 1 ? "" : sortId == 4 ? "unihan" : nullptr;
    case kLangGerman:
      return sortId == 1 ? "phonebook" : nullptr;
    case kLangKorean:
    case kLangHungarian:
    case kLangGeorgian:
    case kLangInvariant:
      return sortId == 1 ? "" : nullptr;
  }
  return nullptr;
}

std::string WithKeyword(std::string base, const char* keyword) {
  if (keyword == nullptr || *keyword == 0) return base;
  const size_t at = base.find('@');
  if (at != std::string::npos) base.erase(at);  // the sort id overrides a built-in order
  return base + "@collation=" + keyword;
}

// ---- Folding for the kana and width switches ---------------------------------------------

bool IsHiragana(char16_t c) { return (c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E; }
bool IsWidthForm(char16_t c) { return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF); }

bool NeedsFold(std::u16string_view s, bool kana, bool width) {
  return std::any_of(s.begin(), s.end(),
                     [&](char16_t c) { return (kana && IsHiragana(c)) || (width && IsWidthForm(c)); });
}

// Maps hiragana to katakana and/or width variants to their normal forms. Width variants are taken
// in runs through NFKC so that a half-width katakana followed by a half-width voiced sound mark
// becomes the one composed full-width letter.
std::u16string Fold(std::u16string_view s, bool kana, bool width) {
  std::u16string out;
  out.reserve(s.size());
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = width ? unorm2_getNFKCInstance(&status) : nullptr;
  for (size_t i = 0; i < s.size();) {
    if (nfkc != nullptr && U_SUCCESS(status) && IsWidthForm(s[i])) {
      size_t end = i;
      while (end < s.size() && IsWidthForm(s[end])) ++end;
      const auto runLen = static_cast<int32_t>(end - i);
      std::u16string buf(static_cast<size_t>(runLen) * 3 + 4, u'\0');  // NFKC grows a width form at most 3x
      UErrorCode st = U_ZERO_ERROR;
      const int32_t n = unorm2_normalize(nfkc, reinterpret_cast<const UChar*>(s.data() + i), runLen,
                                         reinterpret_cast<UChar*>(buf.data()),
                                         static_cast<int32_t>(buf.size()), &st);
      if (U_SUCCESS(st)) out.append(buf.data(), static_cast<size_t>(n));
      else out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    const char16_t c = s[i++];
    out.push_back(kana && IsHiragana(c) ? static_cast<char16_t>(c + 0x60) : c);
  }
  return out;
}

// ---- Folding for the case switch ---------------------------------------------------------

// Letter case and letter width share the collator's tertiary level (as they share UCA's tertiary
// weights), and the case level cannot be dropped from a comparison once it is on: no collator
// setting ignores case alone. So the case switch folds case before collation and leaves the
// collator at full strength; only together with IgnoreNonSpace, whose primary strength ignores
// case anyway, does it shape the collator.
bool FoldsCase(CompareFlags flags) {
  return flags.Contains(CompareFlag::IgnoreCase) && !flags.Contains(CompareFlag::IgnoreNonSpace);
}

// Turkish and Azerbaijani pair I with dotless ı and İ with i; everyone else pairs I with i.
uint32_t CaseFoldOptions(const UCollator* coll) {
  UErrorCode status = U_ZERO_ERROR;
  const char* locale = ucol_getLocaleByType(coll, ULOC_VALID_LOCALE, &status);
  const std::string_view lang = U_SUCCESS(status) && locale != nullptr ? std::string_view(locale) : "";
  const std::string_view primary = lang.substr(0, lang.find_first_of("_@"));
  return primary == "tr" || primary == "az" ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
}

// Full case folding (so "Straße" meets "STRASSE"); full-width letters stay full-width.
std::u16string FoldCase(std::u16string_view s, uint32_t options) {
  // One code point folds to at most three.
  std::u16string out(s.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                                  options, &status);
  if (U_FAILURE(status)) return std::u16string(s);
  out.resize(static_cast<size_t>(n));
  return out;
}

bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

// ASCII text as FoldCase would make it, for the common case that needs no conversion; false when
// Turkic folding (I to dotless ı) makes it leave ASCII.
bool FoldAsciiCase(std::string_view s, uint32_t options, std::string& out) {
  if (options == U_FOLD_CASE_EXCLUDE_SPECIAL_I && s.find('I') != std::string_view::npos) return false;
  out.assign(s);
  for (char& c : out)
    if (IsUpperAscii(c)) c = static_cast<char>(c - 'A' + 'a');
  return true;
}

// The text as the collator is to see it under `flags`: kana and width folded, then case.
std::u16string Prepared(const UCollator* coll, std::u16string_view s, CompareFlags flags) {
  const bool kana = flags.Contains(CompareFlag::IgnoreKanaType);
  const bool width = flags.Contains(CompareFlag::IgnoreWidth);
  std::u16string folded = NeedsFold(s, kana, width) ? Fold(s, kana, width) : std::u16string(s);
  return FoldsCase(flags) ? FoldCase(folded, CaseFoldOptions(coll)) : folded;
}

// ---- Collator cache -----------------------------------------------------------------------

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// The switches that shape the collator itself; kana, width and (mostly) case are handled by
// folding.
CompareFlags CollatorFlags(CompareFlags flags) {
  CompareFlags shaping = flags * CompareFlags{CompareFlag::IgnoreCase, CompareFlag::IgnoreNonSpace,
                                              CompareFlag::IgnoreSymbols};
  if (FoldsCase(flags)) shaping.Exclude(CompareFlag::IgnoreCase);
  return shaping;
}

uint64_t CollatorBits(CompareFlags flags) { return CollatorFlags(flags).Bits(); }

// `flags` are the collator's own switches (CollatorFlags).
CollatorPtr OpenCollator(const std::string& locale, CompareFlags flags) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr coll(ucol_open(locale == "root" ? "" : locale.c_str(), &status));
  if (U_FAILURE(status) || !coll) return nullptr;
  const bool ignoreCase = flags.Contains(CompareFlag::IgnoreCase);
  UColAttributeValue strength;
  if (flags.Contains(CompareFlag::IgnoreNonSpace)) {
    strength = UCOL_PRIMARY;
    // Case stays significant unless it is ignored as well: the case level adds exactly that.
    if (!ignoreCase) ucol_setAttribute(coll.get(), UCOL_CASE_LEVEL, UCOL_ON, &status);
  } else if (flags.Contains(CompareFlag::IgnoreSymbols)) {
    strength = UCOL_TERTIARY;  // the quaternary level would bring the ignored symbols back
  } else {
    // Quaternary: some tailorings (Japanese) put the hiragana/katakana distinction there, and
    // without the kana switch that distinction must count.
    strength = UCOL_QUATERNARY;
  }
  ucol_setStrength(coll.get(), strength);
  if (flags.Contains(CompareFlag::IgnoreSymbols))
    ucol_setAttribute(coll.get(), UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &status);
  // Canonically equivalent texts (precomposed or not) must compare equal whatever the input.
  ucol_setAttribute(coll.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (U_FAILURE(status)) return nullptr;
  return coll;
}

// The process-wide originals, opened once per key. Guarded by gMutex.
std::mutex gMutex;
std::unordered_map<std::string, CollatorPtr>& Originals() {
  static auto* map = new std::unordered_map<std::string, CollatorPtr>;  // never destroyed:
  return *map;  // threads may still compare while static destructors run at exit
}

// Bumped by RefreshProcessLocale; caches that depend on the process locale compare it with the
// generation they were filled under.
std::atomic<unsigned> gLocaleGeneration{1};

// The calling thread's collator for an LCID and switches, or nullptr when the LCID cannot be
// mapped or ICU fails. The thread keeps clones of the process-wide originals, so a comparison runs
// without any lock; its cache is keyed by number and dropped when the process locale is re-read
// (the default LCIDs then map elsewhere).
UCollator* ThreadCollator(uint32_t lcid, CompareFlags flags) {
  struct ThreadCache {
    unsigned generation = 0;
    std::unordered_map<uint64_t, CollatorPtr> clones;
  };
  thread_local ThreadCache cache;
  const unsigned generation = gLocaleGeneration.load(std::memory_order_acquire);
  if (cache.generation != generation) {
    cache.clones.clear();
    cache.generation = generation;
  }
  const uint64_t bits = CollatorBits(flags);
  const uint64_t key = (bits << 32) | lcid;
  if (auto it = cache.clones.find(key); it != cache.clones.end()) return it->second.get();

  std::string locale;
  if (!LcidToIcuLocale(lcid, locale)) return nullptr;
  const std::string originalKey = locale + '#' + std::to_string(bits);
  CollatorPtr clone;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto& originals = Originals();
    auto it = originals.find(originalKey);
    if (it == originals.end()) {
      CollatorPtr opened = OpenCollator(locale, CollatorFlags(flags));
      if (!opened) return nullptr;
      it = originals.emplace(originalKey, std::move(opened)).first;
    }
    UErrorCode status = U_ZERO_ERROR;
    clone.reset(ucol_clone(it->second.get(), &status));
    if (U_FAILURE(status) || !clone) return nullptr;
  }
  return cache.clones.emplace(key, std::move(clone)).first->second.get();
}

// The process locale as last read, with the generation it was read under. Guarded by gMutex.
std::string gProcessLocale;
unsigned gProcessLocaleGeneration = 0;

std::string ReadProcessLocale() {
  // The program (Qt does this at start) may have adopted the environment's locale; while the C
  // library still runs in the "C" locale the environment tells what the user chose.
  if (const char* current = std::setlocale(LC_COLLATE, nullptr)) {
    const std::string_view cur(current);
    if (!cur.empty() && cur != "C" && cur != "POSIX") return IcuLocaleFromPosix(cur);
  }
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != 0) return IcuLocaleFromPosix(v);
  }
  return "en_US";
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0; }

// ICU takes 32-bit lengths; texts beyond that are compared on their first 2^31-1 units.
int32_t Len32(size_t n) { return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)); }

bool Compare16(UCollator* coll, std::u16string_view a, std::u16string_view b, int& result) {
  result = Sign(ucol_strcoll(coll, reinterpret_cast<const UChar*>(a.data()), Len32(a.size()),
                             reinterpret_cast<const UChar*>(b.data()), Len32(b.size())));
  return true;
}

}  // namespace

std::string IcuLocaleFromPosix(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  std::string_view modifier;
  if (const size_t at = name.find('@'); at != std::string_view::npos) modifier = name.substr(at + 1);
  if (base.empty() || base == "C" || base == "POSIX") return "en_US";
  std::string locale(base);
  // The script modifiers glibc uses; others (euro, ...) do not affect collation.
  const char* script = modifier == "latin" ? "Latn" : modifier == "cyrillic" ? "Cyrl" : nullptr;
  if (script != nullptr) {
    const size_t us = locale.find('_');
    locale.insert(us == std::string::npos ? locale.size() : us, std::string("_") + script);
  }
  return locale;
}

std::string ProcessIcuLocale() {
  const unsigned generation = gLocaleGeneration.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> lock(gMutex);
  if (gProcessLocaleGeneration != generation) {
    gProcessLocale = ReadProcessLocale();
    gProcessLocaleGeneration = generation;
  }
  return gProcessLocale;
}

void RefreshProcessLocale() { gLocaleGeneration.fetch_add(1, std::memory_order_acq_rel); }

bool LcidToIcuLocale(uint32_t lcid, std::string& icuLocale) {
  const auto langId = static_cast<uint16_t>(lcid & 0xFFFF);
  const unsigned sortId = (lcid >> 16) & 0xF;
  if ((lcid >> 20) != 0) return false;  // reserved bits
  const uint16_t primary = langId & 0x3FF;
  const uint16_t sub = langId >> 10;
  if (primary == 0) {
    // Neutral (0), user default (1024), system default (2048), custom default (3072).
    if (sub > 3) return false;
    icuLocale = ProcessIcuLocale();
    return true;
  }
  const char* keyword = SortKeyword(primary, sortId);
  if (keyword == nullptr) return false;
  if (primary == kLangInvariant) {
    if (sub != 0) return false;
    icuLocale = "root";
    return true;
  }
  for (const LangEntry& e : kLanguages) {
    if (e.langId == langId) {
      icuLocale = WithKeyword(e.icu, keyword);
      return true;
    }
  }
  if (sub == 0) {  // a neutral language id: the language alone
    for (const LangEntry& e : kLanguages) {
      if ((e.langId & 0x3FF) == primary) {
        const std::string_view icu(e.icu);
        icuLocale = WithKeyword(std::string(icu.substr(0, icu.find_first_of("_@"))), keyword);
        return true;
      }
    }
  }
  return false;
}

bool CompareLocaleStrings(uint32_t lcid, CompareFlags flags, std::u16string_view a,
                          std::u16string_view b, int& result) {
  UCollator* coll = ThreadCollator(lcid, flags);
  if (coll == nullptr) return false;
  const bool kana = flags.Contains(CompareFlag::IgnoreKanaType);
  const bool width = flags.Contains(CompareFlag::IgnoreWidth);
  if (FoldsCase(flags) || NeedsFold(a, kana, width) || NeedsFold(b, kana, width))
    return Compare16(coll, Prepared(coll, a, flags), Prepared(coll, b, flags), result);
  return Compare16(coll, a, b, result);
}

bool CompareLocaleStrings(uint32_t lcid, CompareFlags flags, std::string_view a, std::string_view b,
                          int& result) {
  const bool folding = flags.Contains(CompareFlag::IgnoreKanaType) || flags.Contains(CompareFlag::IgnoreWidth) ||
                       FoldsCase(flags);
  const bool ascii = IsAscii(a) && IsAscii(b);
  if (folding && !ascii)
    return CompareLocaleStrings(lcid, flags, std::u16string_view(Utf8ToUtf16(a)),
                                std::u16string_view(Utf8ToUtf16(b)), result);
  UCollator* coll = ThreadCollator(lcid, flags);
  if (coll == nullptr) return false;
  if (FoldsCase(flags)) {
    // ASCII has neither kana nor width forms; only its case needs folding.
    thread_local std::string foldedA, foldedB;
    const uint32_t options = CaseFoldOptions(coll);
    if (!FoldAsciiCase(a, options, foldedA) || !FoldAsciiCase(b, options, foldedB))
      return CompareLocaleStrings(lcid, flags, std::u16string_view(Utf8ToUtf16(a)),
                                  std::u16string_view(Utf8ToUtf16(b)), result);
    a = foldedA;
    b = foldedB;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(coll, a.data(), Len32(a.size()), b.data(), Len32(b.size()), &status);
  if (U_FAILURE(status)) return false;
  result = Sign(r);
  return true;
}

bool LocaleSortKey(uint32_t lcid, CompareFlags flags, std::string_view text, std::string& key) {
  if (flags.Contains(CompareFlag::IgnoreKanaType) || flags.Contains(CompareFlag::IgnoreWidth)) return false;
  UCollator* coll = ThreadCollator(lcid, flags);
  if (coll == nullptr) return false;
  // Ill-formed bytes become U+FFFD, as ucol_strcollUTF8 reads them.
  thread_local std::u16string wide;
  wide.resize(text.size());
  int32_t units = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), Len32(wide.size()), &units, text.data(),
                       Len32(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;
  wide.resize(static_cast<size_t>(units));
  if (FoldsCase(flags)) wide = FoldCase(wide, CaseFoldOptions(coll));
  units = Len32(wide.size());
  const UChar* src = reinterpret_cast<const UChar*>(wide.data());
  // Written straight into `key`, whose storage a caller making many keys reuses.
  key.resize(std::max<size_t>(text.size() * 4 + 16, 32));
  int32_t n = ucol_getSortKey(coll, src, units, reinterpret_cast<uint8_t*>(key.data()), Len32(key.size()));
  if (n > Len32(key.size())) {
    key.resize(static_cast<size_t>(n));
    n = ucol_getSortKey(coll, src, units, reinterpret_cast<uint8_t*>(key.data()), Len32(key.size()));
  }
  if (n <= 0) return false;
  key.resize(static_cast<size_t>(n - 1));   // without the terminating zero
  return true;
}

}  // namespace rtl
