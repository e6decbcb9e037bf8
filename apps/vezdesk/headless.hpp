// The desktop program's words that run without a window ("serve", "send").
#pragma once

#include <string>

namespace vez::desk::app {

// argv[1] is the word; returns the process exit status.
int runHeadless(int argc, char** argv);

// Usage lines of the headless words, appended to the window's --help.
std::string headlessUsage();

}  // namespace vez::desk::app
