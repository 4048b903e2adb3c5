// The configuration check (--check): the configuration read exactly as a start reads it and
// the state directory checked as a start checks it, with nothing created, changed or sent.
#pragma once

#include <string>

#include "config/agent_config.h"

namespace larkspire::agent {

// Prints the settings in effect (never the registration code or a key; a URL's user and
// password as "***") and what a start would do. Returns 0 when a start could proceed, 78
// when the configuration cannot work (an invalid value; not registered and no code), 1 for
// anything else that would stop a start. An agent running on the state directory is named
// with its pid but is no fault: a restart stops it before the new one starts.
int run_configuration_check();

// The settings in effect, one "NAME: value" line each, in the order they are read.
std::string settings_text(const config::AgentConfig& config);

}  // namespace larkspire::agent
