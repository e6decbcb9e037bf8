// Replay driver for fuzz targets in the normal (non-libFuzzer) build: runs
// LLVMFuzzerTestOneInput once on every file named on the command line, and
// on every regular file inside every directory named. A target whose corpus
// is empty fails, so a missing seed folder never passes silently.
// Usage: fuzz_<name> <corpus dir or file>...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> collectInputs(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    fs::path arg(argv[i]);
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      for (const auto& entry : fs::directory_iterator(arg, ec)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (fs::is_regular_file(arg, ec)) {
      inputs.push_back(arg);
    } else {
      std::cerr << "replay: no such file or directory: " << arg << "\n";
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

bool runOne(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "replay: cannot read " << path << "\n";
    return false;
  }
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the file's size, so out-of-bounds reads are caught by
  // the sanitizers in the ASan build instead of landing in spare capacity.
  const std::vector<std::uint8_t> exact(data.begin(), data.end());
  LLVMFuzzerTestOneInput(exact.data(), exact.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <corpus dir or input file>...\n"
              << "Runs the fuzz target once on each input (replay of the seed corpus).\n";
    return 2;
  }
  auto inputs = collectInputs(argc, argv);
  if (inputs.empty()) {
    std::cerr << "replay: no inputs found; add at least one seed file to the corpus folder\n";
    return 1;
  }
  std::size_t failed = 0;
  for (const auto& path : inputs) {
    if (!runOne(path)) ++failed;
  }
  std::cout << "replay: ran " << inputs.size() - failed << " inputs\n";
  return failed == 0 ? 0 : 1;
}
