/*
 * Turns a loaded import file into a JSON analysis: a type, a target field for each column and a
 * few sample rows per sheet, plus the tenant structure of the whole file. Columns are first mapped
 * by rules, with the result remembered for the load. Those still unknown go to an embedding model
 * and then to a language model, remote before local. A model's answer replaces a mapping only with
 * higher confidence, and a model that fails leaves the mappings as they were. Formats that state
 * their columns skip the models and the look at cell contents.
 */
#include "commands/import/analyze.hpp"

#include <algorithm>

#include "commands/import/args.hpp"
#include "commands/import/classify.hpp"
#include "commands/import/header_rules.hpp"
#include "commands/import/llm_mapper/llm_mapper.hpp"
#include "commands/import/llm_mapper/transport.hpp"
#include "commands/import/loader.hpp"
#include "commands/import/ml_mapper/mapper.hpp"
#include "commands/import/models/models.hpp"
#include "commands/import/structure.hpp"
#include "commands/import/text_rules.hpp"
#include "logging.hpp"

namespace brisel::imports {

// A row counts as table-like with at least two filled cells and at most one more than there are
// headers. More than 30 percent of the rows must qualify: 4 of 10 are enough, 3 of 10 are not.
bool is_tabular_sheet(const PreparedSheet& sheet) {
  if (sheet.rows.empty() || sheet.headers.size() < 2) return false;
  std::size_t table_like = 0;
  for (const auto& row : sheet.rows) {
    std::size_t non_empty = 0;
    for (const auto& c : row) non_empty += c.empty() ? 0 : 1;
    if (non_empty >= 2 && non_empty <= sheet.headers.size() + 1) ++table_like;
  }
  return static_cast<double>(table_like) / static_cast<double>(sheet.rows.size()) > 0.3;
}

namespace {

// The limit is in bytes, not characters: "abc" passes, but "äbc" has four bytes and does not. An
// empty text passes.
bool short_letters_digits(std::string_view s) {
  if (s.size() > 3) return false;
  for (std::size_t i = 0; i < s.size();) {
    if (!core::is_letter_or_digit(core::next_code_point(s, i))) return false;
  }
  return true;
}

}  // namespace

// One header can count as both generic and automatic, so the sum may exceed the number of headers.
// If 3 of 4 count twice, 1 - 6/4 gives -0.5, which is raised to 0.
float header_quality(const std::vector<std::string>& headers) {
  if (headers.empty()) return 0.0f;
  std::size_t generic = 0, automatic = 0;
  for (const auto& h : headers) {
    const std::string n = normalize_header(h);
    if (n.empty() || matches_generic_header(n) || short_letters_digits(n)) ++generic;
    const auto t = trim(h);
    if (t.empty() || t.starts_with("Spalte_")) ++automatic;
  }
  const float q = 1.0f - static_cast<float>(generic + automatic) / static_cast<float>(headers.size());
  return std::max(0.0f, q);
}

void merge_mappings(std::vector<ColumnMapping>& mappings, const std::vector<ColumnMapping>& results) {
  for (const auto& r : results) {
    auto it = std::find_if(mappings.begin(), mappings.end(),
                           [&](const ColumnMapping& m) { return m.source_header == r.source_header; });
    // Only a strictly higher confidence wins, so a tie keeps the earlier mapping; the negated test
    // also turns away a NaN. Results for a header the sheet does not have are ignored, and with
    // duplicate headers only the first is updated.
    if (it == mappings.end() || !(r.confidence > it->confidence)) continue;
    it->target_field = r.target_field;
    it->confidence = r.confidence;
  }
}

namespace {

std::vector<std::string> unknown_headers(const std::vector<ColumnMapping>& mappings) {
  std::vector<std::string> out;
  for (const auto& m : mappings) {
    // An Unknown with a confidence of 0.5 or more counts as settled and is not passed to a model.
    if (m.target_field == "Unknown" && m.confidence < 0.5f) out.push_back(m.source_header);
  }
  return out;
}

// The embedding model of one command: opened at the first need, at most
// once; a failure is dropped and not retried within the command. The session
// closes with the holder, at the end of the command.
struct EmbeddingHolder {
  enum class State { NotTried, Loaded, Failed } state = State::NotTried;
  std::string model_path;
  std::optional<ml::MinilmSession> session;
};

std::vector<ColumnMapping> embedding_fallback(EmbeddingHolder& holder, const std::vector<std::string>& headers) {
  if (holder.state == EmbeddingHolder::State::NotTried) {
    auto opened = ml::load_minilm_session(holder.model_path);
    if (opened) {
      holder.session.emplace(std::move(*opened));
      holder.state = EmbeddingHolder::State::Loaded;
    } else {
      logging::debug("brisel_lib::import::ml_mapper", "Embedding-Modell nicht verfuegbar: {}", opened.error().text);
      holder.state = EmbeddingHolder::State::Failed;
    }
  }
  // An empty result makes the following merge_mappings change nothing.
  if (holder.state != EmbeddingHolder::State::Loaded) return {};
  return ml::ml_map_columns(*holder.session, headers);
}

// The configuration of the open vault, read under the db lock, which is
// released before any model is called. A locked vault has none.
Result<std::optional<llm::LlmConfig>> current_llm_config(AppState& state) {
  auto key = require_field_key(state);
  BRISEL_TRY(auto db, state.db.lock());
  // No configuration is a normal outcome, not an error: the caller goes on to the local model. A
  // failing lock or a failing read of the configuration is returned as an error.
  if (!*db || !key) return std::optional<llm::LlmConfig>();
  return llm::load_llm_config(**db, *key);
}

// A dropped failure of a model path, at debug level. The quoted model answer
// is left out: it can echo the sheet's unmasked sample values.
void log_dropped(std::string_view path, const ImportError& error) {
  std::string_view text = error.text;
  if (const auto at = text.find(" \u2013 Antwort: "); at != std::string_view::npos) text = text.substr(0, at);
  logging::debug(llm::kLlmLog, "{} verworfen: {}", path, text);
}

// Step 4.7 of one sheet: the remote model when configured, else (or after
// its failure) a local model server of its own, started and stopped here.
// Every failure is dropped; the sheet keeps what it had.
void language_model_fallback(const std::optional<llm::LlmConfig>& config, const PreparedSheet& sheet,
                             std::vector<ColumnMapping>& mappings) {
  // A remote answer ends the step even if some columns stay unknown. The local model gets its turn
  // only without a configuration or after a remote failure.
  if (config) {
    auto remote = llm::llm_map_columns_remote(*config, sheet);
    if (remote) {
      merge_mappings(mappings, *remote);
      return;
    }
    log_dropped("Remote-LLM", remote.error());
  }
  if (unknown_headers(mappings).empty()) return;
  const auto model = phi3_model_path();
  if (!model) return;
  auto sidecar = llm::start_llama_sidecar(*model);
  if (!sidecar) {
    log_dropped("Lokales LLM", sidecar.error());
    return;
  }
  auto local = llm::llm_map_columns_local(*sidecar, sheet);
  // Stopped before the result is looked at, so the server ends after success and failure alike.
  llm::stop_llama_sidecar(*sidecar);
  if (local) {
    merge_mappings(mappings, *local);
  } else {
    log_dropped("Lokales LLM", local.error());
  }
}

}  // namespace

// Yields one mapping per header, in header order. Each field belongs to the first header that
// claims it; later claimants become Notes, which may occur any number of times.
std::vector<ColumnMapping> map_sheet_columns(const PreparedSheet& sheet, SheetType type, std::string_view format) {
  const bool stated = format_states_columns(format);
  std::vector<ColumnMapping> mappings;
  std::vector<std::string> used;
  for (const auto& header : sheet.headers) {
    auto [field, confidence] = map_header(normalize_header(header), type, !stated);
    const std::string name(field_name(field));
    if (field == ImportField::Notes) {
      mappings.push_back({header, name, confidence});
    } else if (field == ImportField::Unknown) {
      mappings.push_back({header, name, 0.0f});
    } else if (std::find(used.begin(), used.end(), name) != used.end()) {
      // 0.6 is just within the limit of the weak test below, so a demoted duplicate counts as weak
      // and can be reset to Unknown.
      mappings.push_back({header, "Notes", 0.6f});
    } else {
      used.push_back(name);
      mappings.push_back({header, name, confidence});
    }
  }
  const float quality = header_quality(sheet.headers);
  std::size_t weak = 0;
  for (const auto& m : mappings) {
    if ((m.target_field == "Unknown" || m.target_field == "Notes") && m.confidence <= 0.6f) ++weak;
  }
  // Poor headers or a majority of weak mappings put the uncertain guesses in doubt: 3 weak of 4
  // trigger the reset, 2 of 4 do not. The reset covers every mapping up to 0.6, whatever its
  // field, and makes it a candidate for the models.
  if (quality < 0.5f || static_cast<float>(weak) / static_cast<float>(mappings.size()) > 0.5f) {
    for (auto& m : mappings) {
      if (m.confidence <= 0.6f) {
        m.target_field = "Unknown";
        m.confidence = 0.0f;
      }
    }
  }
  if (!stated) sniff_columns(sheet.rows, mappings);
  return mappings;
}

namespace {

// The type and header mapping of sheet `pos`, from the file's memo when an
// earlier analysis of the same load computed them.
std::pair<SheetType, std::vector<ColumnMapping>> sheet_columns(const LoadedImport& loaded, std::size_t pos) {
  {
    std::lock_guard<std::mutex> lock(loaded.memo_mutex);
    if (pos < loaded.column_memo.size() && loaded.column_memo[pos]) {
      const auto& m = *loaded.column_memo[pos];
      return {static_cast<SheetType>(m.sheet_type), m.mappings};
    }
  }
  // Computed without the lock, so two threads may do the same sheet at once; the later one simply
  // stores its result over the other's.
  const SheetType type = classify_sheet(loaded.sheets[pos]);
  auto mappings = map_sheet_columns(loaded.sheets[pos], type, loaded.format);
  std::lock_guard<std::mutex> lock(loaded.memo_mutex);
  if (loaded.column_memo.size() <= pos) loaded.column_memo.resize(loaded.sheets.size());
  // Holds the rule-based mapping only. Model answers are merged into the caller's copy, so a
  // repeated analysis starts again from here.
  loaded.column_memo[pos] = SheetColumns{static_cast<int>(type), mappings};
  return {type, std::move(mappings)};
}

}  // namespace

Result<Json> analyze_file(AppState& state, std::string_view path) {
  BRISEL_TRY(auto loaded, load_import_file(state, path));
  return analyze_loaded(state, *loaded);
}

Result<Json> analyze_loaded(AppState& state, const LoadedImport& loaded) {
  const auto& sheets = loaded.sheets;
  // One tabular sheet is enough to go on. A file without sheets fails here too, since none_of is
  // true for an empty range.
  if (std::none_of(sheets.begin(), sheets.end(), is_tabular_sheet)) return fail(std::string("NOT_TABULAR_DATA"));

  // Shared by all sheets, so the model is opened at most once for the file.
  EmbeddingHolder embedding;
  embedding.model_path = minilm_model_path();
  struct Analysed {
    // Index in the file's sheet list. It can differ from the index in `analysed`, because sheets
    // without headers or rows are skipped.
    std::size_t position;
    Json json;
    std::vector<ColumnMapping> mappings;
  };
  std::vector<Analysed> analysed;
  for (std::size_t pos = 0; pos < sheets.size(); ++pos) {
    const auto& sheet = sheets[pos];
    if (sheet.headers.empty() || sheet.rows.empty()) continue;
    auto [type, mappings] = sheet_columns(loaded, pos);
    const std::string type_text(sheet_type_name(type));

    // The reader of such a format has named every column: a model's guess
    // would only make a customer or a password of its group path or tags.
    const bool stated = format_states_columns(loaded.format);
    if (auto unknown = unknown_headers(mappings); !stated && !unknown.empty()) {
      if (embedding.state != EmbeddingHolder::State::Failed) merge_mappings(mappings, embedding_fallback(embedding, unknown));
    }
    // Asked again, as the embedding model may have settled some of the columns.
    if (!stated && !unknown_headers(mappings).empty()) {
      // Unlike a model failure, an error here ends the whole analysis.
      BRISEL_TRY(auto config, current_llm_config(state));
      language_model_fallback(config, sheet, mappings);
    }

    Json s = Json::object();
    s["name"] = sheet.name;
    s["sheet_type"] = type_text;
    s["row_count"] = sheet.rows.size();
    s["headers"] = sheet.headers;
    s["mappings"] = mappings_json(mappings);
    Json samples = Json::array();
    for (std::size_t r = 0; r < sheet.rows.size() && r < 3; ++r) samples.push_back(sheet.rows[r].strings());
    s["sample_rows"] = std::move(samples);
    analysed.push_back({pos, std::move(s), std::move(mappings)});
  }

  std::vector<MappedSheet> mapped;
  // Points into `analysed`, hence a loop of its own after that vector has stopped growing; another
  // push_back could move the elements away.
  for (const auto& a : analysed) mapped.push_back({&sheets[a.position], &a.mappings});
  const TenantStructure structure = detect_tenant_structure(sheets, mapped, folder_column_of(loaded.format));

  Json out = Json::object();
  out["file_name"] = loaded.file_name;
  out["format"] = loaded.format;
  Json list = Json::array();
  for (auto& a : analysed) {
    // Tenant names go by sheet position in the file: if sheets 0 and 2 were analysed, they take
    // names 0 and 2.
    if (structure.mode == "SheetPerTenant" && a.position < structure.tenant_names.size()) {
      a.json["inferred_tenant"] = structure.tenant_names[a.position];
    }
    list.push_back(std::move(a.json));
  }
  out["sheets"] = std::move(list);
  out["structure"] = structure_json(structure);
  return out;
}

}  // namespace brisel::imports
