/*
 * Makes the credential functions callable by command name through the dispatcher. Each handler
 * first reads its arguments with ArgReader and stops at the first one that fails, so the function
 * behind it runs only with arguments of the declared kinds. It then passes on the application
 * state and returns that function's result unchanged; the password generator alone needs no state.
 * Argument names and kinds are fixed here, while checks on their content, such as lengths or
 * Base32, belong to the called functions.
 */
#include "commands/credentials/credentials.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {
namespace {

using dispatch::ArgKind;
using dispatch::FieldSpec;
using dispatch::opt_field;

}  // namespace

void register_credentials_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.sync("get_credentials", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto tenant_id, a.text("tenantId"));
    return get_credentials(c.app, tenant_id);
  });
  r.sync("create_credential", [](Context& c, const ArgReader& a) -> Result<Json> {
    // Only tenant_id and name are required. create_credential looks members up by these same
    // names, so a field added here has no effect until it is read there too.
    BRISEL_TRY(auto input, a.record("input", "CreateCredentialInput",
                                    {{"tenant_id", ArgKind::Text},
                                     {"name", ArgKind::Text},
                                     opt_field("type"),
                                     opt_field("url"),
                                     opt_field("host"),
                                     opt_field("port", ArgKind::I32),
                                     opt_field("username"),
                                     opt_field("password"),
                                     opt_field("notes"),
                                     opt_field("tags"),
                                     opt_field("rotation_days", ArgKind::I32),
                                     opt_field("otp_secret")}));
    return create_credential(c.app, input);
  });
  r.sync("delete_credential", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return delete_credential(c.app, id);
  });
  r.sync("decrypt_password", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto id, a.text("id"));
    BRISEL_TRY(auto purpose, a.opt_text("purpose"));
    // The purpose is parsed before anything is decrypted, so one that is refused opens no secret
    // and leaves no trace.
    BRISEL_TRY(auto use, record_support::parse_secret_use(purpose));
    return decrypt_password(c.app, id, use);
  });
  r.sync("decrypt_notes", [](Context& c, const ArgReader& a) -> Result<Answer> {
    BRISEL_TRY(auto id, a.text("id"));
    return decrypt_notes(c.app, id);
  });
  r.sync("update_credential", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    // Every field is optional here, the name included, and tenant_id is not among them, unlike in
    // the create command.
    BRISEL_TRY(auto input, a.record("input", "UpdateCredentialInput",
                                    {opt_field("name"), opt_field("type"), opt_field("url"), opt_field("host"),
                                     opt_field("port", ArgKind::I32), opt_field("username"), opt_field("password"),
                                     opt_field("notes"), opt_field("tags"), opt_field("rotation_days", ArgKind::I32),
                                     opt_field("otp_secret")}));
    return update_credential(c.app, id, input);
  });
  r.sync("get_otp_code", [](Context& c, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto id, a.text("id"));
    return get_otp_code(c.app, id);
  });
  r.sync("generate_password", [](Context&, const ArgReader& a) -> Result<Json> {
    PasswordOptions o;
    BRISEL_TRY(auto length, a.opt_u32("length"));
    BRISEL_TRY(auto uppercase, a.opt_boolean("uppercase"));
    BRISEL_TRY(auto lowercase, a.opt_boolean("lowercase"));
    BRISEL_TRY(auto digits, a.opt_boolean("digits"));
    BRISEL_TRY(auto special, a.opt_boolean("special"));
    // An absent length keeps the struct's default of 20; the upper limit of 4096 is enforced in
    // generate_password.
    o.length = length.value_or(o.length);
    // A class left out counts as chosen: a call without arguments draws from all four, and
    // "digits": false removes just the digits. Switching all four off is answered with a
    // validation error.
    o.uppercase = uppercase.value_or(true);
    o.lowercase = lowercase.value_or(true);
    o.digits = digits.value_or(true);
    o.special = special.value_or(true);
    return generate_password(o);
  });
}

}  // namespace brisel::commands
