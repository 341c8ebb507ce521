import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { useConnectionStore } from '../lib/connection-store';
import { setPageClock } from '../lib/page-clock';
import { useToastStore } from '../lib/toast';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import { useFocusStore } from '../lib/focus-store';
import { HeaderCard } from './HeaderCard';
import { TenantView } from './TenantView';
import { datePart, groupByDate, permissionsFor } from './model';
import { refetchMatches } from '../lib/refetch';
import { snapshotText } from './VersionHistoryDialog';

beforeAll(() => {
  initI18n();
});
beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useFocusStore.setState({ pendingFocus: null, nonce: 0 });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.useRealTimers();
  useConnectionStore.setState({ mode: 'local', userRole: null });
});

describe('role rule', () => {
  it.each([
    [false, null, 'admin', true, true, false],
    [false, 'readonly', 'admin', true, true, false],
    [true, 'admin', 'admin', true, true, false],
    [true, 'techniker', 'techniker', true, false, false],
    [true, 'readonly', 'readonly', false, false, true],
    [true, null, 'readonly', false, false, true],
  ])('server %s, role %s → %s', (server, role, expected, write, del, readonly) => {
    const p = permissionsFor(server, role);
    expect([p.role, p.canWrite, p.canDelete, p.canManageUsers, p.isReadonly]).toEqual([expected, write, del, del, readonly]);
  });
});

describe('refetch rule and activity grouping', () => {
  it.each([
    [['Attachments'], ['attachment'], true],
    [['tenants'], ['attachment'], false],
    [undefined, ['attachment'], true],
    [[], ['attachment'], true],
    [['Credentials'], ['credential'], true],
  ])('%j against %j → %s', (entities, names, expected) => {
    expect(refetchMatches(entities, names)).toBe(expected);
  });

  it('groups by the date before the first T or blank, in the order received', () => {
    expect(datePart('2026-03-01 10:00:00')).toBe('2026-03-01');
    expect(datePart('2026-03-01T10:00:00Z')).toBe('2026-03-01');
    const groups = groupByDate([
      { created_at: '2026-03-02 09:00:00' },
      { created_at: '2026-03-02 08:00:00' },
      { created_at: '2026-03-01T23:00:00Z' },
    ]);
    expect(groups.map((g) => [g.date, g.entries.length])).toEqual([
      ['2026-03-02', 2],
      ['2026-03-01', 1],
    ]);
  });

  it('shows a snapshot that is not JSON unchanged', () => {
    expect(snapshotText('{"a":1}')).toBe('{\n  "a": 1\n}');
    expect(snapshotText('not json {')).toBe('not json {');
  });
});

const TENANT = { id: 't1', name: 'Meier AG', custom_fields: '{"VPN":"wg0"}', contact_name: 'Frau Meier' };
const cred = (i: number, extra: Record<string, unknown> = {}) => ({ id: `c${i}`, tenant_id: 't1', name: `Zugang ${i}`, ...extra });

function workspaceHost(over: Record<string, unknown> = {}, credentials = [cred(1)]): { handler: HostHandler; order: string[] } {
  const order: string[] = [];
  const answers: Record<string, unknown> = {
    get_tenant: TENANT,
    get_credentials: credentials,
    get_licenses: [],
    get_contracts: [],
    get_infrastructure: [],
    get_risk_dashboard: null,
    get_time_entries: [{}, {}],
    get_documents: [],
    get_activity_feed: [],
    ...over,
  };
  return {
    order,
    handler: (command) => {
      if (command !== 'frontend_log') order.push(command);
      const a = answers[command];
      if (typeof a === 'function') return (a as () => unknown)();
      if (a === undefined) throw `Command ${command} not found`;
      return a;
    },
  };
}

async function show(over: Record<string, unknown> = {}, credentials = [cred(1)]) {
  const { handler, order } = workspaceHost(over, credentials);
  const host = installFakeHost(handler);
  await act(async () => {
    render(<TenantView tenantId="t1" />);
  });
  await act(async () => undefined);
  return { host, order };
}

