// The wire protocol of the page with a team server: for each command the
// page sends in server mode, the HTTP method and the path. ":name" segments
// are filled from the arguments (`fillPath`); a few entries send arguments
// under other keys (`rename`), leave some out (`drop`), or take the path's
// ":id" from an argument of another name (`idFrom`, removed from the body).
// Each entry also names the command's arguments as its wrapper sends them and
// the back end's reader takes them ("input.tenant_id": the member `tenant_id`
// of the record `input`, listed where it fills the path); for commands only a
// team server answers, the names of the nearest local command. Server mode
// sends the upload of a document to the created document's `id`.
// Entries that no view calls yet belong to the protocol all the same.

export type ServerMethod = 'GET' | 'POST' | 'PUT' | 'DELETE';

export interface MappingOptions {
  idFrom?: string;
  rename?: Record<string, string>;
  drop?: string[];
}

export interface MappingEntry extends MappingOptions {
  command: string;
  method: ServerMethod;
  path: string;
  args: readonly string[];
}

type Row = [string, ServerMethod, string, string[], MappingOptions?];

const ROWS: Row[] = [
  ['get_tenants', 'GET', '/api/tenants', []],
  ['get_tenant', 'GET', '/api/tenants/:id', ['id']],
  ['create_tenant', 'POST', '/api/tenants', ['input']],
  ['update_tenant', 'PUT', '/api/tenants/:id', ['id', 'input']],
  ['delete_tenant', 'DELETE', '/api/tenants/:id', ['id']],
  ['toggle_favorite', 'POST', '/api/tenants/:id/favorite', ['id']],
  ['get_credentials', 'GET', '/api/tenants/:tenantId/credentials', ['tenantId']],
  ['create_credential', 'POST', '/api/tenants/:tenantId/credentials', ['input.tenant_id']],
  ['update_credential', 'PUT', '/api/credentials/:id', ['id', 'input']],
  ['delete_credential', 'DELETE', '/api/credentials/:id', ['id']],
  ['get_licenses', 'GET', '/api/tenants/:tenantId/licenses', ['tenantId']],
  ['create_license', 'POST', '/api/tenants/:tenantId/licenses', ['input.tenant_id']],
  ['update_license', 'PUT', '/api/licenses/:id', ['id', 'input']],
  ['delete_license', 'DELETE', '/api/licenses/:id', ['id']],
  ['get_contracts', 'GET', '/api/tenants/:tenantId/contracts', ['tenantId']],
  ['create_contract', 'POST', '/api/tenants/:tenantId/contracts', ['input.tenant_id']],
  ['update_contract', 'PUT', '/api/contracts/:id', ['id', 'input']],
  ['delete_contract', 'DELETE', '/api/contracts/:id', ['id']],
  ['get_infrastructure', 'GET', '/api/tenants/:tenantId/infrastructure', ['tenantId']],
  ['create_infrastructure', 'POST', '/api/tenants/:tenantId/infrastructure', ['input.tenant_id']],
  ['update_infrastructure', 'PUT', '/api/infrastructure/:id', ['id', 'input']],
  ['delete_infrastructure', 'DELETE', '/api/infrastructure/:id', ['id']],
  ['get_infra_connections', 'GET', '/api/tenants/:tenantId/infra-connections', ['tenantId']],
  ['create_infra_connection', 'POST', '/api/tenants/:tenantId/infra-connections', ['input.tenant_id']],
  ['delete_infra_connection', 'DELETE', '/api/infra-connections/:id', ['id']],
  ['get_documents', 'GET', '/api/tenants/:tenantId/documents', ['tenantId']],
  ['create_document', 'POST', '/api/tenants/:tenantId/documents', ['input.tenant_id']],
  ['update_document', 'PUT', '/api/documents/:id', ['id', 'title', 'content', 'tags', 'status']],
  ['delete_document', 'DELETE', '/api/documents/:id', ['id']],
  ['get_time_entries', 'GET', '/api/tenants/:tenantId/time-entries', ['tenantId']],
  ['create_manual_entry', 'POST', '/api/tenants/:tenantId/time-entries', ['input.tenant_id']],
  ['update_time_entry', 'PUT', '/api/time-entries/:id', ['id', 'task', 'categoryId', 'notes', 'startedAt', 'stoppedAt', 'hourlyRate']],
  ['delete_time_entry', 'DELETE', '/api/time-entries/:id', ['id']],
  ['get_time_summary', 'GET', '/api/tenants/:tenantId/time-summary', ['tenantId', 'year', 'month']],
  ['get_time_categories', 'GET', '/api/time-categories', []],
  ['get_risk_assessments', 'GET', '/api/tenants/:tenantId/risks', ['tenantId']],
  ['create_risk_assessment', 'POST', '/api/tenants/:tenantId/risks', ['input.tenant_id']],
  ['update_risk_assessment', 'PUT', '/api/risks/:id', ['id', 'input']],
  ['delete_risk_assessment', 'DELETE', '/api/risks/:id', ['id']],
  ['get_backup_solutions', 'GET', '/api/tenants/:tenantId/backup-solutions', ['tenantId']],
  ['create_backup_solution', 'POST', '/api/tenants/:tenantId/backup-solutions', ['input.tenant_id']],
  ['update_backup_solution', 'PUT', '/api/backup-solutions/:id', ['id', 'input']],
  ['delete_backup_solution', 'DELETE', '/api/backup-solutions/:id', ['id']],
  ['get_risk_dashboard', 'GET', '/api/tenants/:tenantId/risk-dashboard', ['tenantId']],
  ['get_expiry_calendar', 'GET', '/api/calendar', ['includeTrash']],
  ['snooze_calendar_entry', 'POST', '/api/calendar/snooze', ['input']],
  ['unsnooze_calendar_entry', 'POST', '/api/calendar/unsnooze', ['entityType', 'entityId'], { rename: { entityType: 'entity_type', entityId: 'entity_id' } }],
  ['global_search', 'GET', '/api/search', ['query'], { rename: { query: 'q' } }],
  ['get_trash', 'GET', '/api/trash', []],
  ['restore_from_trash', 'POST', '/api/trash/:trashId/restore', ['trashId']],
  ['permanently_delete', 'DELETE', '/api/trash/:trashId', ['trashId']],
  ['empty_trash', 'POST', '/api/trash/empty', []],
  ['get_activity_feed', 'GET', '/api/audit-log', ['limit', 'offset', 'tenantId']],
  ['get_users', 'GET', '/api/users', []],
  ['invite_user', 'POST', '/api/users', ['input']],
  ['remove_user', 'DELETE', '/api/users/:id', ['id']],
  ['get_me', 'GET', '/api/auth/me', []],
  ['get_api_tokens', 'GET', '/api/api-tokens', []],
  ['create_api_token', 'POST', '/api/api-tokens', ['input']],
  ['revoke_api_token', 'DELETE', '/api/api-tokens/:id', ['id']],
  ['get_credential', 'GET', '/api/credentials/:id', ['id']],
  ['get_license', 'GET', '/api/licenses/:id', ['id']],
  ['upload_document', 'POST', '/api/documents/:id/upload', ['id', 'sourcePath']],
  ['download_document', 'GET', '/api/documents/:id/download', ['id']],
  ['get_tickets', 'GET', '/api/tickets', ['tenantId', 'status'], { rename: { tenantId: 'tenant_id' } }],
  ['get_ticket', 'GET', '/api/tickets/:id', ['id']],
  ['create_ticket', 'POST', '/api/tickets', ['input']],
  ['update_ticket', 'PUT', '/api/tickets/:id', ['id', 'input']],
  ['delete_ticket', 'DELETE', '/api/tickets/:id', ['id']],
  ['create_ticket_message', 'POST', '/api/tickets/:ticketId/messages', ['ticketId', 'input']],
  ['update_ticket_message', 'PUT', '/api/ticket-messages/:id', ['id', 'bodyText'], { rename: { bodyText: 'body_text' } }],
  ['create_customer_portal_token', 'POST', '/api/portal/tokens', ['input']],
  ['list_customer_portal_tokens', 'GET', '/api/portal/tokens', []],
  ['revoke_customer_portal_token', 'DELETE', '/api/portal/tokens/:id', ['tokenPrefix'], { idFrom: 'tokenPrefix' }],
  ['create_secret_link', 'POST', '/api/secret-links', ['token_hash', 'payload_encrypted', 'content_type', 'one_time', 'expires_hours']],
  ['list_secret_links', 'GET', '/api/secret-links', []],
  ['revoke_secret_link', 'DELETE', '/api/secret-links/:id', ['id']],
  ['get_attachments', 'GET', '/api/messages/:entityId/attachments', ['entityType', 'entityId'], { drop: ['entityType'] }],
  ['delete_attachment', 'DELETE', '/api/attachments/:id', ['id']],
  ['get_email_accounts', 'GET', '/api/email-accounts', []],
  ['save_email_account', 'POST', '/api/email-accounts', ['input']],
  ['delete_email_account', 'DELETE', '/api/email-accounts/:id', ['id']],
  ['test_email_connection', 'POST', '/api/email-accounts/:id/test', ['id']],
  ['fetch_emails', 'POST', '/api/email-accounts/:accountId/fetch', ['accountId']],
  ['send_email', 'POST', '/api/email/send', ['accountId', 'ticketId', 'to', 'subject', 'body'], { rename: { accountId: 'account_id', ticketId: 'ticket_id' } }],
  ['merge_tenants', 'POST', '/api/tenants/merge', ['sourceId', 'targetId'], { rename: { sourceId: 'source_id', targetId: 'target_id' } }],
  ['get_sync_state', 'GET', '/api/sync/state', []],
  ['create_backup', 'POST', '/api/admin/backup', ['reason']],
  ['list_backups', 'GET', '/api/admin/backup/list', []],
  ['check_for_update', 'GET', '/api/admin/update/check', []],
  ['apply_update', 'POST', '/api/admin/update/apply', []],
  ['get_vulnerabilities', 'GET', '/api/vulnerabilities', ['tenantId']],
  ['create_vulnerability', 'POST', '/api/vulnerabilities', ['input']],
  ['get_vulnerability', 'GET', '/api/vulnerabilities/:id', ['id']],
  ['update_vulnerability', 'PUT', '/api/vulnerabilities/:id', ['id', 'input']],
  ['delete_vulnerability', 'DELETE', '/api/vulnerabilities/:id', ['id']],
  ['get_vulnerability_disclosures', 'GET', '/api/vulnerabilities/:id/disclosures', ['vulnerabilityId'], { idFrom: 'vulnerabilityId' }],
  ['create_vulnerability_disclosure', 'POST', '/api/vulnerabilities/:id/disclosures', ['vulnerabilityId', 'disclosedTo', 'responseDate', 'responseSummary', 'publicUrl'], { idFrom: 'vulnerabilityId' }],
  ['delete_vulnerability_disclosure', 'DELETE', '/api/vulnerability-disclosures/:id', ['id']],
  ['check_sla_breaches', 'POST', '/api/sla/check', []],
  ['get_sla_breaches', 'GET', '/api/sla/breaches', ['tenantId']],
  ['escalate_ticket', 'POST', '/api/tickets/:id/escalate', ['ticketId', 'level', 'escalatedTo'], { idFrom: 'ticketId' }],
  ['get_sla_metrics', 'GET', '/api/sla/metrics', []],
  ['calculate_sla_metrics', 'POST', '/api/sla/metrics', ['period']],
  ['get_incident_metrics', 'GET', '/api/sla/incident-metrics', ['period']],
  ['get_compliance_reports', 'GET', '/api/compliance/reports', ['tenantId']],
  ['generate_compliance_report', 'POST', '/api/compliance/reports', ['tenantId', 'standard', 'input']],
  ['get_compliance_report', 'GET', '/api/compliance/reports/:id', ['id']],
  ['get_roles', 'GET', '/api/roles', []],
  ['create_role', 'POST', '/api/roles', ['name', 'description', 'permissions']],
  ['update_role', 'PUT', '/api/roles/:id', ['id', 'name', 'description', 'permissions']],
  ['delete_role', 'DELETE', '/api/roles/:id', ['id']],
  ['assign_role', 'POST', '/api/roles/assign', ['userId', 'roleId']],
  ['remove_role', 'POST', '/api/roles/remove', ['userId', 'roleId']],
  ['check_permission', 'POST', '/api/roles/check-permission', ['entityType', 'action']],
  ['get_change_requests', 'GET', '/api/change-requests', ['tenantId']],
  ['create_change_request', 'POST', '/api/change-requests', ['input']],
  ['get_change_request', 'GET', '/api/change-requests/:id', ['id']],
  ['update_change_request', 'PUT', '/api/change-requests/:id', ['id', 'input']],
  ['delete_change_request', 'DELETE', '/api/change-requests/:id', ['id']],
  ['approve_change_request', 'POST', '/api/change-requests/:id/approve', ['id', 'approver']],
  ['reject_change_request', 'POST', '/api/change-requests/:id/reject', ['id', 'reason']],
  ['get_vendors', 'GET', '/api/vendors', []],
  ['create_vendor', 'POST', '/api/vendors', ['input']],
  ['get_vendor', 'GET', '/api/vendors/:id', ['id']],
  ['update_vendor', 'PUT', '/api/vendors/:id', ['id', 'input']],
  ['delete_vendor', 'DELETE', '/api/vendors/:id', ['id']],
  ['assess_vendor_risk', 'POST', '/api/vendors/:id/assess-risk', ['id', 'riskScore']],
  ['get_vendor_assessments', 'GET', '/api/vendors/:id/assessments', ['vendorId'], { idFrom: 'vendorId' }],
  ['create_vendor_assessment', 'POST', '/api/vendors/:id/assessments', ['vendorId', 'category', 'score', 'maxScore', 'evidence', 'assessor', 'nextAssessmentDate'], { idFrom: 'vendorId' }],
  ['delete_vendor_assessment', 'DELETE', '/api/vendor-assessments/:id', ['id']],
  ['calculate_vendor_risk_score', 'POST', '/api/vendors/:id/calculate-risk', ['vendorId'], { idFrom: 'vendorId' }],
  ['get_dr_tests', 'GET', '/api/dr-tests', ['tenantId']],
  ['create_dr_test', 'POST', '/api/dr-tests', ['input']],
  ['get_dr_test', 'GET', '/api/dr-tests/:id', ['id']],
  ['update_dr_test', 'PUT', '/api/dr-tests/:id', ['id', 'input']],
  ['delete_dr_test', 'DELETE', '/api/dr-tests/:id', ['id']],
  ['get_classification_policies', 'GET', '/api/classification-policies', []],
  ['create_classification_policy', 'POST', '/api/classification-policies', ['input']],
  ['update_classification_policy', 'PUT', '/api/classification-policies/:id', ['id', 'input']],
  ['delete_classification_policy', 'DELETE', '/api/classification-policies/:id', ['id']],
  ['classify_entity', 'POST', '/api/classify', ['entityType', 'entityId', 'classification']],
  ['get_runbooks', 'GET', '/api/runbooks', []],
  ['create_runbook', 'POST', '/api/runbooks', ['input']],
  ['get_runbook', 'GET', '/api/runbooks/:id', ['id']],
  ['update_runbook', 'PUT', '/api/runbooks/:id', ['id', 'input']],
  ['delete_runbook', 'DELETE', '/api/runbooks/:id', ['id']],
  ['get_services', 'GET', '/api/services', []],
  ['create_service', 'POST', '/api/services', ['input']],
  ['get_service', 'GET', '/api/services/:id', ['id']],
  ['update_service', 'PUT', '/api/services/:id', ['id', 'input']],
  ['delete_service', 'DELETE', '/api/services/:id', ['id']],
  ['get_service_assets', 'GET', '/api/services/:id/assets', ['serviceId'], { idFrom: 'serviceId' }],
  ['add_service_asset', 'POST', '/api/services/:id/assets', ['serviceId', 'assetType', 'assetId', 'role'], { idFrom: 'serviceId' }],
  ['remove_service_asset', 'DELETE', '/api/service-assets/:id', ['id']],
  ['get_service_dependencies', 'GET', '/api/services/:id/dependencies', ['serviceId'], { idFrom: 'serviceId' }],
  ['add_service_dependency', 'POST', '/api/services/:id/dependencies', ['serviceId', 'dependsOnId', 'dependencyType', 'description'], { idFrom: 'serviceId' }],
  ['remove_service_dependency', 'DELETE', '/api/service-dependencies/:id', ['id']],
  ['get_cascade_impact', 'GET', '/api/services/:id/cascade-impact', ['serviceId'], { idFrom: 'serviceId' }],
  ['get_problems', 'GET', '/api/problems', ['tenantId']],
  ['create_problem', 'POST', '/api/problems', ['input']],
  ['get_problem', 'GET', '/api/problems/:id', ['id']],
  ['update_problem', 'PUT', '/api/problems/:id', ['id', 'input']],
  ['delete_problem', 'DELETE', '/api/problems/:id', ['id']],
  ['get_business_functions', 'GET', '/api/business-functions', ['tenantId']],
  ['create_business_function', 'POST', '/api/business-functions', ['input']],
  ['get_business_function', 'GET', '/api/business-functions/:id', ['id']],
  ['update_business_function', 'PUT', '/api/business-functions/:id', ['id', 'input']],
  ['delete_business_function', 'DELETE', '/api/business-functions/:id', ['id']],
  ['get_function_assets', 'GET', '/api/business-functions/:id/assets', ['functionId'], { idFrom: 'functionId' }],
  ['add_function_asset', 'POST', '/api/business-functions/:id/assets', ['functionId', 'assetType', 'assetId', 'dependencyType'], { idFrom: 'functionId' }],
  ['remove_function_asset', 'DELETE', '/api/function-assets/:id', ['id']],
  ['get_investigation_checklists', 'GET', '/api/investigation-checklists', []],
  ['create_investigation_checklist', 'POST', '/api/investigation-checklists', ['input']],
  ['get_investigation_checklist', 'GET', '/api/investigation-checklists/:id', ['id']],
  ['update_investigation_checklist', 'PUT', '/api/investigation-checklists/:id', ['id', 'input']],
  ['delete_investigation_checklist', 'DELETE', '/api/investigation-checklists/:id', ['id']],
  ['get_investigation_validations', 'GET', '/api/investigation-validations', ['ticketId']],
  ['create_investigation_validation', 'POST', '/api/investigation-validations', ['checklistId', 'ticketId', 'completedItems', 'notes']],
  ['get_investigation_score', 'GET', '/api/investigation-validations/:id/score', ['validationId'], { idFrom: 'validationId' }],
  ['get_security_alerts', 'GET', '/api/security-alerts', ['acknowledged']],
  ['acknowledge_security_alert', 'POST', '/api/security-alerts/:id/acknowledge', ['id']],
  ['resolve_security_alert', 'POST', '/api/security-alerts/:id/resolve', ['id', 'notes']],
  ['get_login_history', 'GET', '/api/login-history', ['limit']],
  ['get_anomaly_rules', 'GET', '/api/anomaly-rules', []],
  ['create_anomaly_rule', 'POST', '/api/anomaly-rules', ['ruleType', 'threshold', 'timeWindowMinutes']],
  ['delete_anomaly_rule', 'DELETE', '/api/anomaly-rules/:id', ['id']],
  ['get_legal_holds', 'GET', '/api/legal-holds', ['activeOnly']],
  ['create_legal_hold', 'POST', '/api/legal-holds', ['title', 'holdReason', 'description', 'entityType', 'entityId', 'tenantId']],
  ['release_legal_hold', 'POST', '/api/legal-holds/:id/release', ['id']],
  ['check_legal_hold', 'GET', '/api/legal-holds/check/:entityType/:entityId', ['entityType', 'entityId']],
  ['discovery_search', 'POST', '/api/discovery/search', ['query']],
  ['discovery_export', 'POST', '/api/discovery/export', ['title', 'queryParams']],
  ['get_discovery_exports', 'GET', '/api/discovery/exports', []],
  ['get_dependency_vulnerabilities', 'GET', '/api/dependency-vulnerabilities', ['status']],
  ['create_dependency_vulnerability', 'POST', '/api/dependency-vulnerabilities', ['packageName', 'packageVersion', 'ecosystem', 'cveId', 'severity', 'cvssScore', 'description', 'fixedVersion']],
  ['update_dependency_vulnerability_status', 'PUT', '/api/dependency-vulnerabilities/:id/status', ['id', 'status']],
  ['delete_dependency_vulnerability', 'DELETE', '/api/dependency-vulnerabilities/:id', ['id']],
  ['get_security_reviews', 'GET', '/api/security-reviews', []],
  ['create_security_review', 'POST', '/api/security-reviews', ['reviewType', 'scope', 'reviewer', 'nextReviewDate', 'notes']],
  ['delete_security_review', 'DELETE', '/api/security-reviews/:id', ['id']],
  ['get_app_security_summary', 'GET', '/api/app-security/summary', []],
  ['get_ai_systems', 'GET', '/api/ai-systems', []],
  ['create_ai_system', 'POST', '/api/ai-systems', ['name', 'purpose', 'modelType', 'provider', 'version', 'riskLevel', 'humanOversightRequired']],
  ['get_ai_system', 'GET', '/api/ai-systems/:id', ['id']],
  ['update_ai_system', 'PUT', '/api/ai-systems/:id', ['id', 'input']],
  ['delete_ai_system', 'DELETE', '/api/ai-systems/:id', ['id']],
  ['get_ai_decisions', 'GET', '/api/ai-decisions', ['aiSystemId', 'limit']],
  ['create_ai_decision', 'POST', '/api/ai-decisions', ['aiSystemId', 'decisionType', 'inputSummary', 'outputSummary', 'confidenceScore']],
  ['override_ai_decision', 'POST', '/api/ai-decisions/:id/override', ['id', 'reason']],
  ['get_ai_risks', 'GET', '/api/ai-systems/:id/risks', ['aiSystemId'], { idFrom: 'aiSystemId' }],
  ['create_ai_risk', 'POST', '/api/ai-systems/:id/risks', ['aiSystemId', 'riskCategory', 'riskDescription', 'probability', 'impact', 'mitigation'], { idFrom: 'aiSystemId' }],
  ['delete_ai_risk', 'DELETE', '/api/ai-risk-assessments/:id', ['id']],
  ['get_ai_governance_summary', 'GET', '/api/ai-governance/summary', []],
  ['import_upload_analyze', 'POST', '/api/imports/upload', ['path']],
  ['import_execute_server', 'POST', '/api/imports/execute', ['filePath']],
];

