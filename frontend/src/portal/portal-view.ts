// What the customer portal page derives from its state, without drawing:
// the token in the page address, which screen shows, and the looks of a
// message.

export const PORTAL_TOKEN_PARAMETER = 'portal_token';

export interface PageAddress {
  pathname: string;
  search: string;
  hash: string;
}

/**
 * The portal token of a page address and the address to replace it with:
 * the same path and other query parameters, no fragment. No token: null and
 * the address is left alone.
 */
export function takePortalToken(address: PageAddress): { token: string | null; cleaned: string | null } {
  const params = new URLSearchParams(address.search);
  const token = params.get(PORTAL_TOKEN_PARAMETER);
  if (token === null) return { token: null, cleaned: null };
  params.delete(PORTAL_TOKEN_PARAMETER);
  const rest = params.toString();
  return { token, cleaned: address.pathname + (rest ? `?${rest}` : '') };
}

export type PortalScreen = 'invalid' | 'loading' | 'ticket' | 'list';

export function portalScreen(state: { failure: string | null; hasIdentity: boolean; openTicket: string | null }): PortalScreen {
  if (state.failure !== null) return 'invalid';
  if (!state.hasIdentity) return 'loading';
  return state.openTicket !== null ? 'ticket' : 'list';
}

/** A text that holds more than blanks can be sent (as typed, blanks included). */
export const canSend = (text: string, busy = false) => !busy && text.trim() !== '';

/** A closed ticket takes no reply. */
export const takesReply = (status: string | null | undefined) => status !== 'closed';

/** The customer's own messages against the provider's. */
export function messageLook(direction: string): { labelKey: string; className: string } {
  return direction === 'inbound'
    ? { labelKey: 'portal.you', className: 'border-l-4 border-blue-500 bg-blue-50' }
    : { labelKey: 'portal.support', className: 'border-l-4 border-green-500 bg-green-50' };
}
