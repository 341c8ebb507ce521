#pragma once
// The sentence-embedding column mapper: the header texts that the synonyms
// left unknown, and a fixed description of every target field, are turned
// into vectors by the local model minilm.onnx, and the field whose
// description is most similar to a header is proposed when the cosine
// similarity reaches 0.6. Only header texts reach the model, never values.
//
// The model takes int64 inputs input_ids, attention_mask and token_type_ids
// of shape [1, n] (ids from tokenizer.hpp) and gives a float output
// last_hidden_state (or output_0) of shape [1, n, d]; the embedding is the
// mean over all n positions, scaled to unit length.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/import/model.hpp"

namespace brisel::imports::ml {

// Below this best similarity a header stays "Unknown" (with that similarity).
inline constexpr float kMatchThreshold = 0.6f;

// One row per target field but Unknown, in this order; ties go to the
// earlier row.
extern const std::array<std::pair<ImportField, std::string_view>, 26> kFieldDescriptions;

// An open inference session on one model file. Closing it (destruction)
// releases the model. One call at a time: the session serialises its runs.
class MinilmSession {
 public:
  struct Impl;
  explicit MinilmSession(std::unique_ptr<Impl> impl);
  ~MinilmSession();
  MinilmSession(MinilmSession&&) noexcept;
  MinilmSession& operator=(MinilmSession&&) noexcept;
  MinilmSession(const MinilmSession&) = delete;
  MinilmSession& operator=(const MinilmSession&) = delete;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Fails with an MlModel error: "Modell nicht gefunden: {path}. Bitte
// minilm.onnx neben die Anwendung legen." when nothing exists at the path
// (the runtime library is not touched then), the runtime's load error, or
// "ONNX Session Builder: {}", "ONNX Optimization: {}", "ONNX Modell laden: {}".
ReadResult<MinilmSession> load_minilm_session(std::string_view model_path);

// The unit-length embedding of one text (all zeros stay zeros).
ReadResult<std::vector<float>> ml_embed_text(MinilmSession& session, std::string_view text);

// One mapping per header, in order, duplicates included; never fails (a
// header that cannot be embedded maps to Unknown with 0).
std::vector<ColumnMapping> ml_map_columns(MinilmSession& session, const std::vector<std::string>& headers);

// Cosine similarity in 32-bit floats; 0 for vectors of different length or
// with a zero sum of squares.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);

// The description vectors depend on the model alone, so by default a session
// embeds them once, at its first ml_map_columns, and keeps them; off, every
// call embeds them anew (the benchmark compares both).
void set_description_vectors_cached(bool cached);

// Model runs made by every session of the process so far (benchmarks).
std::uint64_t model_runs_total();

}  // namespace brisel::imports::ml
