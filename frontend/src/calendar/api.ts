import { isServerModeActive } from '../lib/connection-store';
import { invokeCommand, isCommandAvailable } from '../lib/invoke';
import { snoozeArgs } from './model';

// The expiry calendar's part of the command catalogue, composed by
// testing/command-api.ts.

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

export interface SnoozedEntry {
  entity_type: string;
  entity_id: string;
  snooze_until: string;
}

export interface SnoozeRequest {
  entity_type: string;
  entity_id: string;
  permanent?: boolean;
  days?: number;
}

export const getExpiryCalendar = (includeTrash: boolean) =>
  invokeCommand<CalendarEntry[]>('get_expiry_calendar', { includeTrash });
export const getSnoozedEntries = (): Promise<SnoozedEntry[]> =>
  // Where the command is not available (a team server) there are no snoozes to read.
  isCommandAvailable('get_snoozed_entries') ? invokeCommand<SnoozedEntry[]>('get_snoozed_entries') : Promise.resolve([]);
export const snoozeCalendarEntry = (request: SnoozeRequest) =>
  invokeCommand<null>('snooze_calendar_entry', snoozeArgs(request, isServerModeActive()));
export const unsnoozeCalendarEntry = (entityType: string, entityId: string) =>
  invokeCommand<null>('unsnooze_calendar_entry', { entityType, entityId });
export const exportCalendarIcs = () => invokeCommand<string>('export_calendar_ics');
