import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// lib/ is the page's bottom floor: the bridge, the connection, the stores and
// the small helpers every area uses. It may reach the shared texts, the
// wrappers it sends through (an area's api.ts) and the server transport that
// invoke loads in server mode; a view, a shared component or the test hooks
// above it would pull the page's upper floors into everything.

const src = join(dirname(fileURLToPath(import.meta.url)), '..');
const IMPORT = /(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s+'([^']+)'|import\(\s*'([^']+)'\s*\)/g;

function importsOf(file: string): string[] {
  const text = readFileSync(join(src, file), 'utf8');
  const found: string[] = [];
  for (const match of text.matchAll(IMPORT)) {
    const imported = match[1] ?? match[2];
    if (imported.startsWith('.')) found.push(normalize(join(dirname(file), imported)).replace(/\\/g, '/'));
  }
  return found;
}

const isSource = (name: string) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name);
const libFiles = readdirSync(join(src, 'lib')).filter(isSource).map((name) => `lib/${name}`);
const serverFiles = readdirSync(join(src, 'server')).filter(isSource).map((name) => `server/${name}`);

const allowedBelow = (target: string) =>
  target.startsWith('lib/') || target === 'i18n' || target.startsWith('i18n/') || target.startsWith('server/') || /^[a-z-]+\/api(\.ts)?$/.test(target);

describe('the page bottom floor', () => {
  it('reads the imports it checks', () => {
    expect(importsOf('lib/invoke.ts')).toContain('lib/host');
    expect(importsOf('lib/invoke.ts')).toContain('server/http-client');
  });

  it('imports nothing of the views, the shared components or the test hooks', () => {
    const upward = libFiles.flatMap((file) => importsOf(file).filter((t) => !allowedBelow(t)).map((t) => `${file} -> ${t}`));
    expect(upward).toEqual([]);
  });

  it('is not imported back by the server transport it loads', () => {
    const loaded = new Set(libFiles.flatMap(importsOf).filter((t) => t.startsWith('server/')));
    expect(loaded.size).toBeGreaterThan(0);
    const back = serverFiles
      .filter((file) => loaded.has(file.replace(/\.tsx?$/, '')))
      .flatMap((file) => importsOf(file).filter((t) => t === 'lib/invoke').map((t) => `${file} -> ${t}`));
    expect(back).toEqual([]);
  });
});
