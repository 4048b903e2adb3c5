/*
 * Exercises a disk-backed queue of telemetry batches in a real temporary directory. enqueue writes
 * a ".tmp" file, renames it to its final name, then trims the pending files to the limit; pending
 * lists what waits in name order, read decodes one file, and a file leaves through acknowledge,
 * which deletes it, or quarantine, which moves it to "rejected". The shared state is the directory
 * itself, so tests open several buffers on it, plant entries by hand and inspect what is left.
 * Error chains run from the outermost message to the system cause.
 */
#include "buffer/local_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <sstream>

#include "buffer/batch_file_name.h"
#include "model/telemetry_json.h"
#include "support/directory_watch.h"
#include "support/files.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace larkspire::buffer {
namespace {

using support::FailsWith;

namespace fs = std::filesystem;
using model::TelemetryBatch;

// The key comes from the sequence number's bytes, lowest first: 258 gives 2, 1, then zeros. Equal
// numbers therefore give equal keys and equal file names whatever the value, which the replace and
// collision tests depend on.
TelemetryBatch make_batch(std::uint64_t sequence, double value = 1.0) {
  std::array<std::uint8_t, 16> key{};
  for (std::size_t i = 0; i < 8; ++i) key[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  TelemetryBatch batch;
  batch.idempotency_key = base::Uuid::v4_from_bytes(key);
  batch.sequence_number = sequence;
  batch.collected_at = base::Timestamp{std::chrono::seconds{1'772'366'400}};
  batch.metrics.push_back(
      model::MetricInput::make("system.cpu", "cpu.utilization_percent", "percent", value)
          .with_label("core", "0"));
  batch.snapshots.push_back(
      {"system.processes", base::FreeForm::object({{"count", 3}}), std::nullopt});
  return batch;
}

std::string name_of(const TelemetryBatch& batch) {
  return batch_file_name(batch.sequence_number, batch.idempotency_key);
}

// Looks at the entry itself and does not follow a link, so a link in place of a file cannot borrow
// its target's mode.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// Every entry of a directory by name, sorted: what is really on disk.
std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> file_names(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(path.filename().string());
  return names;
}

// Gives the tail of a log line, from the level to the closing brace. What precedes the level is
// left out, so callers search for this text inside a line. The path is inserted without JSON
// escaping and must hold no quote or backslash.
std::string evicted_event(const fs::path& path) {
  return R"("level":"WARN","fields":{"message":"telemetry_buffer_evicted","path":")" +
         path.string() + R"("},"target":"larkspire_agent::buffer"})";
}

// Works in a temporary directory of its own for each test. open may be called repeatedly on the
// same state directory, so a test can fill it under a roomy limit and then reopen it with a
// tighter one.
class LocalBufferTest : public ::testing::Test {
 protected:
  // Creation failures are not expected here; tests about them call LocalBuffer::create directly
  // and inspect the error.
  LocalBuffer open(std::uint64_t max_files) const {
    return LocalBuffer::create(state(), max_files).value();
  }
  fs::path state() const { return temp_.path() / "state"; }
  fs::path buffer_dir() const { return state() / "buffer"; }
  fs::path rejected_dir() const { return buffer_dir() / "rejected"; }
  fs::path path_of(const TelemetryBatch& batch) const { return buffer_dir() / name_of(batch); }

  support::TempDir temp_;
};

TEST_F(LocalBufferTest, CreatesOwnerOnlyDirectoriesAndStoresTheRequestBody) {
  fs::create_directories(buffer_dir());
  // The modes are set explicitly because those of created directories depend on the umask. Both
  // start looser than 0700, so the checks below show which directory is tightened and which is
  // not.
  fs::permissions(state(), fs::perms(0751));
  fs::permissions(buffer_dir(), fs::perms(0755));
  const LocalBuffer buffer = open(10);
  EXPECT_EQ(buffer.directory(), buffer_dir());
  EXPECT_EQ(buffer.quarantine_directory(), rejected_dir());
  EXPECT_EQ(mode_of(state()), fs::perms(0751)) << "parents are left alone";
  EXPECT_EQ(mode_of(buffer_dir()), fs::perms(0700));
  EXPECT_EQ(mode_of(rejected_dir()), fs::perms(0700));

  const TelemetryBatch batch = make_batch(42);
  const fs::path path = buffer.enqueue(batch).value();
  EXPECT_EQ(path, buffer_dir() /
                      (std::string(18, '0') + "42_" + batch.idempotency_key.to_string() + ".json"));
  EXPECT_EQ(support::read_file(path), model::write_json(batch));
  EXPECT_EQ(mode_of(path), fs::perms(0600));
  // The digits of a batch name sort before the "r" of "rejected", which gives the order of this
  // list.
  EXPECT_EQ(entries(buffer_dir()), (std::vector<std::string>{name_of(batch), "rejected"}))
      << "no temporary file is left behind";
  EXPECT_EQ(buffer.read(path).value(), batch);

  // A second start finds everything in place.
  EXPECT_EQ(open(10).pending().value(), std::vector<fs::path>{path});
}

