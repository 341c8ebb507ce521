/*
 * Registers three asynchronous commands, whose handlers read their named arguments into a string
 * or a plain struct and pass that to the function that makes the exchange. An argument that fails
 * to read ends the handler with its error, so no request goes out on a half-read call. The
 * handlers leave the Context unused.
 */
#include "commands/server_proxy/server_proxy.hpp"
#include "dispatch/dispatcher.hpp"

namespace brisel::commands {

// All three run on the asynchronous pool: an exchange may take minutes.
void register_server_proxy_subsystem(dispatch::Registry& r) {
  using dispatch::ArgReader;
  using dispatch::Context;
  r.async("check_server_health", [](Context&, const ArgReader& a) -> Result<Json> {
    BRISEL_TRY(auto url, a.text("url"));
    return server_proxy::check_server_health(url);
  });
  r.async("server_fetch", [](Context&, const ArgReader& a) -> Result<Json> {
    server_proxy::FetchArgs args;
    BRISEL_TRY(args.url, a.text("url"));
    BRISEL_TRY(args.method, a.text("method"));
    BRISEL_TRY(args.body, a.opt_text("body"));
    BRISEL_TRY(args.token, a.opt_text("token"));
    BRISEL_TRY(auto headers, a.opt_text_map("headers"));
    if (headers) args.headers = std::move(*headers);
    return server_proxy::server_fetch(args);
  });
  r.async("server_fetch_binary", [](Context&, const ArgReader& a) -> Result<Json> {
    server_proxy::FetchBinaryArgs args;
    BRISEL_TRY(args.url, a.text("url"));
    BRISEL_TRY(args.method, a.text("method"));
    BRISEL_TRY(args.token, a.opt_text("token"));
    // This is a view, not a copy, so the text it points into must outlive the server_fetch_binary
    // call below.
    BRISEL_TRY(args.file_data, a.opt_text_view("fileData"));
    BRISEL_TRY(auto file_name, a.opt_text("fileName"));
    BRISEL_TRY(auto field_name, a.opt_text("fieldName"));
    BRISEL_TRY(auto mime_type, a.opt_text("mimeType"));
    // Assigned only when given, so an absent argument keeps the MultipartPart default: without
    // fileName the part is named "upload.bin".
    if (file_name) args.part.file_name = std::move(*file_name);
    if (field_name) args.part.field_name = std::move(*field_name);
    if (mime_type) args.part.mime_type = std::move(*mime_type);
    return server_proxy::server_fetch_binary(args);
  });
}

}  // namespace brisel::commands
