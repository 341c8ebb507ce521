#pragma once
// The `Document` answer as the document commands build it.
#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "json/json.hpp"
#include "result.hpp"

namespace brisel::commands {

struct DocumentRow {
  std::string id;
  std::string tenant_id;
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> tags;
  std::string status;
  std::optional<std::string> file_path;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> mime_type;
  std::string created_at;
  std::string updated_at;
  Json classification;  // the stored level: text, or null for NULL

  // The stored file columns as read with COALESCE: "" and 0 mean none.
  void set_file_columns(const std::string& path, std::int64_t size, const std::string& mime);
  Json to_json() const;
  // The same answer, its texts moved into it (for a listing of many rows).
  Json take_json();
};

// The document as stored (its classification too), its body not opened (`content` is the plain
// column); "Query returned no rows" for an unknown id.
Result<Json> read_document(db::Connection& conn, const std::string& id);

}  // namespace brisel::commands
