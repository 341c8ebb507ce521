// RMM runs: one connector for one tenant (`rmm_discover`), and the scheduled
// jobs whose interval has passed (`rmm_run_due_syncs`).
#include <exception>
#include <unordered_map>

#include <fmt/format.h>

#include "app_state.hpp"
#include "brisel/core/codec.hpp"
#include "brisel/core/unicode.hpp"
#include "commands/audit/audit_writer.hpp"
#include "commands/integrations/integrations.hpp"
#include "json/depth.hpp"
#include "logging.hpp"

namespace brisel::commands::integrations {
namespace {

constexpr std::string_view kNotAnObject =
    "E_VALIDATION: existing details_json is not a JSON object — refusing to overwrite manual fields";

// The items an earlier run of this connector made for the tenant, by sync id;
// of several rows with one sync id the first (lowest rowid) counts.
struct KnownItem {
  std::string id;
  std::optional<std::string> details;
};
using KnownItems = std::unordered_map<std::string, KnownItem>;

// Loads the tenant's devices of one connector in a single query, so that upsert_synced_device
// needs no lookup per device. The prefix is compared with substr, not LIKE, which would ignore
// ASCII case and treat "_" and "%" as wildcards. For "rmm:netbox:" the first 11 characters are
// compared.
Result<KnownItems> load_known_items(db::Connection& conn, std::string_view tenant_id, const std::string& prefix) {
  BRISEL_TRY(auto st, conn.prepare("SELECT sync_id, id, details_json FROM infrastructure "
                                   "WHERE tenant_id = ?1 AND substr(sync_id, 1, ?2) = ?3 ORDER BY rowid"));
  st.bind_all(tenant_id, static_cast<std::int64_t>(prefix.size()), prefix);
  KnownItems known;
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    auto sync_id = st.column_text(0);
    auto id = st.column_text(1);
    if (!sync_id || !id) continue;
    // try_emplace leaves an existing entry alone; together with ORDER BY rowid this makes the
    // oldest row win.
    known.try_emplace(std::move(*sync_id), KnownItem{std::move(*id), st.column_text(2)});
  }
  return known;
}

}  // namespace

Json RmmSyncResult::to_json() const {
  Json j = Json::object();
  j["provider"] = provider;
  j["created"] = created;
  j["updated"] = updated;
  j["total"] = total;
  j["errors"] = errors;
  return j;
}

