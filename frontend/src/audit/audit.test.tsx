import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, onTestFinished } from 'vitest';
import { useTenantStore } from '../lib/tenant-store';
import type { Tenant } from '../tenants/api';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import type { FieldAccess, SecurityEvent } from './api';
import { AuditTrail } from './AuditTrail';
import { anchorFileName, chainSummary, filterAccesses, filterEvents, localDay } from './audit-view';

setUpPanelTests({ language: 'de' });

const event = (over: Partial<SecurityEvent>): SecurityEvent => ({
  action: 'CREDENTIAL_READ',
  created_at: '2026-05-10 10:00:00',
  details: 'Password decrypted/copied',
  entity_id: 'c1',
  entity_name: 'Server A',
  entity_type: 'credential',
  event_code: 'CREDENTIAL_READ',
  event_hash: 'a'.repeat(64),
  id: 'e1',
  security_severity: 'low',
  source_info: null,
  ...over,
});

const access = (over: Partial<FieldAccess>): FieldAccess => ({
  access_reason: null,
  accessed_at: '2026-05-10 10:00:00',
  accessed_by: null,
  entity_id: 'c1',
  entity_type: 'credential',
  field_name: 'password',
  id: 'f1',
  ...over,
});

const none = { code: '', from: '', to: '', entityIds: null };

describe('the field-access log', () => {
  it('names each read record with its tenant in the page words; one deleted since by its id', async () => {
    await mountPanel(
      <AuditTrail />,
      answering({
        get_security_events: [],
        get_field_access_log: [
          access({ id: 'a', entity_name: 'Router', tenant_id: 't1', tenant_name: 'Huber GmbH' }),
          access({ id: 'b', entity_id: 'l1', entity_type: 'license', field_name: 'license_key', entity_name: 'Office', tenant_id: 't2', tenant_name: 'Maier KG' }),
          access({ id: 'c', entity_id: 'c-gone', entity_name: null, tenant_id: null, tenant_name: null }),
          // a server that names no record: its id alone
          access({ id: 'd', entity_id: 'c7' }),
        ],
      }),
    );
    await click(screen.getByRole('tab', { name: 'Feldzugriffe' }));
    const rows = await screen.findAllByTestId('audit-access-row');
    expect(rows.map((r) => r.querySelector('[data-testid="audit-access-record"]')!.textContent)).toEqual([
      'Router · Huber GmbH',
      'Office · Maier KG',
      'Gelöschter Eintrag · c-gone',
      'c7',
    ]);
    expect(rows[1].textContent).toMatch(/^LizenzschlüsselLizenz/);
    expect(rows[0].textContent).toMatch(/^PasswortZugang/);
  });
});

describe('the trail filters', () => {
  it('keep events by code, by the tenant’s entities and by local day, both ends included', () => {
    const events = [
      event({ id: 'a', created_at: '2026-05-09 23:59:59' }),
      event({ id: 'b', created_at: '2026-05-10 00:00:00', entity_id: 'c2' }),
      event({ id: 'c', created_at: '2026-05-11 12:00:00', event_code: 'EXPORT_DECRYPTED', entity_id: '' }),
      event({ id: 'd', created_at: null }),
    ];
    const ids = (f: Parameters<typeof filterEvents>[1]) => filterEvents(events, f).map((e) => e.id);
    expect(ids(none)).toEqual(['a', 'b', 'c', 'd']);
    expect(ids({ ...none, code: 'CREDENTIAL_READ' })).toEqual(['a', 'b', 'd']);
    expect(ids({ ...none, entityIds: new Set(['t1', 'c2']) })).toEqual(['b']);
    // A day filter drops entries without a time: they cannot be placed in it.
    expect(ids({ ...none, from: '2026-05-10', to: '2026-05-10' })).toEqual(['b']);
    expect(ids({ ...none, to: '2026-05-09' })).toEqual(['a']);
  });

  it('read field-access times as UTC and security-event times as local wall-clock time', () => {
    // The test runs in UTC unless TZ says otherwise; the local day of a UTC text follows the zone.
    const utcDay = (text: string) => localDay(text, 'utc');
    const d = new Date(Date.UTC(2026, 4, 10, 23, 30, 0));
    const expected = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    expect(utcDay('2026-05-10 23:30:00')).toBe(expected);
    expect(localDay('2026-05-10 23:30:00', 'local')).toBe('2026-05-10');
    expect(localDay('kein Datum', 'local')).toBeNull();
    const rows = [access({ id: 'x', entity_type: 'license' }), access({ id: 'y' })];
    expect(filterAccesses(rows, { entityType: 'license', from: '', to: '', entityIds: null }).map((r) => r.id)).toEqual(['x']);
  });

  it.each([
    [{ chain_breaks: 0, first_break_at: null, last_verified_hash: 'G', total_events: 0, valid: true }, 'audit.chain.empty'],
    [{ chain_breaks: 0, first_break_at: null, last_verified_hash: 'h', total_events: 7, valid: true }, 'audit.chain.valid'],
    [{ chain_breaks: 2, first_break_at: '2026-05-10 10:00:00', last_verified_hash: 'h', total_events: 7, valid: false }, 'audit.chain.broken'],
  ])('summarises the chain report %#', (report, key) => {
    expect(chainSummary(report)[0]).toBe(key);
  });

  it('names an anchor file after the day of its newest event', () => {
    const anchor = { exported_at: '', last_hash: '', last_timestamp: '2026-05-10 10:00:00', signature: '', total_events: 1, version: 1 };
    expect(anchorFileName(anchor)).toBe('brisel-audit-anker-2026-05-10.json');
    expect(anchorFileName({ ...anchor, last_timestamp: '' })).toBe('brisel-audit-anker-anker.json');
  });
});

