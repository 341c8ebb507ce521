import { hostInvoke } from '../lib/host';
import { invokeCommand } from '../lib/invoke';

// The shell's part of the command catalogue, composed by
// testing/command-api.ts: each wrapper shapes its arguments and sends the call
// through the command bridge.

export interface AppMode {
  mode: 'portable' | 'installed';
  data_path: string;
}

export const getAppMode = () => invokeCommand<AppMode>('get_app_mode');

/**
 * Forwards one page log record to the back end's log. It goes to the local
 * host directly, in either connection mode.
 */
export const frontendLog = (level: 'warn' | 'error', context: string, message: string) =>
  hostInvoke<null>('frontend_log', { level, context, message });
