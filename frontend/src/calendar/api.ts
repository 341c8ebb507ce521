import { isServerModeActive } from '../lib/connection-store';
import { invokeCommand, isCommandAvailable } from '../lib/invoke';
import { snoozeArgs, type CalendarEntry, type SnoozeRequest, type SnoozedEntry } from './model';

export type { CalendarEntry, SnoozeRequest, SnoozedEntry } from './model';

// The expiry calendar's part of the command catalogue, composed by
// testing/command-api.ts.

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
