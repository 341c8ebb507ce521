import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';

// Each test imports a fresh logger: the forwarding budget lasts one page load.
async function freshLogger() {
  vi.resetModules();
  return import('./logger');
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(removeFakeHost);

describe('page logger', () => {
  it('forwards the first 30 records of a page load and then writes to the console only', async () => {
    const host = installFakeHost();
    const { log } = await freshLogger();
    for (let i = 1; i <= 31; i++) log.warn('Burst', `record ${i}`);
    log.error('Burst', 'after the budget');
    await flush();
    expect(host.calls).toHaveLength(30);
    expect(host.calls[29].args).toEqual({ level: 'warn', context: 'Burst', message: 'record 30' });
    expect(console.warn).toHaveBeenCalledTimes(31);
    expect(console.warn).toHaveBeenLastCalledWith('[Burst]', 'record 31');
    expect(console.error).toHaveBeenCalledWith('[Burst]', 'after the budget');
  });

  it('writes routine news to the console only, leaving the budget to warnings and errors', async () => {
    const host = installFakeHost();
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const { log } = await freshLogger();
    for (let i = 1; i <= 40; i++) log.info('WS', 'connected');
    log.warn('WS', 'connection refused');
    await flush();
    expect(info).toHaveBeenCalledTimes(40);
    expect(info).toHaveBeenLastCalledWith('[WS]', 'connected');
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(host.calls.map((c) => c.args)).toEqual([{ level: 'warn', context: 'WS', message: 'connection refused' }]);
  });

  it('joins the values into one message cut to 2,000 characters', async () => {
    const host = installFakeHost();
    const { log } = await freshLogger();
    log.error('Ctx', 'x'.repeat(5000));
    const err = new Error('boom');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    log.warn('Ctx', 'text', err, { a: 1 }, 7, null, undefined, cyclic);
    await flush();
    expect(host.calls[0].args).toEqual({ level: 'error', context: 'Ctx', message: 'x'.repeat(2000) });
    expect(host.calls[1].args.message).toBe(
      `text boom\n${err.stack ?? ''} {"a":1} 7 null undefined [object Object]`.slice(0, 2000),
    );
  });

  it('never fails its caller, with or without the host', async () => {
    installFakeHost(() => {
      throw 'E_INTERNAL: log down';
    });
    const { log } = await freshLogger();
    expect(() => log.warn('Ctx', 'a')).not.toThrow();
    removeFakeHost();
    expect(() => log.error('Ctx', 'b')).not.toThrow();
    await flush();
  });

  it('reports uncaught errors and unhandled rejections', async () => {
    const host = installFakeHost();
    const { installGlobalErrorHandlers } = await freshLogger();
    installGlobalErrorHandlers();
    window.dispatchEvent(new ErrorEvent('error', { message: 'bad thing', filename: 'app.js', lineno: 12 }));
    const rejection = new Event('unhandledrejection') as Event & { reason: unknown };
    rejection.reason = 'E_DB: nope';
    window.dispatchEvent(rejection);
    await flush();
    expect(host.calls.map((c) => c.args)).toEqual([
      { level: 'error', context: 'window.onerror', message: 'bad thing app.js:12' },
      { level: 'error', context: 'unhandledrejection', message: 'E_DB: nope' },
    ]);
  });
});
