/*
 * Takes the agent's identity record through creation, saving, loading and refusal on real files.
 * Most tests point a StateStore at a temporary directory, plant or alter something under the name
 * of the identity file or its temporary, call load_or_create or save, and then inspect the bytes,
 * mode, owner or inode left behind. Where a test must see what is on disk without help from an
 * earlier save, it reads through a second StateStore on the same directory. Failures are checked
 * by their chain, which names the failed step first and its cause after it.
 */
#include "identity/state_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64url.h"
#include "support/directory_watch.h"
#include "support/files.h"
#include "support/free_form_values.h"
#include "support/hang_guard.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace larkspire::identity {
namespace {

using support::FailsWith;

namespace fs = std::filesystem;

// The comparison is exact: the result holds the set-id and sticky bits as well, so an extra one
// would fail a test for 0600 or 0700.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

::uid_t owner_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_uid;
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// What a record with nothing but an identity looks like on disk.
std::string bare_text(const std::string& installation_id, const std::string& signing_key) {
  // Tests compare the whole text, so member order, the two-space indent and the missing final
  // newline are all fixed here. Members without a value are written as null, empty or 0, not left
  // out. The arguments go in unescaped, which suits UUIDs and base64url, as neither needs escaping
  // in JSON.
  return "{\n"
         "  \"installation_id\": \"" +
         installation_id +
         "\",\n"
         "  \"signing_key\": \"" +
         signing_key +
         "\",\n"
         "  \"agent_token\": null,\n"
         "  \"device_id\": null,\n"
         "  \"enabled_modules\": [],\n"
         "  \"next_sequence\": 0,\n"
         "  \"trusted_command_keys\": {},\n"
         "  \"action_receipts\": []\n"
         "}";
}

// A fixed pair lets planted files and expected text be compared byte for byte. The seed has the
// same 43-character form as a key the store draws itself.
constexpr const char* kInstallation = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kSeed = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";

// Two directory levels are missing at the start, so the first load has to create both before it
// can store the identity.
TEST(StateStoreTest, FirstStartCreatesOwnerOnlyDirectoryAndFileWithTheFreshIdentity) {
  support::TempDir tmp;
  const fs::path dir = tmp.path() / "var" / "state";
  const StateStore store(dir);
  EXPECT_EQ(store.path(), dir / "identity.json");
  EXPECT_FALSE(fs::exists(dir));  // constructing touches nothing

  const auto created = store.load_or_create();
  ASSERT_TRUE(created) << created.error().report();
  const std::string id_text = created->installation_id.to_string();
  // In the 8-4-4-4-12 form the third group starts at index 8 + 1 + 4 + 1 = 14, and its first digit
  // is the version.
  EXPECT_EQ(id_text[14], '4');  // version 4
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, without padding.
  EXPECT_EQ(created->signing_key.size(), 43U);
  EXPECT_EQ(base::base64url_decode(created->signing_key)->size(), 32U);
  EXPECT_TRUE(created->public_key());

  EXPECT_EQ(support::read_file(store.path()), bare_text(id_text, created->signing_key));
  EXPECT_EQ(mode_of(dir), fs::perms(0700));
  EXPECT_EQ(mode_of(store.path()), fs::perms(0600));
  EXPECT_FALSE(fs::exists(dir / "identity.json.tmp"));

  // The second call must find the stored identity. Drawing a new one at each start would change
  // who the agent is.
  const auto again = store.load_or_create();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *created);

  // Another store draws another identity.
  const auto other = StateStore(tmp.path() / "other").load_or_create();
  ASSERT_TRUE(other);
  EXPECT_NE(other->installation_id, created->installation_id);
  EXPECT_NE(other->signing_key, created->signing_key);
}

// A directory made beforehand, by an installer for example, does not keep its wider mode: loading
// tightens it even though the store did not create it.
TEST(StateStoreTest, ExistingDirectoryIsTightenedTo0700) {
  support::TempDir tmp;
  const fs::path dir = tmp.path() / "state";
  fs::create_directory(dir);
  // Set explicitly, because the mode create_directory gives depends on the umask of the test run.
  fs::permissions(dir, fs::perms(0755));
  ASSERT_TRUE(StateStore(dir).load_or_create());
  EXPECT_EQ(mode_of(dir), fs::perms(0700));
  EXPECT_EQ(mode_of(dir / "identity.json"), fs::perms(0600));
}

