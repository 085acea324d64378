#include "ui/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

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
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                  QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

TMessageDialogHook SetMessageDialogHook(TMessageDialogHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

}  // namespace ui
