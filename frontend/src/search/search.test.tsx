import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { useFocusStore } from '../lib/focus-store';
import type { SearchHit } from './api';
import { GlobalSearch } from './GlobalSearch';
import { groupHits, highlightParts, highlightTerms, searchOptions } from './model';

const initialFocus = useFocusStore.getState();

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  useFocusStore.setState(initialFocus, true);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.useRealTimers();
});

const hit = (over: Partial<SearchHit>): SearchHit => ({
  entity_type: 'credential',
  entity_id: 'c1',
  tenant_id: 't1',
  tenant_name: 'Acme',
  tenant_color: '#f00',
  title: 'VPN',
  subtitle: null,
  section: 'credentials',
  match_field: 'name',
  snippet: 'VPN',
  masked: false,
  score: 60,
  ...over,
});

const marked = (text: string, query: string) =>
  highlightParts(text, highlightTerms(query))
    .filter((p) => p.marked)
    .map((p) => p.text);

describe('highlighting', () => {
  it('marks the longest term at a position and skips the filters', () => {
    expect(marked('Server', 'ser server')).toEqual(['Server']);
    expect(marked('Citrix #zugang', '#zugang citrix')).toEqual(['Citrix']);
    expect(marked('vpn and VPN', '@acme !abgelaufen vpn')).toEqual(['vpn', 'VPN']);
    expect(highlightTerms('  #pw  Admin @x !expired ')).toEqual(['admin']);
    expect(highlightParts('abc', [])).toEqual([{ text: 'abc', marked: false }]);
  });
});

describe('grouping', () => {
  it('groups by tenant in answer order, with the tenant as the first option', () => {
    const hits = [
      hit({ entity_type: 'tenant', entity_id: 't1', match_field: 'name', section: null }),
      hit({ entity_id: 'c1' }),
      hit({ entity_type: 'ticket', entity_id: 'k1', tenant_id: null, tenant_name: null, section: null }),
      hit({ entity_type: 'tenant', entity_id: 't2', tenant_id: 't2', tenant_name: 'Beta', match_field: 'contact_email' }),
      hit({ entity_id: 'c2' }),
    ];
    const groups = groupHits(hits);
    expect(groups.map((g) => [g.tenantId, g.hits.map((h) => h.entity_id)])).toEqual([
      ['t1', ['c1', 'c2']], // the tenant found by its name is only the header
      [null, ['k1']],
      ['t2', ['t2']],
    ]);
    expect(searchOptions(groups).map((o) => o.key)).toEqual([
      'tenant-t1',
      'hit-credential-c1',
      'hit-credential-c2',
      'hit-ticket-k1',
      'tenant-t2',
      'hit-tenant-t2',
    ]);
  });
});

function mount(answer: (query: string) => unknown | Promise<unknown>) {
  const host = installFakeHost((command, args) => (command === 'global_search' ? answer(String(args.query)) : null));
  const ref = createRef<HTMLInputElement>();
  const view = render(<GlobalSearch inputRef={ref} />);
  const input = view.getByRole('combobox');
  const searches = () => host.commandCalls().filter((c) => c.command === 'global_search');
  return { host, view, input, searches };
}

describe('search requests', () => {
  it('sends one request for quick typing and drops an answer after the field was cleared', async () => {
    vi.useFakeTimers();
    let release: (v: unknown) => void = () => undefined;
    const { view, input, searches } = mount(
      (q) => (q === 'vpn' ? new Promise((resolve) => (release = resolve)) : { hits: [hit({})], truncated: false }),
    );
    fireEvent.change(input, { target: { value: 'v' } });
    fireEvent.change(input, { target: { value: 'vp' } });
    fireEvent.change(input, { target: { value: 'vpn' } });
    await act(async () => {
      vi.advanceTimersByTime(120);
    });
    expect(searches().map((c) => c.args)).toEqual([{ query: 'vpn' }]);

    fireEvent.change(input, { target: { value: '' } });
    await act(async () => {
      release({ hits: [hit({})], truncated: false });
    });
    expect(view.queryByRole('listbox')).toBeNull();

    // The next query is answered and listed.
    fireEvent.change(input, { target: { value: 'acme ' } });
    await act(async () => {
      vi.advanceTimersByTime(120);
    });
    expect(searches().map((c) => c.args.query)).toEqual(['vpn', 'acme ']);
    expect(view.getByRole('listbox').textContent).toContain('VPN');
  });

  it('shows a masked hit with its field and without the snippet, and the empty answer with examples', async () => {
    vi.useFakeTimers();
    const { view, input } = mount((q) =>
      q === 'router'
        ? { hits: [hit({ match_field: 'notes', masked: true, snippet: null, score: 20 })], truncated: true }
        : { hits: [], truncated: false },
    );
    fireEvent.change(input, { target: { value: 'router' } });
    await act(async () => {
      vi.advanceTimersByTime(120);
    });
    const list = view.getByRole('listbox');
    expect(list.querySelector('[data-search-masked]')?.textContent).toBe('gefunden in: Notiz');
    expect(list.querySelector('[data-search-snippet]')).toBeNull();
    expect(list.textContent).toContain('Weitere Treffer vorhanden – Suche verfeinern');

    fireEvent.change(input, { target: { value: 'nichts' } });
    await act(async () => {
      vi.advanceTimersByTime(120);
    });
    expect(view.getByTestId('search-empty').textContent).toBe('Keine Ergebnisse. Versuche: #zugang @mandant #server !abgelaufen');
    // In English the examples are the query language's English words.
    await act(async () => {
      await i18n.changeLanguage('en');
    });
    expect(view.getByTestId('search-empty').textContent).toBe('No results. Try: #credential #tenant #server !expired');
    await act(async () => {
      await i18n.changeLanguage('de');
    });
  });

  it('opens the chosen hit through the focus store', async () => {
    vi.useFakeTimers();
    const { input } = mount(() => ({
      hits: [hit({}), hit({ entity_type: 'ticket', entity_id: 'k1', tenant_id: null, tenant_name: null, section: null })],
      truncated: false,
    }));
    fireEvent.change(input, { target: { value: 'vpn' } });
    await act(async () => {
      vi.advanceTimersByTime(120);
    });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(useFocusStore.getState().pendingFocus).toMatchObject({
      tenantId: 't1',
      section: 'credentials',
      entityId: 'c1',
      action: 'edit',
    });
    expect((input as HTMLInputElement).value).toBe('');
  });
});
