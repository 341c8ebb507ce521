/*
 * Lets the tenant readers address result columns by name instead of by number. The query text and
 * the enum describe the same 29 columns and must change together.
 */
#pragma once
// The SELECT of the tenant reads and the positions of its columns.
#include <string_view>

namespace brisel::commands::tenant_select {

inline constexpr std::string_view kSql =
    "SELECT id, name, color, contact_name, contact_email, contact_phone, default_hourly_rate, notes, is_favorite, "
    "created_at, updated_at, customer_number, address, city, zip, country, website, contact_deputy, opening_hours, "
    "custom_fields, logo_path, notes_encrypted, contact_email_encrypted, contact_phone_encrypted, "
    "sla_response_hours, sla_resolve_hours, vat_rate, vat_number, payment_terms FROM tenants";

// Values count up from 0 in SELECT order, so kIsFavorite is 8 and kPaymentTerms 28. A column
// inserted in only one of the two places shifts those after it, and readers would then pick up a
// neighbour's value.
enum Column : int {
  kId, kName, kColor, kContactName, kContactEmail, kContactPhone, kDefaultHourlyRate, kNotes, kIsFavorite,
  kCreatedAt, kUpdatedAt, kCustomerNumber, kAddress, kCity, kZip, kCountry, kWebsite, kContactDeputy,
  kOpeningHours, kCustomFields, kLogoPath, kNotesEncrypted, kContactEmailEncrypted, kContactPhoneEncrypted,
  kSlaResponseHours, kSlaResolveHours, kVatRate, kVatNumber, kPaymentTerms
};

}  // namespace brisel::commands::tenant_select
