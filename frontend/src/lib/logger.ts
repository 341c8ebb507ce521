import { frontendLog } from '../shell/api';
import { installServerHooks } from './server-hooks';

// Page logger: every record goes to the console, and the first 30 warnings
// and errors of a page load are also forwarded to the back end's log. The
// budget is taken before the asynchronous send starts, so a burst can never
// forward more. Routine news (a connection made, a replay done) is `info`:
// the console only, since the back end's log takes the page's warnings and
// errors alone, and such news would otherwise stand there as a warning and use
// up the budget before a real failure comes.

const FORWARD_BUDGET = 30;
const MESSAGE_LIMIT = 2000;

let budget = FORWARD_BUDGET;

type Level = 'warn' | 'error';

function describe(value: unknown): string {
  if (value instanceof Error) return `${value.message}\n${value.stack ?? ''}`;
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // falls through to the plain text form
  }
  return String(value);
}

export function formatLogMessage(values: unknown[]): string {
  return values.map(describe).join(' ').slice(0, MESSAGE_LIMIT);
}

function record(level: Level, context: string, values: unknown[]): void {
  try {
    (level === 'warn' ? console.warn : console.error)(`[${context}]`, ...values);
  } catch {
    // a console that fails must not fail the caller
  }
  if (budget <= 0) return;
  budget -= 1;
  try {
    frontendLog(level, context, formatLogMessage(values)).catch(() => undefined);
  } catch {
    // the logger never fails its caller
  }
}

export const log = {
  info: (context: string, ...values: unknown[]): void => {
    try {
      console.info(`[${context}]`, ...values);
    } catch {
      // a console that fails must not fail the caller
    }
  },
  warn: (context: string, ...values: unknown[]): void => record('warn', context, values),
  error: (context: string, ...values: unknown[]): void => record('error', context, values),
};

installServerHooks({ log });

let handlersInstalled = false;

export function installGlobalErrorHandlers(): void {
  if (handlersInstalled) return;
  handlersInstalled = true;
  window.addEventListener('error', (event: ErrorEvent) => {
    log.error('window.onerror', event.message, `${event.filename}:${event.lineno}`);
  });
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    log.error('unhandledrejection', event.reason);
  });
}
