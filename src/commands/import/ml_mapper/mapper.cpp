/*
 * Proposes a target field for each column header by comparing text embeddings computed with ONNX
 * Runtime. load_minilm_session opens the model and picks the output to read; ml_embed_text runs it
 * on one text and reduces the output to a single vector; ml_map_columns embeds the field
 * descriptions and the headers that way and takes the best cosine similarity. The descriptions'
 * vectors are normally kept in the session, so later calls run the model only for headers. Runtime
 * objects are held by small owners that release them on each return path.
 */
#include "commands/import/ml_mapper/mapper.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "commands/import/ml_mapper/ort_api.hpp"
#include "commands/import/ml_mapper/runtime.hpp"
#include "commands/import/ml_mapper/tokenizer.hpp"
#include "logging.hpp"

namespace brisel::imports::ml {

// Each text is embedded as one string, so adding or removing a word shifts the whole vector and
// with it the field's similarity to every header.
const std::array<std::pair<ImportField, std::string_view>, 26> kFieldDescriptions = {{
    {ImportField::Title, "Name Bezeichnung Titel Beschreibung Dienst Service Eintrag"},
    {ImportField::Username, "Benutzername Username Login Nutzer Anmeldename User Account"},
    {ImportField::Password, "Passwort Password Kennwort Geheimnis Secret PIN"},
    {ImportField::Url, "URL Webseite Website Link Adresse Webadresse Homepage"},
    {ImportField::Notes, "Notizen Notes Bemerkung Kommentar Hinweis Anmerkung Info"},
    {ImportField::IpAddress, "IP-Adresse IP Address Hostname Server Rechner Host"},
    {ImportField::Port, "Port Portnummer Netzwerk-Port"},
    {ImportField::LicenseKey, "Lizenzschlüssel License Key Seriennummer Serial Produktschlüssel Aktivierungscode"},
    {ImportField::ExpiryDate, "Ablaufdatum Expiry Gültig bis Verfallsdatum Expires Laufzeitende"},
    {ImportField::Cost, "Kosten Preis Cost Price Betrag Gebühr Monatlich"},
    {ImportField::Vendor, "Anbieter Vendor Hersteller Provider Lieferant Registrar"},
    {ImportField::ContractStart, "Vertragsbeginn Contract Start Startdatum Laufzeit ab Beginn"},
    {ImportField::ContractEnd, "Vertragsende Contract End Enddatum Laufzeit bis"},
    {ImportField::CancellationPeriod, "Kündigungsfrist Cancellation Period Frist Kündigung"},
    {ImportField::ClientName, "Kundenname Client Customer Mandant Firma Company Auftraggeber"},
    {ImportField::ContactPerson, "Ansprechpartner Contact Person Kontaktperson Zuständig"},
    {ImportField::Phone, "Telefon Phone Handy Mobile Rufnummer Festnetz"},
    {ImportField::Email, "E-Mail Email Mail Mailadresse"},
    {ImportField::MacAddress, "MAC-Adresse MAC Address Hardware-Adresse Netzwerkadresse"},
    {ImportField::SerialNumber, "Seriennummer Serial Number S/N Gerätenummer Inventarnummer"},
    {ImportField::Technologies, "Technologien Technologies Tech Stack Software-Stack Framework CMS"},
    {ImportField::ContractDuration, "Vertragslaufzeit Laufzeit Duration Dauer Vertragsdauer Monate"},
    {ImportField::CostInterval,
     "Kostenintervall Abrechnungszeitraum Billing Interval Zahlungsintervall monatlich jährlich"},
    {ImportField::AssignedTo, "Zugewiesen an Assigned To Seats Plätze Benutzer Lizenznehmer Anzahl"},
    {ImportField::AutoRenew, "Auto-Verlängerung Auto Renew Renewal automatisch verlängern"},
    {ImportField::CredentialType, "Typ Art Kategorie Type Zugriffsart Zugangstyp Verbindungstyp"},
}};

namespace {

constexpr std::string_view kLogTarget = "brisel_lib::import::ml_mapper";
constexpr ort::GraphOptimizationLevel kOptimizationLevel = ort::ORT_ENABLE_LAYOUT;
// Run pairs names and tensors by position, so this order must match the inputs array in
// ml_embed_text.
constexpr const char* kInputNames[] = {"input_ids", "attention_mask", "token_type_ids"};
// In order of preference: the first name wins even if the model lists the second one earlier.
constexpr std::string_view kOutputNames[] = {"last_hidden_state", "output_0"};

// Shared by all sessions and read at the start of each ml_map_columns call.
std::atomic<bool> g_cache_descriptions{true};
std::atomic<std::uint64_t> g_model_runs{0};

// Vectors are comparable only within one model, which is why these are kept per session and not
// globally.
struct Reference {
  ImportField field;
  std::vector<float> embedding;
};

tl::unexpected<ImportError> model_error(std::string text) { return read_fail(ImportError::Kind::MlModel, std::move(text)); }

// Owns one OrtValue.
struct Value {
  // The pointer may be null, as for an output that a failed run did not fill; the destructor then
  // does nothing.
  const ort::OrtApi* api = nullptr;
  ort::OrtValue* v = nullptr;
  Value() = default;
  Value(const ort::OrtApi* a, ort::OrtValue* value) : api(a), v(value) {}
  // Clearing the source leaves exactly one owner, so the value is not released twice when a vector
  // of these grows or a result is returned.
  Value(Value&& o) noexcept : api(o.api), v(o.v) { o.v = nullptr; }
  Value& operator=(Value&&) = delete;
  ~Value() {
    if (v) api->ReleaseValue(v);
  }
};

// Tests existence only. A directory passes too and is left for CreateSession to reject.
bool path_exists(std::string_view path) {
  struct stat st{};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace

// Everything one open model needs. load_minilm_session fills it step by step, so the pointers
// start null and the destructor releases just what was reached; api is set first because the
// releases go through it.
struct MinilmSession::Impl {
  const ort::OrtApi* api = nullptr;
  ort::OrtSession* session = nullptr;
  ort::OrtMemoryInfo* memory = nullptr;
  // ml_embed_text hands the runtime pointers into these strings, so they must not change once the
  // session is loaded.
  std::vector<std::string> output_names;
  // The output read, by position in output_names; none when the model has
  // neither accepted name.
  std::optional<std::size_t> output;
  // Held by ml_embed_text for its whole length. It is not recursive, so a caller that already
  // holds it, such as a changed ml_map_columns, would deadlock.
  std::mutex run_mutex;
  // Empty until the first ml_map_columns call with caching on.
  std::optional<std::vector<Reference>> references;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (memory) api->ReleaseMemoryInfo(memory);
    if (session) api->ReleaseSession(session);
  }
};

MinilmSession::MinilmSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr must see the full type to delete it. A
// moved-from session has no Impl left, so impl() must not be called on it.
MinilmSession::~MinilmSession() = default;
MinilmSession::MinilmSession(MinilmSession&&) noexcept = default;
MinilmSession& MinilmSession::operator=(MinilmSession&&) noexcept = default;

// Turning caching off does not discard vectors a session already holds; they are used again once
// it is turned back on.
void set_description_vectors_cached(bool cached) { g_cache_descriptions = cached; }
std::uint64_t model_runs_total() { return g_model_runs.load(); }

// Any failure returns at once with the text of the step that failed. A model with neither accepted
// output name still loads; ml_embed_text reports it later.
ReadResult<MinilmSession> load_minilm_session(std::string_view model_path) {
  if (!path_exists(model_path)) {
    return model_error(fmt::format("Modell nicht gefunden: {}. Bitte minilm.onnx neben die Anwendung legen.", model_path));
  }
  auto runtime = ort_runtime();
  if (!runtime) return model_error(runtime.error());
  const ort::OrtApi& api = *(*runtime)->api;

  ort::OrtSessionOptions* options = nullptr;
  if (auto* st = api.CreateSessionOptions(&options)) {
    return model_error("ONNX Session Builder: " + take_status_message(api, st));
  }
  // The options are needed only while the session is created, so the guard drops them on success
  // as well as on error.
  struct OptionsGuard {
    const ort::OrtApi& api;
    ort::OrtSessionOptions* o;
    ~OptionsGuard() { api.ReleaseSessionOptions(o); }
  } options_guard{api, options};
  if (auto* st = api.SetSessionGraphOptimizationLevel(options, kOptimizationLevel)) {
    return model_error("ONNX Optimization: " + take_status_message(api, st));
  }

  // Created before the session so that each early return below also closes whatever has been
  // opened.
  auto impl = std::make_unique<MinilmSession::Impl>();
  impl->api = &api;
  const std::string path(model_path);
  if (auto* st = api.CreateSession((*runtime)->env, path.c_str(), options, &impl->session)) {
    // After a failed create there is nothing to release, so the pointer is reset before the
    // destructor sees it.
    impl->session = nullptr;
    return model_error("ONNX Modell laden: " + take_status_message(api, st));
  }
  // Describes ordinary CPU memory, where the input vectors of ml_embed_text live; the tensors made
  // there refer to it.
  if (auto* st = api.CreateCpuMemoryInfo(ort::OrtArenaAllocator, ort::OrtMemTypeDefault, &impl->memory)) {
    impl->memory = nullptr;
    return model_error("ONNX Modell laden: " + take_status_message(api, st));
  }
  // This is the runtime's own default allocator, which is borrowed and therefore not released
  // here.
  ort::OrtAllocator* allocator = nullptr;
  std::size_t count = 0;
  if (auto* st = api.GetAllocatorWithDefaultOptions(&allocator)) {
    return model_error("ONNX Modell laden: " + take_status_message(api, st));
  }
  if (auto* st = api.SessionGetOutputCount(impl->session, &count)) {
    return model_error("ONNX Modell laden: " + take_status_message(api, st));
  }
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto* st = api.SessionGetOutputName(impl->session, i, allocator, &name)) {
      return model_error("ONNX Modell laden: " + take_status_message(api, st));
    }
    // The runtime allocated the name, so it is copied and then given back to the same allocator.
    // The outcome of that free is dropped and does not fail the load.
    impl->output_names.emplace_back(name ? name : "");
    if (name) take_status_message(api, api.AllocatorFree(allocator, name));
  }
  // The outer loop runs over the accepted names, which gives preference its effect: for outputs
  // {"output_0", "last_hidden_state"} the chosen position is 1.
  for (const auto wanted : kOutputNames) {
    for (std::size_t i = 0; i < impl->output_names.size() && !impl->output; ++i) {
      if (impl->output_names[i] == wanted) impl->output = i;
    }
    if (impl->output) break;
  }
  return MinilmSession(std::move(impl));
}

