#pragma once
// Progress of a long action that runs on the user-interface thread, shown the way desktop
// programs show it: nothing for a short while (most actions end before anyone would look), then a
// small modal window over the form with a text and a bar, a percentage when the amount of work is
// known, else a moving bar beside a count, until the action ends.
//
// The action tells its progress with Step, as often as it likes: most calls only count; the clock
// is read once every kCheckEvery calls, and the window is repainted at most every kPaintEvery, so
// that a million calls cost the action a few milliseconds. While the window is up each repaint
// lets the event loop paint (user input is held back until the action ends, so no other action
// starts meanwhile).
//
// Ownership: a scope owns its window, made on first need and destroyed with the scope. Scopes are
// meant for one thread, the user-interface thread; they nest (an inner one shows its own window).
// Never throws into the action: a failure to show the window is ignored.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QProgressDialog;
class QWidget;

namespace ui {

class TForm;

// What a shown progress window tells, for whoever watches (see SetProgressObserver).
struct TProgressState {
  std::string text;
  std::int64_t done = 0;
  std::int64_t total = 0;  // 0 when unknown
};
using TProgressObserver = std::function<void(const TProgressState&)>;

class TProgressScope {
public:
  static constexpr std::int64_t kCheckEvery = 256;
  static constexpr std::chrono::milliseconds kPaintEvery{50};

  // `form` (may be null) is the window the progress window stands over; `text` what it says.
  TProgressScope(TForm* form, std::string text);
  ~TProgressScope();
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

  // `done` of `total` steps are done (`total` 0: not known).
  void Step(std::int64_t done, std::int64_t total = 0) {
    done_ = done;
    total_ = total;
    if (++calls_ % kCheckEvery == 0) Check();
  }
  void SetText(std::string text);

  // Calls to Step, and times the window was painted with new figures.
  std::int64_t Steps() const { return calls_; }
  int Paints() const { return paints_; }
  bool Shown() const { return dialog_ != nullptr; }

private:
  void Check();
  void Paint();

  QWidget* parent_;
  std::string text_;
  std::chrono::steady_clock::time_point start_, lastPaint_;
  std::int64_t done_ = 0, total_ = 0, calls_ = 0;
  int paints_ = 0;
  std::unique_ptr<QProgressDialog> dialog_;
};

// How long an action runs before its progress shows: 0.4 s unless set (tests set 0).
std::chrono::milliseconds ProgressDelay();
void SetProgressDelay(std::chrono::milliseconds delay);
// Told every repaint of a progress window with what it shows; returns the observer it replaces.
TProgressObserver SetProgressObserver(TProgressObserver observer);

}  // namespace ui