// Every member has a value here, so the expected text pins down the whole format, including the
// nested receipts.
TEST(StateStoreTest, FullRecordIsWrittenIndentedAndReadsBackEqual) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  AgentState state;
  state.installation_id = base::Uuid::parse(kInstallation).value();
  state.signing_key = kSeed;
  // The quote and the line break must be escaped in the file and come back unchanged.
  state.agent_token = "tok\"en\n";
  state.device_id = base::Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
  state.enabled_modules = {"system.cpu", "system.memory"};
  // The largest 64-bit value. A reader or writer that went through a double would turn it into
  // 18446744073709551616.
  state.next_sequence = 18446744073709551615ULL;
  // Given with b before a, but expected sorted in the file; the free-form result below is out of
  // order for the same reason.
  state.trusted_command_keys = {{"b-key", "BBB"}, {"a-key", "AAA"}};
  model::AgentActionResult failed;
  failed.nonce = base::Uuid::parse("00000000-0000-4000-8000-0000000000b1").value();
  failed.status = model::AgentActionResultStatus::kFailed;
  failed.result = support::free_form(R"({"b": [true, null], "a": 1.5})");
  failed.error_code = "ACTION_FAILED";
  failed.error_message = "boom";
  // Only the nonce is set: the status defaults to succeeded, the empty result is written as null,
  // and the two error members are left out instead of being written as null.
  model::AgentActionResult plain;
  plain.nonce = base::Uuid::parse("00000000-0000-4000-8000-0000000000b2").value();
  state.action_receipts = {
      {base::Uuid::parse("00000000-0000-4000-8000-0000000000a1").value(), failed},
      {base::Uuid::parse("00000000-0000-4000-8000-0000000000a2").value(), plain}};

  ASSERT_TRUE(store.save(state));
  const std::string text = support::read_file(store.path());
  EXPECT_EQ(text,
            "{\n"
            "  \"installation_id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
            "  \"signing_key\": \"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A\",\n"
            "  \"agent_token\": \"tok\\\"en\\n\",\n"
            "  \"device_id\": \"00000000-0000-4000-8000-00000000000a\",\n"
            "  \"enabled_modules\": [\n"
            "    \"system.cpu\",\n"
            "    \"system.memory\"\n"
            "  ],\n"
            "  \"next_sequence\": 18446744073709551615,\n"
            "  \"trusted_command_keys\": {\n"
            "    \"a-key\": \"AAA\",\n"
            "    \"b-key\": \"BBB\"\n"
            "  },\n"
            "  \"action_receipts\": [\n"
            "    {\n"
            "      \"action_id\": \"00000000-0000-4000-8000-0000000000a1\",\n"
            "      \"result\": {\n"
            "        \"nonce\": \"00000000-0000-4000-8000-0000000000b1\",\n"
            "        \"status\": \"failed\",\n"
            "        \"result\": {\n"
            "          \"a\": 1.5,\n"
            "          \"b\": [\n"
            "            true,\n"
            "            null\n"
            "          ]\n"
            "        },\n"
            "        \"error_code\": \"ACTION_FAILED\",\n"
            "        \"error_message\": \"boom\"\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"action_id\": \"00000000-0000-4000-8000-0000000000a2\",\n"
            "      \"result\": {\n"
            "        \"nonce\": \"00000000-0000-4000-8000-0000000000b2\",\n"
            "        \"status\": \"succeeded\",\n"
            "        \"result\": null\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");

  // Equality covers what the text alone cannot show, such as the number and the escaped token
  // being read back exactly.
  const auto loaded = store.load_or_create();
  ASSERT_TRUE(loaded) << loaded.error().report();
  EXPECT_EQ(*loaded, state);

  // Saving the unchanged record again gives the same bytes.
  ASSERT_TRUE(store.save(*loaded));
  EXPECT_EQ(support::read_file(store.path()), text);
}