export const SERVER_MAPPING: ReadonlyMap<string, MappingEntry> = new Map(
  ROWS.map(([command, method, path, args, options]) => [command, { command, method, path, args, ...options }]),
);

/** The commands that only a team server answers; the local back end has none of them. */
export const SERVER_ONLY_COMMANDS: readonly string[] = [
  'get_users', 'invite_user', 'remove_user', 'get_me', 'get_api_tokens', 'create_api_token', 'revoke_api_token',
  'get_credential', 'get_license', 'download_document', 'create_secret_link', 'list_secret_links',
  'revoke_secret_link', 'get_sync_state', 'apply_update', 'get_vulnerability', 'update_role', 'delete_role',
  'remove_role', 'check_permission', 'get_change_request', 'get_vendor', 'get_dr_test', 'get_runbook', 'get_service',
  'get_cascade_impact', 'get_problem', 'get_business_function', 'get_investigation_checklist',
  'get_investigation_score', 'discovery_search', 'discovery_export', 'get_ai_system', 'create_ai_decision',
  'get_ai_risks', 'create_ai_risk', 'delete_ai_risk', 'import_upload_analyze', 'import_execute_server',
];

export function hasServerMapping(command: string): boolean {
  return SERVER_MAPPING.has(command);
}

export function serverMapping(command: string): MappingEntry | undefined {
  return SERVER_MAPPING.get(command);
}

