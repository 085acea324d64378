#include "ui/application.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <cstdio>

#include "rtl/exceptions.h"
#include "ui/dialogs.h"

namespace ui {

namespace {

TApplication* gApplication = nullptr;

// The window's texts are Traditional Chinese: without a preference fontconfig may fall back to
// a Simplified face, whose glyph shapes differ.
void PreferTraditionalChineseFace(QApplication& app) {
  static const char* const kFaces[] = {"Noto Sans CJK TC", "Noto Sans Mono CJK TC", "Noto Serif CJK TC"};
  const QStringList installed = QFontDatabase::families();
  for (const char* face : kFaces) {
    if (!installed.contains(face)) continue;
    QFont font = app.font();
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    families << face;
    font.setFamilies(families);
    app.setFont(font);
    return;
  }
}

// The last resort when the default handling itself fails: there is nobody left to tell but the
// console, and nothing may escape into Qt.
void ReportToConsole(const char* what) noexcept { std::fprintf(stderr, "unhandled exception: %s\n", what); }

}  // namespace

TApplication::TApplication() : rtl::TComponent(nullptr), title_("Project1") { gApplication = this; }

TApplication::~TApplication() {
  DestroyComponents();
  qtApp_.reset();
  if (gApplication == this) gApplication = nullptr;
}

TApplication* Application() { return gApplication; }

void TApplication::Initialize() {
  QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    qtApp_ = std::make_unique<QApplication>(argc_, argv_);
    app = qtApp_.get();
  }
  // Only the message dialogs show the title. A display name would be appended by the window
  // system to every window's title ("Form1 — Project1"), where the form's caption alone belongs.
  PreferTraditionalChineseFace(*app);
}

void TApplication::SetTitle(const std::string& title) { title_ = title; }

void TApplication::Run() {
  if (!QCoreApplication::instance()) Initialize();
  terminated_ = false;
  if (mainForm_) mainForm_->Show();
  QApplication::exec();
  terminated_ = true;
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

void TApplication::Terminate() {
  terminated_ = true;
  QCoreApplication::quit();
}

void TApplication::HandleException(rtl::TObject* sender, const std::exception& e) noexcept {
  if (dynamic_cast<const rtl::EAbort*>(&e)) return;
  try {
    if (OnException)
      OnException(sender, e);
    else
      ShowException(e);
  } catch (const std::exception& again) {
    ReportToConsole(again.what());
  } catch (...) {
    ReportToConsole("unknown exception");
  }
}

void TApplication::ShowException(const std::exception& e) { ShowMessage(e.what()); }

void TApplication::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  rtl::TComponent::Notification(component, operation);
  if (operation == rtl::TOperation::opRemove && component == mainForm_) mainForm_ = nullptr;
}

void InvokeHandler(rtl::TObject* sender, const std::function<void()>& handler) noexcept {
  const auto handle = [sender](const std::exception& e) noexcept {
    if (TApplication* app = Application()) {
      app->HandleException(sender, e);
      return;
    }
    if (dynamic_cast<const rtl::EAbort*>(&e)) return;
    try {
      ShowMessage(e.what());
    } catch (...) {
      ReportToConsole(e.what());
    }
  };
  try {
    handler();
  } catch (const std::exception& e) {
    handle(e);
  } catch (...) {
    handle(rtl::Exception("Unknown exception"));
  }
}

}  // namespace ui
