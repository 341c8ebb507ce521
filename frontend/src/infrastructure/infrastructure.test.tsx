import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { useToastStore } from '../lib/toast';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { TenantView } from '../workspace/TenantView';
import { detailsText, infraForm, infraInput } from './InfraDialog';
import { technologyChips } from './InfrastructurePanel';
import {
  autoArrange,
  canvasSize,
  deletePopupPlace,
  dragPosition,
  groupAreas,
  newConnectionPopupPlace,
  placeItems,
  riskLevels,
  type Point,
} from './topology/layout';
import { PRINT_FRAME_LIFETIME_MS, buildPrintPage, escapeHtml, printInFrame } from './topology/print';
import { CONNECTION_TYPES, LEGEND_TYPES, lineLabel, lineStyle } from './topology/styles';

beforeAll(() => {
  initI18n();
});
beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.useRealTimers();
});

const item = (id: string, details?: unknown, extra: Record<string, unknown> = {}) => ({
  id,
  tenant_id: 't1',
  name: `Gerät ${id}`,
  details_json: details === undefined ? null : typeof details === 'string' ? details : JSON.stringify(details),
  ...extra,
});

describe('placing items on the plan', () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => item(`i${i}`));

  it('puts nine unplaced items in three columns and ten in four', () => {
    const nine = placeItems(ids(9), new Map());
    expect([...nine.values()]).toEqual(
      [40, 180, 320].flatMap((y) => [40, 200, 360].map((x) => ({ x, y }))),
    );
    const ten = [...placeItems(ids(10), new Map()).values()];
    expect(ten.slice(0, 5)).toEqual([{ x: 40, y: 40 }, { x: 200, y: 40 }, { x: 360, y: 40 }, { x: 520, y: 40 }, { x: 40, y: 180 }]);
  });

  it('takes stored positions only when both are numbers, keeps placed ones and drops gone ones', () => {
    const items = [item('a', { pos_x: 300, pos_y: 120 }), item('b', { pos_x: 300 }), item('c', 'not json'), item('d', { pos_x: '5', pos_y: 5 })];
    const placed = placeItems(items, new Map([['gone', { x: 1, y: 1 }]]));
    expect(Object.fromEntries(placed)).toEqual({
      a: { x: 300, y: 120 },
      b: { x: 40, y: 40 },
      c: { x: 200, y: 40 },
      d: { x: 360, y: 40 },
    });
    const again = placeItems([items[0], items[2]], new Map([['a', { x: 7, y: 8 }]]));
    expect(Object.fromEntries(again)).toEqual({ a: { x: 7, y: 8 }, c: { x: 40, y: 40 } });
    // A later list with a newly stored position wins over an earlier grid slot; unchanged details keep the place.
    const seen = new Map<string, unknown>([['a', items[0].details_json], ['c', items[2].details_json]]);
    const later = placeItems([items[0], item('c', { pos_x: 0, pos_y: 0 })], new Map([['a', { x: 7, y: 8 }], ['c', { x: 40, y: 40 }]]), seen);
    expect(Object.fromEntries(later)).toEqual({ a: { x: 7, y: 8 }, c: { x: 0, y: 0 } });
  });

  it.each<[string, Point[], { width: number; height: number }]>([
    ['empty', [], { width: 800, height: 400 }],
    ['small', [{ x: 40, y: 40 }], { width: 800, height: 400 }],
    ['grows', [{ x: 900, y: 10 }, { x: 10, y: 500 }], { width: 1060, height: 640 }],
  ])('canvas size: %s', (_, points, size) => {
    expect(canvasSize(points)).toEqual(size);
  });

  it('keeps popups inside the canvas and dragged cards inside the top and left edges', () => {
    const size = { width: 800, height: 400 };
    expect(newConnectionPopupPlace({ x: 100, y: 50 }, size)).toEqual({ x: 100, y: 50 });
    expect(newConnectionPopupPlace({ x: 790, y: 390 }, size)).toEqual({ x: 580, y: 220 });
    expect(deletePopupPlace({ x: 300, y: 200 }, size)).toEqual({ x: 220, y: 140 });
    expect(deletePopupPlace({ x: 799, y: 399 }, size)).toEqual({ x: 620, y: 300 });
    expect(deletePopupPlace({ x: 10, y: 10 }, size)).toEqual({ x: 0, y: 0 });
    expect(dragPosition({ x: 5, y: 3 }, { x: 20, y: 30 })).toEqual({ x: 0, y: 0 });
    expect(dragPosition({ x: 125, y: 83 }, { x: 20, y: 30 })).toEqual({ x: 105, y: 53 });
  });
});

