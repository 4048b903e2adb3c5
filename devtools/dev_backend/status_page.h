// The status page at "/": every device with its latest figures, a processor chart of the
// last hour, its remote actions, and the published update. Plain HTML with inline SVG and
// no scripts; every value is escaped.
#pragma once

#include <httplib.h>

#include <string>

#include "base/result.h"
#include "base/timestamp.h"
#include "dev_backend/backend.h"

namespace larkspire::devtools::dev_backend {

// The whole page as of `now`; the caller holds the backend's lock.
base::Result<std::string> render_status_page(Backend& backend, base::Timestamp now);

void install_status_page(httplib::Server& server, Backend& backend);

}  // namespace larkspire::devtools::dev_backend
