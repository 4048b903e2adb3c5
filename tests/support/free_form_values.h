// Free-form values written as JSON text in tests, and their printing in failure messages.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/free_form.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace larkspire::base {

// Failure messages show a value as compact JSON.
inline void PrintTo(const FreeForm& value, std::ostream* os) { *os << compact_json(value); }

}  // namespace larkspire::base

namespace larkspire::support {

// The value of a JSON document; a malformed one throws.
inline base::FreeForm free_form(std::string_view json) {
  auto value = base::read_json<base::FreeForm>(json);
  if (!value) throw std::invalid_argument("not JSON: " + value.error().message());
  return std::move(*value);
}

}  // namespace larkspire::support
