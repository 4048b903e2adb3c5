// The module keys: case-sensitive texts that switch collector sections on.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

namespace larkspire::collectors {

// A set of enabled module keys; any text outside kAllModuleKeys is ignored.
using ModuleSet = std::unordered_set<std::string>;

inline constexpr std::string_view kSystemCpu = "system.cpu";
inline constexpr std::string_view kSystemMemory = "system.memory";
inline constexpr std::string_view kStorageFilesystems = "storage.filesystems";
inline constexpr std::string_view kNetworkInterfaces = "network.interfaces";
inline constexpr std::string_view kHardwareTemperatures = "hardware.temperatures";
inline constexpr std::string_view kHardwareFans = "hardware.fans";
inline constexpr std::string_view kHardwareBattery = "hardware.battery";
inline constexpr std::string_view kHardwareGpu = "hardware.gpu";
inline constexpr std::string_view kSystemProcesses = "system.processes";
inline constexpr std::string_view kSystemServices = "system.services";
inline constexpr std::string_view kVirtualizationContainers = "virtualization.containers";
inline constexpr std::string_view kVirtualizationVirtualMachines =
    "virtualization.virtual_machines";
inline constexpr std::string_view kStorageSmart = "storage.smart";
inline constexpr std::string_view kSystemUptime = "system.uptime";
inline constexpr std::string_view kSystemUpdates = "system.updates";

// In the order the diagnostics run lists them.
inline constexpr std::array kAllModuleKeys = {
    kSystemCpu,
    kSystemMemory,
    kStorageFilesystems,
    kNetworkInterfaces,
    kHardwareTemperatures,
    kHardwareFans,
    kHardwareBattery,
    kHardwareGpu,
    kSystemProcesses,
    kSystemServices,
    kVirtualizationContainers,
    kVirtualizationVirtualMachines,
    kStorageSmart,
    kSystemUptime,
    kSystemUpdates,
};

inline ModuleSet all_module_keys() {
  ModuleSet keys;
  for (const std::string_view key : kAllModuleKeys) keys.emplace(key);
  return keys;
}

// Exact text equality: "System.CPU" or "system" enable nothing.
inline bool is_enabled(const ModuleSet& modules, std::string_view key) {
  return modules.contains(std::string(key));
}

}  // namespace larkspire::collectors
