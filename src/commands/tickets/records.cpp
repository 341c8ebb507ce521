// The Ticket record, its row reader and the message fingerprint.
#include <cstdint>

#include <fmt/format.h>

#include "commands/security/security_support.hpp"
#include "commands/tickets/tickets.hpp"

namespace brisel::commands {
namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined; the callers use 13, 16, 17, 21
// and 32. For example, 0x8000000000000001 rotated by 1 gives 3.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // One round per word is the 1 in SipHash-1-3; the three closing rounds are the 3. The word
  // enters v3 before the round and v0 after it.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// SipHash-1-3 with both key halves 0 (the key XOR leaves the constants as they are).
std::uint64_t siphash13_zero_key(const std::uint8_t* data, std::size_t len) {
  SipState s;
  const std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Reads the eight bytes from last to first, which makes a little-endian word whatever the byte
    // order of the machine.
    for (int k = 7; k >= 0; --k) m = (m << 8) | data[i + static_cast<std::size_t>(k)];
    s.compress(m);
  }
  // The final word carries the low byte of the length on top and the 0 to 7 leftover bytes below.
  // With len 11, whole is 8, the top byte is 0x0b and bytes 8 to 10 fill the lowest 24 bits. It is
  // compressed even when no bytes are left over.
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t k = 0; k < len % 8; ++k) last |= static_cast<std::uint64_t>(data[whole + k]) << (8 * k);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// An optional text column that reads as null when it holds another storage type.
std::optional<std::string> lenient_text(const db::Statement& st, int col) {
  // A negative index means the selection has no such column, which also reads as null.
  if (col < 0) return std::nullopt;
  auto t = st.column_type(col);
  if (t != db::ColumnType::Text) return std::nullopt;
  return st.column_text(col);
}

Result<int> column_of(const db::Statement& st, std::string_view name) {
  const int i = st.column_index(name);
  if (i < 0) return fail(fmt::format("Invalid column name: {}", name));
  return i;
}

}  // namespace

// A member of another type, such as a number, counts as absent too.
std::optional<std::string> input_text(const Json& input, const char* name) {
  auto it = input.find(name);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// 0xFF never occurs in valid UTF-8, so it marks the end of the text. "ab" is hashed as 61 62 ff,
// the single word 0x0300000000ff6261. The result is stored with each new message, so a change here
// would give the same text a different hash from the stored one.
std::string message_hash(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  return fmt::format("{:016x}",
                     siphash13_zero_key(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Has to end exactly in "1=1": ticket_one_sql replaces the last three characters, and
// ticket_list_query appends its AND filters there. The LEFT JOIN keeps tickets without a tenant,
// with a null name.
std::string ticket_list_sql() {
  return "SELECT tk.id, tk.tenant_id, t.name, tk.email_account_id, tk.subject, tk.status, tk.priority, tk.source, "
         "tk.sender_email, tk.sender_name, tk.assigned_to, tk.closed_at, tk.created_at, tk.updated_at, "
         "(SELECT COUNT(*) FROM ticket_messages WHERE ticket_id = tk.id) AS msg_count, tk.sla_deadline, "
         "tk.sla_breached, tk.first_response_at FROM tickets tk LEFT JOIN tenants t ON tk.tenant_id = t.id "
         "WHERE 1=1";
}

// Any error makes the whole row unreadable: get_tickets then leaves the ticket out of the list,
// while get_ticket returns the error.
Result<Json> read_ticket_row(const db::Statement& st) {
  auto text = [&](std::string_view name) -> Result<std::string> {
    BRISEL_TRY(int i, column_of(st, name));
    return column_string(st, i);
  };
  auto opt = [&](std::string_view name) -> Result<Json> {
    BRISEL_TRY(int i, column_of(st, name));
    BRISEL_TRY(auto v, column_opt_string(st, i));
    return json_or_null(v);
  };
  Json t = Json::object();
  BRISEL_TRY(t["id"], text("id"));
  BRISEL_TRY(t["tenant_id"], opt("tenant_id"));
  BRISEL_TRY(t["tenant_name"], opt("name"));
  BRISEL_TRY(t["email_account_id"], opt("email_account_id"));
  BRISEL_TRY(t["subject"], text("subject"));
  BRISEL_TRY(t["status"], text("status"));
  BRISEL_TRY(t["priority"], text("priority"));
  BRISEL_TRY(t["source"], text("source"));
  BRISEL_TRY(t["sender_email"], opt("sender_email"));
  BRISEL_TRY(t["sender_name"], opt("sender_name"));
  BRISEL_TRY(t["assigned_to"], opt("assigned_to"));
  BRISEL_TRY(int count_col, column_of(st, "msg_count"));
  BRISEL_TRY(auto count, column_i32(st, count_col));
  t["message_count"] = count;
  BRISEL_TRY(t["closed_at"], opt("closed_at"));
  BRISEL_TRY(t["created_at"], text("created_at"));
  BRISEL_TRY(t["updated_at"], text("updated_at"));
  // The two SLA columns and first_response_at are read leniently: a missing column or an
  // unexpected storage type gives null or false, and the ticket stays readable.
  t["sla_deadline"] = json_or_null(lenient_text(st, st.column_index("sla_deadline")));
  const int breached = st.column_index("sla_breached");
  t["sla_breached"] = breached >= 0 && st.column_type(breached) == db::ColumnType::Integer &&
                      static_cast<std::int32_t>(st.column_int(breached)) != 0;
  t["first_response_at"] = json_or_null(lenient_text(st, st.column_index("first_response_at")));
  return t;
}

}  // namespace brisel::commands
