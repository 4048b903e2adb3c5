// Driving the agent one cycle at a time for the fault tests: each run starts the binary, lets it
// finish its first cycle and interrupts it in the pause that follows, so a scripted fault hits
// exactly the request it was queued for.
#pragma once

#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace larkspire::test {

// Runs one cycle (or until the agent ends by itself) and appends its log lines to `log`.
inline AgentExit run_one_cycle(const E2eFixture& fx, std::vector<std::string>& log,
                               const std::map<std::string, std::string>& extra_env = {}) {
  AgentProcess agent(fx.env(extra_env));
  if (wait_for_first_pause(agent.pid(), std::chrono::seconds(30))) {
    agent.send_signal(SIGINT);
  }
  AgentExit exit = agent.wait(std::chrono::seconds(30));
  const auto lines = exit.lines();
  log.insert(log.end(), lines.begin(), lines.end());
  return exit;
}

}  // namespace larkspire::test