// Only the installation id and the signing key are required. Other members may be absent, two of
// them may be null, and names the store does not know are ignored.
TEST(StateStoreTest, PartialNullAndExtendedFilesLoadWithDefaults) {
  const std::string head = std::string("{\"installation_id\": \"") + kInstallation +
                           "\", \"signing_key\": \"" + kSeed + "\"";
  const std::string cases[] = {
      head + "}",
      head + ", \"agent_token\": null, \"device_id\": null}",
      // Members of a newer agent, at the top and inside a receipt-less record.
      head + ", \"future\": {\"x\": [1, 2]}, \"enabled_modules\": [], \"zz\": null}",
  };
  for (const auto& content : cases) {
    support::TempDir tmp;
    const StateStore store(tmp.path());
    support::write_file(store.path(), content);
    const auto loaded = store.load_or_create();
    ASSERT_TRUE(loaded) << content << ": " << loaded.error().report();
    AgentState expected;
    expected.installation_id = base::Uuid::parse(kInstallation).value();
    expected.signing_key = kSeed;
    EXPECT_EQ(*loaded, expected) << content;
    EXPECT_EQ(support::read_file(store.path()), content) << "loading must not rewrite the file";

    // The record is just as it was loaded, yet this save has to write: the file's text is not the
    // form the store produces. Afterwards the defaults are spelled out and the unknown members are
    // gone.
    ASSERT_TRUE(store.save(*loaded));
    EXPECT_EQ(support::read_file(store.path()), bare_text(kInstallation, kSeed)) << content;
  }
}

TEST(StateStoreTest, UnknownMembersInsideReceiptsAreDroppedOnSave) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  // The action id is given as 32 bare hex digits. It is accepted in that form and written back
  // with hyphens, which the last check looks for.
  support::write_file(store.path(),
                      std::string("{\"installation_id\": \"") + kInstallation +
                          "\", \"signing_key\": \"" + kSeed +
                          "\", \"action_receipts\": [{\"extra\": 1, \"action_id\": "
                          "\"00000000000040008000000000000001\", \"result\": {\"nonce\": "
                          "\"00000000-0000-4000-8000-000000000002\", \"status\": \"rejected\", "
                          "\"more\": true}}]}");
  const auto loaded = store.load_or_create();
  ASSERT_TRUE(loaded) << loaded.error().report();
  ASSERT_EQ(loaded->action_receipts.size(), 1U);
  // The planted result has no "result" member of its own; that reads as null, not as an error.
  EXPECT_TRUE(loaded->action_receipts[0].result.result.is_null());
  ASSERT_TRUE(store.save(*loaded));
  const std::string text = support::read_file(store.path());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("more"), std::string::npos);
  EXPECT_NE(text.find("\"action_id\": \"00000000-0000-4000-8000-000000000001\""),
            std::string::npos);
}

