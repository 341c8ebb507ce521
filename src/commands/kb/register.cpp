/*
 * Binds the seven knowledge-base commands to their names on the dispatcher, each as a synchronous
 * handler that reads its arguments and calls the function of the same name with the application
 * state. BRISEL_TRY ends a handler at the first argument that does not read, so the command behind
 * it never starts. Creation and update share one reader for the input record.
 */
#include "commands/kb/kb.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::ArgReader;
using dispatch::opt_field;

// Null becomes none, while an empty string stays a value, so tags of "" and absent tags remain
// distinct. The member has to exist for at(); the record reader ensures that by filling absent
// optional members with null.
std::optional<std::string> opt_member(const Json& input, const char* name) {
  const auto& v = input.at(name);
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

Result<KbArticleInput> read_input(const ArgReader& a) {
  BRISEL_TRY(
      auto input,
      a.record("input", "KbArticleInput",
               {opt_field("tenant_id"), {"title", ArgKind::Text}, {"content", ArgKind::Text}, opt_field("tags")}));
  // Title and content are declared as required Text above, so they are read without a null check.
  return KbArticleInput{opt_member(input, "tenant_id"), input.at("title").get<std::string>(),
                        input.at("content").get<std::string>(), opt_member(input, "tags")};
}

}  // namespace

void register_kb_subsystem(dispatch::Registry& r) {
  using dispatch::Context;
  r.sync("get_kb_articles", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto tenant_id, a.opt_text("tenantId"));
    return get_kb_articles(c.app, tenant_id);
  });
  r.sync("get_kb_article", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return get_kb_article(c.app, id);
  });
  r.sync("create_kb_article", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto input, read_input(a));
    return create_kb_article(c.app, input);
  });
  r.sync("update_kb_article", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto input, read_input(a));
    return update_kb_article(c.app, id, input);
  });
  r.sync("delete_kb_article", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_kb_article(c.app, id);
  });
  r.sync("get_kb_article_versions", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return get_kb_article_versions(c.app, id);
  });
  // The version is read as a 32-bit integer, the type the stored numbers are compared with; its
  // range is left to the lookup, which finds no row for 0 or a negative number.
  r.sync("restore_kb_article_version", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto version, a.i32("version"));
    return restore_kb_article_version(c.app, id, version);
  });
}

}  // namespace brisel::commands
