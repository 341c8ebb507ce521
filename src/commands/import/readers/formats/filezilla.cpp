#include "commands/import/readers/formats/structured.hpp"

namespace brisel::imports {

// Not built yet: the front door refuses this format before it gets here.
ReadResult<ParsedImportFile> read_filezilla_xml(std::string_view, std::string) {
  return read_fail(ImportError::Kind::InvalidFormat, "reader not built");
}

}  // namespace brisel::imports
