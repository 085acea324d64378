#pragma once
// A small phrase database written with the SQLite library itself, and the rows the list views are
// expected to show for it. Shared by the ui and app tests.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QImage>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/listview.h"

namespace phrase_test {

// PNG bytes of a square of one colour.
inline std::string Png(int size, QRgb colour) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

struct Row {
  std::optional<std::string> dtype, dno, phrase, pict1;
  bool operator==(const Row&) const = default;
};

inline void PrintTo(const Row& r, std::ostream* os) {
  for (const auto* v : {&r.dtype, &r.dno, &r.phrase}) *os << (*v ? "'" + **v + "'" : std::string("null")) << " ";
  *os << (r.pict1 ? std::to_string(r.pict1->size()) + " picture bytes" : std::string("no picture"));
}

// Rows in table order: runs of equal phrases, a phrase that comes back after another one, a
// picture that is not an image, an empty picture, and a row of NULLs.
inline std::vector<Row> SampleRows() {
  return {
      {"J", "J0001", "一帆風順", Png(16, qRgb(200, 0, 0))},
      {"J", "J0002", "一帆風順", std::nullopt},
      {"E", "E0001", "Time is money", std::string("not a picture")},
      {"J", "J0003", "馬到成功", Png(8, qRgb(0, 0, 200))},
      {"E", "E0002", "Time is money", std::string()},
      {std::nullopt, "X0001", std::nullopt, std::nullopt},
  };
}

// At least `count` rows with runs of phrases of random lengths, some phrases coming back, DTYPE J
// on every third row and a small picture on every seventh.
inline std::vector<Row> ManyRows(std::size_t count) {
  std::vector<Row> rows;
  std::mt19937 random(16);
  int phrase = 0;
  while (rows.size() < count) {
    const int run = 1 + static_cast<int>(random() % 9);
    if (random() % 4 == 0) phrase = static_cast<int>(random() % 50);
    else ++phrase;
    for (int i = 0; i < run; ++i) {
      const int n = static_cast<int>(rows.size());
      std::optional<std::string> picture;
      if (n % 7 == 0) picture = Png(4, qRgb(n % 256, 0, 0));
      rows.push_back({n % 3 ? "E" : "J", "N" + std::to_string(n), "P" + std::to_string(phrase), picture});
    }
  }
  return rows;
}

// Creates `path` holding table PHRASE with `rows`. Throws std::runtime_error on SQLite failures.
inline void WritePhraseDb(const std::string& path, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + path);
  }
  const auto fail = [&](const char* what) {
    std::string message = std::string(what) + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(message);
  };
  if (sqlite3_exec(db, "CREATE TABLE PHRASE (DTYPE TEXT, DNO TEXT, PHRASE TEXT, NUM FLOAT, PICT1 BLOB)", nullptr,
                   nullptr, nullptr) != SQLITE_OK)
    fail("create");
  // One transaction: a few thousand rows would otherwise wait for as many syncs.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail("begin");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO PHRASE VALUES (?, ?, ?, 1.5, ?)", -1, &insert, nullptr) != SQLITE_OK)
    fail("prepare");
  for (const Row& r : rows) {
    const std::optional<std::string>* texts[] = {&r.dtype, &r.dno, &r.phrase};
    for (int i = 0; i < 3; ++i) {
      if (*texts[i])
        sqlite3_bind_text(insert, i + 1, (*texts[i])->c_str(), -1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(insert, i + 1);
    }
    if (r.pict1)
      sqlite3_bind_blob(insert, 4, r.pict1->data(), static_cast<int>(r.pict1->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(insert, 4);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      sqlite3_finalize(insert);
      fail("insert");
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail("commit");
  sqlite3_close(db);
}

// One list row as the tests describe it: 'H' header or 'I' item, its text, and for items
// whether an image is shown.
struct Shown {
  char kind;
  std::string text;
  bool image = false;
  bool operator==(const Shown&) const = default;
};

inline void PrintTo(const Shown& s, std::ostream* os) {
  *os << s.kind << ":" << s.text << (s.image ? "[img]" : "");
}

inline std::vector<Shown> ShownBy(const ui::TListView& list) {
  std::vector<Shown> out;
  for (int i = 0; i < list.ItemCount(); ++i) {
    const ui::TListViewItem item = list.Item(i);
    out.push_back({item.kind == ui::TListItemKind::Header ? 'H' : 'I', item.text, item.hasImage});
  }
  return out;
}

// What a list shows for `rows` (of ManyRows' kind: every row has a DNO and a PHRASE) keeping the
// rows `keep` accepts.
inline std::vector<Shown> ShownFor(const std::vector<Row>& rows, bool (*keep)(const Row&)) {
  std::vector<Shown> out;
  std::optional<std::string> last;
  for (const Row& r : rows) {
    if (!keep(r)) continue;
    if (!last || *last != *r.phrase) out.push_back({'H', *r.phrase});
    last = r.phrase;
    out.push_back({'I', *r.dno, r.pict1.has_value()});
  }
  return out;
}

// What a list shows for SampleRows, unfiltered and narrowed to DTYPE J.
inline std::vector<Shown> AllRowsShown() {
  return {{'H', "一帆風順"}, {'I', "J0001", true}, {'I', "J0002"},       {'H', "Time is money"},
          {'I', "E0001"},   {'H', "馬到成功"},      {'I', "J0003", true}, {'H', "Time is money"},
          {'I', "E0002"},   {'H', ""},             {'I', "X0001"}};
}
inline std::vector<Shown> JRowsShown() {
  return {{'H', "一帆風順"}, {'I', "J0001", true}, {'I', "J0002"}, {'H', "馬到成功"}, {'I', "J0003", true}};
}

}  // namespace phrase_test