describe('the audit trail tab', () => {
  it('reads events with the chosen severity and asks for more when a page is full', async () => {
    const host = await mountPanel(
      <AuditTrail />,
      answering({ get_security_events: (a: { limit: number }) => Array.from({ length: a.limit }, (_, i) => event({ id: `e${i}` })) }),
    );
    // A long list draws only the rows near the screen; it holds them all.
    const held = () => screen.getByTestId('audit-event-list').getAttribute('data-rows');
    expect(held()).toBe('100');
    fireEvent.change(screen.getByLabelText('Schweregrad'), { target: { value: 'high' } });
    await click(screen.getByRole('button', { name: 'Mehr laden' }));
    await waitFor(() => expect(held()).toBe('200'));
    const reads = host.commandCalls().filter((c) => c.command === 'get_security_events').map((c) => c.argsJson);
    expect(reads).toEqual(['{"severity":null,"limit":100}', '{"severity":"high","limit":100}', '{"severity":"high","limit":200}']);
  });

  it('keeps, for a chosen tenant, the reads of its credentials and licences', async () => {
    useTenantStore.setState({ tenants: [{ id: 't1', name: 'Huber GmbH' } as Tenant, { id: 't2', name: 'Maier KG' } as Tenant] });
    onTestFinished(() => useTenantStore.setState({ tenants: [] }));
    await mountPanel(
      <AuditTrail />,
      answering({
        get_security_events: [
          event({ id: 'a', entity_id: 'c1', entity_name: 'Server A' }),
          event({ id: 'b', entity_id: 'l1', entity_type: 'license', entity_name: 'Office' }),
          event({ id: 'c', entity_id: 'c9', entity_name: 'Fremd' }),
        ],
        get_credentials: (a: { tenantId: string }) => (a.tenantId === 't1' ? [{ id: 'c1' }] : [{ id: 'c9' }]),
        get_licenses: (a: { tenantId: string }) => (a.tenantId === 't1' ? [{ id: 'l1' }] : []),
      }),
    );
    fireEvent.change(screen.getByLabelText('Mandant'), { target: { value: 't1' } });
    await waitFor(() => expect(screen.getAllByTestId('audit-event').map((e) => e.textContent)).toEqual([
      expect.stringContaining('Server A'),
      expect.stringContaining('Office'),
    ]));
  });

  it('shows a broken chain with its first break and a refused anchor with the vault’s reason', async () => {
    const reason = 'Signatur ungueltig – Anker wurde manipuliert oder mit anderem Tresor erstellt';
    let finishChain: () => void = () => undefined;
    const chain = new Promise((resolve) => {
      finishChain = () =>
        resolve({ chain_breaks: 1, first_break_at: '2026-05-10 10:00:00', last_verified_hash: 'f'.repeat(64), total_events: 5, valid: false });
    });
    await mountPanel(
      <AuditTrail />,
      answering({
        get_security_events: [],
        verify_audit_chain: () => chain,
        'plugin:dialog|open': '/h/anker.json',
        'plugin:fs|read_text_file': '{"last_hash":"x"}',
        verify_audit_anchor: { reason, valid: false },
      }),
    );
    await click(screen.getByRole('button', { name: 'Kette prüfen' }));
    // The check holds the vault while it recomputes every hash: the note stands until its answer.
    expect(screen.getByTestId('audit-chain-running').textContent).toBe('Die Kette wird geprüft …');
    expect((screen.getByRole('button', { name: 'Kette prüfen' }) as HTMLButtonElement).disabled).toBe(true);
    finishChain();
    await waitFor(() =>
      expect(screen.getByTestId('audit-chain-report').textContent).toContain(
        'Kette verletzt: 1 von 5 Ereignissen stimmen nicht, die erste Abweichung am 10.05.2026 10:00.',
      ),
    );
    await click(screen.getByRole('button', { name: 'Anker prüfen' }));
    await waitFor(() => expect(screen.getByTestId('audit-anchor-result').textContent).toBe(`Anker nicht bestätigt${reason}`));
  });

  it('saves nothing when the save dialog is cancelled, and shows an export refusal', async () => {
    let refuse = false;
    const host = await mountPanel(
      <AuditTrail />,
      answering({
        get_security_events: [],
        export_audit_anchor: () => {
          if (refuse) throw 'E_NOT_FOUND: no audit events with hash available';
          return { exported_at: '', last_hash: 'h', last_timestamp: '2026-05-10 10:00:00', signature: 's', total_events: 1, version: 1 };
        },
        'plugin:dialog|save': null,
      }),
    );
    await click(screen.getByRole('button', { name: 'Anker exportieren' }));
    await waitFor(() => expect(host.commandCalls().some((c) => c.command === 'plugin:dialog|save')).toBe(true));
    expect(host.commandCalls().some((c) => c.command === 'plugin:fs|write_text_file')).toBe(false);
    refuse = true;
    await click(screen.getByRole('button', { name: 'Anker exportieren' }));
    await waitFor(() => expect(toasts()).toContainEqual(['error', 'E_NOT_FOUND: no audit events with hash available']));
  });
});
