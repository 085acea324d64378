/*
 * Passes the arguments after the program name to RunVrlTable.
 */
#include <iostream>

#include "tools/vrltable/vrltable.h"

int main(int argc, char** argv) {
  return vrltable::RunVrlTable(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
