// Where the agent finds the programs it runs. There are two rules, one per kind of caller:
//
// - Remote actions take the first of a few fixed absolute paths that is a regular file
//   (links followed). A signed command names an operation, never a program, so what runs
//   for it must not depend on the agent's environment.
// - Collectors search a PATH-style list for an executable regular file, as execvp would.
//   Their tools (nvidia-smi, docker, smartctl, ...) live wherever the host's packages put
//   them, and a tool that is not found only leaves its section empty, at no process cost.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::sys {

// The actions' rule: the first candidate that is a regular file after following links.
std::optional<std::string> first_regular_file(const std::vector<std::string>& candidates);

// The collectors' rule, what execvp would run for `name`: a name containing "/" as it is;
// otherwise the first executable regular file in the colon-separated `search_path` (an empty
// entry means the working directory). Nothing for an empty name or when there is none.
std::optional<std::string> find_in_search_path(std::string_view name,
                                               std::string_view search_path);

// $PATH as it is now, or execvp's list when it is unset.
std::string program_search_path();

}  // namespace larkspire::sys
