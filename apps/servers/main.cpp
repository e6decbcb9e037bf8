// vezserver: the servers of a veznet network in one program. The first word
// names the role to run; "vezserver <role> --help" lists its options.
#include <cstdio>
#include <string>
#include <vector>

#include "roles.hpp"

namespace {

void printUsage(std::FILE* out) {
  std::fputs("usage: vezserver <command> [options]\n\ncommands:\n", out);
  for (const auto& role : vez::servers::roles()) std::fprintf(out, "  %-8s %s\n", role.word, role.summary);
  std::fputs("\nrun \"vezserver <command> --help\" for the options of one command\n", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  std::string word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    printUsage(stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& role : vez::servers::roles()) {
    if (word == role.word) return role.run(args);
  }
  std::fprintf(stderr, "vezserver: unknown command \"%s\"\n\n", word.c_str());
  printUsage(stderr);
  return 2;
}
