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
  if (--waits_ == 0 && QGuiApplication::instance()) QGuiApplication::restoreOverrideCursor();
}

}  // namespace ui