Result<std::string> merge_details_json(const std::optional<std::string>& stored, const RmmDevice& device,
                                       std::string_view connector_key) {
  nlohmann::json details = nlohmann::json::object();
  if (stored) {
    if (json_text_too_deep(*stored)) return fail(std::string(kNotAnObject));
    // With exceptions off, broken JSON yields a discarded value, which is no object either, so one
    // test refuses both syntax errors and arrays or scalars.
    details = nlohmann::json::parse(*stored, nullptr, false);
    if (!details.is_object()) return fail(std::string(kNotAnObject));
  }
  // An older writer kept the address under "ip": it moves to ip_address
  // unless that is set already.
  if (const auto old = details.find("ip"); old != details.end()) {
    // Copied out first, because erase destroys the element and invalidates the iterator. "ip" is
    // dropped even when its value is blank or not text.
    std::optional<std::string> old_ip;
    if (old->is_string()) old_ip = old->get<std::string>();
    details.erase(old);
    if (old_ip && !core::trim_white_space(*old_ip).empty() && !details.contains("ip_address"))
      details["ip_address"] = *old_ip;
  }
  // A blank or missing address from the service does not erase the one already stored.
  if (device.ip && !core::trim_white_space(*device.ip).empty()) details["ip_address"] = *device.ip;
  details["rmm_provider"] = std::string(connector_key);
  details["rmm_metadata"] = device.metadata;
  // The replace handler swaps invalid UTF-8 for the replacement character; the default one would
  // throw in the middle of the run.
  return details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status upsert_synced_device(db::Connection& conn, std::string_view connector_key, std::string_view tenant_id,
                            const std::vector<RmmDevice>& devices, RmmCounters& counters) {
  const std::string prefix = fmt::format("rmm:{}:", connector_key);
  // A failure here or in the two prepares ends the run before its first write.
  BRISEL_TRY(auto known, load_known_items(conn, tenant_id, prefix));
  BRISEL_TRY(auto insert, conn.prepare("INSERT INTO infrastructure (id, tenant_id, type, name, provider, "
                                       "details_json, sync_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  BRISEL_TRY(auto update, conn.prepare("UPDATE infrastructure SET details_json = ?1, updated_at = datetime('now') "
                                       "WHERE id = ?2"));
  for (const auto& device : devices) {
    std::string sync_id = prefix + device.external_id;
    const auto found = known.find(sync_id);
    // A new device: this is the only place where type and name are written. Later runs change
    // details_json and updated_at alone.
    if (found == known.end()) {
      BRISEL_TRY(auto details, merge_details_json(std::nullopt, device, connector_key));
      std::string id = core::uuid_v4();
      // The prepared statement is reused for each device, and SQLite refuses new bindings on a
      // statement that was stepped and not reset.
      insert.reset();
      insert.bind_all(id, tenant_id, device.type, device.name, connector_key, details, sync_id);
      BRISEL_CHECK(insert.run());
      ++counters.created;
      // Remembered so that the same external id later in the list becomes an update, not a second
      // row. Two entries with one new id count as created 1, updated 1.
      known.emplace(std::move(sync_id), KnownItem{std::move(id), std::move(details)});
      continue;
    }
    auto& item = found->second;
    auto details = merge_details_json(item.details, device, connector_key);
    // Stored details that cannot be merged are left as they are and counted. This does not end the
    // run: the other devices are still written and committed.
    if (!details) {
      ++counters.errors;
      logging::warn(kRmmLog,
                    "RMM-Sync: details_json von Geraet {} (sync_id {}) korrupt — Update uebersprungen, Bestand "
                    "bleibt unangetastet: {}",
                    item.id, sync_id, details.error());
      continue;
    }
    update.reset();
    update.bind_all(*details, item.id);
    BRISEL_CHECK(update.run());
    ++counters.updated;
    // Keeps the map in step with the row, so a repeated device merges into what was just written.
    item.details = std::move(*details);
  }
  return {};
}

// Takes the database lock twice, once to read the settings and once to write, and leaves it free
// during the network call. The caller must not hold it. What was read before the fetch may be out
// of date afterwards, hence the second key check.
Result<RmmSyncResult> run_rmm_connector_sync(const std::string& tenant_id, const std::string& connector_key,
                                             AppState& state, const core::Key32& field_key) {
  const RmmConnector* connector = find_rmm_connector(connector_key);
  if (!connector) return fail(std::string("E_VALIDATION: unknown RMM connector"));
  // Built from the table's key, the same one that forms the sync ids.
  const std::string provider = fmt::format("rmm:{}", connector->key);

  std::string api_url;
  std::string api_key;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    BRISEL_TRY(auto config, load_api_config(db.conn, provider));
    if (!config) return fail(fmt::format("E_VALIDATION: {} not configured", provider));
    if (!config->api_url) return fail(std::string("E_VALIDATION: RMM api_url missing"));
    BRISEL_TRY(auto key, load_api_key(db.conn, field_key, provider));
    if (!key) return fail(std::string("E_VALIDATION: RMM api key missing"));
    api_url = std::move(*config->api_url);
    api_key = std::move(*key);
  }

  // The service is asked with the vault released, so other commands go on
  // while it answers. Nothing is written before the devices are all here.
  Result<std::vector<RmmDevice>> fetched = fail(std::string());
  // An exception from the connector becomes an ordinary error, so that the wiping of the key below
  // is reached on every path.
  try {
    fetched = connector->fetch(api_url, api_key);
  } catch (const std::exception& e) {
    fetched = fail(fmt::format("E_INTERNAL: RMM sync task failed: {}", e.what()));
  } catch (...) {
    fetched = fail(std::string("E_INTERNAL: RMM sync task failed: unknown failure"));
  }
  // Stands before the error check, so a failed fetch does not leave the plain key in freed memory.
  core::secure_zero(api_key.data(), api_key.size());
  if (!fetched) return fail(fetched.error());
  const auto& devices = *fetched;

  BRISEL_TRY(auto db, lock_vault_db(state));
  // The devices belong to the vault whose key fetched them: a vault switched
  // or re-keyed meanwhile is not written.
  BRISEL_CHECK(ensure_vault_key_unchanged(state, field_key));
  BRISEL_TRY(auto savepoint, db::Savepoint::begin(db.conn, "rmm_sync"));
  RmmCounters counters;
  if (auto written = upsert_synced_device(db.conn, connector->key, tenant_id, devices, counters); !written) {
    // A failed rollback is only logged; the caller gets the write error that caused it.
    if (auto undone = savepoint.rollback(); !undone)
      logging::warn(kRmmLog, "RMM-Sync-Rollback fehlgeschlagen: {}", undone.error());
    return fail(written.error());
  }
  // The stamp and the audit entry follow the commit, so they are made only for a run whose devices
  // are stored.
  BRISEL_CHECK(savepoint.commit());
  mark_api_credential_tested(db.conn, provider);
  write_audit_entry_conn(db.conn, "synced", "rmm", tenant_id, connector->key,
                         fmt::format("created={}, updated={}, errors={}", counters.created, counters.updated,
                                     counters.errors));
  // total counts the devices left after mapping, and each adds to exactly one counter. With 10
  // devices, 3 of them new and 1 with broken details, the result is created 3, updated 6, errors
  // 1.
  return RmmSyncResult{std::string(connector->key), counters.created, counters.updated,
                       static_cast<std::int64_t>(devices.size()), counters.errors};
}

