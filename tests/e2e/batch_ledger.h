// The agent's promise about telemetry, checked from the outside after a fault: every sequence
// number it handed out belongs to at most one batch, and every batch that reached the buffer was
// accepted by the backend, is still pending, was quarantined, or was evicted with its event.
// Leftover "*.tmp" files may be partial and are never read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "buffer/batch_file_name.h"
#include "e2e/e2e_fixture.h"
#include "identity/state_store.h"
#include "model/telemetry_json.h"

namespace larkspire::test {

class BatchLedger {
 public:
  // Reads identity.json, the pending and quarantined files, the uploads the backend received
  // and the agent's log lines. Every file must decode; problems are collected, not thrown.
  BatchLedger(const E2eFixture& fx, const std::vector<std::string>& log_lines) {
    auto state = identity::StateStore(fx.state_dir()).load_or_create();
    if (!state) {
      problems_.push_back("identity.json does not load: " + state.error().report());
      return;
    }
    next_sequence_ = state->next_sequence;
    read_directory(fx.buffer_dir(), pending_);
    read_directory(fx.buffer_dir() / "rejected", quarantined_);
    for (const auto& upload : fx.requests_to("/api/v1/agent/telemetry")) {
      auto batch = model::read_telemetry_batch(upload.body);
      if (!batch) {
        problems_.push_back("an upload does not decode: " + batch.error().message());
        continue;
      }
      uploaded_.insert(batch->sequence_number);
      own(batch->sequence_number, batch->idempotency_key.to_string(), "an upload");
    }
    for (const auto& event : support::events_named(log_lines, "telemetry_batch_accepted")) {
      accepted_.insert(event["sequence"].get<std::uint64_t>());
    }
    for (const auto& event : support::events_named(log_lines, "telemetry_buffer_evicted")) {
      const std::string name = std::filesystem::path(event.text("path")).filename().string();
      evicted_.insert(std::stoull(name.substr(0, 20)));
    }
  }

  // Sequence numbers below next_sequence that no batch carries. Numbers are reserved a block
  // (128) ahead in identity.json and the exact next number is stored at an orderly end, so only
  // a run that did not end in order (a kill, a fatal error) leaves some: the rest of its block.
  [[nodiscard]] std::set<std::uint64_t> skipped() const {
    std::set<std::uint64_t> out;
    for (std::uint64_t s = 0; s < next_sequence_; ++s) {
      if (!owner_.contains(s) && !evicted_.contains(s)) out.insert(s);
    }
    return out;
  }

  // The skipped numbers as runs of consecutive numbers: first and last of each.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const std::uint64_t s : skipped()) {
      if (!out.empty() && out.back().second + 1 == s) {
        out.back().second = s;
      } else {
        out.emplace_back(s, s);
      }
    }
    return out;
  }

  // Success when every number is accounted for and the skipped numbers fit in at most
  // `max_gaps` blocks (128), one per run that did not end in order: each leaves at most the rest
  // of the block it reserved, a whole one when it was stopped between reserving and storing its
  // first batch. Such runs in a row leave one longer run of skipped numbers, so a run of
  // skipped numbers counts as many blocks as it needs.
  // `cut_off_events` are uploads the backend accepted right before a kill: the agent removes
  // the file on the backend's acceptance and logs afterwards, so a kill in between leaves such
  // a batch delivered without its event. Only these may lack "telemetry_batch_accepted".
  [[nodiscard]] ::testing::AssertionResult holds(
      std::size_t max_gaps = 0, const std::set<std::uint64_t>& cut_off_events = {}) const {
    std::vector<std::string> problems = problems_;
    for (const auto& [sequence, key] : owner_) {
      if (sequence >= next_sequence_) {
        problems.push_back("sequence " + std::to_string(sequence) +
                           " is in use but not spent (next_sequence " +
                           std::to_string(next_sequence_) + ")");
      }
      const bool delivered = uploaded_.contains(sequence) &&
                             (accepted_.contains(sequence) || cut_off_events.contains(sequence));
      if (!delivered && !pending_.contains(sequence) && !quarantined_.contains(sequence) &&
          !evicted_.contains(sequence)) {
        problems.push_back("sequence " + std::to_string(sequence) +
                           " was lost: not accepted, pending, quarantined or evicted");
      }
    }
    for (const std::uint64_t sequence : accepted_) {
      if (!uploaded_.contains(sequence)) {
        problems.push_back("sequence " + std::to_string(sequence) +
                           " logged as accepted but never uploaded");
      }
    }
    std::size_t blocks = 0;
    for (const auto& [first, last] : gaps()) blocks += (last - first + 128) / 128;
    if (blocks > max_gaps) {
      problems.push_back("skipped " + text(skipped()) + ": " + std::to_string(blocks) +
                         " blocks, at most " + std::to_string(max_gaps) + " expected");
    }
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << summary();
    for (const auto& problem : problems) failure << "\n  " << problem;
    return failure;
  }

  [[nodiscard]] std::uint64_t next_sequence() const { return next_sequence_; }
  [[nodiscard]] const std::set<std::uint64_t>& accepted() const { return accepted_; }
  [[nodiscard]] const std::set<std::uint64_t>& pending() const { return pending_; }
  [[nodiscard]] const std::set<std::uint64_t>& quarantined() const { return quarantined_; }
  [[nodiscard]] const std::set<std::uint64_t>& evicted() const { return evicted_; }

  [[nodiscard]] std::string summary() const {
    return "next_sequence " + std::to_string(next_sequence_) + "; accepted " + text(accepted_) +
           "; pending " + text(pending_) + "; quarantined " + text(quarantined_) + "; evicted " +
           text(evicted_);
  }

 private:
  static std::string text(const std::set<std::uint64_t>& numbers) {
    std::ostringstream out;
    out << "{";
    for (auto it = numbers.begin(); it != numbers.end(); ++it) {
      out << (it == numbers.begin() ? "" : ",") << *it;
    }
    out << "}";
    return out.str();
  }

  void own(std::uint64_t sequence, const std::string& key, const std::string& where) {
    const auto [it, fresh] = owner_.emplace(sequence, key);
    if (!fresh && it->second != key) {
      problems_.push_back("sequence " + std::to_string(sequence) + " reused by " + where + ": " +
                          it->second + " and " + key);
    }
  }

  void read_directory(const std::filesystem::path& directory, std::set<std::uint64_t>& into) {
    if (!std::filesystem::exists(directory)) return;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !buffer::is_pending_file_name(name)) continue;
      auto batch = model::read_telemetry_batch(support::read_file(entry.path()));
      if (!batch) {
        problems_.push_back(entry.path().string() + " does not decode: " + batch.error().message());
        continue;
      }
      if (name != buffer::batch_file_name(batch->sequence_number, batch->idempotency_key)) {
        problems_.push_back(entry.path().string() + " holds another batch");
      }
      into.insert(batch->sequence_number);
      own(batch->sequence_number, batch->idempotency_key.to_string(), entry.path().string());
    }
  }

  std::vector<std::string> problems_;
  std::uint64_t next_sequence_ = 0;
  std::map<std::uint64_t, std::string> owner_;  // sequence -> idempotency key
  std::set<std::uint64_t> uploaded_;
  std::set<std::uint64_t> accepted_;
  std::set<std::uint64_t> pending_;
  std::set<std::uint64_t> quarantined_;
  std::set<std::uint64_t> evicted_;
};

}  // namespace larkspire::test
