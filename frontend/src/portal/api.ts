import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The customer portal's part of the command catalogue, composed by
// testing/command-api.ts: access tokens that let a customer see their tickets.

export interface CustomerPortalTokenInput {
  tenant_id: string;
  customer_email: string;
  expires_hours: number;
}

export interface CustomerPortalToken {
  token: string;
  [member: string]: unknown;
}

export const createCustomerPortalToken = (input: CustomerPortalTokenInput) =>
  invokeCommand<CustomerPortalToken | OfflineResult>('create_customer_portal_token', { input });

// The customer portal page's commands: each carries the portal token.

export interface PortalIdentity {
  tenant_name: string;
  customer_email: string;
  [member: string]: unknown;
}

export interface CustomerTicket {
  id: string;
  subject: string;
  status: string;
  priority: string;
  message_count: number;
  created_at: string;
  updated_at: string;
}

export interface CustomerMessage {
  id: string;
  direction: string;
  sender_name: string | null;
  body_text: string | null;
  is_edited: boolean;
  created_at: string;
  attachment_count: number;
}

export const validateCustomerToken = (token: string) =>
  invokeCommand<PortalIdentity>('validate_customer_token', { token });
export const getCustomerTickets = (token: string) => invokeCommand<CustomerTicket[]>('get_customer_tickets', { token });
export const getCustomerTicketMessages = (token: string, ticketId: string) =>
  invokeCommand<CustomerMessage[]>('get_customer_ticket_messages', { token, ticketId });
export const createCustomerTicket = (token: string, subject: string, body: string) =>
  invokeCommand<unknown>('create_customer_ticket', { token, subject, body });
export const addCustomerMessage = (token: string, ticketId: string, body: string) =>
  invokeCommand<unknown>('add_customer_message', { token, ticketId, body });

/** An issued, unexpired token as listed: `token` holds only its first characters and "...". */
export interface ListedPortalToken {
  token: string;
  tenant_id: string;
  tenant_name: string;
  customer_email: string;
  expires_at: string;
  /** When it was issued, and the first characters of the token in the link; none for an entry of an older version. */
  created_at?: string | null;
  token_start?: string | null;
}

export const listCustomerPortalTokens = () => invokeCommand<ListedPortalToken[]>('list_customer_portal_tokens');
/** Withdraws every token that begins with the prefix; the listed masked text may be passed back as it is. */
export const revokeCustomerPortalToken = (tokenPrefix: string) =>
  invokeCommand<null | OfflineResult>('revoke_customer_portal_token', { tokenPrefix });
