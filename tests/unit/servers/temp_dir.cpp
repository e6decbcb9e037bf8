/*
 * Makes a uniquely named directory, fills it on request and deletes it on destruction.
 */
#include "temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vez::servers {

TempDir::TempDir() {
  char pattern[] = "/tmp/vezserver-test-XXXXXX";
  // mkdtemp writes the final name into pattern, so it must be a writable array.
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  std::filesystem::path target = file(name);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << text;
}

}  // namespace vez::servers
