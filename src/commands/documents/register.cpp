/*
 * Binds the six document commands to the dispatcher by name. Each handler reads its arguments
 * through ArgReader and returns the reader's error before any document function runs; otherwise it
 * hands them, with the app state, to the function that does the work. No state is kept here
 * between calls.
 */
#include "commands/documents/documents.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

// Null or any other non-string becomes nullopt, while "" stays a present text. The member must
// exist in the record, because at() supplies no default.
std::optional<std::string> member_text(const Json& input, const char* name) {
  const auto& v = input.at(name);
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

}  // namespace

void register_documents_subsystem(dispatch::Registry& r) {
  using dispatch::ArgKind;
  using dispatch::ArgReader;
  using dispatch::Context;
  using dispatch::opt_field;
  r.sync("get_documents", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_documents(c.app, tenant_id);
  });
  r.sync("create_document", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, a.record("input", "CreateDocInput",
                                    {{"tenant_id", ArgKind::Text},
                                     {"title", ArgKind::Text},
                                     opt_field("content"),
                                     opt_field("tags"),
                                     opt_field("status")}));
    // The initialisers follow the member order of NewDocument; content, tags and status share one
    // type, so a swap would still compile. A content of "" counts as a body and is sealed, whereas
    // nullopt writes the row without needing the field key.
    return create_document(c.app, NewDocument{input.at("tenant_id").get<std::string>(),
                                              input.at("title").get<std::string>(), member_text(input, "content"),
                                              member_text(input, "tags"), member_text(input, "status")});
  });
  r.sync("update_document", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    DocumentChanges changes;
    // With all four unset, update_document records no version and only reads the row back.
    BRISEL_TRY(changes.title, a.opt_text("title"));
    BRISEL_TRY(changes.content, a.opt_text("content"));
    BRISEL_TRY(changes.tags, a.opt_text("tags"));
    BRISEL_TRY(changes.status, a.opt_text("status"));
    return update_document(c.app, id, changes);
  });
  r.sync("delete_document", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_document(c.app, id);
  });
  r.sync("upload_document", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    BRISEL_TRY(auto source, a.text("sourcePath"));
    return upload_document(c.app, tenant_id, source);
  });
  r.sync("open_document_file", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return open_document_file(c.app, id);
  });
}

}  // namespace brisel::commands
