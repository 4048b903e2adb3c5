/*
 * Writes the registration request as JSON and reads the backend's answer into records. The
 * answer's module list is made of DeviceModule, the record AgentConfiguration also holds, so a
 * change to its reader touches both replies.
 */
#include "model/registration.h"

#include "base/json_read.h"
#include "base/json_writer.h"

namespace larkspire::model {

std::string write_json(const RegistrationRequest& request) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object();
  // Keys are spelled out by hand in the order of the struct's fields; a field added there is not
  // sent until it is written here as well.
  w.key("registration_code");
  w.string(request.registration_code);
  w.key("installation_id");
  w.uuid(request.installation_id);
  w.key("public_key");
  w.string(request.public_key);
  w.key("hostname");
  w.string(request.hostname);
  w.key("platform");
  w.string(request.platform);
  w.key("operating_system");
  w.string(request.operating_system);
  w.key("operating_system_version");
  w.string(request.operating_system_version);
  w.key("architecture");
  w.string(request.architecture);
  w.key("agent_version");
  w.string(request.agent_version);
  w.end_object();
  return out;
}

base::Result<void> read_into(const base::JsonValue& value, DeviceModule& out) {
  // is_enabled is required, so its false default does not stand in for a missing member.
  return base::ObjectReader("struct DeviceModule")
      .required("key", out.key)
      .required("is_enabled", out.is_enabled)
      .read(value);
}

base::Result<void> read_into(const base::JsonValue& value, RegistrationResult& out) {
  return base::ObjectReader("struct RegistrationResult")
      .required("device_id", out.device_id)
      .required("agent_token", out.agent_token)
      .required("modules", out.modules)
      .read(value);
}

}  // namespace larkspire::model
