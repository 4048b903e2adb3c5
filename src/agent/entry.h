// Process entry: reads the options, runs the agent main task (or the configuration check)
// and maps the outcome to an exit status.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"

namespace larkspire::agent {

// EX_CONFIG: a configuration that cannot work (--check, --service).
inline constexpr int kExitConfiguration = 78;

// `arguments` are those after the program name. Without any: 0 on success, 1 after printing
// a fatal error. The options: see command_line.h.
int run_process(std::span<const std::string_view> arguments);

// A fatal error's whole chain on standard error, each line at the journal's error priority
// when standard error is the journal's stream.
void print_fatal_error(const base::Error& error);

}  // namespace larkspire::agent
