#pragma once
// A list of rows of two kinds: items (an optional image beside a text) and group headers (a text
// on a shaded, bold row that cannot be selected).
//
// The list holds copies of texts and images; nothing refers back to where they came from.
#include <QImage>
#include <string>
#include <string_view>

#include "ui/control.h"

class QListWidget;

namespace ui {

enum class TListItemKind { Item, Header };

// What one row shows.
struct TListViewItem {
  TListItemKind kind = TListItemKind::Item;
  std::string text;
  bool hasImage = false;
  QImage image;  // null when hasImage is false
};

class TListView : public TControl {
public:
  // Default size 100 x 100; images are shown at up to 32 x 32.
  explicit TListView(rtl::TComponent* owner);

  // Between the outermost BeginUpdate and its EndUpdate the list is not repainted; they nest.
  // An EndUpdate without BeginUpdate is ignored.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return updateCount_ > 0; }

  void Clear();
  // Appends a row and returns its index. A null image means an item without image.
  int AddItem(const std::string& text, const QImage& image = QImage());
  int AddHeader(const std::string& text);

  int ItemCount() const;
  // Raises rtl::EListError "List index out of bounds (%d)" outside 0..ItemCount()-1.
  TListViewItem Item(int index) const;

  QListWidget* ListWidget() const;

private:
  void CheckIndex(int index) const;
  int updateCount_ = 0;
};

// Decodes picture bytes (PNG, JPEG, BMP, GIF ... whatever Qt reads); a null image when the bytes
// are empty or not a picture.
QImage ImageFromBytes(std::string_view bytes);

}  // namespace ui
