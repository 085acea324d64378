/*
 * Turns the step counts of a running action into a Qt progress dialog. Check decides on a clock
 * reading whether to create the dialog, skip or repaint; Paint then fills it, lets Qt draw and
 * tells the observer. The delay and the observer are process-wide, shared by all scopes.
 */
#include "ui/progress.h"

#include <QApplication>
#include <QProgressDialog>
#include <algorithm>
#include <utility>

#include "ui/form.h"

namespace ui {

namespace {
std::chrono::milliseconds& Delay() {
  static std::chrono::milliseconds delay{400};
  return delay;
}
TProgressObserver& Observer() {
  static TProgressObserver observer;
  return observer;
}
// The bar's steps for a known amount of work: fine enough for any window width.
constexpr int kBarSteps = 1000;
}  // namespace

std::chrono::milliseconds ProgressDelay() { return Delay(); }
void SetProgressDelay(std::chrono::milliseconds delay) { Delay() = delay; }
TProgressObserver SetProgressObserver(TProgressObserver observer) {
  // After the swap the parameter holds the previous observer, which is handed back so a caller can
  // restore it.
  std::swap(Observer(), observer);
  return observer;
}

TProgressScope::TProgressScope(TForm* form, std::string text)
    : parent_(form ? form->Widget() : nullptr), text_(std::move(text)), start_(std::chrono::steady_clock::now()) {}

// Defined here because the unique_ptr needs the complete QProgressDialog to delete it.
TProgressScope::~TProgressScope() = default;

void TProgressScope::SetText(std::string text) {
  text_ = std::move(text);
  // Repaints at once, without the kPaintEvery limit; before the window exists the text is only
  // stored.
  if (dialog_) Paint();
}

void TProgressScope::Check() {
  const auto now = std::chrono::steady_clock::now();
  if (!dialog_) {
    if (now - start_ < ProgressDelay() || !QApplication::instance()) return;
    try {
      dialog_ = std::make_unique<QProgressDialog>(parent_);
      dialog_->setWindowModality(Qt::WindowModal);
      dialog_->setCancelButton(nullptr);
      // Otherwise reaching the maximum would reset and hide the dialog while the action may still
      // be running.
      dialog_->setAutoClose(false);
      dialog_->setAutoReset(false);
      dialog_->setMinimumDuration(0);
      dialog_->setMinimumWidth(280);
      dialog_->show();
    } catch (...) {
      // Progress is a courtesy: the action goes on without its window.
      dialog_.reset();
      // A start in the future keeps the elapsed time negative, so later checks return early
      // instead of retrying.
      start_ = now + std::chrono::hours(24);
      return;
    }
  } else if (now - lastPaint_ < kPaintEvery) {
    return;
  }
  lastPaint_ = now;
  Paint();
}

void TProgressScope::Paint() {
  TProgressState state{text_, done_, total_ > 0 ? total_ : 0};
  if (state.total > 0) {
    dialog_->setRange(0, kBarSteps);
    // Capped at the total: 300 of 1200 gives 250, and 1300 of 1200 gives 1000.
    dialog_->setValue(static_cast<int>(std::min(done_, total_) * kBarSteps / total_));
    dialog_->setLabelText(QString::fromStdString(text_));
  } else {
    // A moving bar: the count says how far the work has come.
    dialog_->setRange(0, 0);
    dialog_->setValue(0);
    dialog_->setLabelText(QString::fromStdString(text_) + QStringLiteral("\n%L1").arg(done_));
  }
  ++paints_;
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (const TProgressObserver& observer = Observer()) observer(state);
}

}  // namespace ui
