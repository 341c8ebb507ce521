import { invokeCommand, isCommandAvailable } from '../lib/invoke';

// Time tracking's part of the command catalogue, composed by
// testing/command-api.ts: the live timers, stopping one into a time entry, the
// entries' changes and deletion, the summary and the categories. The listing
// of a tenant's entries (getTimeEntries) lives with the workspace frame.

export interface TimerStatus {
  timer_id: string;
  tenant_id: string | null;
  tenant_name: string | null;
  ticket_id: string | null;
  task: string | null;
  is_running: boolean;
  elapsed_seconds: number;
  block_count: number;
  started_at: string | null;
}

export interface CurrentTimerStatus {
  is_running: boolean;
  elapsed_seconds: number;
  started_at: string | null;
  timer_id: string | null;
  tenant_id: string | null;
  tenant_name: string | null;
  ticket_id: string | null;
  task: string | null;
}

export interface StartTimerInput {
  tenant_id?: string;
  ticket_id?: string;
  task?: string;
}

export interface StopTimerInput {
  timer_id: string;
  tenant_id: string;
  task: string;
  category_id?: string;
  notes?: string;
}

export interface TimeEntry {
  id: string;
  tenant_id: string;
  tenant_name: string | null;
  task: string;
  category_id: string | null;
  category_name: string | null;
  notes: string | null;
  started_at: string;
  stopped_at: string | null;
  duration_seconds: number | null;
  duration_formatted: string;
  hourly_rate: number | null;
  cost: number | null;
  created_at: string;
  ticket_id: string | null;
  timer_id: string | null;
}

export interface TimeEntryChange {
  task: string | null;
  categoryId: string | null;
  notes: string | null;
  startedAt: string | null;
  stoppedAt: string | null;
}

export interface ManualTimeInput {
  tenant_id: string;
  task: string;
  category_id?: string;
  notes?: string;
  started_at: string;
  stopped_at: string;
  hourly_rate?: number;
}

export interface TimeCategory {
  id: string;
  name: string;
  default_hourly_rate: number | null;
  color: string | null;
}

export interface TimeSummary {
  total_seconds: number;
  total_formatted: string;
  total_cost: number;
  by_category: { category_name: string; seconds: number; formatted: string; cost: number }[];
}

export interface TimerBlock {
  started_at: string;
  stopped_at: string;
  duration_seconds: number;
}

/** Without an input the timer has no tenant, ticket or task (the quick start). */
export const startTimer = (input: StartTimerInput | null = null) =>
  invokeCommand<CurrentTimerStatus>('start_timer', { input });
// Server mode has no timers: the idle status and empty lists, without a request.
const IDLE_TIMER: CurrentTimerStatus = {
  is_running: false,
  elapsed_seconds: 0,
  started_at: null,
  timer_id: null,
  tenant_id: null,
  tenant_name: null,
  ticket_id: null,
  task: null,
};
export const getTimerStatus = () =>
  isCommandAvailable('get_timer_status')
    ? invokeCommand<CurrentTimerStatus>('get_timer_status')
    : Promise.resolve({ ...IDLE_TIMER });
export const getAllTimers = () =>
  isCommandAvailable('get_all_timers') ? invokeCommand<TimerStatus[]>('get_all_timers') : Promise.resolve([]);
export const pauseTimer = (timerId: string) => invokeCommand<TimerStatus>('pause_timer', { timerId });
export const resumeTimer = (timerId: string) => invokeCommand<TimerStatus>('resume_timer', { timerId });
/** Null discards the current timer. */
export const discardTimer = (timerId: string | null) => invokeCommand<null>('discard_timer', { timerId });
export const restoreTimers = () =>
  isCommandAvailable('restore_timers') ? invokeCommand<TimerStatus[]>('restore_timers') : Promise.resolve([]);
export const stopTimer = (input: StopTimerInput) => invokeCommand<TimeEntry>('stop_timer', { input });
export const getTimerBlocks = (timerId: string) => invokeCommand<TimerBlock[]>('get_timer_blocks', { timerId });
export const createManualEntry = (input: ManualTimeInput) => invokeCommand<TimeEntry>('create_manual_entry', { input });
export const updateTimeEntry = (id: string, change: TimeEntryChange) =>
  invokeCommand<null>('update_time_entry', { id, ...change });
export const deleteTimeEntry = (id: string) => invokeCommand<null>('delete_time_entry', { id });
export const getTimeSummary = (tenantId: string, year: number, month: number) =>
  invokeCommand<TimeSummary>('get_time_summary', { tenantId, year, month });
export const getTimeCategories = () => invokeCommand<TimeCategory[]>('get_time_categories');
