#pragma once
// Shared set-up of the ui tests: an application object, the message dialog replaced by a
// recorder, and a simulated mouse click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/application.h"
#include "ui/dialogs.h"

class UiTest : public ::testing::Test {
protected:
  UiTest() {
    previousHook_ = ui::SetMessageDialogHook([this](const std::string& text) { messages.push_back(text); });
    app.Initialize();
  }
  ~UiTest() override { ui::SetMessageDialogHook(previousHook_); }

  // A left click at `pos` (the centre by default), delivered as the window system would.
  static void ClickAt(QWidget* widget, QPoint pos = QPoint(-1, -1)) {
    if (pos == QPoint(-1, -1)) pos = widget->rect().center();
    const QPointF local(pos), global(widget->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
  }

  ui::TApplication app;
  std::vector<std::string> messages;  // what ShowMessage would have shown

private:
  ui::TMessageDialogHook previousHook_;
};

// A UiTest with one shown form to put controls on.
class OnFormTest : public UiTest {
protected:
  OnFormTest() : form(app.CreateForm<ui::TForm>()) { form->Show(); }
  ui::TForm* form;
};

