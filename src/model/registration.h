// Enrolment: the registration request the agent sends and the backend's answer.
#pragma once

#include <string>
#include <vector>

#include "base/json_value.h"
#include "base/result.h"
#include "base/uuid.h"

namespace larkspire::model {

struct RegistrationRequest {
  std::string registration_code;
  base::Uuid installation_id;
  std::string public_key;
  std::string hostname;
  std::string platform;
  std::string operating_system;
  std::string operating_system_version;
  std::string architecture;
  std::string agent_version;
};

// One module switch of the backend's configuration.
struct DeviceModule {
  std::string key;
  bool is_enabled = false;

  friend bool operator==(const DeviceModule&, const DeviceModule&) = default;
};

struct RegistrationResult {
  base::Uuid device_id;
  std::string agent_token;
  std::vector<DeviceModule> modules;

  friend bool operator==(const RegistrationResult&, const RegistrationResult&) = default;
};

// Compact JSON, members in declaration order.
std::string write_json(const RegistrationRequest& request);

base::Result<void> read_into(const base::JsonValue& value, DeviceModule& out);
base::Result<void> read_into(const base::JsonValue& value, RegistrationResult& out);

}  // namespace larkspire::model
