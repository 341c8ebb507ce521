import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The mail accounts' part of the command catalogue, composed by
// testing/command-api.ts. The password goes to the back end only when saving and
// never comes back: the list carries no password member.

export interface EmailAccount {
  id: string;
  label: string;
  imap_host: string;
  imap_port: number;
  imap_tls: boolean;
  smtp_host: string;
  smtp_port: number;
  smtp_tls: boolean;
  email_address: string;
  username: string;
  poll_interval_seconds: number;
  is_active: boolean;
  created_at: string;
}

export interface SaveEmailAccountInput {
  id?: string;
  label: string;
  imap_host: string;
  imap_port?: number;
  imap_tls?: boolean;
  smtp_host: string;
  smtp_port?: number;
  smtp_tls?: boolean;
  email_address: string;
  username: string;
  password: string;
  poll_interval_seconds?: number;
}

export interface FetchFailure {
  uid: number;
  error: string;
}

export interface FetchEmailsResult {
  new_tickets: number;
  new_messages: number;
  failed_count: number;
  failures: FetchFailure[];
}

export const saveEmailAccount = (input: SaveEmailAccountInput) =>
  invokeCommand<EmailAccount | OfflineResult>('save_email_account', { input });
export const fetchEmails = (accountId: string) => invokeCommand<FetchEmailsResult>('fetch_emails', { accountId });
export const getEmailAccounts = () => invokeCommand<EmailAccount[]>('get_email_accounts', {});
export const deleteEmailAccount = (id: string) =>
  invokeCommand<null | OfflineResult>('delete_email_account', { id });
/** Sends a plain-text reply for the ticket through the account's SMTP server and records it. */
export const sendEmail = (accountId: string, ticketId: string, to: string, subject: string, body: string) =>
  invokeCommand<null>('send_email', { accountId, ticketId, to, subject, body });
/** Logs in to the account's IMAP and SMTP servers and out again; answers "Verbindung erfolgreich". */
export const testEmailConnection = (id: string) => invokeCommand<string>('test_email_connection', { id });
