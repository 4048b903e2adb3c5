// Devices and everything that belongs to enrolment: one-time registration codes, agent
// tokens (kept as digests), per-device module switches, heartbeats and last contact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "dev_backend/database.h"
#include "model/registration.h"

namespace larkspire::devtools::dev_backend {

struct Enrolment {
  base::Uuid device_id;
  std::string agent_token;
  std::vector<model::DeviceModule> modules;
};

enum class EnrolmentRefusal : std::uint8_t { kUnknownCode, kCodeAlreadyUsed };

struct KnownDevice {
  base::Uuid device_id;
  std::string hostname;
};

struct DeviceSummary {
  base::Uuid device_id;
  std::string hostname;
  std::string operating_system;
  std::string operating_system_version;
  std::string architecture;
  std::string agent_version;
  base::Timestamp registered_at;
  base::Timestamp last_contact_at;
  std::optional<std::uint64_t> last_sequence;
  std::int64_t batch_count = 0;
  std::int64_t heartbeat_count = 0;
};

class DeviceRegistry {
 public:
  explicit DeviceRegistry(Database& db) : db_(db) {}

  // Adds a code that one agent may enrol with; false when the code exists already.
  base::Result<bool> add_code(std::string_view code, base::Timestamp now);

  // Consumes the code and creates the device with every module enabled. The same
  // installation presenting its own used code again (its first reply was lost) gets its
  // device back under a new token; any other use of a used code is refused.
  base::Result<std::variant<Enrolment, EnrolmentRefusal>> enrol(
      const model::RegistrationRequest& request, base::Timestamp now);

  // The device holding this token, with its last contact set to now.
  base::Result<std::optional<KnownDevice>> authenticate(std::string_view token,
                                                        base::Timestamp now);

  // Every module key in its fixed order, each with its switch.
  base::Result<std::vector<model::DeviceModule>> modules(const base::Uuid& device_id);
  // Enables exactly these keys (each a module key) and disables the rest.
  base::Result<void> set_modules(const base::Uuid& device_id, const std::vector<std::string>& keys);

  base::Result<void> record_heartbeat(const base::Uuid& device_id, std::string_view agent_version,
                                      std::string_view operating_system_version,
                                      base::Timestamp now);

  base::Result<std::vector<DeviceSummary>> list();

  // A device named by its identifier (any UUID text form) or by a host name that exactly
  // one device has.
  base::Result<std::optional<base::Uuid>> resolve(std::string_view name);

 private:
  base::Result<std::vector<model::DeviceModule>> create_device(
      const model::RegistrationRequest& request, const base::Uuid& device_id,
      std::string_view token_digest, base::Timestamp now);

  Database& db_;
};

}  // namespace larkspire::devtools::dev_backend
