import { invokeCommand } from '../lib/invoke';

// Invoicing's part of the command catalogue, composed by testing/command-api.ts:
// the open time of a tenant, billing it, the invoices, their export and the
// hand-over to an invoicing service (which the page offers no control for).

export interface UnbilledTimeEntry {
  id: string;
  task: string;
  started_at: string;
  duration_seconds: number;
  hourly_rate: number;
  amount: number;
}

export interface Invoice {
  id: string;
  tenant_id: string;
  tenant_name: string | null;
  invoice_number: string;
  status: string;
  net_amount: number;
  vat_rate: number | null;
  vat_amount: number;
  gross_amount: number;
  currency: string;
  period_start: string | null;
  period_end: string | null;
  external_provider: string | null;
  external_id: string | null;
  entry_count: number;
  created_at: string;
}

export interface CreateInvoiceInput {
  tenant_id: string;
  time_entry_ids: string[];
  vat_rate_override?: number;
  notes?: string;
}

export interface InvoicePosition {
  amount: number;
  date: string;
  hourly_rate: number;
  hours: number;
  task: string;
}

export interface InvoiceExport {
  created_at: string;
  currency: string;
  gross_amount: number;
  invoice_number: string;
  net_amount: number;
  period_end: string | null;
  period_start: string | null;
  positions: InvoicePosition[];
  tenant: Record<string, string | null> | null;
  vat_amount: number;
  vat_rate: number | null;
}

export interface InvoiceSyncResult {
  external_id: string;
  provider: string;
}

export const getUnbilledTimeEntries = (tenantId: string) =>
  invokeCommand<UnbilledTimeEntry[]>('get_unbilled_time_entries', { tenantId });
export const createInvoice = (input: CreateInvoiceInput) => invokeCommand<Invoice>('create_invoice', { input });
/** Null lists the invoices of every tenant. */
export const getInvoices = (tenantId: string | null = null) => invokeCommand<Invoice[]>('get_invoices', { tenantId });
export const deleteInvoice = (id: string) => invokeCommand<null>('delete_invoice', { id });
export const exportInvoice = (id: string) => invokeCommand<InvoiceExport>('export_invoice', { id });
export const syncInvoiceToProvider = (invoiceId: string, providerKey: 'lexoffice' | 'sevdesk') =>
  invokeCommand<InvoiceSyncResult>('sync_invoice_to_provider', { invoiceId, providerKey });
/** `externalId` only with "mark_synced"; null keeps what is stored. */
export const resolveInvoiceSync = (invoiceId: string, action: 'mark_synced' | 'retry', externalId: string | null = null) =>
  invokeCommand<null>('resolve_invoice_sync', { invoiceId, action, externalId });
