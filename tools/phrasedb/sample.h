#pragma once
// The sample phrase database: the one table PHRASE (DTYPE, DNO, PHRASE text, NUM float, PICT1
// blob) filled with a few hundred realistic rows, so that the program, its tests and a person
// trying it out all read the same data.
//
// The content is fixed: the same rows, texts and pictures on every run and every machine (a fixed
// seed, a portable generator, pictures drawn pixel by pixel rather than with installed fonts).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// The statement that creates the phrase table, byte for byte as every phrase database has it.
extern const char* const kPhraseTableDdl;

// One row as it is written; an empty optional is written as SQL NULL.
struct PhraseRow {
  std::optional<std::string> dtype;
  std::optional<std::string> dno;
  std::optional<std::string> phrase;  // UTF-8
  std::optional<double> num;
  std::optional<std::vector<unsigned char>> pict1;  // PNG bytes
};

// The rows of the sample, in table order. Pure: no files, no global state.
std::vector<PhraseRow> MakePhraseRows();

// Writes the sample database at `path`, creating missing parent folders. The file appears whole
// or not at all: it is written beside the target under a temporary name and renamed at the end.
// An existing file (symbolic links followed) is kept and std::runtime_error is thrown, unless
// `overwrite` is set. Every failure (folder, SQLite, picture encoding) throws std::runtime_error
// naming the path.
void WritePhraseDatabase(const std::filesystem::path& path, bool overwrite);

}  // namespace tools