// Tokenises the text, runs the model on a batch of one, averages the position vectors and scales
// the mean to length 1. The lock covers all of it, so concurrent calls on one session queue up.
ReadResult<std::vector<float>> ml_embed_text(MinilmSession& session, std::string_view text) {
  auto& m = session.impl();
  const ort::OrtApi& api = *m.api;
  std::lock_guard lock(m.run_mutex);

  const auto ids = token_ids(text);
  const auto n = static_cast<std::int64_t>(ids.size());
  // The tensors below wrap these buffers without copying, so the vectors must outlive them and
  // must not be resized. Five ids give shape {1, 5}, a mask of five ones and five zero type ids.
  std::vector<std::int64_t> input_ids(ids.begin(), ids.end());
  std::vector<std::int64_t> attention_mask(ids.size(), 1);
  std::vector<std::int64_t> token_type_ids(ids.size(), 0);
  const std::array<std::int64_t, 2> shape{1, n};

  const auto make_tensor = [&](std::vector<std::int64_t>& data, std::string_view what) -> ReadResult<Value> {
    ort::OrtValue* v = nullptr;
    // The length is passed in bytes, the shape in elements: five ids are 40 bytes.
    if (auto* st = api.CreateTensorWithDataAsOrtValue(m.memory, data.data(), data.size() * sizeof(std::int64_t),
                                                      shape.data(), shape.size(), ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                                      &v)) {
      return model_error(fmt::format("{}: {}", what, take_status_message(api, st)));
    }
    return Value(&api, v);
  };
  auto ids_tensor = make_tensor(input_ids, "Input IDs tensor");
  if (!ids_tensor) return tl::unexpected(ids_tensor.error());
  auto mask_tensor = make_tensor(attention_mask, "Attention mask tensor");
  if (!mask_tensor) return tl::unexpected(mask_tensor.error());
  auto type_tensor = make_tensor(token_type_ids, "Token type IDs tensor");
  if (!type_tensor) return tl::unexpected(type_tensor.error());
  const ort::OrtValue* inputs[] = {ids_tensor->v, mask_tensor->v, type_tensor->v};

  // Only the output read is computed; a model with neither accepted name is
  // still run (with all its outputs), so a refused input is reported first.
  std::vector<const char*> requested;
  if (m.output) {
    requested.push_back(m.output_names[*m.output].c_str());
  } else {
    for (const auto& name : m.output_names) requested.push_back(name.c_str());
  }
  // Null entries ask the runtime to allocate the outputs itself; they then belong to this
  // function.
  std::vector<ort::OrtValue*> raw(requested.size(), nullptr);
  // Counted before the run, so failed runs are included in model_runs_total.
  ++g_model_runs;
  auto* run_status = api.Run(m.session, nullptr, kInputNames, inputs, 3, requested.data(), requested.size(), raw.data());
  // Ownership is taken before the status is looked at, so outputs are released on the error path
  // too.
  std::vector<Value> outputs;
  for (auto* v : raw) outputs.emplace_back(&api, v);
  if (run_status) return model_error("Inference: " + take_status_message(api, run_status));
  // When an accepted output exists it was the only one requested, so it is the front element.
  if (!m.output || outputs.empty() || !outputs.front().v) return model_error("Kein Output gefunden");

  ort::OrtValue* out = outputs.front().v;
  ort::OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto* st = api.GetTensorTypeAndShape(out, &info)) {
    return model_error("Output extrahieren: " + take_status_message(api, st));
  }
  struct InfoGuard {
    const ort::OrtApi& api;
    ort::OrtTensorTypeAndShapeInfo* i;
    ~InfoGuard() { api.ReleaseTensorTypeAndShapeInfo(i); }
  } info_guard{api, info};
  ort::ONNXTensorElementDataType type = ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto* st = api.GetTensorElementType(info, &type)) {
    return model_error("Output extrahieren: " + take_status_message(api, st));
  }
  // The data is read through a float pointer below, so any other element type has to be refused
  // first.
  if (type != ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return model_error(fmt::format("Output extrahieren: Elementtyp {} statt float", static_cast<int>(type)));
  }
  std::size_t rank = 0;
  if (auto* st = api.GetDimensionsCount(info, &rank)) {
    return model_error("Output extrahieren: " + take_status_message(api, st));
  }
  // dims[1] and dims[2] are read below, which needs at least three dimensions.
  if (rank < 3) return model_error("Unerwartete Output-Shape");
  std::vector<std::int64_t> dims(rank, 0);
  std::size_t element_count = 0;
  void* data = nullptr;
  if (auto* st = api.GetDimensions(info, dims.data(), dims.size())) {
    return model_error("Output extrahieren: " + take_status_message(api, st));
  }
  if (auto* st = api.GetTensorShapeElementCount(info, &element_count)) {
    return model_error("Output extrahieren: " + take_status_message(api, st));
  }
  if (auto* st = api.GetTensorMutableData(out, &data)) {
    return model_error("Output extrahieren: " + take_status_message(api, st));
  }

  // Mean over every position of the first batch entry (the markers
  // included; the mask plays no part), then unit length.
  const std::uint64_t positions = dims[1] > 0 ? static_cast<std::uint64_t>(dims[1]) : 0;
  // Zero or negative sizes become 0 before the unsigned conversion, which would otherwise turn
  // them into huge counts. With width 0 the embedding is empty and scores 0 against everything.
  const std::uint64_t width = dims[2] > 0 ? static_cast<std::uint64_t>(dims[2]) : 0;
  // The memory belongs to the output tensor and is valid only while outputs lives, so the result
  // is summed into a vector of its own.
  const auto* values = static_cast<const float*>(data);
  std::vector<float> v(width, 0.0f);
  // Values lie row after row, one row per position. Two positions of width 3 holding 1 to 6 sum to
  // {5, 7, 9} and average to {2.5, 3.5, 4.5}. The checks against element_count keep the reads
  // inside the tensor even if the dimensions promise more.
  for (std::uint64_t i = 0; i < positions; ++i) {
    const std::uint64_t row = i * width;
    if (row >= element_count) break;
    for (std::uint64_t j = 0; j < width && row + j < element_count; ++j) v[j] += values[row + j];
  }
  if (positions > 0) {
    const auto s = static_cast<float>(positions);
    for (auto& x : v) x /= s;
  }
  // For {3, 4} the sum of squares is 25 and the norm 5, giving {0.6, 0.8}. The test for q avoids
  // dividing by zero.
  float q = 0.0f;
  for (const float x : v) q += x * x;
  if (q > 0.0f) {
    const float norm = std::sqrt(q);
    for (auto& x : v) x /= norm;
  }
  return v;
}