// Replacing a damaged file with a fresh identity would lose the installation id and the signing
// key for good, so every case must end in an error with the file untouched.
TEST(StateStoreTest, InvalidFilesFailToParseAndAreNeverReplaced) {
  // Left without its closing brace, so that each case can add members and close the object, or
  // leave it open on purpose.
  const std::string head = std::string("{\"installation_id\": \"") + kInstallation +
                           "\", \"signing_key\": \"" + kSeed + "\"";
  const std::string receipt_head =
      ", \"action_receipts\": [{\"action_id\": \"00000000-0000-4000-8000-000000000001\"";
  const std::string result_body =
      "\"result\": {\"nonce\": \"00000000-0000-4000-8000-000000000002\", \"status\": ";
  // Each content comes with the beginning of the expected cause. The cut at 40 falls inside the
  // installation id, whose text starts after 21 characters. Null is refused for the number, the
  // lists and the key map, unlike for the token and the device id, and the status must match in
  // case: "Succeeded" is unknown.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value"},
      {head.substr(0, 40), "EOF while parsing a string"},
      {head, "EOF while parsing an object"},
      {head + ", \"next_sequence\": null}", "invalid type: "},
      {head + ", \"enabled_modules\": null}", "invalid type: "},
      {head + ", \"trusted_command_keys\": null}", "invalid type: "},
      {head + ", \"action_receipts\": null}", "invalid type: "},
      {head + ", \"next_sequence\": -1}", "invalid value: integer `-1`, expected u64"},
      {head + ", \"next_sequence\": 1.0}", "invalid type: floating point `1.0`, expected u64"},
      {head + ", \"trusted_command_keys\": {\"k\": 1}}", "invalid type: "},
      {"{\"signing_key\": \"" + std::string(kSeed) + "\"}", "missing field `installation_id`"},
      {"{\"installation_id\": \"" + std::string(kInstallation) + "\"}",
       "missing field `signing_key`"},
      {head + ", \"agent_token\": \"a\", \"agent_token\": \"b\"}", "duplicate field `agent_token`"},
      {head + receipt_head + "}]}", "missing field `result`"},
      {head + receipt_head + ", " + result_body + "\"Succeeded\"}}]}", "unknown variant "},
      {head + "} x", "trailing characters"},
      {"[]", "invalid type: "},
  };
  for (const auto& [content, cause] : cases) {
    support::TempDir tmp;
    const StateStore store(tmp.path());
    support::write_file(store.path(), content);
    const auto loaded = store.load_or_create();
    ASSERT_THAT(loaded, FailsWith("failed to parse agent identity")) << content;
    // Checked first and fatally, since the next check reads the second entry of the chain.
    ASSERT_GE(loaded.error().chain().size(), 2U) << content;
    // rfind with position 0 can match only at the start, so this is a prefix test; the message may
    // go on with details.
    EXPECT_EQ(loaded.error().chain()[1].rfind(cause, 0), 0U)
        << content << ": " << loaded.error().chain()[1];
    EXPECT_EQ(support::read_file(store.path()), content);
  }
}

// A directory in the file's place cannot be read even by root, whereas a file of mode 0 could be,
// so the test gives the same result for any user.
TEST(StateStoreTest, UnreadableFileIsAnErrorAndStaysInPlace) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  fs::create_directory(store.path());
  const auto loaded = store.load_or_create();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().chain(), (std::vector<std::string>{"failed to read agent identity",
                                                              "Is a directory (os error 21)"}));
  EXPECT_TRUE(fs::is_directory(store.path()));
}

TEST(StateStoreTest, StaleTemporaryFileIsOverwrittenAndNeverRead) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  const fs::path temp = tmp.path() / "identity.json.tmp";
  // Far longer than an identity, so if the old bytes were not cut off, the exact comparison below
  // would find the rest of them.
  support::write_file(temp, std::string(5000, 'x'));
  // The mode passed when opening applies only to a file that gets created. This wider mode would
  // survive the rename if the store did not deal with it.
  fs::permissions(temp, fs::perms(0644));

  // Only the stale file is there: loading ignores it and creates a fresh identity.
  const auto created = store.load_or_create();
  ASSERT_TRUE(created) << created.error().report();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(support::read_file(store.path()),
            bare_text(created->installation_id.to_string(), created->signing_key));
  EXPECT_EQ(mode_of(store.path()), fs::perms(0600));

  // This time the leftover is well-formed JSON with another installation id, so picking it up
  // would show in the final comparison.
  support::write_file(temp, "{\"installation_id\": \"" + std::string(kInstallation) + "\"}");
  AgentState changed = *created;
  changed.next_sequence = 7;
  ASSERT_TRUE(store.save(changed));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(store.load_or_create().value(), changed);
}

