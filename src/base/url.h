// A parsed URL following the WHATWG URL Standard: the agent validates its backend and
// manifest URLs with it and builds every API endpoint through it, so what it accepts and
// how it normalises must match what HTTP clients and the backend expect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace larkspire::base {

enum class HostKind { kNone, kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

class Url {
 public:
  // Full serialisation.
  [[nodiscard]] const std::string& href() const { return href_; }
  // Without the trailing ":".
  [[nodiscard]] std::string_view scheme() const { return scheme_; }
  [[nodiscard]] std::string_view username() const { return username_; }
  [[nodiscard]] std::string_view password() const { return password_; }
  // Serialised host without the port ("[::1]" for IPv6); empty when there is none.
  [[nodiscard]] std::string_view host() const { return host_; }
  [[nodiscard]] std::string_view hostname() const { return host_; }
  [[nodiscard]] HostKind host_kind() const { return host_kind_; }
  // Absent when the URL names no port or the scheme's default one.
  [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }
  [[nodiscard]] std::string_view pathname() const { return pathname_; }
  // "?query" / "#fragment", or empty when the part is absent or empty.
  [[nodiscard]] std::string_view search() const {
    if (search_.size() <= 1) return {};
    return search_;
  }
  [[nodiscard]] std::string_view hash() const {
    if (hash_.size() <= 1) return {};
    return hash_;
  }
  [[nodiscard]] bool is_special() const { return special_; }

 private:
  friend class UrlParser;
  Url() = default;

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  HostKind host_kind_ = HostKind::kNone;
  std::optional<std::uint16_t> port_;
  // Segments joined with "/" and a leading "/", or the opaque path text.
  std::string pathname_;
  bool opaque_path_ = false;
  bool special_ = false;
  // "?" + query and "#" + fragment; empty when the part is absent (a lone "?" or "#"
  // marks a present but empty part, which the href keeps).
  std::string search_;
  std::string hash_;
};

// Parses an absolute URL. Failure messages are exactly one of: "empty host",
// "invalid international domain name", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "relative URL without a base",
// "relative URL with a cannot-be-a-base base", "URLs more than 4 GB are not supported".
Result<Url> parse_url(std::string_view input);
// Parses input relative to base.
Result<Url> parse_url(std::string_view input, const Url& base);

}  // namespace larkspire::base
