// Delivery of buffered telemetry, oldest first.
#pragma once

#include <string>

#include "api/api_client.h"
#include "base/result.h"
#include "buffer/local_buffer.h"

namespace larkspire::agent {

// Sends every pending batch in sequence order: an accepted one is removed, a permanently
// rejected one quarantined; any other failure stops at that file and is returned, leaving it
// and all later files for a later flush. A pending stop (SIGINT) ends it with success before
// the next file.
base::Result<void> flush_buffer(api::ApiClient& api, const buffer::LocalBuffer& buffer,
                                const std::string& token);

}  // namespace larkspire::agent
