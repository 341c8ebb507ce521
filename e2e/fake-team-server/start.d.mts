// Types of the starter, for the page's TypeScript tests.
export interface FakeTeamServer {
  port: number;
  url: string;
  pid: number;
  control(path: string, body?: Record<string, unknown>): Promise<any>;
  reset(): Promise<unknown>;
  log(): Promise<unknown[]>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  stop(): Promise<void>;
}
export function startFakeTeamServer(options?: { port?: number; timeoutMs?: number }): Promise<FakeTeamServer>;