describe('drawing rules', () => {
  it.each([
    ['ethernet', 'var(--color-accent)', 2, null, true],
    ['wifi', '#3b82f6', 2, '8 4', true],
    ['vpn', '#a855f7', 2, '4 4', true],
    ['fiber', '#f97316', 3, null, true],
    ['usb', '#9ca3af', 1, null, true],
    ['bluetooth', '#93c5fd', 2, '8 4', true],
    ['serial', '#a855f7', 2, null, false],
    ['token-ring', 'var(--color-accent)', 2, null, false],
  ])('%s: %s, %d px, dash %s, in the legend %s', (type, colour, width, dash, inLegend) => {
    const s = lineStyle(type);
    expect([s.colour, s.width, s.dash]).toEqual([colour, width, dash]);
    expect(LEGEND_TYPES.some((l) => l.type === type)).toBe(inLegend);
  });

  it('lists the seven types in order and labels a line only when labelled or not ethernet', () => {
    expect(CONNECTION_TYPES.map((s) => s.label)).toEqual(['Ethernet', 'WiFi', 'VPN', 'Fiber', 'USB', 'Bluetooth', 'Serial']);
    expect(lineLabel({ connection_type: 'ethernet', label: null })).toBeNull();
    expect(lineLabel({ connection_type: 'ethernet', label: 'Port 3' })).toBe('Port 3');
    expect(lineLabel({ connection_type: 'vpn' })).toBe('vpn');
  });

  it('draws group areas 20 px around their members in the group colours', () => {
    const items = [
      item('a', { group: 'Serverraum' }),
      item('b', { group: 'Serverraum' }),
      item('c', { group: 'Labor' }),
      item('d', { group: 'Netzwerk' }),
      item('e', { group: 'Clients' }),
      item('f'),
    ];
    const positions = new Map<string, Point>([
      ['a', { x: 100, y: 100 }],
      ['b', { x: 300, y: 160 }],
      ['c', { x: 500, y: 40 }],
      ['d', { x: 0, y: 0 }],
      ['e', { x: 0, y: 300 }],
      ['f', { x: 600, y: 600 }],
    ]);
    const areas = groupAreas(items, positions);
    expect(areas.map((a) => [a.name, a.x, a.y, a.width, a.height])).toEqual([
      ['Serverraum', 80, 80, 340, 180],
      ['Labor', 480, 20, 140, 120],
      ['Netzwerk', -20, -20, 140, 120],
      ['Clients', -20, 280, 140, 120],
    ]);
    expect(areas.map((a) => [a.fill, a.stroke])).toEqual([
      ['rgba(59,130,246,0.08)', 'rgba(59,130,246,0.3)'],
      ['rgba(128,128,128,0.06)', 'rgba(128,128,128,0.2)'],
      ['rgba(16,185,129,0.08)', 'rgba(16,185,129,0.3)'],
      ['rgba(245,158,11,0.08)', 'rgba(245,158,11,0.3)'],
    ]);
  });

  it('takes the highest automatic risk of an item as its level', () => {
    const risk = (source_id: string, severity: number, source_type = 'infrastructure') => ({ source_id, severity, source_type });
    const levels = riskLevels({
      auto_risks: [risk('a', 16), risk('b', 12), risk('b', 4), risk('c', 5), risk('d', 4), risk('e', 20, 'credential'), risk('f', 9.9)],
    });
    expect(Object.fromEntries(levels)).toEqual({ a: 'critical', b: 'high', c: 'medium', d: 'none', f: 'medium' });
    expect(riskLevels(null).size).toBe(0);
    expect(riskLevels({ auto_risks: 'x' }).size).toBe(0);
  });
});

