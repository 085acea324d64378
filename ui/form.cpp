/*
 * Runs a top-level window and tracks the controls placed on it. Controls enter and leave the list
 * through their own SetParent, which also asks for the focus chain to be relinked. Destruction
 * first destroys the owned components, then detaches the controls that remain, and only then lets
 * the window go.
 */
#include "ui/form.h"

#include <QWidget>
#include <algorithm>
#include <climits>

#include "ui/application.h"
#include "ui/control.h"

namespace ui {

TForm::TForm(rtl::TComponent* owner) : rtl::TComponent(owner), window_(std::make_unique<QWidget>()) {}

TForm::~TForm() {
  // Controls call back into the form (RemoveControl) and own widgets inside the window: they must
  // go while both still exist.
  DestroyComponents();
  // SetParent calls RemoveControl, which erases from controls_, so the loop walks a copy.
  for (TControl* c : std::vector<TControl*>(controls_)) c->SetParent(nullptr);
}

std::string TForm::Caption() const { return window_->windowTitle().toStdString(); }
void TForm::SetCaption(const std::string& caption) {
  window_->setWindowTitle(QString::fromStdString(caption));
}

int TForm::ClientWidth() const { return window_->width(); }
int TForm::ClientHeight() const { return window_->height(); }
void TForm::SetClientWidth(int width) { window_->resize(width, window_->height()); }
void TForm::SetClientHeight(int height) { window_->resize(window_->width(), height); }
int TForm::Left() const { return window_->x(); }
int TForm::Top() const { return window_->y(); }
void TForm::SetPosition(int left, int top) { window_->move(left, top); }

bool TForm::Visible() const { return window_->isVisible(); }
void TForm::SetVisible(bool visible) { window_->setVisible(visible); }
void TForm::Close() { window_->close(); }

void TForm::DoCreate() {
  if (created_) return;
  // Set before the handler runs, so neither a nested call nor a failed handler leads to a second
  // OnCreate.
  created_ = true;
  InvokeHandler(this, [this] {
    if (OnCreate) OnCreate(this);
  });
}

void TForm::AddControl(TControl* control) { controls_.push_back(control); }

void TForm::RemoveControl(TControl* control) { std::erase(controls_, control); }

void TForm::UpdateTabOrder() {
  std::vector<TControl*> chain;
  for (TControl* c : controls_)
    if (c->Widget()->focusPolicy() & Qt::TabFocus) chain.push_back(c);
  // Negative orders sort last: controls placed with orders 2, -1 and 0 are linked as 0, 2, -1.
  const auto key = [](const TControl* c) { return c->TabOrder() < 0 ? INT_MAX : c->TabOrder(); };
  std::stable_sort(chain.begin(), chain.end(),
                   [&](const TControl* a, const TControl* b) { return key(a) < key(b); });
  // Links neighbours pairwise; with fewer than two controls there is nothing to link.
  for (std::size_t i = 1; i < chain.size(); ++i)
    QWidget::setTabOrder(chain[i - 1]->Widget(), chain[i]->Widget());
}

}  // namespace ui
