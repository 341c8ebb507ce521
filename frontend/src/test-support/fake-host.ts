import { HOST_BRIDGE_NAME } from '../lib/host';

// A stand-in for the desktop host's bridge object: like the real one it sends
// the arguments and the answer through JSON text, rejects with the error text
// as a plain string, and it records every call the page makes through it.

export interface HostCall {
  command: string;
  args: Record<string, unknown>;
  argsJson: string;
}

/** Answers a command; throwing a string rejects the call with that text. */
export type HostHandler = (command: string, args: Record<string, unknown>) => unknown | Promise<unknown>;

export function installFakeHost(handler: HostHandler = () => null) {
  const calls: HostCall[] = [];
  const bridge = {
    invoke: async (command: string, args: unknown): Promise<unknown> => {
      const argsJson = JSON.stringify(args === undefined ? {} : args);
      const sent = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ command, args: sent, argsJson });
      const answer = await handler(command, sent);
      return JSON.parse(JSON.stringify(answer ?? null));
    },
  };
  (window as unknown as Record<string, unknown>)[HOST_BRIDGE_NAME] = bridge;
  return {
    calls,
    /** The calls of every command but the page's own log forwarding. */
    commandCalls: () => calls.filter((c) => c.command !== 'frontend_log'),
    remove: () => {
      delete (window as unknown as Record<string, unknown>)[HOST_BRIDGE_NAME];
    },
  };
}

export function removeFakeHost() {
  delete (window as unknown as Record<string, unknown>)[HOST_BRIDGE_NAME];
}
