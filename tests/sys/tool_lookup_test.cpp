// The two tool-finding rules side by side on one directory: what each accepts and skips.
#include "sys/tool_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::sys {
namespace {

namespace fs = std::filesystem;

// Gives both lookups one directory whose entries differ in a single respect or two: an executable
// file, a file without execute permission, a directory, a link to a file and a link to nothing. It
// is built anew for each test.
class ToolLookupTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so path() can already use dir_ even though it
  // is declared last.
  ToolLookupTest() {
    support::write_file(path("tool"), "#!/bin/sh\n");
    fs::permissions(path("tool"), fs::perms::owner_all);
    support::write_file(path("plain"), "not executable");
    fs::create_directory(path("adir"));
    // On a directory the execute bit grants search, so a lookup that tested this bit alone would
    // take the directory for a tool.
    fs::permissions(path("adir"), fs::perms::owner_all);
    fs::create_symlink(path("plain"), path("link-to-plain"));
    fs::create_symlink(path("missing"), path("dangling"));
  }
  [[nodiscard]] std::string path(const std::string& name) const {
    return (dir_.path() / name).string();
  }
  support::TempDir dir_;
};

TEST_F(ToolLookupTest, CollectorsSearchForAnExecutableLikeExecvp) {
  // The absent directory comes first to show that the search passes over it and goes on to the
  // next.
  const std::string search = "/nonexistent-dir:" + dir_.string();
  struct Case {
    std::string name;
    std::optional<std::string> want;
  };
  // An empty name joined to a directory would name the directory itself, so it has to find
  // nothing. The name with slashes is expected back unchanged without any file being set up for
  // it.
  const Case cases[] = {
      {"tool", path("tool")},
      {"plain", std::nullopt},  // not executable
      {"adir", std::nullopt},   // executable, but a directory
      {"missing", std::nullopt},
      {"", std::nullopt},
      {"/usr/bin/anything", "/usr/bin/anything"},  // a path is used as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_in_search_path(c.name, search), c.want) << c.name;
  }
  // The first directory holding it wins; an empty list finds nothing.
  EXPECT_EQ(find_in_search_path("tool", dir_.string() + ":/bin"), path("tool"));
  EXPECT_EQ(find_in_search_path("tool", "/nonexistent-dir"), std::nullopt);
}

TEST_F(ToolLookupTest, ActionsTakeTheFirstRegularFileAmongFixedPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    std::optional<std::string> want;
  };
  // Execute permission plays no part here: "plain" comes before "tool" and wins. For a link the
  // expected value is the link's own path, not the file it leads to, and a dangling link is passed
  // over like a missing file.
  const Case cases[] = {
      {"first regular file wins", {path("missing"), path("plain"), path("tool")}, path("plain")},
      {"links are followed", {path("dangling"), path("link-to-plain")}, path("link-to-plain")},
      {"a directory is skipped", {path("adir"), path("tool")}, path("tool")},
      {"none left", {path("missing"), path("adir"), path("dangling")}, std::nullopt},
      {"no candidates", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_regular_file(c.candidates), c.want) << c.name;
  }
}

}  // namespace
}  // namespace larkspire::sys
