// A byte-string field posted to an SQLite table is stored as a blob, an empty one as an empty
// blob (not NULL, not text).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sqlite/datasets.h"

namespace {

namespace fs = std::filesystem;

// Posts the same values through a variable-length and a fixed-length field, then lets SQLite
// itself describe what it stored. The process id in the directory name keeps concurrent runs
// apart.
TEST(BytesBinding, ByteStringsAreStoredAsBlobsAndEmptyOnesStayEmpty) {
  const fs::path dir = fs::temp_directory_path() / ("bytes_binding_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The connection lives in this inner block so that it is destroyed before the directory
    // holding its database is removed.
    fd::TFDConnection c;
    c.Params().Add("DriverID=SQLite");
    c.Params().Add("Database=" + (dir / "b.db").string());
    c.Open();
    c.ExecSQL("CREATE TABLE T (N INTEGER, B BLOB)");

    const std::vector<std::vector<uint8_t>> values = {{}, {0x00, 0xFF}, {'a', 'b'}};
    for (db::TFieldType type : {db::ftVarBytes, db::ftBytes}) {
      SCOPED_TRACE(type == db::ftVarBytes ? "VarBytes" : "Bytes");
      // Both passes share one table, so rows of the earlier field type must go first.
      c.ExecSQL("DELETE FROM T");
      fd::TFDTable t;
      t.SetConnection(&c);
      t.SetTableName("T");
      db::TField* n = db::CreateDefaultField(&t, db::ftLargeint);
      n->SetFieldName("N");
      n->SetDataSet(&t);
      db::TField* b = db::CreateDefaultField(&t, type);
      b->SetFieldName("B");
      b->SetSize(2);
      b->SetDataSet(&t);
      t.Open();
      for (size_t i = 0; i < values.size(); ++i) {
        // A fixed-length field always holds its Size bytes.
        if (type == db::ftBytes && values[i].size() != 2) continue;
        t.Append();
        // N records the index in values, giving the query a fixed order; the fixed-length pass
        // stores just 1 and 2.
        n->SetAsLargeInt(static_cast<int64_t>(i));
        b->SetAsBytes(values[i]);
        t.Post();
      }
      t.Close();

      fd::TFDQuery q;
      q.SetConnection(&c);
      // quote() spells a blob as X'hex' and typeof() names the storage class: the bytes of "ab"
      // give X'6162':blob, while text would give 'ab':text and a null NULL:null.
      q.SetSQL("SELECT group_concat(quote(B) || ':' || typeof(B), ' ') FROM (SELECT B FROM T ORDER BY N)");
      q.Open();
      EXPECT_EQ(q.Fields()[0]->AsString(), type == db::ftVarBytes ? "X'':blob X'00FF':blob X'6162':blob"
                                                                  : "X'00FF':blob X'6162':blob");
    }
  }
  fs::remove_all(dir);
}

}  // namespace
