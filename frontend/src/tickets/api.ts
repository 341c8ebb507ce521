import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The tickets' part of the command catalogue, composed by testing/command-api.ts.

export interface Ticket {
  id: string;
  tenant_id: string | null;
  tenant_name: string | null;
  email_account_id: string | null;
  subject: string;
  status: string;
  priority: string;
  source: string;
  sender_email: string | null;
  sender_name: string | null;
  assigned_to: string | null;
  message_count: number;
  closed_at: string | null;
  created_at: string;
  updated_at: string;
  sla_deadline: string | null;
  sla_breached: boolean;
  first_response_at: string | null;
  version?: number;
}

export interface TicketMessage {
  id: string;
  ticket_id: string;
  direction: string;
  sender_email: string | null;
  sender_name: string | null;
  subject: string | null;
  body_text: string | null;
  body_html: string | null;
  message_id: string | null;
  in_reply_to: string | null;
  is_edited: boolean;
  edited_at: string | null;
  created_at: string;
  attachment_count: number;
  message_hash: string | null;
}

export interface TicketDetailData {
  ticket: Ticket;
  messages: TicketMessage[];
}

export interface CreateTicketInput {
  subject: string;
  body?: string;
  priority?: string;
  tenant_id?: string;
  sender_email?: string;
  sender_name?: string;
}

export interface UpdateTicketInput {
  status?: string;
  priority?: string;
  tenant_id?: string;
  assigned_to?: string;
  subject?: string;
  version?: number;
}

export interface CreateMessageInput {
  direction?: string;
  body_text: string;
  sender_name?: string;
  sender_email?: string;
}

export const getTickets = (tenantId: string | null = null, status: string | null = null) =>
  invokeCommand<Ticket[]>('get_tickets', { tenantId, status });
export const getTicket = (id: string) => invokeCommand<TicketDetailData>('get_ticket', { id });
export const createTicket = (input: CreateTicketInput) =>
  invokeCommand<Ticket | OfflineResult>('create_ticket', { input });
export const updateTicket = (id: string, input: UpdateTicketInput) =>
  invokeCommand<null | OfflineResult>('update_ticket', { id, input });
export const deleteTicket = (id: string) => invokeCommand<null | OfflineResult>('delete_ticket', { id });
export const createTicketMessage = (ticketId: string, input: CreateMessageInput) =>
  invokeCommand<TicketMessage | OfflineResult>('create_ticket_message', { ticketId, input });
export const updateTicketMessage = (id: string, bodyText: string) =>
  invokeCommand<null | OfflineResult>('update_ticket_message', { id, bodyText });
