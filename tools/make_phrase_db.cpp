// Writes the sample phrase database the program reads.
//   make_phrase_db [--force] [PATH]      (PATH defaults to /test/PHRASE.SDB)
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/phrasedb/sample.h"

// Exits with 0 once the database is written, 1 when writing fails and 2 for a bad command line.
int main(int argc, char** argv) {
  bool force = false;
  std::string path = "/test/PHRASE.SDB";
  // Tells a given path from the default, so that a second path is refused.
  bool havePath = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--force") == 0) {
      force = true;
    } else if (argv[i][0] == '-' || havePath) {
      std::fprintf(stderr, "usage: %s [--force] [PATH]\n", argv[0]);
      return 2;
    } else {
      path = argv[i];
      havePath = true;
    }
  }
  try {
    tools::WritePhraseDatabase(path, force);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}
