import { fireEvent, screen, waitFor } from '@testing-library/react';
import { createRef, type ReactElement } from 'react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { VulnerabilityManagement } from '../registers/vulnerability-management';
import { GlobalSearch } from '../search/GlobalSearch';
import { answering, mountPanel, setUpPanelTests } from '../test-support/panel';
import { AiManagement } from './AiManagement';
import { AnomalyDetection } from './AnomalyDetection';
import { AppSecurity } from './AppSecurity';
import { LegalHold } from './LegalHold';

setUpPanelTests({ language: 'de' });

// jsdom lays nothing out (nor applies the page's classes): the view scrolls
// in a 400 pixel high area and a row is 40 pixels high, so a long list has
// rows off the screen.
const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight');
const clientHeight = Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight');
const rect = Element.prototype.getBoundingClientRect;
const heightOf = (el: Element) => (el.tagName === 'TR' || el.hasAttribute('data-index') ? 40 : 0);
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute('data-viewport') ? 400 : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return heightOf(this);
    },
  });
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const height = heightOf(this);
    return { top: 0, bottom: height, left: 0, right: 0, width: 0, height, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
  };
});
const inArea = (view: ReactElement) => (
  <div data-viewport="" style={{ overflowY: 'auto' }}>
    {view}
  </div>
);
afterAll(() => {
  if (offsetHeight) Object.defineProperty(HTMLElement.prototype, 'offsetHeight', offsetHeight);
  if (clientHeight) Object.defineProperty(Element.prototype, 'clientHeight', clientHeight);
  delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight;
  Element.prototype.getBoundingClientRect = rect;
});

const ROWS = 200;
const when = '2026-05-10 10:00:00';
const many = (row: (i: number) => Record<string, unknown>) => Array.from({ length: ROWS }, (_, i) => ({ id: `r${i}`, ...row(i) }));

// Each view's own table, holding 200 records: only the rows near the screen are drawn.
const cases: [string, ReactElement, Record<string, unknown>, string | null][] = [
  [
    'the anomaly rules',
    <AnomalyDetection />,
    { get_anomaly_rules: many((i) => ({ rule_type: 'failed_logins', threshold: i, time_window_minutes: 60, is_active: true })) },
    'Erkennungsregeln',
  ],
  [
    'the dependency vulnerabilities',
    <AppSecurity />,
    {
      get_dependency_vulnerabilities: many((i) => ({ package_name: `pkg${i}`, package_version: '1.0', ecosystem: 'npm', cve_id: `CVE-2026-${i}`, severity: 'high', cvss_score: 7.5, status: 'open' })),
    },
    'Abhängigkeiten',
  ],
  [
    'the discovery exports',
    <LegalHold />,
    { get_legal_holds: [], get_discovery_exports: many((i) => ({ title: `Export ${i}`, record_count: i, export_format: 'json', exported_by: 'admin', created_at: when })) },
    'Exporte',
  ],
  [
    'the AI decision log',
    <AiManagement />,
    {
      get_ai_systems: [],
      get_ai_decisions: many((i) => ({ ai_system_id: 'system-1', decision_type: `Typ ${i}`, confidence_score: 0.9, output_summary: 'ok', was_overridden: false, created_at: when })),
    },
    'Entscheidungen',
  ],
  [
    'the vulnerabilities',
    <VulnerabilityManagement tenantId="t1" />,
    { get_vulnerabilities: many((i) => ({ cve_id: `CVE-2026-${i}`, software_name: `App ${i}`, severity: 'high', cvss_score: 7.5, patch_status: 'open', lifecycle_status: 'open' })) },
    null,
  ],
];

describe('the long tables of the security registers', () => {
  it.each(cases)('draws only a part of %s and holds all of them', async (_name, view, answers, tab) => {
    await mountPanel(inArea(view), answering(answers));
    if (tab) fireEvent.click(screen.getByRole('tab', { name: tab }));
    const body = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('tbody[data-virtual-list]');
      expect(found).toBeTruthy();
      return found as HTMLElement;
    });
    expect(body.getAttribute('data-rows')).toBe(String(ROWS));
    const drawn = body.querySelectorAll('tr:not([data-virtual-spacer])').length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(ROWS);
  });

  it('keeps an opened vulnerability detail with its row and draws it once', async () => {
    await mountPanel(
      inArea(<VulnerabilityManagement tenantId="t1" />),
      answering({
        get_vulnerabilities: many((i) => ({ cve_id: `CVE-2026-${i}`, software_name: `App ${i}`, severity: 'high', cvss_score: 7.5, patch_status: 'open', lifecycle_status: 'open' })),
        get_vulnerability_disclosures: [],
      }),
    );
    const first = await screen.findAllByTestId('vulnerability-row');
    fireEvent.click(first[0].querySelector('button[aria-expanded]') as HTMLElement);
    const body = document.querySelector('tbody[data-virtual-list]') as HTMLElement;
    const detail = await waitFor(() => {
      const found = body.querySelector('tr[data-virtual-detail]');
      expect(found).toBeTruthy();
      return found as HTMLElement;
    });
    // The detail follows its own row, and the rows after it keep their places in the list.
    expect(detail.previousElementSibling?.getAttribute('data-id')).toBe('r0');
    const rows = Array.from(body.querySelectorAll<HTMLElement>('tr[data-testid="vulnerability-row"]'));
    expect(rows.map((r) => r.getAttribute('data-index'))).toEqual(rows.map((_, i) => String(i)));
  });

  it('draws only a part of a long search answer and keeps its options in order', async () => {
    const hits = Array.from({ length: ROWS }, (_, i) => ({
      entity_type: 'credential',
      entity_id: `c${i}`,
      tenant_id: 't1',
      tenant_name: 'Acme',
      tenant_color: null,
      title: `VPN ${i}`,
      subtitle: null,
      section: 'credentials',
      match_field: 'name',
      snippet: null,
      masked: false,
      score: 60,
    }));
    await mountPanel(inArea(<GlobalSearch inputRef={createRef<HTMLInputElement>()} />), answering({ global_search: { hits, truncated: false } }));
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'vpn' } });
    const list = await screen.findByRole('listbox');
    // The tenant's own option and its 200 hits.
    await waitFor(() => expect(list.querySelector('[data-virtual-list]')?.getAttribute('data-rows')).toBe(String(ROWS + 1)));
    const options = Array.from(list.querySelectorAll('[role="option"]'));
    expect(options.length).toBeGreaterThan(1);
    expect(options.length).toBeLessThan(ROWS);
    expect(options.map((o) => o.id)).toEqual(options.map((_, i) => `search-opt-${i}`));
    expect(screen.getByRole('combobox').getAttribute('aria-controls')).toBe(list.id);
  });
});
