// A first table: define it, append rows, index, filter, locate, save it to a file and load it
// back. Usage: quickstart [FOLDER]  (where the file goes; the system's temporary folder by default)
#include <filesystem>
#include <iostream>
#include <string>

#include "formats/binaryformat.h"
#include "memtable/indexing.h"
#include "memtable/memtable.h"
#include "memtable/persistence.h"
#include "rtl/exceptions.h"

namespace {

// Every row the table shows, in its current order.
void printRows(vrl::TvrlMemTable& table, const std::string& title) {
  std::cout << title << ": " << table.RecordCount() << " rows\n";
  for (table.First(); !table.Eof(); table.Next()) {
    std::cout << "  " << table.FieldByName("CODE")->AsString() << "  " << table.FieldByName("NAME")->AsString()
              << "  " << table.FieldByName("KIND")->AsString() << "  " << table.FieldByName("PRICE")->AsString()
              << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  try {
    // Define: the field definitions lay the table out when it opens.
    vrl::TvrlMemTable fruit;
    fruit.FieldDefs().Add("CODE", db::ftInteger);
    fruit.FieldDefs().Add("NAME", db::ftString, 20);
    fruit.FieldDefs().Add("KIND", db::ftString, 10);
    fruit.FieldDefs().Add("PRICE", db::ftFloat);
    fruit.Open();

    // Append: a row from one value per field, in field order ...
    fruit.AppendRecord({1, "Cherry", "berry", 7.5});
    fruit.AppendRecord({2, "Apple", "pome", 2.25});
    fruit.AppendRecord({3, "Raspberry", "berry", 9});
    // ... or field by field.
    fruit.Append();
    fruit.FieldByName("CODE")->SetAsInteger(4);
    fruit.FieldByName("NAME")->SetAsString("Blueberry");
    fruit.FieldByName("KIND")->SetAsString("berry");
    fruit.FieldByName("PRICE")->SetAsFloat(6);
    fruit.Post();
    printRows(fruit, "appended");

    // Index: a sorted index on NAME, made the table's order.
    vrl::Indexing(fruit).AddIndex("ByName", "NAME", {});
    fruit.SetIndexName("ByName");
    printRows(fruit, "by name");

    // Filter: the cursor shows only the rows the expression accepts.
    fruit.SetFilterText("KIND = 'berry' AND PRICE < 8");
    fruit.SetFiltered(true);
    printRows(fruit, "berries under 8");
    fruit.SetFiltered(false);

    // Locate moves the cursor to the first matching row; Lookup reads values without moving.
    if (fruit.Locate("NAME", "Raspberry", {}))
      std::cout << "Raspberry has code " << fruit.FieldByName("CODE")->AsInteger() << "\n";
    std::cout << "code 2 is " << fruit.Lookup("CODE", 2, "NAME").AsString() << "\n";

    // Save to a file, then load it into a new table: the file carries the field and index
    // definitions, so the new table needs none of its own and opens itself.
    vrl::TvrlBinaryStreamFormat format;
    const std::string file = (folder / "fruit.vrl").string();
    vrl::Persistence(fruit).SaveToFileViaFormat(file, &format);
    vrl::TvrlMemTable loaded;
    vrl::Persistence(loaded).LoadFromFileViaFormat(file, &format);
    loaded.SetIndexName("ByName");
    printRows(loaded, "loaded");
    std::filesystem::remove(file);
  } catch (const rtl::Exception& e) {
    // Every failure of the engine is an rtl::Exception carrying its message.
    std::cerr << "quickstart: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