describe('tenant header', () => {
  const counts = { credentials: 0, infrastructure: 0, licenses: 0, contracts: 0 };
  /** The header's label and value pairs, as a person reads them. */
  const pairs = () =>
    [...screen.getByTestId('tenant-header').querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]);

  it.each([
    ['de', 'Anschrift'],
    ['en', 'Address'],
  ])('names the whole address by what it holds (%s)', async (language, label) => {
    await act(async () => {
      await i18n.changeLanguage(language);
    });
    try {
      render(
        <HeaderCard
          tenant={{ id: 't1', name: 'Muster GmbH', address: 'Hauptstraße 5', zip: '10115', city: 'Berlin' } as never}
          counts={counts}
          currency="€"
          onEdit={() => undefined}
          onPortal={() => undefined}
        />,
      );
      expect(pairs()).toContainEqual([label, 'Hauptstraße 5, 10115 Berlin']);
      expect(screen.getByTestId('tenant-header').textContent).not.toMatch(/Hausnr|Street address/);
    } finally {
      await act(async () => {
        await i18n.changeLanguage('de');
      });
    }
  });
});

describe('workspace frame', () => {
  it('loads the tenant and the credentials together, then the others together, the risk dashboard once per load', async () => {
    const { order } = await show();
    expect(order.slice(0, 2)).toEqual(['get_tenant', 'get_credentials']);
    expect(order.slice(2, 8).sort()).toEqual(['get_activity_feed', 'get_contracts', 'get_documents', 'get_infrastructure', 'get_licenses', 'get_time_entries']);
    // Then, once the workspace is drawn, the risk panel's own three (its
    // dashboard is the frame's too) and, for the cards' classification
    // labels, the policies once (the levels come with the records).
    expect(order.slice(8).sort()).toEqual(['get_backup_solutions', 'get_classification_policies', 'get_risk_assessments', 'get_risk_dashboard']);
    // A reload of the frame (a change on the live channel) asks for it once more.
    await act(async () => {
      window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['credential'] } }));
    });
    await act(async () => undefined);
    expect(order.filter((c) => c === 'get_risk_dashboard')).toHaveLength(2);
    expect(order.filter((c) => c === 'get_tenant')).toHaveLength(2);
    expect(screen.getByText('Meier AG')).toBeTruthy();
    expect(screen.getByText('wg0')).toBeTruthy();
    expect(document.querySelector('[data-badge="time"]')?.textContent).toBe('2');
  });

  it('the access trail: its tab counts its rows, one per access, named and typed in words, dated in the page language', async () => {
    const feed = [
      { action: 'revealed', entity_type: 'credential', entity_id: 'c1', entity_name: 'Router', created_at: '2026-12-16 09:00:00', time_ago: 'vor 9 Min.' },
      { action: 'copied', entity_type: 'credential', entity_id: 'c1', entity_name: 'Router', created_at: '2026-12-16 08:00:00', time_ago: 'vor 1 Std.' },
      { action: 'created', entity_type: 'tenant', entity_id: 't1', entity_name: 'Meier AG', created_at: '2026-12-15 08:00:00', time_ago: 'gestern' },
    ];
    // The ages come from the entries' own times, not from the answer's texts.
    setPageClock({ set: (run, ms) => window.setTimeout(run, ms), clear: (h) => window.clearTimeout(h as number), now: () => Date.UTC(2026, 11, 16, 9, 1) });
    onTestFinished(() => setPageClock(null));
    await show({ get_activity_feed: feed });
    expect(document.querySelector('[data-badge="audit"]')?.textContent).toBe('3');
    await act(async () => fireEvent.click(document.querySelector('[data-section="audit"]') as HTMLElement));
    await act(async () => undefined);
    const rows = [...document.querySelectorAll('[data-activity-action]')].map((r) => r.textContent);
    expect(rows).toEqual(['angezeigtZugang· Routervor 1 Min.', 'kopiertZugang· Routervor 1 Std.', 'erstelltMandant· Meier AGvor 1 Tag']);
    const days = [...document.querySelectorAll('[data-activity-date] h3')].map((h) => h.textContent);
    expect(days).toEqual(['16.12.2026', '15.12.2026']);
  });

  it('shows the error of a failed credential load in place of the workspace', async () => {
    await show({
      get_credentials: () => {
        throw 'E_DB: broken';
      },
    });
    expect(screen.getByRole('alert').textContent).toBe('E_DB: broken');
    expect(document.querySelector('[role="tablist"]')).toBeNull();
  });

  it('offers the filter from 6 records on, ignores case and keeps it per section', async () => {
    await show({}, [1, 2, 3, 4, 5].map((i) => cred(i)));
    expect(screen.queryByLabelText('Suche...')).toBeNull();
    cleanup();
    await show({}, [...[1, 2, 3, 4, 5].map((i) => cred(i)), cred(6, { name: 'WordPress Admin' })]);
    fireEvent.change(screen.getByLabelText('Suche...'), { target: { value: 'wordp' } });
    expect([...document.querySelectorAll('[data-credential]')].map((e) => e.getAttribute('data-credential'))).toEqual(['WordPress Admin']);
    fireEvent.click(document.querySelector('[data-section="licenses"]')!);
    expect(screen.getByText('Noch keine Lizenzen.')).toBeTruthy();
    fireEvent.click(document.querySelector('[data-section="credentials"]')!);
    expect((screen.getByLabelText('Suche...') as HTMLInputElement).value).toBe('wordp');
  });

  it('asks before deleting, removes the record without reloading, keeps it when the delete fails, and says when it is queued', async () => {
    const { host } = await show({ delete_credential: null }, [cred(1), cred(2)]);
    fireEvent.click(document.querySelector('[data-credential="Zugang 1"] [aria-label="Löschen"]')!);
    expect(screen.getByText('Diesen Eintrag wirklich löschen? Er wird 30 Tage im Papierkorb aufbewahrt.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    expect(document.querySelector('[data-credential="Zugang 1"]')).toBeNull();
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Gelöscht (30 Tage im Papierkorb)');
    expect(host.commandCalls().filter((c) => c.command === 'get_credentials')).toHaveLength(1);
    cleanup();
    await show({ delete_credential: () => { throw 'E_FORBIDDEN: legal hold'; } }, [cred(1)]);
    fireEvent.click(document.querySelector('[data-credential="Zugang 1"] [aria-label="Löschen"]')!);
    await act(async () => fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    expect(document.querySelector('[data-credential="Zugang 1"]')).not.toBeNull();
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Löschen fehlgeschlagen');
    cleanup();
    // Kept offline: the card goes, and the toast says the delete waits for the server.
    await show({ delete_credential: { id: 'offline-queued', _offline: true } }, [cred(1)]);
    fireEvent.click(document.querySelector('[data-credential="Zugang 1"] [aria-label="Löschen"]')!);
    await act(async () => fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    expect(document.querySelector('[data-credential="Zugang 1"]')).toBeNull();
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe('Änderung gespeichert — wird synchronisiert, sobald die Verbindung wieder besteht.');
  });

  it('a reload on a live change keeps an open card menu, and an open dialog with what was typed, until the new lists replace the old', async () => {
    let credentials = [cred(1)];
    let hold: Promise<unknown> | null = null;
    const { host } = await show({
      get_tenant: () => (hold ?? Promise.resolve()).then(() => TENANT),
      get_credentials: () => credentials,
    });
    const refetch = () => act(async () => void window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['credential'] } })));
    const tenantLoads = () => host.commandCalls().filter((c) => c.command === 'get_tenant').length;

    fireEvent.contextMenu(document.querySelector('[data-credential="Zugang 1"]')!);
    expect(screen.getByRole('menu')).toBeTruthy();
    await refetch();
    await act(async () => undefined);
    expect(tenantLoads()).toBe(2);
    expect(screen.getByRole('menu')).toBeTruthy();
    // The menu's "Bearbeiten" opens the dialog (a double click this soon after the menu counts as the menu's).
    fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Bearbeiten' }));
    fireEvent.change(screen.getByLabelText('Tags'), { target: { value: 'vpn, halb getippt' } });
    let release!: (v: unknown) => void;
    hold = new Promise((r) => (release = r));
    credentials = [cred(1), cred(2)];
    await refetch();
    // While the reload waits, the lists and the dialog stay as they were.
    expect(tenantLoads()).toBe(3);
    expect(screen.getByTestId('credential-dialog')).toBeTruthy();
    expect(document.querySelector('[data-credential="Zugang 2"]')).toBeNull();
    await act(async () => release(undefined));
    await act(async () => undefined);
    expect(document.querySelector('[data-credential="Zugang 2"]')).not.toBeNull();
    expect((screen.getByLabelText('Tags') as HTMLInputElement).value).toBe('vpn, halb getippt');
  });

  it('a failed reload leaves the lists shown; only a first load that fails shows its error', async () => {
    let fail = false;
    await show({
      get_credentials: () => {
        if (fail) throw 'E_NETWORK: gone';
        return [cred(1)];
      },
    });
    fail = true;
    await act(async () => void window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['credential'] } })));
    await act(async () => undefined);
    expect(document.querySelector('[data-credential="Zugang 1"]')).not.toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('in local mode a left-over team role does not limit the user', async () => {
    useConnectionStore.setState({ mode: 'local', userRole: 'readonly' });
    await show({}, [cred(1)]);
    fireEvent.doubleClick(document.querySelector('[data-credential="Zugang 1"]')!);
    expect(screen.getByTestId('credential-dialog')).toBeTruthy();
  });
});

