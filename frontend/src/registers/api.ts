import { isServerModeActive } from '../lib/connection-store';
import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The part of the command catalogue behind the vulnerability, change-request
// and disaster-recovery test registers, composed by testing/command-api.ts.

export interface Vulnerability {
  id: string;
  tenant_id: string;
  cve_id: string | null;
  software_name: string;
  affected_version: string | null;
  severity: string;
  cvss_score: number | null;
  description: string | null;
  discovered_at?: string;
  fixed_version: string | null;
  patch_status: string;
  responsible: string | null;
  review_date?: string | null;
  remediation_notes: string | null;
  compliance_requirement: string | null;
  compliance_level: string | null;
  lifecycle_status?: string;
  created_at?: string;
  updated_at?: string;
  [member: string]: unknown;
}

/** The members the register edits; a member left out is not written. */
export interface VulnerabilityFields {
  cve_id?: string;
  software_name?: string;
  affected_version?: string;
  severity?: string;
  cvss_score?: number;
  description?: string;
  fixed_version?: string;
  patch_status?: string;
  responsible?: string;
  remediation_notes?: string;
  compliance_requirement?: string;
  compliance_level?: string;
}

export interface CreateVulnerabilityInput extends VulnerabilityFields {
  /** The local back end requires one; null is sent as it stands and refused there. */
  tenant_id: string | null;
  software_name: string;
}

export interface ChangeRequest {
  id: string;
  tenant_id: string | null;
  title: string;
  description: string | null;
  entity_type?: string | null;
  entity_id?: string | null;
  change_type: string;
  risk_level: string;
  old_values?: string | null;
  new_values?: string | null;
  status: string;
  requester: string | null;
  approver: string | null;
  approval_date?: string | null;
  implementation_date?: string | null;
  rollback_plan: string | null;
  created_at: string;
  updated_at?: string;
  /** A rejected request's reason, as its rejection's audit entry keeps it (null when none was given). */
  rejection_reason?: string | null;
  [member: string]: unknown;
}

export interface CreateChangeRequestInput {
  tenant_id?: string | null;
  title: string;
  description?: string;
  change_type?: string;
  risk_level?: string;
  rollback_plan?: string;
}

export interface DrTest {
  id: string;
  tenant_id: string | null;
  backup_solution_id?: string | null;
  test_type: string;
  result: string | null;
  scheduled_date: string | null;
  executed_date: string | null;
  next_test_date: string | null;
  rto_target_hours: number | null;
  rto_achieved_hours: number | null;
  rpo_target_hours: number | null;
  rpo_achieved_hours: number | null;
  findings: string | null;
  created_at?: string;
  [member: string]: unknown;
}

export interface CreateDrTestInput {
  tenant_id?: string | null;
  test_type?: string;
  scheduled_date?: string;
  executed_date?: string;
  /** Whole hours: the back end stores them as 32-bit integers. */
  rto_target_hours?: number;
  rto_achieved_hours?: number;
  rpo_target_hours?: number;
  rpo_achieved_hours?: number;
  result?: string;
  findings?: string;
  next_test_date?: string;
}

/**
 * A tenant's vulnerabilities. Without a tenant a team server lists them all
 * (the command with no arguments), while the local back end has no such
 * listing (it reads per tenant): the answer is empty and nothing is sent.
 */
export function getVulnerabilities(tenantId: string | null = null): Promise<Vulnerability[]> {
  if (tenantId) return invokeCommand<Vulnerability[]>('get_vulnerabilities', { tenantId });
  return isServerModeActive() ? invokeCommand<Vulnerability[]>('get_vulnerabilities') : Promise.resolve([]);
}
export const createVulnerability = (input: CreateVulnerabilityInput) =>
  invokeCommand<Vulnerability | OfflineResult>('create_vulnerability', { input });
export const updateVulnerability = (id: string, input: VulnerabilityFields) =>
  invokeCommand<Vulnerability | OfflineResult>('update_vulnerability', { id, input });
export const deleteVulnerability = (id: string) => invokeCommand<null | OfflineResult>('delete_vulnerability', { id });

export const getChangeRequests = (tenantId: string | null = null) =>
  invokeCommand<ChangeRequest[]>('get_change_requests', { tenantId });
export const createChangeRequest = (input: CreateChangeRequestInput) =>
  invokeCommand<ChangeRequest | OfflineResult>('create_change_request', { input });
/** The approval names who approves: the request keeps it as its evidence. */
export const approveChangeRequest = (id: string, approver: string) =>
  invokeCommand<ChangeRequest | OfflineResult>('approve_change_request', { id, approver });
/** The reason may be empty; it is kept with the rejection's audit entry. */
export const rejectChangeRequest = (id: string, reason: string) =>
  invokeCommand<ChangeRequest | OfflineResult>('reject_change_request', { id, reason });
export const deleteChangeRequest = (id: string) => invokeCommand<null | OfflineResult>('delete_change_request', { id });

export const getDrTests = (tenantId: string | null = null) => invokeCommand<DrTest[]>('get_dr_tests', { tenantId });
export const createDrTest = (input: CreateDrTestInput) => invokeCommand<DrTest | OfflineResult>('create_dr_test', { input });
export const deleteDrTest = (id: string) => invokeCommand<null | OfflineResult>('delete_dr_test', { id });

/** One disclosure of a vulnerability to an outside party; written once, only deleted afterwards. */
export interface VulnerabilityDisclosure {
  id: string;
  vulnerability_id: string;
  disclosed_to: string;
  disclosure_date: string;
  response_date: string | null;
  response_summary: string | null;
  escalation_level: number;
  public_url: string | null;
  created_at: string;
}

export interface NewVulnerabilityDisclosure {
  disclosedTo: string;
  responseDate: string | null;
  responseSummary: string | null;
  publicUrl: string | null;
}

/** The members of an edit; one left out is not written. */
export type RegisterEditInput = Record<string, unknown>;

/** Moves the vulnerability one step on; the answer is the new state. */
export const transitionVulnerabilityLifecycle = (id: string, newStatus: string) =>
  invokeCommand<string | OfflineResult>('transition_vulnerability_lifecycle', { id, newStatus });
export const getVulnerabilityDisclosures = (vulnerabilityId: string) =>
  invokeCommand<VulnerabilityDisclosure[]>('get_vulnerability_disclosures', { vulnerabilityId });
export const createVulnerabilityDisclosure = (vulnerabilityId: string, d: NewVulnerabilityDisclosure) =>
  invokeCommand<VulnerabilityDisclosure | OfflineResult>('create_vulnerability_disclosure', { vulnerabilityId, ...d });
export const deleteVulnerabilityDisclosure = (id: string) => invokeCommand<null | OfflineResult>('delete_vulnerability_disclosure', { id });

export const updateChangeRequest = (id: string, input: RegisterEditInput) =>
  invokeCommand<ChangeRequest | OfflineResult>('update_change_request', { id, input });
export const updateDrTest = (id: string, input: RegisterEditInput) => invokeCommand<DrTest | OfflineResult>('update_dr_test', { id, input });
