#pragma once
// The base of the visual controls: a component that owns one widget placed on a form.
//
// Positions and sizes are in the form's logical units (device-independent pixels). The widget
// belongs to the control for the control's whole life: the control deletes it, and a form being
// destroyed hands the widgets of controls that outlive it back to them.
#include <QPointer>
#include <QWidget>  // QPointer<QWidget> needs the complete type
#include <string>

#include "rtl/component.h"

namespace ui {

class TForm;

class TControl : public rtl::TComponent {
public:
  ~TControl() override;

  QWidget* Widget() const { return widget_; }

  // The form the control is shown on, nullptr when it is on none.
  TForm* Parent() const { return parent_; }
  void SetParent(TForm* parent);

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetPosition(int left, int top);
  void SetSize(int width, int height);
  void SetBounds(int left, int top, int width, int height);

  // Order of the control in its form's focus chain; -1 (the default) comes after all others.
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int order);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Enabled() const;
  void SetEnabled(bool enabled);

  // The control's text (UTF-8): the caption of buttons, check boxes and labels; controls that
  // show no text keep it without showing it.
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);

protected:
  // Takes ownership of `widget` and places it, at its default size `width` x `height`, on
  // `owner` when the owner is a form.
  TControl(rtl::TComponent* owner, QWidget* widget, int width, int height);
  // Shows the text on the widget.
  virtual void TextChanged() {}

private:
  QPointer<QWidget> widget_;
  TForm* parent_ = nullptr;
  int tabOrder_ = -1;
  bool visible_ = true;
  std::string text_;
};

}  // namespace ui
