// Takes a picture of the main window with all three columns filled and narrowed to the J rows.
//   window_shot ROOT OUTPUT.png
// ROOT holds test/PHRASE.SDB (the window writes test/phrase.bin beside it). Run it on a display
// (scripts/screenshot starts a virtual one); the picture is what that display drew.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <exception>
#include <string>

#include "app/Unit1.h"
#include "ui/application.h"
#include "ui/dialogs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT OUTPUT.png\n", argv[0]);
    return 2;
  }
  std::string failure;
  ui::SetMessageDialogHook([&failure](const std::string& text) {
    if (failure.empty()) failure = text;
  });
  ui::TApplication application;
  application.Initialize();
  auto* form = new TForm1(&application, argv[1]);
  form->Show();
  form->DoCreate();
  try {
    // The right column first: its button closes the left column's table.
    form->Button3->Click();
    form->CheckBox3->SetIsChecked(true);
    form->Button2->Click();
    form->CheckBox2->SetIsChecked(true);
    form->CheckBox1->SetIsChecked(true);
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "the window reported: %s\n", failure.c_str());
    return 1;
  }
  // What the display shows once the window is mapped and painted; a platform without a screen to
  // read back (offscreen) gives the window's own rendering.
  QWidget* window = form->Widget();
  QElapsedTimer waited;
  waited.start();
  while (!(window->windowHandle() && window->windowHandle()->isExposed()) && waited.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QPixmap shot = window->screen()->grabWindow(window->winId());
  if (shot.isNull() || QGuiApplication::platformName() == "offscreen") shot = window->grab();
  if (!shot.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("wrote %s\n", argv[2]);
  return 0;
}
