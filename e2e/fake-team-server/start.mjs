// Starts the fake team server as a child process, reads its port, and stops
// it by its pid. Every wait is bounded.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// From the text of the address: a test page's own URL class must not matter.
const SERVER = join(dirname(fileURLToPath(import.meta.url)), 'server.mjs');

export async function startFakeTeamServer({ port = 0, timeoutMs = 10_000 } = {}) {
  const args = [SERVER, ...(port ? ['--port', String(port)] : [])];
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const listening = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('fake team server did not start in time')), timeoutMs);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        try {
          resolve(JSON.parse(line).port);
        } catch (failure) {
          reject(failure);
        }
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`fake team server exited (${code})`));
    });
  }).catch((failure) => {
    child.kill('SIGKILL');
    throw failure;
  });
  // Later lines answer pause and resume.
  let rest = '';
  const waiting = [];
  child.stdout.on('data', (chunk) => {
    rest += chunk;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) waiting.shift()?.(line);
  });
  const signal = (name) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`fake team server did not answer ${name}`)), timeoutMs);
      waiting.push(() => {
        clearTimeout(timer);
        resolve();
      });
      process.kill(child.pid, name);
    });
  const url = `http://127.0.0.1:${listening}`;
  const control = async (path, body = {}) => {
    const res = await fetch(`${url}/__fake/${path}`, { method: 'POST', body: JSON.stringify(body) });
    const answer = await res.text();
    return answer ? JSON.parse(answer) : null;
  };
  return {
    port: listening,
    url,
    pid: child.pid,
    control,
    reset: () => control('reset'),
    log: () => control('log'),
    /** Stops listening; requests and sockets fail until `resume`. The state stays. */
    pause: () => signal('SIGUSR2'),
    /** Listens again on the same port. */
    resume: () => signal('SIGUSR1'),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        const kill = setTimeout(() => child.kill('SIGKILL'), 5_000);
        child.once('exit', () => {
          clearTimeout(kill);
          resolve();
        });
        process.kill(child.pid, 'SIGTERM');
      }),
  };
}