type Args = Record<string, unknown>;

const snakeCase = (name: string) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
const present = (v: unknown) => v !== undefined && v !== null;

export interface ServerCall {
  path: string;
  /** The query (GET) or the JSON body (other methods). */
  payload: Args;
}

/**
 * Turns a command's arguments into its path and payload. Path values go in
 * percent-encoded, each as one segment, so "/", "?", "#" or ".." in a value
 * can never reach another path.
 */
export function fillPath(entry: MappingEntry, args: Args): ServerCall {
  const rest: Args = { ...args };
  const input = rest.input && typeof rest.input === 'object' ? (rest.input as Args) : undefined;
  const path = entry.path.replace(/:([A-Za-z]+)/g, (_segment, name: string) => {
    const topLevel = [name, ...(name === 'id' && entry.idFrom ? [entry.idFrom] : [])];
    let value: unknown;
    const fromTop = topLevel.find((key) => present(rest[key]));
    if (fromTop !== undefined) {
      value = rest[fromTop];
      delete rest[fromTop];
    } else if (input) {
      const candidates = [name, snakeCase(name), ...(name === 'id' ? ['vendor_id', 'tenant_id'] : [])];
      const fromInput = candidates.find((key) => present(input[key]));
      if (fromInput !== undefined) value = input[fromInput];
    }
    // An empty value is missing too: it must not fall back to another member, nor reach the collection's path.
    const text = present(value) ? String(value) : '';
    if (text === '') throw `E_VALIDATION: missing path parameter '${name}' for ${entry.path}`;
    // "." and ".." stay dot segments even when encoded; no record is called that.
    if (text === '.' || text === '..') throw `E_VALIDATION: invalid path parameter '${name}' for ${entry.path}`;
    return encodeURIComponent(text);
  });
  for (const key of Object.keys(rest)) if (rest[key] === undefined) delete rest[key];
  const payload: Args = input !== undefined ? { ...input } : rest;
  for (const [from, to] of Object.entries(entry.rename ?? {})) {
    if (from in payload) {
      payload[to] = payload[from];
      delete payload[from];
    }
  }
  for (const key of entry.drop ?? []) delete payload[key];
  return { path, payload };
}

function queryText(value: unknown): string {
  if (Array.isArray(value)) return value.map((v) => queryText(v)).join(',');
  if (typeof value === 'object' && value !== null) return JSON.stringify(value);
  return String(value);
}

/** The query of a GET: every member that is not null, names and values percent-encoded. */
export function queryString(payload: Args): string {
  const parts = Object.entries(payload)
    .filter(([, v]) => v !== null && v !== undefined)
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(queryText(v))}`);
  return parts.length ? `?${parts.join('&')}` : '';
}
