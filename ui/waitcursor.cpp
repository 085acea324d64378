/*
 * Waits are counted so that Qt's application-wide stack of override cursors gets one push at the
 * first wait and one pop at the last.
 */
#include "ui/waitcursor.h"

#include <QGuiApplication>

namespace ui {

TFDGUIxWaitCursor::~TFDGUIxWaitCursor() {
  while (waits_ > 0) StopWait();
}

void TFDGUIxWaitCursor::StartWait() {
  if (waits_++ == 0 && QGuiApplication::instance()) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void TFDGUIxWaitCursor::StopWait() {
  if (waits_ == 0) return;
  // Two starts and one stop leave waits_ at 1, so the busy cursor stays.
  if (--waits_ == 0 && QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
}

TWaitCursorScope::TWaitCursorScope(TFDGUIxWaitCursor* cursor) : cursor_(cursor) {
  if (cursor_) {
    cursor_->StartWait();
  } else if (QGuiApplication::instance()) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    direct_ = true;
  }
}

TWaitCursorScope::~TWaitCursorScope() {
  // The component must outlive the scope, which keeps only a pointer to it.
  if (cursor_) cursor_->StopWait();
  if (direct_ && QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
}

}  // namespace ui
