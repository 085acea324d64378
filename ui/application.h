#pragma once
// The application object: owns the Qt application, the forms and the message loop, and is where
// exceptions that escape event handlers end up.
//
// Exceptions never cross Qt's event loop: every user handler Qt causes to run (a click, a toggle,
// a form's creation) is called through InvokeHandler, which hands anything that escapes to the
// application's default handling and returns normally.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "rtl/component.h"
#include "ui/form.h"

class QApplication;

namespace ui {

class TApplication : public rtl::TComponent {
public:
  // Replaces the platform's OnException: receives every escaped exception instead of the default
  // report. The exception object lives only for the call.
  using TExceptionEvent = std::function<void(rtl::TObject* sender, const std::exception& e)>;

  // Becomes the process's Application() (the last one constructed, until it is destroyed).
  TApplication();
  // Destroys the forms first, then the Qt application if this object created it.
  ~TApplication() override;

  // Creates the Qt application unless one exists already (tests make their own), and chooses a
  // Traditional Chinese face for CJK text where the font database has one.
  void Initialize();

  // Creates a form of class T owned by this application, stores it in *reference (when given)
  // before its OnCreate runs, and makes the first form created the main form. The form's
  // constructor may throw (nothing is left behind); OnCreate failures go to HandleException.
  // Arguments after the reference go to T's constructor after the owner.
  template <class T, class... Args>
  T* CreateForm(T** reference = nullptr, Args&&... args) {
    T* form = new T(this, std::forward<Args>(args)...);
    if (reference) *reference = form;
    if (!mainForm_) mainForm_ = form;
    form->DoCreate();
    return form;
  }
  TForm* MainForm() const { return mainForm_; }

  // Shows the main form and runs the message loop until the last window closes or Terminate
  // (initialising first when Initialize was not called).
  void Run();
  // Handles pending events and returns.
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);

  // The default handling of an exception that escaped a handler raised by `sender`: EAbort is
  // ignored; otherwise OnException is called if assigned, else ShowException. Never throws.
  void HandleException(rtl::TObject* sender, const std::exception& e) noexcept;
  // Shows the exception's message in the message dialog.
  void ShowException(const std::exception& e);

  TExceptionEvent OnException;

  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
  // QApplication keeps references to argc and argv: they must outlive it, so they come first.
  int argc_ = 1;
  char arg0_[9] = "Project1";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QApplication> qtApp_;
  TForm* mainForm_ = nullptr;
  std::string title_;
  bool terminated_ = false;
};

// The current application object, or nullptr when there is none.
TApplication* Application();

// Calls `handler` for an event raised on behalf of `sender`. Whatever escapes it goes to the
// current application's HandleException (to the message dialog when there is no application);
// nothing propagates. Use it for every call into user code that Qt causes.
void InvokeHandler(rtl::TObject* sender, const std::function<void()>& handler) noexcept;

}  // namespace ui
