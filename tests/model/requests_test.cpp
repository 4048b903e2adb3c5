// Request bodies the agent sends, byte for byte.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "model/heartbeat.h"
#include "model/registration.h"

namespace larkspire::model {
namespace {

// The expected text fixes the member order and the lack of white space. The `ö` and the slash in
// the host name go out unescaped.
TEST(RequestsTest, RegistrationRequestIsCompactInMemberOrder) {
  RegistrationRequest request;
  request.registration_code = "REG-123";
  // Parsed from 32 upper-case digits without hyphens, yet written in lower case with hyphens.
  request.installation_id = *base::Uuid::parse("0B7F6A523C1E4D2A9F0E5A6B7C8D9E0F");
  request.public_key = "pk_-";
  request.hostname = "h\xC3\xB6st/1";
  request.platform = "linux";
  request.operating_system = "Debian GNU/Linux";
  request.operating_system_version = "Linux 12 (bookworm)";
  request.architecture = "x86_64";
  request.agent_version = "1.0.1";
  const std::string body = write_json(request);
  // The piece with "(bookworm)" needs the `j` delimiter, because its `)"` would end a plain raw
  // string early.
  EXPECT_EQ(body, R"({"registration_code":"REG-123",)"
                  R"("installation_id":"0b7f6a52-3c1e-4d2a-9f0e-5a6b7c8d9e0f","public_key":"pk_-",)"
                  "\"hostname\":\"h\xC3\xB6st/1\",\"platform\":\"linux\","
                  R"("operating_system":"Debian GNU/Linux",)"
                  R"j("operating_system_version":"Linux 12 (bookworm)","architecture":"x86_64",)j"
                  R"("agent_version":"1.0.1"})");
  EXPECT_TRUE(base::is_valid_utf8(body));
}

TEST(RequestsTest, HeartbeatHasTwoMembers) {
  // The newline in the version is kept and written as the two-character escape, neither trimmed
  // nor sent raw.
  EXPECT_EQ(write_json(HeartbeatRequest{"1.0.1", "6.1.0-18-amd64\n"}),
            R"({"agent_version":"1.0.1","operating_system_version":"6.1.0-18-amd64\n"})");
}

}  // namespace
}  // namespace larkspire::model
