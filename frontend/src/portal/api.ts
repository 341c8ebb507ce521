import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The customer portal's part of the command catalogue, composed by
// lib/command-api.ts: access tokens that let a customer see their tickets.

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
