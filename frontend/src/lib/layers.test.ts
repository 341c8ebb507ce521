import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The page's floors, from the bottom up. A module imports its own floor and
// the ones below it, never one above: a store or hook that several areas use
// lives on the floor they stand on, not in one of their rooms. Every floor may
// call an area's wrappers (`<area>/api`): they are the command catalogue, and
// send through the bridge at the bottom. The areas stand side by side on one
// floor and may use one another, as the back end's subsystems do.
const FLOORS: { name: string; places: string[] }[] = [
  // the bridge, the connection, the stores, the shared texts and the server transport invoke loads
  { name: 'the base', places: ['lib/', 'i18n/', 'server/', 'version.ts'] },
  // the dialog frame, the password field, the record kit
  { name: 'the shared pieces', places: ['components/'] },
  { name: 'the areas', places: [] },
  // the screens, the main layout and the view switch that compose the areas
  { name: 'the composition', places: ['shell/'] },
  { name: 'the entry and the test hooks', places: ['main.tsx', 'testing/', 'test-support/'] },
];
const AREAS = FLOORS.findIndex((floor) => floor.name === 'the areas');

const src = join(dirname(fileURLToPath(import.meta.url)), '..');
const IMPORT = /(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s+'([^']+)'|import\(\s*'([^']+)'\s*\)|(?:^|\n)\s*import\s+'([^']+)'/g;

const isSource = (name: string) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith('.d.ts');

function sourceFiles(folder = ''): string[] {
  return readdirSync(join(src, folder)).flatMap((name) => {
    const path = folder ? `${folder}/${name}` : name;
    if (statSync(join(src, path)).isDirectory()) return sourceFiles(path);
    return isSource(name) ? [path] : [];
  });
}

/** The page's source module an import names, or null for texts, styles and what lies outside the page. */
function resolve(target: string): string | null {
  if (target.startsWith('..')) return null;
  for (const candidate of [`${target}.ts`, `${target}.tsx`, `${target}/index.ts`, target]) {
    if (isSource(candidate) && existsSync(join(src, candidate))) return candidate;
  }
  return null;
}

/** Each module's imports of the page's own modules, static and `import()`. */
function importGraph(files: string[]): Map<string, string[]> {
  return new Map(
    files.map((file) => {
      const text = readFileSync(join(src, file), 'utf8');
      const found = new Set<string>();
      for (const match of text.matchAll(IMPORT)) {
        const imported = match[1] ?? match[2] ?? match[3];
        if (!imported.startsWith('.')) continue;
        const target = resolve(normalize(join(dirname(file), imported)).replace(/\\/g, '/'));
        if (target) found.add(target);
      }
      return [file, [...found]];
    }),
  );
}

/** The floor of a module; a place no floor names is an area (a top-level folder). */
function floorOf(file: string): number | null {
  const named = FLOORS.findIndex((floor) => floor.places.some((place) => (place.endsWith('/') ? file.startsWith(place) : file === place)));
  if (named >= 0) return named;
  return file.includes('/') ? AREAS : null;
}

const isWrapper = (file: string) => /^[a-z-]+\/api\.ts$/.test(file);

/** Every import that runs up a floor, and every module in a place no floor names. */
function floorFaults(graph: Map<string, string[]>): string[] {
  const faults: string[] = [];
  for (const [file, targets] of graph) {
    const own = floorOf(file);
    if (own === null) {
      faults.push(`${file}: in no floor`);
      continue;
    }
    for (const target of targets) {
      const theirs = floorOf(target);
      if (theirs !== null && theirs > own && !isWrapper(target)) {
        faults.push(`${file} -> ${target} (${FLOORS[own].name} imports ${FLOORS[theirs].name})`);
      }
    }
  }
  return faults;
}

/** Every module of the server transport that reaches, through its imports, a module outside it that loads the transport. */
function transportFaults(graph: Map<string, string[]>): string[] {
  const inTransport = (file: string) => file.startsWith('server/');
  const loaders = new Set([...graph].filter(([file, targets]) => !inTransport(file) && targets.some(inTransport)).map(([file]) => file));
  const faults: string[] = [];
  for (const start of [...graph.keys()].filter(inTransport)) {
    const seen = new Set<string>([start]);
    const path = new Map<string, string>([[start, start]]);
    const queue = [start];
    while (queue.length > 0) {
      const file = queue.shift()!;
      for (const target of graph.get(file) ?? []) {
        if (seen.has(target)) continue;
        seen.add(target);
        path.set(target, `${path.get(file)} -> ${target}`);
        if (loaders.has(target)) faults.push(path.get(target)!);
        else queue.push(target);
      }
    }
  }
  return faults;
}

// Imports still running up a floor, each to be moved to the floor it serves;
// whoever moves one removes its entry here (a listed import that is gone fails).
const STILL_TO_MOVE: string[] = [];

const graph = importGraph(sourceFiles());

describe("the page's floors", () => {
  it('reads the imports it checks', () => {
    expect(graph.get('lib/invoke.ts')).toEqual(expect.arrayContaining(['lib/host.ts', 'server/http-client.ts', 'server/mapping.ts']));
    expect(graph.get('shell/ViewSwitch.tsx')).toContain('tickets/TicketsView.tsx');
    expect(graph.get('main.tsx')).toContain('testing/hooks.tsx');
  });

  it('names an import that runs up, and a module in no floor', () => {
    const planted = new Map([
      ['lib/store.ts', ['lib/host.ts', 'tickets/api.ts', 'shell/views.ts']],
      ['components/record/Card.tsx', ['lib/store.ts', 'workspace/Dialog.tsx']],
      ['tickets/TicketsView.tsx', ['components/record/Card.tsx', 'settings/SettingsView.tsx', 'shell/focus.ts']],
      ['shell/Layout.tsx', ['tickets/TicketsView.tsx', 'testing/hooks.tsx']],
      ['testing/hooks.tsx', ['shell/Layout.tsx']],
      ['stray.ts', []],
    ]);
    expect(floorFaults(planted)).toEqual([
      'lib/store.ts -> shell/views.ts (the base imports the composition)',
      'components/record/Card.tsx -> workspace/Dialog.tsx (the shared pieces imports the areas)',
      'tickets/TicketsView.tsx -> shell/focus.ts (the areas imports the composition)',
      'shell/Layout.tsx -> testing/hooks.tsx (the composition imports the entry and the test hooks)',
      'stray.ts: in no floor',
    ]);
  });

  it('has no import that runs up a floor but those still to move', () => {
    const faults = floorFaults(graph).map((fault) => fault.replace(/ \(.*\)$/, ''));
    expect(faults.filter((fault) => !STILL_TO_MOVE.includes(fault))).toEqual([]);
    expect(STILL_TO_MOVE.filter((entry) => !faults.includes(entry))).toEqual([]);
  });

  it('keeps the server transport from importing back what loads it', () => {
    const planted = new Map([
      ['lib/invoke.ts', ['server/http-client.ts']],
      ['lib/auth-store.ts', ['auth/api.ts']],
      ['auth/api.ts', ['lib/invoke.ts']],
      ['lib/page-clock.ts', []],
      ['server/http-client.ts', ['lib/page-clock.ts', 'lib/auth-store.ts']],
    ]);
    expect(transportFaults(planted)).toEqual(['server/http-client.ts -> lib/auth-store.ts -> auth/api.ts -> lib/invoke.ts']);
    expect(transportFaults(graph)).toEqual([]);
  });
});
