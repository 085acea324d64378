#pragma once
// Buttons, the check box and the label.
//
// Events: a handler that Qt causes to run (the user clicks, toggles) is called through
// InvokeHandler, so what it throws goes to the application's default handling. A handler that
// code causes to run (Click, SetIsChecked) is called directly, and what it throws reaches that
// code, as any other call would.
#include <string>

#include "rtl/enumset.h"
#include "rtl/object.h"
#include "ui/control.h"

class QPushButton;
class QCheckBox;
class QLabel;

namespace ui {

class TButton : public TControl {
public:
  // Default size 80 x 22.
  explicit TButton(rtl::TComponent* owner);

  // Runs OnClick as code clicking the button would.
  void Click();
  rtl::TNotifyEvent OnClick;

protected:
  TButton(rtl::TComponent* owner, QPushButton* widget);
  void TextChanged() override;
};

enum class TSide { Top, Left, Bottom, Right };
using TSides = rtl::EnumSet<TSide>;
enum class TCorner { TopLeft, TopRight, BottomLeft, BottomRight };
using TCorners = rtl::EnumSet<TCorner>;

// A button drawn with a frame on the chosen Sides and the chosen Corners rounded by XRadius
// horizontally and YRadius vertically. Defaults: all sides, all corners, radii 3 and 3.
class TCornerButton : public TButton {
public:
  explicit TCornerButton(rtl::TComponent* owner);

  TSides Sides() const { return sides_; }
  void SetSides(TSides sides);
  TCorners Corners() const { return corners_; }
  void SetCorners(TCorners corners);
  double XRadius() const { return xRadius_; }
  double YRadius() const { return yRadius_; }
  // Negative radii are taken as 0.
  void SetXRadius(double radius);
  void SetYRadius(double radius);

  // The style sheet that draws the frame (what the widget carries).
  std::string StyleSheet() const;

private:
  void ApplyStyle();
  TSides sides_{TSide::Top, TSide::Left, TSide::Bottom, TSide::Right};
  TCorners corners_{TCorner::TopLeft, TCorner::TopRight, TCorner::BottomLeft, TCorner::BottomRight};
  double xRadius_ = 3;
  double yRadius_ = 3;
};

class TCheckBox : public TControl {
public:
  // Default size 120 x 19, unticked.
  explicit TCheckBox(rtl::TComponent* owner);

  bool IsChecked() const;
  // Sets the tick state; when (and only when) it changes, OnChange runs before this returns. What
  // OnChange throws reaches the caller; the new state stays.
  void SetIsChecked(bool checked);
  // Runs on every change of the tick state, by the user or by code, and only on a change.
  rtl::TNotifyEvent OnChange;

protected:
  void TextChanged() override;

private:
  void DoChange();
};

class TLabel : public TControl {
public:
  // Default size 120 x 17; the text is plain (never read as markup) and does not wrap.
  explicit TLabel(rtl::TComponent* owner);

  bool WordWrap() const;
  void SetWordWrap(bool wrap);

protected:
  void TextChanged() override;
};

}  // namespace ui
