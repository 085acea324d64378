#pragma once
// Runs the table-file command line in-process, keeping what it wrote and its exit status.
#include <sstream>
#include <string>
#include <vector>

#include "tools/vrltable/vrltable.h"

namespace vrltabletest {

struct Result {
  int status;
  std::string out, err;
};

inline Result RunTool(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = vrltable::RunVrlTable(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace vrltabletest
