// A configured URL as it may be shown (a log line, the configuration check): any user name
// and password in it are replaced by "***".
#pragma once

#include <string>

#include "base/url.h"

namespace larkspire::config {

std::string redacted_url(const base::Url& url);

}  // namespace larkspire::config
