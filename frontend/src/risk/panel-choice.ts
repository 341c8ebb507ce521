import { localStore } from '../lib/storage';

// Whether the person left a customer's risk panel open or collapsed: the
// panel opens so on the customer's next visit, also after a lock or a
// restart. Only the tenant's id and the choice are kept, nothing of the
// vault's content.

const KEY = 'brisel_risk_panel_open';

function readAll(): Record<string, boolean> {
  try {
    const parsed: unknown = JSON.parse(localStore()?.getItem(KEY) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, boolean>) : {};
  } catch {
    return {};
  }
}

/** The person's choice for the tenant's panel: open (true), collapsed (false), or none made. */
export function panelChoice(tenantId: string): boolean | null {
  const choice = readAll()[tenantId];
  return typeof choice === 'boolean' ? choice : null;
}

export function keepPanelChoice(tenantId: string, open: boolean): void {
  const all = readAll();
  if (all[tenantId] === open) return;
  all[tenantId] = open;
  try {
    localStore()?.setItem(KEY, JSON.stringify(all));
  } catch {
    // A full or refused storage only loses the choice.
  }
}
