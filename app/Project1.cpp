// The program: the main window over the phrase database below the root folder, "/" unless the
// build chose another (CMake's VRL_ROOT): the program itself reads no setting at run time.
#include <filesystem>

#include "app/Unit1.h"
#include "ui/application.h"

int main() {
  ui::TApplication application;
  application.Initialize();
  application.CreateForm<TForm1>(&Form1, std::filesystem::path(VRL_ROOT));
  application.Run();
  return 0;
}