TEST_F(LocalBufferTest, CreateNamesTheDirectoryItCouldNotMake) {
  support::write_file(temp_.path() / "plain", "x");
  // The state path is a plain file, so making "buffer" below it fails with ENOTDIR.
  auto blocked = LocalBuffer::create(temp_.path() / "plain", 10);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().chain(), (std::vector<std::string>{"failed to create telemetry buffer",
                                                               "Not a directory (os error 20)"}));

  fs::create_directories(buffer_dir());
  support::write_file(rejected_dir(), "x");
  // Here "buffer" can be made but a file holds the name "rejected". A bare mkdir would report that
  // the entry exists; the expected cause instead says that it is not a directory.
  auto quarantine_blocked = LocalBuffer::create(state(), 10);
  ASSERT_FALSE(quarantine_blocked);
  EXPECT_EQ(quarantine_blocked.error().chain(),
            (std::vector<std::string>{"failed to create rejected telemetry quarantine",
                                      "Not a directory (os error 20)"}));
}

TEST_F(LocalBufferTest, PendingIsSequenceOrderOfExactJsonEntries) {
  const LocalBuffer buffer = open(4);
  // Enqueued out of order, so the sorted result cannot come from the order of writing. Without
  // padding, "100" would also come before "9".
  for (const std::uint64_t sequence : {100, 9, 10})
    ASSERT_TRUE(buffer.enqueue(make_batch(sequence)));
  support::write_file(buffer_dir() / (name_of(make_batch(5)) + ".tmp"), "partial");
  support::write_file(buffer_dir() / "X.JSON", "{}");
  support::write_file(buffer_dir() / ".json", "{}");
  support::write_file(buffer_dir() / "notes.txt", "");
  // Selection goes by name and not by type, so a directory called "sub.json" is pending as well.
  // Its letter puts it after the names that start with a digit.
  fs::create_directory(buffer_dir() / "sub.json");

  const auto pending = buffer.pending().value();
  EXPECT_EQ(file_names(pending),
            (std::vector<std::string>{name_of(make_batch(9)), name_of(make_batch(10)),
                                      name_of(make_batch(100)), "sub.json"}));
  EXPECT_EQ(pending.front(), path_of(make_batch(9)));

  // Four pending entries within a limit of four: the other entries are not counted.
  const auto before = entries(buffer_dir());
  ASSERT_TRUE(buffer.enforce_limit());
  EXPECT_EQ(entries(buffer_dir()), before);
}

