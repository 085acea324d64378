#pragma once
// A list of rows of two kinds: items (an optional image beside a text) and group headers (a text
// on a shaded, bold row that cannot be selected).
//
// The list is virtual: the Qt view asks its model only for the rows it shows, and the model asks
// a row source (TListRows) for them. The view (a QListView) gives every row the height of the
// taller of the first and last rows and keeps nothing per row, however long the list. A list filled with AddItem/AddHeader holds its own rows;
// a binding hands it a source of its own (SetRows) that reads rows where they live. Pictures are
// kept as their encoded bytes and decoded when a row is shown or asked for, into a cache bounded
// in bytes; row contents a source fetched are cached per row, bounded in rows. Both caches are
// emptied whenever the rows are replaced.
//
// Ownership: the list owns its model and shares its row source (the source may be kept alive by
// whoever made it, but the list stops asking it once another source or Clear replaces it).
#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/control.h"

class QListView;

namespace ui {

enum class TListItemKind { Item, Header };

// What one row shows.
struct TListViewItem {
  TListItemKind kind = TListItemKind::Item;
  std::string text;
  bool hasImage = false;
  QImage image;  // null when hasImage is false
};

// One row as a source gives it: the picture still encoded (empty when none), or, for rows added
// with a decoded image, the image itself.
struct TListRow {
  TListItemKind kind = TListItemKind::Item;
  std::string text;
  std::string picture;
  QImage image;
};

// Where a list's rows come from. Count() is asked when the rows are set and must not change until
// the list is given new rows; Fetch() is asked for rows being shown and may answer false when it
// cannot read them now (the row then shows blank and is asked again later). Neither may throw
// into the view: the list catches what they raise and shows the row blank.
class TListRows {
public:
  virtual ~TListRows() = default;
  virtual int Count() const = 0;
  // Fills `row` for index `index`; may also hand neighbours to `store` so that one read serves
  // the rows painted next.
  virtual bool Fetch(int index, TListRow& row, const std::function<void(int, TListRow&&)>& store) = 0;
};

class TListModel;

class TListView : public TControl {
public:
  // Default size 100 x 100; images are shown at up to 32 x 32.
  explicit TListView(rtl::TComponent* owner);
  ~TListView() override;

  // Between the outermost BeginUpdate and its EndUpdate the list is not repainted; they nest.
  // An EndUpdate without BeginUpdate is ignored.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return updateCount_ > 0; }

  void Clear();
  // Appends a row to the list's own rows and returns its index (rows of a source set with SetRows
  // are dropped first). A null image means an item without image.
  int AddItem(const std::string& text, const QImage& image = QImage());
  // Like AddItem, with the picture still encoded: it is decoded when shown.
  int AddItemPicture(const std::string& text, std::string picture);
  int AddHeader(const std::string& text);
  // Shows `rows` instead of what the list held; null empties the list.
  void SetRows(std::shared_ptr<TListRows> rows);

  int ItemCount() const;
  // Raises rtl::EListError "List index out of bounds (%d)" outside 0..ItemCount()-1. Reads the
  // row through the source and decodes its picture (through the caches) if it has one.
  TListViewItem Item(int index) const;

  QListView* ListView() const;
  // What the caches hold now: rows read from the source, and decoded pictures in bytes.
  std::size_t CachedRows() const;
  std::size_t CachedImageBytes() const;
  TListModel* Model() const { return model_; }

private:
  void CheckIndex(int index) const;
  int updateCount_ = 0;
  TListModel* model_;
};

// Decodes picture bytes (PNG, JPEG, BMP, GIF ... whatever Qt reads); a null image when the bytes
// are empty or not a picture.
QImage ImageFromBytes(std::string_view bytes);

}  // namespace ui
