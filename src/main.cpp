/*
 * Hands the arguments after the program name to run_process, whose result becomes the exit status.
 */
#include <string_view>
#include <vector>

#include "agent/entry.h"

int main(int argc, char** argv) {
  // With argc 0 there is no name to skip, and argv + 1 would lie past the range's end.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return larkspire::agent::run_process(arguments);
}
