// What the server transport needs of the page's stores and logger. The
// transport is loaded by this floor (invoke, the connection), so it may not
// import the stores and the logger back: they install their part here when
// they load, and the transport calls it through `serverHooks`.

export interface ServerLog {
  /** A routine message: the console only, never the log file. */
  info: (context: string, ...values: unknown[]) => void;
  warn: (context: string, ...values: unknown[]) => void;
  error: (context: string, ...values: unknown[]) => void;
}

export interface ServerHooks {
  /** The page's logger (the console only until the logger has loaded). */
  log: ServerLog;
  /** Locks the page once the team server's session has ended. */
  lockPage: () => void;
}

const consoleOnly: ServerLog = {
  info: (context, ...values) => console.info(`[${context}]`, ...values),
  warn: (context, ...values) => console.warn(`[${context}]`, ...values),
  error: (context, ...values) => console.error(`[${context}]`, ...values),
};

const hooks: ServerHooks = { log: consoleOnly, lockPage: () => undefined };

export const serverHooks: Readonly<ServerHooks> = hooks;

/** Installs a store's or the logger's part of the hooks. */
export function installServerHooks(part: Partial<ServerHooks>): void {
  Object.assign(hooks, part);
}

/** The page's logger as the transport reaches it. */
export const serverLog: ServerLog = {
  info: (context, ...values) => hooks.log.info(context, ...values),
  warn: (context, ...values) => hooks.log.warn(context, ...values),
  error: (context, ...values) => hooks.log.error(context, ...values),
};
