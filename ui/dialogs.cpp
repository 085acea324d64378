#include "ui/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

#include "ui/application.h"

namespace ui {

namespace {
TMessageDialogHook& Hook() {
  static TMessageDialogHook hook;
  return hook;
}
}  // namespace

void ShowMessage(const std::string& text) {
  if (const TMessageDialogHook& hook = Hook()) {
    // A copy, so that a hook that replaces itself while it runs stays alive until it returns.
    TMessageDialogHook call = hook;
    call(text);
    return;
  }
  const QString caption =
      Application() ? QString::fromStdString(Application()->Title()) : QApplication::applicationName();
  QMessageBox box(QMessageBox::NoIcon, caption,
                  QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
  // A dialog shown while a busy cursor is up (a handler reporting a failure) is answered with the
  // ordinary pointer.
  const bool busy = QApplication::overrideCursor() != nullptr;
  if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  if (busy) QApplication::restoreOverrideCursor();
}

TMessageDialogHook SetMessageDialogHook(TMessageDialogHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

}  // namespace ui