// Past what 32 bits hold: a batch collected and its file dated in 2040, a 3 GiB file under a
// pending name, and a limit above 2^32 files (none is evicted).
TEST_F(LocalBufferTest, LateAndLargeFilesAndAWideLimit) {
  const LocalBuffer buffer = open(std::uint64_t{5'000'000'000});
  TelemetryBatch late = make_batch(1);
  // Beyond 2'147'483'647, the largest signed 32-bit second count, which is reached in 2038.
  late.collected_at = base::Timestamp{std::chrono::seconds{2'214'129'600}};  // 2040-02-29
  ASSERT_TRUE(buffer.enqueue(late));
  ASSERT_TRUE(buffer.enqueue(make_batch(2)));
  // The two entries are the access time and the modification time, in that order.
  const ::timespec dated[2] = {{2'214'129'600, 0}, {2'214'129'600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_of(late).c_str(), dated, 0), 0);
  const std::string large = name_of(make_batch(3));
  const int fd = ::open((buffer_dir() / large).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Extends the file to 3'221'225'472 bytes without writing data. The result is kept and checked
  // after close, so a failed assertion does not leak the descriptor.
  const int truncated = ::ftruncate(fd, off_t{3} << 30U);
  ::close(fd);
  ASSERT_EQ(truncated, 0);

  // The large file is listed but not read: its size must not disturb the listing or the enqueue
  // further down.
  EXPECT_EQ(file_names(buffer.pending().value()),
            (std::vector<std::string>{name_of(late), name_of(make_batch(2)), large}));
  const auto read = buffer.read(path_of(late));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->collected_at, late.collected_at);
  EXPECT_EQ(model::write_json(*read), model::write_json(late));
  ASSERT_TRUE(buffer.enqueue(make_batch(4)));
  EXPECT_EQ(buffer.pending().value().size(), 4U);
}

TEST_F(LocalBufferTest, EvictsLowestSequenceNumbersWithOneEventBeforeEach) {
  // Four files are written under a limit of ten, which leaves a surplus for the smaller limit to
  // remove.
  const LocalBuffer roomy = open(10);
  for (const std::uint64_t sequence : {1, 2, 3, 4})
    ASSERT_TRUE(roomy.enqueue(make_batch(sequence)));

  support::LogCapture logs;
  const LocalBuffer buffer = open(3);
  // Five files against a limit of three leave two too many, so sequences 1 and 2 go and 3, 4 and 5
  // stay. One enqueue can thus evict more than one file.
  EXPECT_EQ(buffer.enqueue(make_batch(5)).value(), path_of(make_batch(5)));
  EXPECT_EQ(file_names(buffer.pending().value()),
            (std::vector<std::string>{name_of(make_batch(3)), name_of(make_batch(4)),
                                      name_of(make_batch(5))}));
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_NE(lines[0].find(evicted_event(path_of(make_batch(1)))), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(evicted_event(path_of(make_batch(2)))), std::string::npos) << lines[1];
}

TEST_F(LocalBufferTest, LimitZeroDeletesEvenTheBatchJustWritten) {
  const LocalBuffer roomy = open(10);
  for (const std::uint64_t sequence : {1, 2}) ASSERT_TRUE(roomy.enqueue(make_batch(sequence)));

  support::LogCapture logs;
  const LocalBuffer buffer = open(0);
  // enqueue succeeds and returns the path although eviction has already deleted the file. A
  // returned path is therefore no promise that the file still exists.
  const fs::path path = buffer.enqueue(make_batch(3)).value();
  EXPECT_EQ(path, path_of(make_batch(3)));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(buffer.pending().value().empty());
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3U);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_NE(lines[i].find(evicted_event(path_of(make_batch(i + 1)))), std::string::npos)
        << lines[i];
  }
}

TEST_F(LocalBufferTest, FailedEvictionIsBareAndKeepsTheCommittedBatch) {
  // "0.json" sorts before every batch name and, being a directory, cannot be unlinked.
  fs::create_directories(buffer_dir() / "0.json");
  support::LogCapture logs;
  const LocalBuffer buffer = open(1);
  // With the directory there are two pending names against a limit of one. "0.json" is chosen for
  // removal because "." sorts before the second "0" of a padded name.
  auto result = buffer.enqueue(make_batch(1));
  ASSERT_FALSE(result);
  // The system error comes without a context message, unlike failures to write or commit.
  EXPECT_EQ(result.error().chain(), std::vector<std::string>{"Is a directory (os error 21)"});
  // An error from enqueue does not prove that the batch was not stored: eviction runs after the
  // rename, so the batch is already in place when it fails.
  EXPECT_EQ(support::read_file(path_of(make_batch(1))), model::write_json(make_batch(1)));
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1U);
  // The event is logged before the removal is tried, so it appears even though this entry could
  // not be removed.
  EXPECT_NE(lines[0].find(evicted_event(buffer_dir() / "0.json")), std::string::npos);
}

TEST_F(LocalBufferTest, EnqueueFailuresNameTheStep) {
  const LocalBuffer buffer = open(10);
  const TelemetryBatch unwritable = make_batch(1);
  // The temporary's name is the final name plus ".tmp". A directory there stops the write, before
  // anything appears under the final name.
  fs::create_directory(buffer_dir() / (name_of(unwritable) + ".tmp"));
  auto write_failed = buffer.enqueue(unwritable);
  ASSERT_FALSE(write_failed);
  EXPECT_EQ(write_failed.error().chain(),
            (std::vector<std::string>{"failed to write telemetry buffer",
                                      "Is a directory (os error 21)"}));
  EXPECT_FALSE(fs::exists(path_of(unwritable)));

  // The final name is taken by a non-empty directory: the rename fails, the temporary stays.
  const TelemetryBatch uncommittable = make_batch(2);
  // A regular file cannot be renamed onto a directory, so the write succeeds and the commit step
  // fails.
  fs::create_directories(path_of(uncommittable) / "inner");
  auto commit_failed = buffer.enqueue(uncommittable);
  ASSERT_FALSE(commit_failed);
  EXPECT_EQ(commit_failed.error().chain(),
            (std::vector<std::string>{"failed to commit telemetry buffer file",
                                      "Is a directory (os error 21)"}));
  // The leftover holds the complete batch, but its ".tmp" ending keeps it out of the pending list.
  EXPECT_EQ(support::read_file(buffer_dir() / (name_of(uncommittable) + ".tmp")),
            model::write_json(uncommittable));
}

TEST_F(LocalBufferTest, EnqueueReplacesAFileOfTheSameNameAndAStaleTemporary) {
  const LocalBuffer buffer = open(10);
  const TelemetryBatch first = make_batch(7, 1.0);
  // Same sequence number, hence the same file name, but different contents: a different value here
  // and one more metric below.
  TelemetryBatch second = make_batch(7, 2.0);
  second.metrics.push_back(
      model::MetricInput::make("system.memory", "memory.used_bytes", "bytes", 5));
  ASSERT_TRUE(buffer.enqueue(first));
  // A temporary left by an interrupted write, with looser bits and longer content.
  const fs::path stale = buffer_dir() / (name_of(first) + ".tmp");
  // If the old file were reopened without being cut, its tail would remain after the shorter JSON.
  // Its 0644 would remain too, since the mode given to open applies to newly created files.
  support::write_file(stale, std::string(4096, 'z'));
  fs::permissions(stale, fs::perms(0644));

  const fs::path path = buffer.enqueue(second).value();
  EXPECT_EQ(buffer.pending().value(), std::vector<fs::path>{path});
  EXPECT_EQ(support::read_file(path), model::write_json(second));
  EXPECT_EQ(mode_of(path), fs::perms(0600));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(buffer.read(path).value(), second);
}

TEST_F(LocalBufferTest, QuarantineMovesAsideNeverOverwritesAndIsNotCounted) {
  const LocalBuffer buffer = open(2);
  const TelemetryBatch first = make_batch(1, 1.0);
  const fs::path path = buffer.enqueue(first).value();
  ASSERT_TRUE(buffer.enqueue(make_batch(2)));

  // Moved as it is, with the 0600 it was written with.
  const fs::path destination = rejected_dir() / name_of(first);
  // The destination keeps the file name, so a rejected batch can still be matched to its sequence
  // number and key.
  EXPECT_EQ(buffer.quarantine(path).value(), destination);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(support::read_file(destination), model::write_json(first));
  EXPECT_EQ(mode_of(destination), fs::perms(0600));
  EXPECT_EQ(file_names(buffer.pending().value()), std::vector<std::string>{name_of(make_batch(2))});

  // The same name again: refused, both files stay as they are.
  const TelemetryBatch again = make_batch(1, 9.0);
  ASSERT_TRUE(buffer.enqueue(again));
  // A plain rename would silently replace the earlier rejected file. The collision must be
  // refused, and the newer batch stays pending.
  auto collision = buffer.quarantine(path);
  ASSERT_FALSE(collision);
  EXPECT_EQ(collision.error().chain(),
            std::vector<std::string>{"rejected telemetry quarantine already contains " +
                                     destination.string()});
  EXPECT_EQ(support::read_file(path), model::write_json(again));
  EXPECT_EQ(support::read_file(destination), model::write_json(first));

  // Three pending within a limit of two: one eviction; the quarantined file neither counts
  // nor goes.
  support::LogCapture logs;
  // Pending are now 1, 2 and 3. The lowest is the second batch 1, still waiting after its refused
  // quarantine, so that one is evicted while its namesake in "rejected" stays.
  ASSERT_TRUE(buffer.enqueue(make_batch(3)));
  ASSERT_EQ(logs.lines().size(), 1U);
  EXPECT_NE(logs.lines()[0].find(evicted_event(path)), std::string::npos);
  EXPECT_EQ(file_names(buffer.pending().value()),
            (std::vector<std::string>{name_of(make_batch(2)), name_of(make_batch(3))}));
  EXPECT_EQ(support::read_file(destination), model::write_json(first));
}

// The mode is set on the temporary's descriptor: after a rename nothing is changed by path,
// where a link swapped in under the name would be followed.
TEST_F(LocalBufferTest, NothingIsChangedByPathAfterARename) {
  const LocalBuffer buffer = open(10);
  // Both watches start before the first write, so mode changes made during enqueue and quarantine
  // are seen. IN_ATTRIB reports changes to metadata such as the mode, not writes or renames.
  support::DirectoryWatch pending(buffer_dir(), IN_ATTRIB);
  support::DirectoryWatch rejected(rejected_dir(), IN_ATTRIB);
  const fs::path path = buffer.enqueue(make_batch(1)).value();
  ASSERT_TRUE(buffer.quarantine(path));
  // A change made through a descriptor is reported under the name the file has at that moment.
  // Setting the mode before the rename thus shows up with ".tmp", and a later change would show
  // the final name.
  for (const std::string& name : pending.names()) {
    EXPECT_TRUE(name.ends_with(".tmp")) << name << " was changed after its rename";
  }
  // The batch already has 0600 when it is moved, so quarantine must cause no attribute event in
  // its new place.
  EXPECT_EQ(rejected.names(), std::vector<std::string>{});
  EXPECT_EQ(mode_of(rejected_dir() / name_of(make_batch(1))), fs::perms(0600));
}

// A pending file loosened while it waited is kept at 0600 in the quarantine; the mode is set
// through a descriptor, so a link under a pending name moves aside but its target is not
// touched.
TEST_F(LocalBufferTest, QuarantineSetsOwnerOnlyModeWithoutFollowingALink) {
  const LocalBuffer buffer = open(10);
  const fs::path path = buffer.enqueue(make_batch(1)).value();
  fs::permissions(path, fs::perms(0644));
  const fs::path moved = buffer.quarantine(path).value();
  EXPECT_EQ(mode_of(moved), fs::perms(0600));
  EXPECT_EQ(support::read_file(moved), model::write_json(make_batch(1)));

  const fs::path outside = temp_.path() / "outside.json";
  support::write_file(outside, "{}");
  fs::permissions(outside, fs::perms(0644));
  const fs::path link = path_of(make_batch(2));
  fs::create_symlink(outside, link);
  // ELOOP is what opening a link gives when following is forbidden. The move has already happened
  // by then, so a failed quarantine does not mean that the entry is still pending.
  EXPECT_THAT(buffer.quarantine(link),
              FailsWith("Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(fs::symlink_status(rejected_dir() / name_of(make_batch(2))).type(),
            fs::file_type::symlink);
  // Had the mode been set through the link, the outside file would now be 0600.
  EXPECT_EQ(mode_of(outside), fs::perms(0644));
}

TEST_F(LocalBufferTest, QuarantineErrors) {
  const LocalBuffer buffer = open(10);
  // The root and the empty path have no last component. For a path ending in "..", std::filesystem
  // returns ".." as the file name, so an emptiness check alone would let it through.
  for (const fs::path& nameless : {fs::path("/"), fs::path(""), buffer_dir() / ".."}) {
    auto result = buffer.quarantine(nameless);
    ASSERT_FALSE(result) << nameless;
    EXPECT_EQ(result.error().chain(),
              std::vector<std::string>{"telemetry buffer path has no file name"})
        << nameless;
  }
  auto missing = buffer.quarantine(buffer_dir() / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            (std::vector<std::string>{"failed to quarantine rejected telemetry buffer file",
                                      "No such file or directory (os error 2)"}));
  // A failed move must leave nothing under the destination name, or a later quarantine of that
  // name would be refused as a collision.
  EXPECT_FALSE(fs::exists(rejected_dir() / "missing.json"));
}

TEST_F(LocalBufferTest, UndecodableFileFailsReadAndStaysPending) {
  const LocalBuffer buffer = open(10);
  const std::string whole = model::write_json(make_batch(1));
  // Empty, malformed, cut off halfway, and valid JSON without the fields of a batch: each must
  // fail as a decoding error.
  const std::string contents[] = {"", "{not json", whole.substr(0, whole.size() / 2), "{}"};
  const fs::path path = path_of(make_batch(1));
  for (const std::string& content : contents) {
    support::write_file(path, content);
    auto result = buffer.read(path);
    ASSERT_THAT(result, FailsWith("failed to decode telemetry buffer file")) << content;
    EXPECT_GE(result.error().chain().size(), 2U) << "the decoder's reason is kept";
    EXPECT_EQ(support::read_file(path), content);
    // read does not delete or move a file it cannot decode. It stays at the same path until the
    // caller quarantines or acknowledges it.
    EXPECT_EQ(buffer.pending().value(), std::vector<fs::path>{path});
  }
}

// Entries planted under pending names: each is a file that cannot be read, at once (no open
// that waits for a writer, no endless read), and nothing outside the state directory is read
// or changed. A planted temporary is replaced, not written through.
TEST_F(LocalBufferTest, PlantedEntriesAreNeitherFollowedNorWaitedOn) {
  const LocalBuffer buffer = open(10);
  const fs::path outside = temp_.path() / "outside.json";
  const TelemetryBatch elsewhere = make_batch(9);
  support::write_file(outside, model::write_json(elsewhere));
  fs::permissions(outside, fs::perms(0644));

  const struct {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers. The outside file is
    // passed in because a capture would prevent that.
    void (*plant)(const fs::path& at, const fs::path& outside);
  } cases[] = {
      {"FIFO",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link to /dev/zero",
       [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); }},
      {"link to a batch outside",
       [](const fs::path& at, const fs::path& o) { fs::create_symlink(o, at); }},
      {"directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = path_of(make_batch(1));
    c.plant(path, outside);
    // Opening a FIFO for reading can wait for a writer, and /dev/zero has no end, so the read runs
    // under a five-second limit. The outer result tells whether it finished, the inner one whether
    // the read succeeded.
    const auto read = support::finishes_within(
        std::chrono::seconds(5), [&] { return buffer.read(path); },
        [&] { support::release_fifo(path); });
    ASSERT_TRUE(read) << "the read blocked";
    ASSERT_FALSE(*read);
    // The message is the one for reading, not decoding. Even the link to a valid batch must fail
    // here, before its content matters.
    EXPECT_EQ(read->error().message(), "failed to read telemetry buffer file");
    EXPECT_EQ(buffer.pending().value(), std::vector<fs::path>{path});
    // Removes the planted entry, not a link's target, and frees the name for the next case.
    fs::remove(path);
  }

  // The temporary of the next batch is planted as a link to the outside file.
  const TelemetryBatch next = make_batch(2);
  fs::create_symlink(outside, buffer_dir() / (name_of(next) + ".tmp"));
  const fs::path written = buffer.enqueue(next).value();
  // A rename moves a link as it is. Had the temporary been written through, the final name would
  // now be a link and the outside file would hold the new batch.
  EXPECT_EQ(fs::symlink_status(written).type(), fs::file_type::regular);
  EXPECT_EQ(buffer.read(written).value(), next);
  EXPECT_EQ(support::read_file(outside), model::write_json(elsewhere));
  EXPECT_EQ(mode_of(outside), fs::perms(0644));
}

TEST_F(LocalBufferTest, ReadAndAcknowledgeReportMissingFiles) {
  const LocalBuffer buffer = open(10);
  const fs::path path = buffer.enqueue(make_batch(1)).value();
  ASSERT_TRUE(buffer.acknowledge(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(buffer.pending().value().empty());

  // Compared whole where the bare system error is expected; its single element also serves as the
  // last link of the longer chains.
  const std::vector<std::string> enoent{"No such file or directory (os error 2)"};
  auto read = buffer.read(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().chain(),
            (std::vector<std::string>{"failed to read telemetry buffer file", enoent[0]}));
  // Acknowledging the same path twice is an error, not a silent success, so a caller that may
  // repeat it has to handle the missing file.
  auto acknowledged = buffer.acknowledge(path);
  ASSERT_FALSE(acknowledged);
  EXPECT_EQ(acknowledged.error().chain(),
            (std::vector<std::string>{"failed to acknowledge telemetry buffer file", enoent[0]}));

  // Without its directory, listing fails with the bare system error.
  fs::remove_all(buffer_dir());
  auto pending = buffer.pending();
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().chain(), enoent);
  // The limit cannot be applied without a listing, so the same bare error comes back instead of a
  // success with nothing to evict.
  auto limit = buffer.enforce_limit();
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().chain(), enoent);
}

}  // namespace
}  // namespace larkspire::buffer