// A rename gives the file a new inode: an unchanged inode means nothing was written.
TEST(StateStoreTest, UnchangedTextOnAnUnchangedFileIsNotWrittenAgain) {
  struct Case {
    const char* name;
    // Done between the first save (or the load) and the second save of the same record.
    void (*between)(const fs::path& file);
    // Whether the second save has to put a new file in place although the record is the same.
    bool rewritten;
  };
  // A changed time, inode, size or mode of the file, or its absence, costs a write. A loosened
  // directory does not: its mode is put right while the file stays as it is.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, false},
      {"directory loosened",
       [](const fs::path& file) { fs::permissions(file.parent_path(), fs::perms(0755)); }, false},
      {"file touched",
       [](const fs::path& file) {
         // The content stays the same; the time alone makes the file count as changed.
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
       },
       true},
      {"file replaced by a copy",
       [](const fs::path& file) {
         // Same bytes in a different file: equal content is not enough to skip the write.
         const std::string text = support::read_file(file);
         fs::remove(file);
         support::write_file(file, text);
       },
       true},
      {"file removed", [](const fs::path& file) { fs::remove(file); }, true},
      {"file edited", [](const fs::path& file) { std::ofstream(file, std::ios::app) << " "; },
       true},
      {"file loosened", [](const fs::path& file) { fs::permissions(file, fs::perms(0644)); }, true},
  };
  // A store can come to know the file by loading it or by saving it, and the next save must treat
  // both alike.
  for (const bool after_load : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (after_load ? ", after a load" : ", after a save"));
      support::TempDir tmp;
      AgentState state = StateStore(tmp.path()).load_or_create().value();
      state.next_sequence = 3;
      // A new object, so that it knows nothing of the file but what the branch below gives it.
      const StateStore store(tmp.path());
      if (after_load) {
        // Another store writes the file, so this one knows it from the load alone.
        ASSERT_TRUE(StateStore(tmp.path()).save(state));
        ASSERT_EQ(store.load_or_create().value(), state);
      } else {
        ASSERT_TRUE(store.save(state));
      }
      c.between(store.path());
      // 0 stands for no file, so in the removed case whatever inode the save creates counts as
      // rewritten.
      const auto inode = fs::exists(store.path()) ? inode_of(store.path()) : 0;
      ASSERT_TRUE(store.save(state));
      EXPECT_EQ(inode_of(store.path()) != inode, c.rewritten);
      // Read through a fresh store, to see the file itself. Mode and leftovers are checked in
      // every case, including those where the write was skipped.
      EXPECT_EQ(StateStore(tmp.path()).load_or_create().value(), state);
      EXPECT_EQ(mode_of(tmp.path()), fs::perms(0700));
      EXPECT_EQ(mode_of(store.path()), fs::perms(0600));
      EXPECT_FALSE(fs::exists(tmp.path() / "identity.json.tmp"));

      // A changed record is always written, and the next unchanged save again is not.
      state.next_sequence = 4;
      const auto before_change = inode_of(store.path());
      ASSERT_TRUE(store.save(state));
      const auto changed = inode_of(store.path());
      EXPECT_NE(changed, before_change);
      ASSERT_TRUE(store.save(state));
      EXPECT_EQ(inode_of(store.path()), changed);
    }
  }
}

// Saves of an equal record are skipped by comparing records: a change deep inside a receipt
// is still written, and a record unequal to itself (a processor figure that is not a number,
// stored as null) is still not written again while its text is unchanged.
TEST(StateStoreTest, ReceiptsAreComparedWholeBetweenSaves) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  AgentState state = store.load_or_create().value();
  model::AgentActionResult result;
  result.nonce = base::Uuid::parse("00000000-0000-4000-8000-0000000000b1").value();
  result.result = support::free_form(R"({"disks": [{"free": 10}, {"free": 20}]})");
  state.action_receipts.push_back(
      {base::Uuid::parse("00000000-0000-4000-8000-0000000000a1").value(), result});
  ASSERT_TRUE(store.save(state));
  auto inode = inode_of(store.path());
  ASSERT_TRUE(store.save(state));
  EXPECT_EQ(inode_of(store.path()), inode);

  // One digit differs, three levels down, and the text keeps its length, so neither a shallow
  // comparison nor the file size would notice it.
  result.result = support::free_form(R"({"disks": [{"free": 10}, {"free": 21}]})");
  state.record_action_result(state.action_receipts[0].action_id, result);
  ASSERT_TRUE(store.save(state));
  EXPECT_NE(inode_of(store.path()), inode);
  EXPECT_EQ(StateStore(tmp.path()).load_or_create().value(), state);

  // NaN is unequal to itself, and so is any record that holds it. Comparing records can therefore
  // never show that nothing changed; only the text can.
  result.result = base::FreeForm::object({{"cpu_percent", std::nan("")}});
  state.record_action_result(state.action_receipts[0].action_id, result);
  ASSERT_NE(state, state);
  ASSERT_TRUE(store.save(state));
  inode = inode_of(store.path());
  // JSON has no NaN, so the figure is stored as null. Saving the same record again yields the same
  // text, and the inode below must stay.
  EXPECT_NE(support::read_file(store.path()).find(R"("cpu_percent": null)"), std::string::npos);
  ASSERT_TRUE(store.save(state));
  EXPECT_EQ(inode_of(store.path()), inode);
}

