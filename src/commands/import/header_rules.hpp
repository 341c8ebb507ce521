#pragma once
// Header synonym rules (an exact pass with a sheet-type bonus and a
// Jaro-Winkler pass for near misses) and the value sniffer that revisits a
// sheet's weak columns.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/import/classify.hpp"
#include "commands/import/model.hpp"

namespace brisel::imports {

std::string normalize_header(std::string_view header);
// Jaro-Winkler over Unicode scalar values, in double precision.
double jaro_winkler(std::string_view a, std::string_view b);
// The synonyms first; `by_likeness` adds the Jaro-Winkler pass for a header
// that none of them names.
std::pair<ImportField, float> map_header(std::string_view normalized, SheetType sheet_type, bool by_likeness = true);
// Whether a normalised header is a notes word (Notiz, Notes, Bemerkung …).
bool is_notes_header(std::string_view normalized);
// Re-maps the weak columns from their values; a Notes column whose header is
// a notes word keeps Notes.
void sniff_columns(const TextRows& rows, std::vector<ColumnMapping>& mappings);

}  // namespace brisel::imports