describe('automatic arrangement', () => {
  it('starts the left-most and top-most cards at 40 px and settles connected items apart', () => {
    const ids = ['a', 'b', 'c', 'd'];
    const positions = new Map<string, Point>([
      ['a', { x: 0, y: 0 }],
      ['b', { x: 0, y: 0 }],
      ['c', { x: 600, y: 300 }],
    ]);
    const next = autoArrange(ids, positions, [
      { from_id: 'a', to_id: 'b' },
      { from_id: 'b', to_id: 'c' },
      { from_id: 'c', to_id: 'c' },
      { from_id: 'a', to_id: 'gone' },
    ]);
    const all = [...next.values()];
    expect(Math.min(...all.map((p) => p.x))).toBeCloseTo(40, 9);
    expect(Math.min(...all.map((p) => p.y))).toBeCloseTo(40, 9);
    expect(all.every((p) => p.x >= 10 && p.y >= 10 && Number.isFinite(p.x) && Number.isFinite(p.y))).toBe(true);
    const ab = Math.hypot(next.get('a')!.x - next.get('b')!.x, next.get('a')!.y - next.get('b')!.y);
    expect(ab).toBeGreaterThan(100);
    expect(autoArrange(ids, positions, [])).toEqual(autoArrange(ids, positions, []));
  });
});

