#pragma once
// A real vault with a data directory of its own, one mail account and the
// .eml fixtures of tests/mail/data, ingested as the fetch hands them over.
#include <string>

#include "commands/mail/mail.hpp"
#include "commands/stored_files/stored_files.hpp"
#include "commands/trash/trash.hpp"
#include "support/build_paths.hpp"
#include "support/files_vault.hpp"

namespace brisel::test {

class MailTest : public FilesVaultTest {
 protected:
  void SetUp() override {
    FilesVaultTest::SetUp();
    exec_ok(conn(),
            "INSERT INTO email_accounts (id, label, imap_host, smtp_host, email_address, username) "
            "VALUES ('acc1', 'Support', 'imap.example.org', 'smtp.example.org', 'support@example.org', 'support')");
  }

  static std::string eml(const std::string& name) { return read_file(tests_dir() / "mail" / "data" / (name + ".eml")); }
  Result<commands::IngestOutcome> ingest(const std::string& raw) {
    return commands::ingest_fetched_mail(
        app_, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), "acc1", key_);
  }
  commands::IngestOutcome ingest_ok(const std::string& raw) {
    auto r = ingest(raw);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : commands::IngestOutcome::Duplicate;
  }
  // A small single-part mail with the given header lines.
  static std::string mail(const std::string& headers, const std::string& body = "Text\n") {
    return headers + "Content-Type: text/plain; charset=utf-8\n\n" + body;
  }
  std::string one(const std::string& sql) {
    auto r = q(sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
  }
  // The decrypted body of the message with that Message-ID.
  std::string body_of(const std::string& message_id) {
    auto st = conn().prepare("SELECT body_encrypted FROM ticket_messages WHERE message_id = ?1");
    EXPECT_TRUE(st);
    st->bind(1, message_id);
    auto row = st->step();
    EXPECT_TRUE(row && *row) << message_id;
    auto plain = core::decrypt_bytes(st->column_blob(0), key_);
    EXPECT_TRUE(plain);
    return plain ? std::string(plain->vec().begin(), plain->vec().end()) : std::string();
  }
};

}  // namespace brisel::test