// Divides by both lengths, so inputs need not be normalised: {1, 0} and {3, 4} give 3 / (5 * 1) =
// 0.6. Opposite vectors give a negative result.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0.0f;
  float dot = 0.0f, aa = 0.0f, bb = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  if (aa == 0.0f || bb == 0.0f) return 0.0f;
  return dot / (std::sqrt(bb) * std::sqrt(aa));
}

namespace {

// A description that cannot be embedded is logged and left out, so its field cannot be proposed
// from this list. The order of kFieldDescriptions is kept, which the tie rule in ml_map_columns
// relies on.
std::vector<Reference> embed_descriptions(MinilmSession& session) {
  std::vector<Reference> refs;
  for (const auto& [field, text] : kFieldDescriptions) {
    auto e = ml_embed_text(session, text);
    if (!e) {
      logging::debug(kLogTarget, "Beschreibung {} nicht eingebettet: {}", field_name(field), e.error().text);
      continue;
    }
    refs.push_back({field, std::move(*e)});
  }
  return refs;
}

}  // namespace

std::vector<ColumnMapping> ml_map_columns(MinilmSession& session, const std::vector<std::string>& headers) {
  // Declared outside the branches because refs may point at it until the last header is done.
  std::vector<Reference> fresh;
  const std::vector<Reference>* refs = nullptr;
  if (g_cache_descriptions) {
    auto& cached = session.impl().references;
    if (!cached) cached = embed_descriptions(session);
    refs = &*cached;
  } else {
    fresh = embed_descriptions(session);
    refs = &fresh;
  }

  std::vector<ColumnMapping> out;
  out.reserve(headers.size());
  for (const auto& header : headers) {
    // One model run per header; a repeated header is embedded again.
    auto e = ml_embed_text(session, header);
    if (!e) {
      logging::debug(kLogTarget, "Spaltenkopf nicht eingebettet: {}", e.error().text);
      out.push_back({header, "Unknown", 0.0f});
      continue;
    }
    // Starting at 0 means that zero or negative similarities never select a field.
    float best = 0.0f;
    ImportField field = ImportField::Unknown;
    for (const auto& ref : *refs) {
      const float s = cosine_similarity(*e, ref.embedding);
      // The strict comparison leaves a tie with the earlier field. A NaN similarity compares false
      // and is passed over.
      if (s > best) {
        best = s;
        field = ref.field;
      }
    }
    // The similarity is reported even when the field is withheld: a best of 0.55 gives "Unknown"
    // with 0.55, a best of 0.71 gives the field's name with 0.71.
    out.push_back({header, best >= kMatchThreshold ? std::string(field_name(field)) : std::string("Unknown"), best});
  }
  return out;
}

}  // namespace brisel::imports::ml
