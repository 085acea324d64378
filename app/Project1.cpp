// The program: the main window over the phrase database below the root folder.
#include "app/Unit1.h"
#include "ui/application.h"

int main() {
  ui::TApplication application;
  application.Initialize();
  application.CreateForm<TForm1>(&Form1);
  application.Run();
  return 0;
}
