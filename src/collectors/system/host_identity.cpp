/*
 * Reads the host's name, kernel release and machine type and makes each valid UTF-8 for the
 * reports. A missing or empty name or release gives nothing, while the architecture always has a
 * text because it falls back to the build's own.
 */
#include "collectors/system/host_identity.h"

#include "base/utf8.h"
#include "collectors/system/text.h"
#include "sys/host_name.h"
#include "sys/kernel_info.h"

namespace larkspire::collectors::system {

std::optional<std::string> host_name() {
  auto name = sys::host_name();
  if (!name || name->empty()) return std::nullopt;
  return base::utf8_lossy(*name);
}

std::optional<std::string> kernel_version() {
  auto info = sys::kernel_info();
  if (!info || info->release.empty()) return std::nullopt;
  return base::utf8_lossy(info->release);
}

std::string architecture() {
  auto info = sys::kernel_info();
  if (!info || info->machine.empty()) return std::string(build_architecture());
  return base::utf8_lossy(info->machine);
}

// Fixed when the agent is compiled, so it describes the binary and not the running kernel. A
// 32-bit RISC-V build matches no branch and gives "unknown".
std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
  return "unknown";
#endif
}

}  // namespace larkspire::collectors::system
