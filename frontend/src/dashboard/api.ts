import { invokeCommand } from '../lib/invoke';

// The expiry calendar's wrapper as the dashboard needs it, until the
// calendar's own part of the catalogue is in this tree.

export interface CalendarEntry {
  entity_type: string;
  entity_id: string;
  name: string;
  tenant_name: string;
  tenant_id: string;
  expires_at: string;
  days_remaining: number;
  status: string;
  icon_hint: string;
}

export const getExpiryCalendar = (includeTrash: boolean) =>
  invokeCommand<CalendarEntry[]>('get_expiry_calendar', { includeTrash });
