#pragma once
// A form: one top-level window whose client area holds controls.
//
// Ownership: a form owns its window widget; components it owns (normally its controls) are
// destroyed, with their widgets, before the window goes. Controls are placed on the form they
// name as parent (by default the form that owns them); the form keeps a non-owning list of them
// for the tab order and lets go of the ones that are still there when it is destroyed.
#include <memory>
#include <string>
#include <vector>

#include "rtl/component.h"
#include "rtl/object.h"

class QWidget;

namespace ui {

class TControl;

class TForm : public rtl::TComponent {
public:
  explicit TForm(rtl::TComponent* owner);
  ~TForm() override;

  // The window; valid as long as the form.
  QWidget* Widget() const { return window_.get(); }

  std::string Caption() const;
  void SetCaption(const std::string& caption);

  // The client area excludes the window frame and title bar.
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientWidth(int width);
  void SetClientHeight(int height);
  int Left() const;
  int Top() const;
  void SetPosition(int left, int top);

  bool Visible() const;
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Closes the window as the user would (the application ends when its last window closes).
  void Close();

  // Runs OnCreate once, through the guard (a failure is reported, the form stays). The
  // application calls it after constructing a form; whoever constructs a form directly calls it
  // when the form's components are in place.
  void DoCreate();
  rtl::TNotifyEvent OnCreate;

  // The controls placed on this form, in the order they were placed.
  const std::vector<TControl*>& Controls() const { return controls_; }
  // Links the focus chain of the controls that take focus in ascending TabOrder (ties keep their
  // placing order). Called by controls whenever their order or parent changes.
  void UpdateTabOrder();

private:
  friend class TControl;
  void AddControl(TControl* control);
  void RemoveControl(TControl* control);

  std::unique_ptr<QWidget> window_;
  std::vector<TControl*> controls_;  // not owned
  bool created_ = false;
};

}  // namespace ui