// A job last run at 10:00:00 with an interval of 60 minutes is not yet due at 11:00:00 but is at
// 11:00:01. An absent `now` is bound as NULL, and COALESCE then picks the current UTC time.
Result<std::vector<RmmJob>> due_rmm_jobs(db::Connection& conn, const std::optional<std::string>& now) {
  BRISEL_TRY(auto st, conn.prepare(
                          "SELECT tenant_id, connector FROM rmm_sync_jobs WHERE enabled = 1 AND (last_run IS NULL "
                          "OR datetime(last_run, '+' || interval_minutes || ' minutes') < "
                          "datetime(COALESCE(?1, 'now')))"));
  st.bind(1, now);
  std::vector<RmmJob> jobs;
  for (;;) {
    BRISEL_TRY(bool row, st.step());
    if (!row) break;
    jobs.push_back({st.column_text(0).value_or(""), st.column_text(1).value_or("")});
  }
  return jobs;
}

// The job is registered only after a successful run, so a wrong connector or missing credentials
// leave no job behind. If registering fails, the devices are already committed and the result is
// still answered.
Result<Json> rmm_discover(AppState& state, const std::string& tenant_id, const std::string& connector_key) {
  BRISEL_TRY(auto key, require_field_key(state));
  BRISEL_TRY(auto result, run_rmm_connector_sync(tenant_id, connector_key, state, key));
  BRISEL_TRY(auto db, state.db.lock());
  // The vault may have been closed since the run ended; then there is no connection, and
  // registering is skipped.
  if (*db) {
    // A repeated discover restarts the interval and switches a disabled job on again;
    // interval_minutes is not touched.
    if (auto st = (*db)->execute("INSERT INTO rmm_sync_jobs (tenant_id, connector, last_run) "
                                 "VALUES (?1, ?2, datetime('now')) ON CONFLICT(tenant_id, connector) DO UPDATE SET "
                                 "last_run = datetime('now'), enabled = 1",
                                 tenant_id, connector_key);
        !st) {
      logging::warn(kRmmLog, "RMM-Sync-Job {}/{} konnte nicht registriert werden: {}", tenant_id, connector_key,
                    st.error());
    }
  }
  return result.to_json();
}

Result<Json> rmm_run_due_syncs(AppState& state) {
  core::Key32 key;
  {
    BRISEL_TRY(auto held, state.field_key.lock());
    // A locked vault is no error here: the answer is an empty list.
    if (!*held) return Json::array();
    // Copied so that the key's lock is not held through the network calls. If the vault is
    // switched or re-keyed meanwhile, the check in each run refuses to write.
    key = **held;
  }
  std::vector<RmmJob> jobs;
  {
    BRISEL_TRY(auto db, lock_vault_db(state));
    // The list is complete before the first run, and the lock ends with this block because every
    // run takes it again.
    BRISEL_TRY(jobs, due_rmm_jobs(db.conn));
  }
  Json results = Json::array();
  for (const auto& job : jobs) {
    auto run = run_rmm_connector_sync(job.tenant_id, job.connector, state, key);
    // One failing job does not stop the others. Its last_run stays unchanged, so it is still due
    // at the next call, and it is absent from the answer.
    if (!run) {
      logging::warn(kRmmLog, "RMM auto-sync {}/{} fehlgeschlagen: {}", job.tenant_id, job.connector, run.error());
      continue;
    }
    // Stamped after the run, so the interval counts from its end. If the stamp cannot be written,
    // the result is still reported and the job stays due.
    if (auto db = state.db.lock(); db && **db) {
      if (auto st = (**db)->execute(
              "UPDATE rmm_sync_jobs SET last_run = datetime('now') WHERE tenant_id = ?1 AND connector = ?2",
              job.tenant_id, job.connector);
          !st) {
        logging::warn(kRmmLog, "RMM-Job {}/{}: last_run konnte nicht aktualisiert werden: {}", job.tenant_id,
                      job.connector, st.error());
      }
    }
    results.push_back(run->to_json());
  }
  return results;
}

}  // namespace brisel::commands::integrations
