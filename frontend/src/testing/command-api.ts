// The command catalogue, composed: every area keeps its wrappers in its own
// folder (src/<area>/api.ts) and its views import them from there (another
// area's from ../<area>/api). This file only joins the areas into one
// namespace, for the argument-shape test (lib/command-api.test.ts), which holds a
// row for every wrapper, and for the test hooks of automation builds. Each
// wrapper shapes its arguments (top-level keys in lower camelCase, a record as
// `input` with lower snake case members, empty optional filters as null) and
// sends the call through the command bridge.

export * from '../shell/api';
export * from '../settings/api';
export * from '../auth/api';
export * from '../vaults/api';
export * from '../tenants/api';
export * from '../backup/api';
export * from '../workspace/api';
export * from '../credentials/api';
export * from '../licenses/api';
export * from '../contracts/api';
export * from '../infrastructure/api';
export * from '../documents/api';
export * from '../kb/api';
export * from '../attachments/api';
export * from '../tickets/api';
export * from '../calendar/api';
export * from '../insights/api';
export * from '../trash/api';
export * from '../sla/api';
export * from '../integrations/api';
export * from '../import/api';
export * from '../time/api';
export * from '../invoicing/api';
export * from '../portal/api';
export * from '../mail/api';
export * from '../search/api';
export * from '../server/proxy';
export * from '../team/api';
export * from '../risk/api';
export * from '../governance/api';
export * from '../registers/api';
export * from '../security-registers/api';
export * from '../compliance/api';
export * from '../export/api';
export * from '../audit/api';
