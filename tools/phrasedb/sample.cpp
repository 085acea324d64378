#include "tools/phrasedb/sample.h"

#include <sqlite3.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <array>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tools {

const char* const kPhraseTableDdl =
    "CREATE TABLE IF NOT EXISTS [PHRASE] ([DTYPE]        TEXT, [DNO]          TEXT, "
    "[PHRASE]       TEXT, [NUM]          FLOAT,[PICT1]        BLOB)";

namespace {

constexpr int kRowCount = 320;
constexpr std::uint32_t kSeed = 20240607;

// Phrases chosen so that the byte lengths straddle the limits the program cares about (10, 20 and
// 30 bytes; a Chinese character is 3 bytes in UTF-8), including a text whose 30th byte falls
// inside a character and one of exactly 30 bytes.
const char* const kPhrases[] = {
    "你好", "謝謝", "早安", "晚安", "再見", "不客氣", "對不起", "沒關係", "歡迎光臨", "生日快樂",
    "一帆風順", "馬到成功", "心想事成", "萬事如意", "學無止境", "溫故知新", "飲水思源", "畫龍點睛",
    "對牛彈琴", "守株待兔", "今天天氣很好", "我們明天見", "請問洗手間在哪裡？", "臺北101",
    "電話號碼是0912345678", "塞翁失馬，焉知非福", "千里之行，始於足下", "己所不欲，勿施於人",
    "三人行，必有我師焉", "亡羊補牢，猶未晚也", "新年快樂，恭喜發財", "學而時習之，不亦說乎",
    "有朋自遠方來，不亦樂乎", "天下無難事，只怕有心人", "一寸光陰一寸金，寸金難買寸光陰",
    "知之為知之，不知為不知，是知也", "a一二三四五六七八九十", "Hello 你好", "Taipei 臺北歡迎你",
    "Hello", "Thank you", "Good morning", "Good night", "See you tomorrow", "OK", "Yes", "No",
    "Time is money", "Knowledge is power", "No pain, no gain", "Easy come, easy go",
    "Look before you leap", "Practice makes perfect", "Better late than never",
    "All roads lead to Rome", "Rome was not built in a day", "Actions speak louder than words",
    "Every cloud has a silver lining", "The early bird catches the worm",
    "Where there is a will, there is a way",
    "A journey of a thousand miles begins with a single step",
};
constexpr std::size_t kPhraseCount = sizeof kPhrases / sizeof kPhrases[0];

struct Category {
  const char* dtype;
  char prefix;  // first letter of DNO and the letter on the picture
  int weight;
};
// J is the category the program filters on; it is the most common but far from all rows.
const Category kCategories[] = {
    {"J", 'J', 30}, {"E", 'E', 20}, {"C", 'C', 20}, {"K", 'K', 15}, {"S", 'S', 15},
};

// 5 x 7 glyphs of the letters the pictures carry; drawn by hand so that the pictures do not
// depend on the fonts of the machine. Each row is five bits, the leftmost pixel the highest.
struct Glyph {
  char letter;
  std::array<std::uint8_t, 7> rows;
};
const Glyph kGlyphs[] = {
    {'J', {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

const Glyph& GlyphFor(char letter) {
  for (const Glyph& g : kGlyphs)
    if (g.letter == letter) return g;
  return kGlyphs[std::size(kGlyphs) - 1];
}

// A square of `size` pixels in `rgb` with `letter` in white, scaled to fill most of it.
std::vector<unsigned char> MakePicture(char letter, QRgb rgb, int size) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(rgb);
  const Glyph& glyph = GlyphFor(letter);
  const int scale = size / 10;
  const int left = (size - 5 * scale) / 2, top = (size - 7 * scale) / 2;
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 5; ++col) {
      if (!(glyph.rows[row] & (0x10 >> col))) continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          image.setPixel(left + col * scale + dx, top + row * scale + dy, qRgb(255, 255, 255));
    }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw std::runtime_error("cannot encode a PNG picture");
  return {bytes.begin(), bytes.end()};
}

// std::mt19937 gives the same sequence everywhere; the standard distributions do not, so values
// are reduced by hand.
class Dice {
public:
  explicit Dice(std::uint32_t seed) : gen_(seed) {}
  int Below(int n) { return static_cast<int>(gen_() % static_cast<std::uint32_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }

private:
  std::mt19937 gen_;
};

const Category& PickCategory(Dice& dice) {
  int total = 0;
  for (const Category& c : kCategories) total += c.weight;
  int roll = dice.Below(total);
  for (const Category& c : kCategories) {
    if (roll < c.weight) return c;
    roll -= c.weight;
  }
  return kCategories[0];
}

std::string Number(char prefix, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%04d", prefix, n);
  return text;
}

// Rows that exercise the edges: missing texts, over-long codes and categories.
void MakeOddities(int index, PhraseRow& row) {
  switch (index) {
    case 17: case 96: case 211: row.phrase.reset(); break;
    case 58: row.dno.reset(); break;
    case 140: row.dtype.reset(); break;
    case 73: case 250: row.dtype = "PROVERB-COLLECTION-LONG"; break;  // 23 bytes
    case 33: case 187: *row.dno += "-EXTRA"; break;                    // 11 bytes
    case 121: *row.dno += "-第二版"; break;                            // a character across byte 10
    case 265: row.phrase = ""; break;
    default: break;
  }
}

}  // namespace

std::vector<PhraseRow> MakePhraseRows() {
  Dice dice(kSeed);
  std::vector<PhraseRow> rows;
  rows.reserve(kRowCount);
  int counters[std::size(kCategories)] = {};
  // Rows come in short runs that share one phrase, as a list grouped by phrase would show them.
  while (static_cast<int>(rows.size()) < kRowCount) {
    const char* phrase = kPhrases[dice.Below(static_cast<int>(kPhraseCount))];
    const int run = 1 + (dice.Chance(25) ? dice.Below(3) : 0);
    for (int r = 0; r < run && static_cast<int>(rows.size()) < kRowCount; ++r) {
      const Category& cat = PickCategory(dice);
      const int n = ++counters[&cat - kCategories];
      PhraseRow row;
      row.dtype = cat.dtype;
      row.dno = Number(cat.prefix, n);
      row.phrase = phrase;
      if (!dice.Chance(5)) row.num = dice.Below(100000) / 100.0;
      const bool hasPicture = !dice.Chance(12);
      const QRgb colour = qRgb(40 + dice.Below(160), 40 + dice.Below(160), 40 + dice.Below(160));
      const int size = dice.Chance(20) ? 24 : 32;
      if (hasPicture) row.pict1 = MakePicture(cat.prefix, colour, size);
      MakeOddities(static_cast<int>(rows.size()), row);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
  throw std::runtime_error("cannot write the phrase database \"" + path.string() + "\": " + what);
}

void Check(sqlite3* db, int rc, const std::filesystem::path& path) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(path, sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const char* sql, const std::filesystem::path& path) {
  Check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), path);
}

void BindText(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
  if (v)
    sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
  else
    sqlite3_bind_null(s, i);
}

void InsertRows(sqlite3* db, const std::filesystem::path& path) {
  sqlite3_stmt* raw = nullptr;
  Check(db,
        sqlite3_prepare_v2(db, "INSERT INTO PHRASE (DTYPE, DNO, PHRASE, NUM, PICT1) VALUES (?, ?, ?, ?, ?)",
                           -1, &raw, nullptr),
        path);
  Stmt insert(raw);
  for (const PhraseRow& row : MakePhraseRows()) {
    sqlite3_stmt* s = insert.get();
    BindText(s, 1, row.dtype);
    BindText(s, 2, row.dno);
    BindText(s, 3, row.phrase);
    if (row.num) sqlite3_bind_double(s, 4, *row.num); else sqlite3_bind_null(s, 4);
    if (row.pict1)
      sqlite3_bind_blob(s, 5, row.pict1->data(), static_cast<int>(row.pict1->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(s, 5);
    Check(db, sqlite3_step(s), path);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
}

void WriteFile(const std::filesystem::path& file, const std::filesystem::path& target) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) Fail(target, raw ? sqlite3_errmsg(raw) : "out of memory");
  Exec(db.get(), kPhraseTableDdl, target);
  Exec(db.get(), "BEGIN", target);
  InsertRows(db.get(), target);
  Exec(db.get(), "COMMIT", target);
  if (sqlite3_close(db.release()) != SQLITE_OK) Fail(target, "closing failed");
}

}  // namespace

void WritePhraseDatabase(const std::filesystem::path& path, bool overwrite) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!overwrite && fs::exists(path, ec)) Fail(path, "the file exists (use --force to replace it)");
  if (path.has_parent_path() && !fs::exists(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) Fail(path, "cannot create the folder: " + ec.message());
  }
  fs::path temp = path;
  temp += ".part";
  fs::remove(temp, ec);
  try {
    WriteFile(temp, path);
  } catch (...) {
    fs::remove(temp, ec);
    throw;
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    Fail(path, "cannot move the finished file into place: " + ec.message());
  }
}

}  // namespace tools