describe('the printed plan', () => {
  it('escapes every record text and draws lines and boxes', () => {
    const html = buildPrintPage({
      title: 'Netzwerk-Topologie',
      items: [
        { id: 'a', name: '<b>x</b>', type: 'server', details_json: JSON.stringify({ ip_address: '10.0.0.1"><script>' }) },
        { id: 'b', name: 'Switch & Co', type: 'switch', details_json: null },
        { id: 'c', name: 'unplaced', type: 'nas', details_json: null },
      ],
      positions: new Map([
        ['a', { x: 0, y: 0 }],
        ['b', { x: 200, y: 100 }],
      ]),
      connections: [
        { id: 'x', tenant_id: 't1', from_id: 'a', to_id: 'b', connection_type: 'wifi', label: "Port 'A'" },
        { id: 'y', tenant_id: 't1', from_id: 'a', to_id: 'b', connection_type: 'ethernet', label: null },
        { id: 'z', tenant_id: 't1', from_id: 'a', to_id: 'c', connection_type: 'vpn', label: null },
      ],
      size: { width: 800, height: 400 },
    });
    expect(html).toContain('<title>Netzwerk-Topologie</title>');
    expect(html).toContain('<b>&lt;b&gt;x&lt;/b&gt;</b>');
    expect(html).toContain('10.0.0.1&quot;&gt;&lt;script&gt;');
    expect(html).toContain('Switch &amp; Co');
    expect(html).not.toContain('unplaced');
    expect(html).toContain('<line x1="50" y1="40" x2="250" y2="140" stroke="#3b82f6" stroke-width="2" stroke-dasharray="8 4" stroke-linecap="round"/>');
    expect(html).toContain('<text x="150" y="86" text-anchor="middle" font-size="9" fill="#666">Port &#39;A&#39;</text>');
    expect(html.match(/<line /g)).toHaveLength(2);
    expect(html.match(/<text /g)).toHaveLength(1);
    expect(html).toContain('width:800px;height:400px;border:1px solid #eee');
    expect(escapeHtml(null)).toBe('');
  });

  it('prints from an invisible frame that goes away a minute later', () => {
    vi.useFakeTimers();
    const frame = printInFrame('<p>plan</p>');
    expect(frame.getAttribute('srcdoc')).toBe('<p>plan</p>');
    expect([frame.style.width, frame.style.height]).toEqual(['0px', '0px']);
    expect(document.body.contains(frame)).toBe(true);
    vi.advanceTimersByTime(PRINT_FRAME_LIFETIME_MS - 1);
    expect(document.body.contains(frame)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(document.body.contains(frame)).toBe(false);
  });
});

describe('dialog input', () => {
  const form = (over: Record<string, string> = {}) => ({ ...infraForm(), ...over });

  it('create: only the non-empty trimmed members, details only with a field set', () => {
    expect(infraInput(form({ name: ' Web ', ip_address: ' 10.0.0.2 ', mac_address: '' }), undefined, 't1')).toEqual({
      tenant_id: 't1',
      name: 'Web',
      type: 'server',
      details_json: '{"ip_address":"10.0.0.2"}',
    });
    expect(infraInput(form({ name: 'x', type: 'dns', provider: 'Hetzner', technologies: 'nginx', expires_at: '2027-01-01', notes: 'n' }), undefined, 't1')).toEqual({
      tenant_id: 't1',
      name: 'x',
      type: 'dns',
      provider: 'Hetzner',
      technologies: 'nginx',
      expires_at: '2027-01-01',
      notes: 'n',
    });
  });

  it('edit: keeps every other details member, removes an emptied field and clears an emptied member', () => {
    const stored = { ip_address: '10.0.0.1', serial_number: 'SN-1', pos_x: 120, pos_y: 80, group: 'Serverraum', vendor: { a: 1 } };
    const record = item('a', stored, { type: 'switch', provider: 'Hetzner', version: 3 });
    const f = infraForm(record as never);
    expect([f.ip_address, f.serial_number, f.type]).toEqual(['10.0.0.1', 'SN-1', 'switch']);
    const input = infraInput({ ...f, ip_address: '10.0.0.9', serial_number: '', provider: '' }, record as never);
    expect(JSON.parse(input.details_json as string)).toEqual({ ip_address: '10.0.0.9', pos_x: 120, pos_y: 80, group: 'Serverraum', vendor: { a: 1 } });
    expect(input).toMatchObject({ name: 'Gerät a', type: 'switch', provider: '', version: 3 });
    expect('tenant_id' in input).toBe(false);
    expect(detailsText({ ...f, ip_address: '', serial_number: '' }, JSON.stringify({ ip_address: '1' }))).toBe('');
    expect(infraForm(item('b', '[1,2]') as never).ip_address).toBe('');
  });

  it('splits technologies at commas', () => {
    expect(technologyChips(' nginx, Docker ,,Ubuntu ')).toEqual(['nginx', 'Docker', 'Ubuntu']);
    expect(technologyChips(null)).toEqual([]);
  });
});

// ---- the panel in the workspace ----

const TENANT = { id: 't1', name: 'Meier AG' };

function host(infrastructure: unknown[], over: Record<string, unknown> = {}) {
  const answers: Record<string, unknown> = {
    get_tenant: TENANT,
    get_credentials: [],
    get_licenses: [],
    get_contracts: [],
    get_infrastructure: infrastructure,
    get_risk_dashboard: { auto_risks: [{ source_type: 'infrastructure', source_id: 'a', severity: 12 }] },
    get_time_entries: [],
    get_documents: [],
    get_infra_connections: [],
    update_infra_position: null,
    ...over,
  };
  return installFakeHost((command, args) => {
    const a = answers[command];
    if (typeof a === 'function') return (a as (args: Record<string, unknown>) => unknown)(args);
    if (a === undefined) throw `Command ${command} not found`;
    return a;
  });
}

async function openInfrastructure(infrastructure: unknown[], over: Record<string, unknown> = {}) {
  const h = host(infrastructure, over);
  await act(async () => {
    render(<TenantView tenantId="t1" />);
  });
  await act(async () => undefined);
  await act(async () => fireEvent.click(document.querySelector('[data-section="infrastructure"]')!));
  return h;
}

async function toTopology() {
  await act(async () => fireEvent.click(document.querySelector('[data-infra-view="topology"]')!));
  await act(async () => undefined);
}

const mapItem = (id: string) => document.querySelector(`[data-map-item="${id}"]`) as HTMLElement;

describe('infrastructure cards', () => {
  it('show type, provider, chips and expiry in the status colour', async () => {
    await openInfrastructure([
      item('a', null, { type: 'domain', provider: 'Hetzner', technologies: 'nginx, PHP', expires_at: '2027-03-01', days_until_expiry: 40, status: 'green' }),
      item('b', null, { type: null, expires_at: '2026-01-01', days_until_expiry: -3, status: 'expired' }),
      item('c', null, { type: 'ssl', expires_at: '2026-12-20', days_until_expiry: 5, status: 'red' }),
    ]);
    const card = (id: string) => document.querySelector(`[data-entity-id="${id}"]`) as HTMLElement;
    expect(card('a').querySelector('[data-type-icon="domain"]')).not.toBeNull();
    expect(card('a').querySelector('[data-testid="infra-provider"]')?.textContent).toBe('bei Hetzner');
    expect([...card('a').querySelectorAll('[data-testid="infra-chip"]')].map((c) => c.textContent)).toEqual(['nginx', 'PHP']);
    expect(card('a').querySelector('[data-testid="infra-expiry"]')?.textContent).toBe('bis 01.03.2027');
    expect(card('a').style.borderColor).toBe('var(--color-border)');
    expect(card('b').querySelector('[data-testid="infra-type"]')?.textContent).toBe('Sonstige');
    expect(card('b').querySelector('[data-testid="infra-expiry"]')?.textContent).toBe('abgelaufen');
    expect((card('b').querySelector('[data-testid="infra-expiry"]') as HTMLElement).style.color).toBe('var(--color-error)');
    expect(card('b').style.borderColor).toBe('var(--color-error)');
    expect(card('c').style.borderColor).toBe('var(--color-error)');
  });

  it('a blank name stops the save; the create sends only the filled members', async () => {
    const h = await openInfrastructure([], { create_infrastructure: (a: Record<string, unknown>) => ({ id: 'n', ...(a.input as object) }) });
    expect(screen.getByTestId('section-empty').textContent).toBe('Noch keine Infrastruktur.');
    fireEvent.click(screen.getByText('Hinzufügen'));
    await act(async () => fireEvent.submit(screen.getByTestId('infra-dialog')));
    expect(screen.getByText('Pflichtfeld')).toBeTruthy();
    expect(h.commandCalls().some((c) => c.command === 'create_infrastructure')).toBe(false);
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: ' Router ' } });
    fireEvent.change(screen.getByLabelText('Seriennummer'), { target: { value: 'SN-9' } });
    await act(async () => fireEvent.submit(screen.getByTestId('infra-dialog')));
    const call = h.commandCalls().find((c) => c.command === 'create_infrastructure')!;
    expect(call.args.input).toEqual({ tenant_id: 't1', name: 'Router', type: 'server', details_json: '{"serial_number":"SN-9"}' });
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Infrastruktur erstellt');
  });

  it('offers versions and a link that opens the plan drawing from the item', async () => {
    await openInfrastructure([item('a'), item('b')]);
    fireEvent.contextMenu(document.querySelector('[data-entity-id="a"]')!);
    expect(screen.getByText('Versionen')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Verknüpfen mit...')));
    await act(async () => undefined);
    expect(screen.getByTestId('drawing-badge').textContent).toContain('Klicke auf das Zielgerät...');
    expect(mapItem('a').style.borderColor).toBe('var(--color-accent)');
  });
});

