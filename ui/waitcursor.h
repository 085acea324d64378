#pragma once
// The data access layer's busy cursor, drawn by the user-interface platform.
//
// While at least one wait is in progress (StartWait without its StopWait) the application shows
// the busy cursor; waits nest. Statements on the window's SQLite files are short and run on the
// user-interface thread, so the data access layer does not start waits of its own: the component
// keeps its Provider setting and offers the cursor to code that runs something long.
#include <string>

#include "rtl/component.h"

namespace ui {

class TFDGUIxWaitCursor : public rtl::TComponent {
public:
  explicit TFDGUIxWaitCursor(rtl::TComponent* owner) : rtl::TComponent(owner) {}
  // Ends the waits still in progress.
  ~TFDGUIxWaitCursor() override;

  const std::string& Provider() const { return provider_; }
  void SetProvider(const std::string& provider) { provider_ = provider; }

  void StartWait();
  // Ignored without a wait in progress.
  void StopWait();
  bool Waiting() const { return waits_ > 0; }

private:
  std::string provider_;
  int waits_ = 0;
};

// Shows the busy cursor for the scope's life: through `cursor` when given (so that its Waiting()
// tells), else directly. Never throws; the cursor comes back however the scope ends.
class TWaitCursorScope {
public:
  explicit TWaitCursorScope(TFDGUIxWaitCursor* cursor = nullptr);
  ~TWaitCursorScope();
  TWaitCursorScope(const TWaitCursorScope&) = delete;
  TWaitCursorScope& operator=(const TWaitCursorScope&) = delete;

private:
  TFDGUIxWaitCursor* cursor_;
  bool direct_ = false;
};

}  // namespace ui
