/*
 * Keeps a control and its widget in step with the form they sit on. Position, size and enabled
 * state live in the widget itself, while visibility, tab order and text are held here and pushed
 * out. A new parent or tab order makes the form relink its focus chain.
 */
#include "ui/control.h"

#include <QWidget>

#include "ui/form.h"

namespace ui {

TControl::TControl(rtl::TComponent* owner, QWidget* widget, int width, int height)
    : rtl::TComponent(owner), widget_(widget) {
  widget_->resize(width, height);
  // The cast gives null for an owner that is no form; the control then starts without a parent and
  // its widget stays hidden.
  if (auto* form = dynamic_cast<TForm*>(owner)) SetParent(form);
}

TControl::~TControl() {
  if (parent_) parent_->RemoveControl(this);
  if (widget_) {
    // The derived part of this control is gone: no signal may reach its handlers any more.
    QObject::disconnect(widget_, nullptr, nullptr, nullptr);
    delete widget_.data();
  }
}

void TControl::SetParent(TForm* parent) {
  if (parent == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  // A widget without parent would become a window of its own: it stays hidden until placed.
  widget_->setParent(parent ? parent->Widget() : nullptr);
  if (!parent) return;
  parent->AddControl(this);
  // QWidget::setParent hides the widget, so the stored visibility has to be applied again.
  widget_->setVisible(visible_);
  parent->UpdateTabOrder();
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }
void TControl::SetPosition(int left, int top) { widget_->move(left, top); }
void TControl::SetSize(int width, int height) { widget_->resize(width, height); }
void TControl::SetBounds(int left, int top, int width, int height) {
  widget_->setGeometry(left, top, width, height);
}

void TControl::SetTabOrder(int order) {
  tabOrder_ = order;
  if (parent_) parent_->UpdateTabOrder();
}

void TControl::SetVisible(bool visible) {
  visible_ = visible;
  // Without a form the value is only stored; SetParent applies it on placing.
  if (parent_) widget_->setVisible(visible);
}

bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool enabled) { widget_->setEnabled(enabled); }

void TControl::SetText(const std::string& text) {
  text_ = text;
  TextChanged();
}

}  // namespace ui