describe('focus requests', () => {
  it('one that arrives before the credentials load is handled after', async () => {
    let release!: (v: unknown) => void;
    const held = new Promise((r) => (release = r));
    const { handler } = workspaceHost({ get_credentials: () => held });
    installFakeHost(handler);
    act(() => useFocusStore.getState().focusEntity({ tenantId: 't1', section: 'credentials', entityId: 'c1', action: 'edit' }));
    await act(async () => {
      render(<TenantView tenantId="t1" />);
    });
    expect(screen.queryByTestId('credential-dialog')).toBeNull();
    await act(async () => release([cred(1)]));
    await act(async () => undefined);
    expect(screen.getByTestId('credential-dialog')).toBeTruthy();
    expect(useFocusStore.getState().pendingFocus).toBeNull();
  });

  it('an edit request (a search hit) opens the dialog and brings the card on screen behind it', async () => {
    await show({}, Array.from({ length: 8 }, (_, i) => cred(i)));
    act(() => useFocusStore.getState().focusEntity({ tenantId: 't1', section: 'credentials', entityId: 'c7', action: 'edit' }));
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(screen.getByTestId('credential-dialog')).toBeTruthy();
    expect(document.querySelector('[data-entity-id="c7"]')?.getAttribute('data-found')).toBe('true');
  });

  it('one for a missing record is dropped after 5,000 ms; edit by a readonly user only highlights', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await show({}, [cred(1)]);
    act(() => useFocusStore.getState().focusEntity({ tenantId: 't1', section: 'credentials', entityId: 'nope', action: 'edit' }));
    act(() => vi.advanceTimersByTime(4900));
    expect(useFocusStore.getState().pendingFocus).not.toBeNull();
    act(() => vi.advanceTimersByTime(200));
    expect(useFocusStore.getState().pendingFocus).toBeNull();

    useConnectionStore.setState({ mode: 'server', userRole: 'readonly' });
    act(() => useFocusStore.getState().focusEntity({ tenantId: 't1', section: 'credentials', entityId: 'c1', action: 'edit' }));
    await act(async () => vi.advanceTimersByTime(10));
    expect(screen.queryByTestId('credential-dialog')).toBeNull();
    expect(document.querySelector('[data-entity-id="c1"]')?.classList.contains('ring-2')).toBe(true);
  });
});