describe('network plan', () => {
  it('glows by risk, else shows the status colour', async () => {
    await openInfrastructure([item('a', null, { status: 'green' }), item('b', null, { status: 'yellow' })]);
    await toTopology();
    expect(mapItem('a').getAttribute('data-risk')).toBe('high');
    expect(mapItem('a').style.boxShadow).toBe('0 0 10px rgba(249,115,22,0.5)');
    expect(mapItem('b').style.borderColor).toBe('var(--color-warning)');
  });

  it('drags an item, stops at the edges and stores the position', async () => {
    const h = await openInfrastructure([item('a'), item('b')]);
    await toTopology();
    const canvas = screen.getByTestId('topology-canvas');
    fireEvent.mouseDown(mapItem('a'), { button: 0, clientX: 60, clientY: 50 });
    fireEvent.mouseMove(canvas, { clientX: 10, clientY: 5 });
    expect([mapItem('a').style.left, mapItem('a').style.top]).toEqual(['0px', '0px']);
    fireEvent.mouseMove(canvas, { clientX: 300, clientY: 310 });
    await act(async () => fireEvent.mouseUp(canvas));
    expect(h.commandCalls().filter((c) => c.command === 'update_infra_position').map((c) => c.args)).toEqual([{ id: 'a', x: 280, y: 300 }]);
  });

  it('draws a connection with a type and label, cancels on the source, deletes by clicking the line', async () => {
    const h = await openInfrastructure([item('a'), item('b')], {
      create_infra_connection: (a: Record<string, unknown>) => ({ id: 'x1', ...(a.input as object) }),
      delete_infra_connection: null,
    });
    await toTopology();
    const connect = (id: string) => fireEvent.click(mapItem(id).querySelector('[aria-label="Verbinden"]')!);
    connect('a');
    fireEvent.mouseDown(mapItem('a'), { button: 0 });
    expect(screen.queryByTestId('drawing-badge')).toBeNull();
    expect(screen.queryByText('Neue Verbindung')).toBeNull();
    connect('a');
    fireEvent.mouseDown(mapItem('b'), { button: 0, clientX: 250, clientY: 60 });
    fireEvent.change(screen.getByLabelText('Verbindungstyp'), { target: { value: 'vpn' } });
    fireEvent.change(screen.getByLabelText('Bezeichnung'), { target: { value: 'Tunnel' } });
    await act(async () => fireEvent.click(screen.getByText('Erstellen')));
    expect(h.commandCalls().find((c) => c.command === 'create_infra_connection')!.args.input).toEqual({
      tenant_id: 't1',
      from_id: 'a',
      to_id: 'b',
      connection_type: 'vpn',
      label: 'Tunnel',
    });
    expect(document.querySelector('[data-connection="x1"] [data-line-type="vpn"]')).not.toBeNull();
    expect(screen.getByTestId('connection-label').textContent).toBe('Tunnel');
    expect(screen.getByTestId('topology-legend').textContent).not.toContain('Serial');
    fireEvent.click(screen.getByTestId('connection-hit'), { clientX: 150, clientY: 80 });
    expect(screen.getByTestId('delete-names').textContent).toBe('Gerät a → Gerät b');
    await act(async () => fireEvent.click(screen.getByRole('dialog', { name: 'Verbindung löschen?' }).querySelector('button')!));
    expect(h.commandCalls().filter((c) => c.command === 'delete_infra_connection').map((c) => c.args)).toEqual([{ id: 'x1' }]);
    expect(document.querySelector('[data-connection="x1"]')).toBeNull();
  });

  it('keeps a line whose delete fails and says so', async () => {
    await openInfrastructure([item('a'), item('b')], {
      get_infra_connections: [{ id: 'x1', tenant_id: 't1', from_id: 'a', to_id: 'b', connection_type: 'ethernet', label: null }],
      delete_infra_connection: () => {
        throw 'E_FORBIDDEN: entity is under an active legal hold and cannot be deleted';
      },
    });
    await toTopology();
    expect(screen.queryByTestId('connection-label')).toBeNull();
    fireEvent.click(screen.getByTestId('connection-hit'));
    await act(async () => fireEvent.click(screen.getByRole('dialog', { name: 'Verbindung löschen?' }).querySelector('button')!));
    expect(document.querySelector('[data-connection="x1"]')).not.toBeNull();
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Löschen fehlgeschlagen');
  });

  it('arranges automatically and stores every new position', async () => {
    const h = await openInfrastructure([item('a'), item('b'), item('c')]);
    await toTopology();
    await act(async () => fireEvent.click(screen.getByText('Automatisch anordnen')));
    const stored = h.commandCalls().filter((c) => c.command === 'update_infra_position').map((c) => c.args);
    expect(stored.map((a) => a.id)).toEqual(['a', 'b', 'c']);
    expect(Math.min(...stored.map((a) => a.x as number))).toBeCloseTo(40, 9);
    expect(mapItem('a').style.left).toBe(`${stored[0].x}px`);
  });
});
