/*
 * Keeps the devices, their registration codes and their enabled modules in the database. A device
 * enters through enrol, which trades a code for an identifier and a token; later requests present
 * that token to authenticate. Only the token's digest is stored, so the token itself can be handed
 * out just once, in the Enrolment. Enrolling and replacing modules each run in one transaction,
 * and module lists follow the order of collectors::kAllModuleKeys.
 */
#include "dev_backend/device_registry.h"

#include <array>
#include <set>

#include "base/base64url.h"
#include "collectors/module_keys.h"
#include "dev_backend/signing_key.h"
#include "dev_backend/store_time.h"
#include "sys/os_random.h"

namespace larkspire::devtools::dev_backend {
namespace {

// The token is 32 bytes, or 256 bits, from the system's random source, in a form that fits in a
// header or URL.
std::string new_token() {
  std::array<std::uint8_t, 32> bytes{};
  sys::random_bytes(bytes);
  return base::base64url_encode(bytes);
}

}  // namespace

base::Result<bool> DeviceRegistry::add_code(std::string_view code, base::Timestamp now) {
  Statement insert = LK_TRY(
      db_.prepare("INSERT OR IGNORE INTO registration_codes (code, created_at) VALUES (?, ?)"));
  LK_TRY(insert.bind(1, code).bind(2, to_stored(now)).run());
  // OR IGNORE turns a duplicate code into a success that changes no row, so the count tells a new
  // code from an existing one. It must be read before another write on this connection.
  return db_.changes() == 1;
}

// Writes the device row and its module rows without opening a transaction of its own; enrol calls
// it inside one, so a failure halfway leaves no device without its modules.
base::Result<std::vector<model::DeviceModule>> DeviceRegistry::create_device(
    const model::RegistrationRequest& request, const base::Uuid& device_id,
    std::string_view token_digest, base::Timestamp now) {
  Statement insert = LK_TRY(db_.prepare(
      "INSERT INTO devices (device_id, token_digest, installation_id, public_key, hostname, "
      "platform, operating_system, operating_system_version, architecture, agent_version, "
      "registered_at, last_contact_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  LK_TRY(insert.bind(1, device_id.to_string())
             .bind(2, token_digest)
             .bind(3, request.installation_id.to_string())
             .bind(4, request.public_key)
             .bind(5, request.hostname)
             .bind(6, request.platform)
             .bind(7, request.operating_system)
             .bind(8, request.operating_system_version)
             .bind(9, request.architecture)
             .bind(10, request.agent_version)
             .bind(11, to_stored(now))
             .bind(12, to_stored(now))
             .run());
  std::vector<model::DeviceModule> modules;
  // Every known module starts enabled. The returned list is built alongside the inserts and so
  // matches the rows without reading them back.
  for (const std::string_view key : collectors::kAllModuleKeys) {
    Statement insert_module = LK_TRY(db_.prepare(
        "INSERT INTO device_modules (device_id, module_key, is_enabled) VALUES (?, ?, 1)"));
    LK_TRY(insert_module.bind(1, device_id.to_string()).bind(2, key).run());
    modules.push_back({std::string(key), true});
  }
  return modules;
}

base::Result<std::variant<Enrolment, EnrolmentRefusal>> DeviceRegistry::enrol(
    const model::RegistrationRequest& request, base::Timestamp now) {
  // The transaction starts before the code is read, so two requests with the same code cannot both
  // find it unused. Each early return below, refusal or error, rolls back through the destructor.
  // The statements are declared later and are therefore finalized before that rollback.
  Transaction transaction = LK_TRY(Transaction::begin(db_));
  Statement code = LK_TRY(db_.prepare(
      "SELECT used_at IS NOT NULL, installation_id, device_id FROM registration_codes "
      "WHERE code = ?"));
  code.bind(1, request.registration_code);
  if (!LK_TRY(code.step())) return EnrolmentRefusal::kUnknownCode;
  const bool used = code.integer(0) != 0;
  const std::string installation_id = request.installation_id.to_string();
  Enrolment enrolment;
  // Both branches need a fresh token: the old one cannot be returned again, since only its digest
  // was kept.
  enrolment.agent_token = new_token();
  const std::string digest = sha256_hex(enrolment.agent_token);

  // A used code still works for the installation that used it, so a client that lost the reply can
  // ask again. It gets the same device identifier with a new token.
  if (used) {
    const auto previous_installation = code.optional_text(1);
    const auto previous_device = code.optional_text(2);
    // An empty optional compares unequal to the string, so a used code without a recorded
    // installation is refused as well.
    if (previous_installation != installation_id || !previous_device) {
      return EnrolmentRefusal::kCodeAlreadyUsed;
    }
    enrolment.device_id = LK_TRY(base::Uuid::parse(*previous_device));
    // Overwriting the digest makes the earlier token stop working. The host name, versions and
    // public key stay as they were at the first enrolment, whatever this request says.
    Statement retoken = LK_TRY(db_.prepare(
        "UPDATE devices SET token_digest = ?, last_contact_at = ? WHERE device_id = ?"));
    LK_TRY(retoken.bind(1, digest).bind(2, to_stored(now)).bind(3, *previous_device).run());
    enrolment.modules = LK_TRY(modules(enrolment.device_id));
  } else {
    enrolment.device_id = sys::new_uuid_v4();
    enrolment.modules = LK_TRY(create_device(request, enrolment.device_id, digest, now));
    // Recording the installation and device with the code is what lets the branch above recognise
    // a repeated request.
    Statement consume = LK_TRY(db_.prepare(
        "UPDATE registration_codes SET used_at = ?, installation_id = ?, device_id = ? "
        "WHERE code = ?"));
    LK_TRY(consume.bind(1, to_stored(now))
               .bind(2, installation_id)
               .bind(3, enrolment.device_id.to_string())
               .bind(4, request.registration_code)
               .run());
  }
  // The token leaves this method only after its digest is committed, so an agent never receives
  // one that the database does not know.
  LK_TRY(transaction.commit());
  return enrolment;
}

base::Result<std::optional<KnownDevice>> DeviceRegistry::authenticate(std::string_view token,
                                                                      base::Timestamp now) {
  // A missing token is answered as unknown without a query.
  if (token.empty()) return std::nullopt;
  const std::string digest = sha256_hex(token);
  Statement select =
      LK_TRY(db_.prepare("SELECT device_id, hostname FROM devices WHERE token_digest = ?"));
  select.bind(1, digest);
  if (!LK_TRY(select.step())) return std::nullopt;
  KnownDevice device{LK_TRY(base::Uuid::parse(select.text(0))), select.text(1)};
  // Each successful authentication also moves the last contact time. If this update fails, the
  // caller gets an error and not the device.
  Statement touch =
      LK_TRY(db_.prepare("UPDATE devices SET last_contact_at = ? WHERE device_id = ?"));
  LK_TRY(touch.bind(1, to_stored(now)).bind(2, device.device_id.to_string()).run());
  return device;
}

base::Result<std::vector<model::DeviceModule>> DeviceRegistry::modules(const base::Uuid& device_id) {
  Statement select = LK_TRY(
      db_.prepare("SELECT module_key FROM device_modules WHERE device_id = ? AND is_enabled"));
  select.bind(1, device_id.to_string());
  // Only enabled keys are collected. In the result below, a known key without a row counts as
  // disabled, and a stored key that is no longer among the known ones is left out.
  std::set<std::string> enabled;
  while (LK_TRY(select.step())) enabled.insert(select.text(0));
  std::vector<model::DeviceModule> modules;
  modules.reserve(collectors::kAllModuleKeys.size());
  for (const std::string_view key : collectors::kAllModuleKeys) {
    modules.push_back({std::string(key), enabled.contains(std::string(key))});
  }
  return modules;
}

base::Result<void> DeviceRegistry::set_modules(const base::Uuid& device_id,
                                               const std::vector<std::string>& keys) {
  // The old rows are deleted and the new ones written in one transaction, so another connection
  // never sees the device with no modules, and a failure keeps the former choice.
  Transaction transaction = LK_TRY(Transaction::begin(db_));
  Statement clear = LK_TRY(db_.prepare("DELETE FROM device_modules WHERE device_id = ?"));
  LK_TRY(clear.bind(1, device_id.to_string()).run());
  // The set absorbs repeated keys, which would otherwise matter if rows were inserted from the
  // caller's list.
  const std::set<std::string> wanted(keys.begin(), keys.end());
  // One row is written per known key, with 1 for wanted and 0 for the rest. Unknown keys in the
  // request match nothing and are dropped silently, so callers must check them first.
  for (const std::string_view key : collectors::kAllModuleKeys) {
    Statement insert = LK_TRY(db_.prepare(
        "INSERT INTO device_modules (device_id, module_key, is_enabled) VALUES (?, ?, ?)"));
    LK_TRY(insert.bind(1, device_id.to_string())
               .bind(2, key)
               .bind(3, std::int64_t{wanted.contains(std::string(key)) ? 1 : 0})
               .run());
  }
  return transaction.commit();
}

base::Result<void> DeviceRegistry::record_heartbeat(const base::Uuid& device_id,
                                                    std::string_view agent_version,
                                                    std::string_view operating_system_version,
                                                    base::Timestamp now) {
  // Appends a row and leaves the devices row alone: the versions in it do not follow the
  // heartbeat, and the last contact time is moved by authenticate.
  Statement insert = LK_TRY(db_.prepare(
      "INSERT INTO heartbeats (device_id, received_at, agent_version, operating_system_version) "
      "VALUES (?, ?, ?, ?)"));
  return insert.bind(1, device_id.to_string())
      .bind(2, to_stored(now))
      .bind(3, agent_version)
      .bind(4, operating_system_version)
      .run();
}

base::Result<std::vector<DeviceSummary>> DeviceRegistry::list() {
  // The counts are separate subqueries because joining both tables would multiply them: 3 batches
  // and 4 heartbeats would give 12 rows. The identifier settles the order of devices registered at
  // the same time. The column numbers below follow this select list.
  Statement select = LK_TRY(db_.prepare(
      "SELECT device_id, hostname, operating_system, operating_system_version, architecture, "
      "agent_version, registered_at, last_contact_at, last_sequence, "
      "(SELECT COUNT(*) FROM batches b WHERE b.device_id = d.device_id), "
      "(SELECT COUNT(*) FROM heartbeats h WHERE h.device_id = d.device_id) "
      "FROM devices d ORDER BY registered_at, device_id"));
  std::vector<DeviceSummary> devices;
  while (LK_TRY(select.step())) {
    DeviceSummary d;
    d.device_id = LK_TRY(base::Uuid::parse(select.text(0)));
    d.hostname = select.text(1);
    d.operating_system = select.text(2);
    d.operating_system_version = select.text(3);
    d.architecture = select.text(4);
    d.agent_version = select.text(5);
    d.registered_at = from_stored(select.integer(6));
    d.last_contact_at = from_stored(select.integer(7));
    // SQLite reads NULL as integer 0, so without this test a device that has sent nothing would
    // seem to have reached sequence 0.
    if (!select.is_null(8)) d.last_sequence = static_cast<std::uint64_t>(select.integer(8));
    d.batch_count = select.integer(9);
    d.heartbeat_count = select.integer(10);
    devices.push_back(std::move(d));
  }
  return devices;
}

base::Result<std::optional<base::Uuid>> DeviceRegistry::resolve(std::string_view name) {
  // A name that parses as a UUID is looked up as an identifier only, with no second try as a host
  // name.
  if (const auto id = base::Uuid::parse(name)) {
    Statement select = LK_TRY(db_.prepare("SELECT 1 FROM devices WHERE device_id = ?"));
    select.bind(1, id->to_string());
    if (LK_TRY(select.step())) return *id;
    return std::nullopt;
  }
  Statement select = LK_TRY(db_.prepare("SELECT device_id FROM devices WHERE hostname = ?"));
  select.bind(1, name);
  std::optional<base::Uuid> found;
  // The loop goes on after the first match to find out whether there is a second. With two devices
  // called "lab" the result is empty, the same as for none.
  while (LK_TRY(select.step())) {
    if (found) return std::nullopt;  // ambiguous: the caller must give the identifier
    found = LK_TRY(base::Uuid::parse(select.text(0)));
  }
  return found;
}

}  // namespace larkspire::devtools::dev_backend