// The temporary gets its 0600 on the descriptor: after the rename nothing is changed by
// path, where a link swapped in under the name would be followed.
TEST(StateStoreTest, NothingIsChangedByPathAfterTheRename) {
  support::TempDir tmp;
  const StateStore store(tmp.path());
  // IN_ATTRIB reports changes of mode, owner or times together with the name of the directory
  // entry they were made under.
  support::DirectoryWatch watch(tmp.path(), IN_ATTRIB);
  AgentState state = store.load_or_create().value();
  state.next_sequence = 1;
  ASSERT_TRUE(store.save(state));
  // Loosening the mode forces the next save to write, although the record is unchanged.
  fs::permissions(store.path(), fs::perms(0644));
  // Called to clear the events gathered so far. The permissions call just above changed the
  // identity file by its path and would otherwise be blamed on the save.
  watch.names();
  ASSERT_TRUE(store.save(state));
  EXPECT_EQ(mode_of(store.path()), fs::perms(0600));
  for (const std::string& name : watch.names()) {
    EXPECT_EQ(name, "identity.json.tmp") << name << " was changed after its rename";
  }
}

// Whatever has the identity file's name is opened as it is: a link is not followed and a FIFO
// is not waited on. Either is a file that cannot be read, never a missing one.
TEST(StateStoreTest, LinksAndSpecialFilesInTheFilesPlaceAreNotRead) {
  const struct {
    const char* name;
    // Puts the object under test at the first path; the second is a valid identity file that a
    // link can point to.
    void (*plant)(const fs::path& file, const fs::path& elsewhere);
    const char* error;
  } cases[] = {
      {"link to a valid identity",
       [](const fs::path& file, const fs::path& elsewhere) { fs::create_symlink(elsewhere, file); },
       "Too many levels of symbolic links (os error 40)"},
      {"dangling link",
       [](const fs::path& file, const fs::path& elsewhere) {
         // Nothing has this name. If the link were followed, the file would seem to be missing and
         // a new identity would be created.
         fs::create_symlink(elsewhere.parent_path() / "gone", file);
       },
       "Too many levels of symbolic links (os error 40)"},
      {"FIFO",
       [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    const StateStore elsewhere(tmp.path() / "elsewhere");
    // Following the link would thus give a loadable identity and no error, which the test would
    // notice.
    ASSERT_TRUE(elsewhere.load_or_create());
    const StateStore store(tmp.path() / "state");
    // With a second argument, the new directory takes its attributes from that existing one.
    fs::create_directory(tmp.path() / "state", tmp.path());
    c.plant(store.path(), elsewhere.path());
    // Opening a FIFO for reading normally waits for a writer. The guard turns such a wait into a
    // failed test after five seconds, and the second callback lets the blocked call go.
    const auto loaded = support::finishes_within(
        std::chrono::seconds(5), [&] { return store.load_or_create(); },
        [&] { support::release_fifo(store.path()); });
    // There are two layers: the outer value is empty if the call did not finish in time, the inner
    // one is the store's own result.
    ASSERT_TRUE(loaded) << "blocked";
    ASSERT_FALSE(*loaded);
    EXPECT_EQ(loaded->error().chain(),
              (std::vector<std::string>{"failed to read agent identity", c.error}));
    // symlink_status looks at the link itself. Following it would report a regular file in the
    // first case even though nothing was replaced.
    EXPECT_NE(fs::symlink_status(store.path()).type(), fs::file_type::regular) << "replaced";
  }
}

// Whoever owns the state directory or the identity file can replace what the agent trusts:
// only the agent's own user may. A file that another user came to own while the agent ran is
// written afresh at the next save.
TEST(StateStoreTest, StateOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  // chown takes any number, so no such account has to exist. The expected messages below repeat
  // this value.
  constexpr ::uid_t kOther = 4321;
  support::TempDir tmp;
  const fs::path dir = tmp.path() / "state";
  const StateStore store(dir);
  AgentState state = store.load_or_create().value();

  // The record has not changed since it was loaded; the foreign owner alone must make the save
  // write.
  ASSERT_EQ(::chown(store.path().c_str(), kOther, kOther), 0);
  ASSERT_TRUE(store.save(state));
  EXPECT_EQ(owner_of(store.path()), 0U) << "a file given away is written afresh";

  // The save took the file back, so it is given away once more, this time for a store that starts
  // from nothing, as after a restart.
  ASSERT_EQ(::chown(store.path().c_str(), kOther, kOther), 0);
  const auto file_given_away = StateStore(dir).load_or_create();
  ASSERT_FALSE(file_given_away);
  EXPECT_EQ(file_given_away.error().chain(),
            (std::vector<std::string>{
                "agent identity is owned by another user",
                store.path().string() + " belongs to user 4321, the agent runs as user 0"}));

  // The file goes back to root, leaving the directory as the only thing wrong.
  ASSERT_EQ(::chown(store.path().c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
  const std::string before = support::read_file(store.path());
  const auto directory_given_away = StateStore(dir).load_or_create();
  ASSERT_FALSE(directory_given_away);
  EXPECT_EQ(
      directory_given_away.error().chain(),
      (std::vector<std::string>{"agent state directory is owned by another user",
                                dir.string() + " belongs to user 4321, the agent runs as user 0"}));
  EXPECT_EQ(support::read_file(store.path()), before);
  // The refusal comes before any repair: the store does not take the directory back, although root
  // could.
  EXPECT_EQ(owner_of(dir), kOther) << "nothing was changed";

  // A directory that does not exist yet is the agent's own once created.
  const auto fresh = StateStore(tmp.path() / "fresh").load_or_create();
  EXPECT_TRUE(fresh) << fresh.error().report();
}

// Each block stops the save at a different step, in the order a save goes through them, except the
// last, which has no usable path at all. The obstacles are of the wrong file type, not
// permissions, so they also stop root.
TEST(StateStoreTest, SaveFailuresCarryTheirStepAndKeepThePreviousFile) {
  support::TempDir tmp;
  {
    // A regular file where the path needs a directory.
    support::write_file(tmp.path() / "blocker", "x");
    const auto saved = StateStore(tmp.path() / "blocker" / "state").save(AgentState{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().chain(),
              (std::vector<std::string>{"failed to create agent state directory",
                                        "Not a directory (os error 20)"}));
  }
  {
    const fs::path dir = tmp.path() / "tmp-blocked";
    const StateStore store(dir);
    ASSERT_TRUE(store.load_or_create());
    const std::string before = support::read_file(store.path());
    // The first load succeeded, so there is an earlier identity that the failed save must leave
    // alone.
    fs::create_directory(dir / "identity.json.tmp");
    const auto saved = store.save(AgentState{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().chain(),
              (std::vector<std::string>{"failed to write temporary agent identity",
                                        "Is a directory (os error 21)"}));
    EXPECT_EQ(support::read_file(store.path()), before);
  }
  {
    const fs::path dir = tmp.path() / "target-blocked";
    const StateStore store(dir);
    // A file cannot be renamed onto a directory. The temporary can still be written here, so the
    // failure belongs to the rename.
    fs::create_directories(store.path() / "occupied");
    const auto saved = store.save(AgentState{});
    ASSERT_THAT(saved, FailsWith("failed to atomically store agent identity"));
    EXPECT_TRUE(fs::is_directory(store.path() / "occupied"));
  }
  {
    // With an empty directory the path is the bare file name, which has no parent. No system call
    // failed, so the chain holds a single entry.
    const auto saved = StateStore(fs::path()).save(AgentState{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().chain(), std::vector<std::string>{"identity path has no parent"});
  }
}

}  // namespace
}  // namespace larkspire::identity
