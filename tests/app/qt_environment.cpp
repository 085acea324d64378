// The app tests need the same process-wide QApplication as the ui tests.
#include "tests/ui/qt_environment.cpp"
