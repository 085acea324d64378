/*
 * Ties a uniquely named directory to the lifetime of one object. The constructor creates it under
 * the system's temporary path, File builds paths inside it, and the static Write and Read helpers
 * move whole files as raw bytes.
 */
#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

#include <stdexcept>

namespace rtl_test {

class TempDir {
public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "rtltest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // With an error_code, a failed removal is reported in ec instead of being thrown out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

private:
  std::filesystem::path path_;
};

}  // namespace rtl_test
