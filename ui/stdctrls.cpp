#include "ui/stdctrls.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

#include "ui/application.h"

namespace ui {

// --- TButton ---

TButton::TButton(rtl::TComponent* owner) : TButton(owner, new QPushButton) {}

TButton::TButton(rtl::TComponent* owner, QPushButton* widget) : TControl(owner, widget, 80, 22) {
  QObject::connect(widget, &QPushButton::clicked, widget, [this] { InvokeHandler(this, [this] { Click(); }); });
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TButton::TextChanged() { static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(Text())); }

// --- TCornerButton ---

TCornerButton::TCornerButton(rtl::TComponent* owner) : TButton(owner) { ApplyStyle(); }

void TCornerButton::SetSides(TSides sides) {
  sides_ = sides;
  ApplyStyle();
}
void TCornerButton::SetCorners(TCorners corners) {
  corners_ = corners;
  ApplyStyle();
}
void TCornerButton::SetXRadius(double radius) {
  xRadius_ = std::max(0.0, radius);
  ApplyStyle();
}
void TCornerButton::SetYRadius(double radius) {
  yRadius_ = std::max(0.0, radius);
  ApplyStyle();
}

std::string TCornerButton::StyleSheet() const {
  // A style sheet rather than a painter: it keeps the platform's focus handling, text layout and
  // palette, and only replaces the frame. Rounded corners are clipped with the frame, so the
  // background follows them too.
  QString sheet = "QPushButton { border-style: solid; border-color: palette(mid);"
                  " background-color: palette(button); color: palette(button-text); padding: 2px 6px;";
  const auto side = [&](const char* name, TSide s) {
    sheet += QString(" border-%1-width: %2px;").arg(name).arg(sides_.Contains(s) ? 1 : 0);
  };
  side("top", TSide::Top);
  side("left", TSide::Left);
  side("bottom", TSide::Bottom);
  side("right", TSide::Right);
  const auto corner = [&](const char* name, TCorner c) {
    const bool round = corners_.Contains(c);
    sheet += QString(" border-%1-radius: %2px %3px;")
                 .arg(name)
                 .arg(round ? xRadius_ : 0)
                 .arg(round ? yRadius_ : 0);
  };
  corner("top-left", TCorner::TopLeft);
  corner("top-right", TCorner::TopRight);
  corner("bottom-left", TCorner::BottomLeft);
  corner("bottom-right", TCorner::BottomRight);
  sheet += " }"
           " QPushButton:hover { background-color: palette(light); }"
           " QPushButton:pressed { background-color: palette(midlight); }"
           " QPushButton:disabled { color: palette(mid); }";
  return sheet.toStdString();
}

void TCornerButton::ApplyStyle() { Widget()->setStyleSheet(QString::fromStdString(StyleSheet())); }

// --- TCheckBox ---

TCheckBox::TCheckBox(rtl::TComponent* owner) : TControl(owner, new QCheckBox, 120, 19) {
  auto* box = static_cast<QCheckBox*>(Widget());
  // toggled comes only on a real change of state, which is the event's contract.
  QObject::connect(box, &QCheckBox::toggled, box, [this] { InvokeHandler(this, [this] { DoChange(); }); });
}

bool TCheckBox::IsChecked() const { return static_cast<QCheckBox*>(Widget())->isChecked(); }

void TCheckBox::SetIsChecked(bool checked) {
  auto* box = static_cast<QCheckBox*>(Widget());
  if (box->isChecked() == checked) return;
  {
    // The handler is called below, outside Qt, so that what it throws reaches this caller
    // instead of unwinding through Qt's signal machinery.
    const QSignalBlocker block(box);
    box->setChecked(checked);
  }
  DoChange();
}

void TCheckBox::DoChange() {
  if (OnChange) OnChange(this);
}

void TCheckBox::TextChanged() { static_cast<QCheckBox*>(Widget())->setText(QString::fromStdString(Text())); }

// --- TLabel ---

TLabel::TLabel(rtl::TComponent* owner) : TControl(owner, new QLabel, 120, 17) {
  static_cast<QLabel*>(Widget())->setTextFormat(Qt::PlainText);
}

bool TLabel::WordWrap() const { return static_cast<QLabel*>(Widget())->wordWrap(); }
void TLabel::SetWordWrap(bool wrap) { static_cast<QLabel*>(Widget())->setWordWrap(wrap); }

void TLabel::TextChanged() { static_cast<QLabel*>(Widget())->setText(QString::fromStdString(Text())); }

}  // namespace ui
