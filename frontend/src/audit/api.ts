import { invokeCommand } from '../lib/invoke';

// The audit trail's part of the command catalogue, composed by
// testing/command-api.ts: the security events and the field-access log as
// lists, the check of the hash chain and the anchors a user keeps outside
// the vault.

export interface SecurityEvent {
  action: string | null;
  created_at: string | null;
  details: string | null;
  entity_id: string | null;
  entity_name: string | null;
  entity_type: string | null;
  event_code: string | null;
  event_hash: string | null;
  id: string;
  security_severity: string | null;
  source_info: string | null;
}

export interface FieldAccess {
  access_reason: string | null;
  accessed_at: string;
  accessed_by: string | null;
  entity_id: string;
  entity_type: string;
  field_name: string;
  id: string;
  /** The read record's name and tenant; none for a record deleted since. */
  entity_name?: string | null;
  tenant_id?: string | null;
  tenant_name?: string | null;
}

export interface AuditChainReport {
  chain_breaks: number;
  first_break_at: string | null;
  last_verified_hash: string;
  total_events: number;
  valid: boolean;
}

export interface AuditAnchor {
  exported_at: string;
  last_hash: string;
  last_timestamp: string;
  signature: string;
  total_events: number;
  version: number;
}

export type AnchorCheck =
  | { anchored_at: string; anchored_events: number; valid: true }
  | { reason: string; valid: false };

/** The newest security events, at most `limit` (a negative limit lists all). */
export const getSecurityEvents = (severity: string | null = null, limit: number | null = null) =>
  invokeCommand<SecurityEvent[]>('get_security_events', { severity, limit });
/** The 200 newest reads of secret fields, for the vault or one entity type. */
export const getFieldAccessLog = (entityType: string | null = null, entityId: string | null = null) =>
  invokeCommand<FieldAccess[]>('get_field_access_log', { entityType, entityId });
export const verifyAuditChain = () => invokeCommand<AuditChainReport>('verify_audit_chain');
export const exportAuditAnchor = () => invokeCommand<AuditAnchor>('export_audit_anchor');
export const verifyAuditAnchor = (anchorJson: string) => invokeCommand<AnchorCheck>('verify_audit_anchor', { anchorJson });
