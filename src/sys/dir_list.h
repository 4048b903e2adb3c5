// Directory listing: the names of the entries, without "." and "..", in the order the
// file system returns them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace larkspire::sys {

// Calls `visit` once per entry; the name is valid only during the call. Fails when the
// directory cannot be opened or read.
base::Result<void> for_each_entry(const char* path,
                                  const std::function<void(std::string_view name)>& visit);

base::Result<std::vector<std::string>> list_directory(const char* path);

}  // namespace larkspire::sys
