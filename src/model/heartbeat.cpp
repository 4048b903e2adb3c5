/*
 * Builds the heartbeat body as one JSON object; the writer appends to the string it was given,
 * which is then returned.
 */
#include "model/heartbeat.h"

#include "base/json_writer.h"

namespace larkspire::model {

std::string write_json(const HeartbeatRequest& request) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object();
  w.key("agent_version");
  w.string(request.agent_version);
  w.key("operating_system_version");
  w.string(request.operating_system_version);
  w.end_object();
  return out;
}

}  // namespace larkspire::model
