#include "dev_backend/update_channel.h"

#include <span>

#include "base/json_writer.h"
#include "dev_backend/store_time.h"

namespace larkspire::devtools::dev_backend {

base::Result<PublishedUpdate> UpdateChannel::publish(std::string_view version, std::string_view url,
                                                     std::string_view sha256,
                                                     const SigningKey& key, base::Timestamp now) {
  for (const std::string_view text : {version, url, sha256}) {
    if (text.find('\n') != std::string_view::npos) {
      return base::fail("update version, url and sha256 must not contain a line feed");
    }
  }
  PublishedUpdate update{std::string(version), std::string(url), std::string(sha256), {}, now};
  const std::string message = update.version + '\n' + update.url + '\n' + update.sha256;
  update.signature = LK_TRY(key.sign(
      std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())));
  Statement upsert = LK_TRY(db_.prepare(
      "INSERT OR REPLACE INTO update_manifest (id, version, url, sha256, signature, "
      "published_at) VALUES (1, ?, ?, ?, ?, ?)"));
  LK_TRY(upsert.bind(1, update.version)
             .bind(2, update.url)
             .bind(3, update.sha256)
             .bind(4, update.signature)
             .bind(5, to_stored(now))
             .run());
  return update;
}

base::Result<std::optional<PublishedUpdate>> UpdateChannel::current() {
  Statement select = LK_TRY(db_.prepare(
      "SELECT version, url, sha256, signature, published_at FROM update_manifest WHERE id = 1"));
  if (!LK_TRY(select.step())) return std::nullopt;
  return PublishedUpdate{select.text(0), select.text(1), select.text(2), select.text(3),
                         from_stored(select.integer(4))};
}

std::string manifest_json(const PublishedUpdate& update) {
  std::string out;
  base::JsonWriter w(out);
  w.begin_object();
  w.key("version");
  w.string(update.version);
  w.key("url");
  w.string(update.url);
  w.key("sha256");
  w.string(update.sha256);
  w.key("signature");
  w.string(update.signature);
  w.end_object();
  return out;
}

}  // namespace larkspire::devtools::dev_backend
