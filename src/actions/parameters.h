// Lookups in a command's free-form parameters.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace larkspire::actions {

// The member `name`, or nothing when absent or when `parameters` is not an object.
inline const nlohmann::json* parameter(const nlohmann::json& parameters, std::string_view name) {
  if (!parameters.is_object()) {
    return nullptr;
  }
  const auto found = parameters.find(name);
  return found == parameters.end() ? nullptr : &*found;
}

}  // namespace larkspire::actions
