// A directory of small shell scripts standing in for the collectors' tools, made the only
// entry of PATH for the object's lifetime, so a tool the test does not add is missing
// whatever the host has installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/proc_tree_builder.h"
#include "support/scoped_env.h"

namespace larkspire::support {

class FakeTools {
 public:
  FakeTools() { env_.set("PATH", dir_.string()); }

  // Writes an executable /bin/sh script called `name` whose body is `body`. The script
  // finds the ordinary utilities itself, since PATH holds only the fakes.
  void add(const std::string& name, std::string_view body) const {
    write_script(dir_.path() / name, "PATH=/usr/local/bin:/usr/bin:/bin\n" + std::string(body));
  }

  // A tool that prints `output` verbatim and exits with `status` when called with exactly
  // `args` (one argument per line), and otherwise exits 64 without output.
  void add_expecting(const std::string& name, std::string_view args, std::string_view output,
                     int status = 0) const {
    const std::filesystem::path out_file = dir_.path() / (name + ".out");
    write_file(out_file, output);
    add(name, "expected='" + std::string(args) + "'\n" +
                  "actual=$(printf '%s\\n' \"$@\")\n"
                  "[ \"$actual\" = \"$expected\" ] || exit 64\n"
                  "cat '" + out_file.string() + "'\n"
                  "exit " + std::to_string(status));
  }

  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace larkspire::support
