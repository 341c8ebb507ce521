import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { useToastStore } from '../lib/toast';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { SettingsView } from '../settings/SettingsView';
import type { SlaBreach } from './api';
import { breachTone, formatBreachDuration } from './BreachCard';
import { SlaMonitoring } from './sla-monitoring';

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  void i18n.changeLanguage('de');
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

const breach = (over: Partial<SlaBreach>): SlaBreach => ({
  id: 'b1',
  ticket_id: 'k1',
  ticket_subject: 'Drucker',
  tenant_id: 't1',
  sla_type: 'response',
  deadline: '2026-05-10T10:00:00+00:00',
  breached_at: '2026-05-10 12:05:00',
  breach_duration_minutes: 125,
  escalation_level: 2,
  notified_to: null,
  resolved_at: null,
  created_at: '2026-05-10 10:05:00',
  ...over,
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);

describe('breach card pieces', () => {
  it.each([
    [59, '59 Minuten'],
    [0, '0 Minuten'],
    [60, '1h 0m'],
    [125, '2h 5m'],
  ])('%d minutes read %s', (minutes, text) => {
    expect(formatBreachDuration(minutes, i18n.t)).toBe(text);
  });

  it('tints open breaches in the error colour and resolved ones in the success colour', () => {
    expect(breachTone({ resolved_at: null })).toEqual({ tone: 'open', color: 'var(--color-error)' });
    expect(breachTone({ resolved_at: '2026-05-11 08:00:00' })).toEqual({ tone: 'resolved', color: 'var(--color-success)' });
  });
});

describe('SlaMonitoring', () => {
  it('shows the loading text, then the empty register', async () => {
    let answer: (v: unknown) => void = () => undefined;
    installFakeHost(() => new Promise((resolve) => (answer = resolve)));
    render(<SlaMonitoring />);
    expect(screen.getByText('Wird geladen...')).toBeTruthy();
    await act(async () => answer([]));
    expect(screen.getByText('Keine SLA-Verletzungen')).toBeTruthy();
    expect(screen.getByTestId('register-count').textContent).toBe('(0)');
  });

  it('draws each breach as a card: type tag, level, times and duration; only open ones escalate', async () => {
    installFakeHost(() => [
      breach({}),
      breach({ id: 'b2', ticket_subject: '', ticket_id: 'k2', sla_type: 'resolution', breach_duration_minutes: null,
               resolved_at: '2026-05-11 08:00:00' }),
    ]);
    render(<SlaMonitoring />);
    const cards = await screen.findAllByTestId('sla-breach');
    expect(screen.getByTestId('register-count').textContent).toBe('(2)');
    const open = within(cards[0]);
    expect(cards[0].getAttribute('data-tone')).toBe('open');
    expect(open.getByText('Drucker')).toBeTruthy();
    expect(open.getByText('Antwort-SLA')).toBeTruthy();
    expect(open.getByTestId('sla-level').textContent).toBe('Eskalationsstufe 2');
    expect(cards[0].textContent).toContain('Frist: ');
    expect(cards[0].textContent).toContain('Verletzt am: ');
    expect(cards[0].textContent).toContain('Dauer: 2h 5m');
    // Detection time is local wall-clock text, shown as it stands.
    // The breach time is local wall-clock time, shown in the page's one date form.
    expect(cards[0].textContent).toContain('10.05.2026 12:05');
    expect(open.getByRole('button', { name: 'Eskalieren' })).toBeTruthy();
    const resolved = within(cards[1]);
    expect(cards[1].getAttribute('data-tone')).toBe('resolved');
    expect(resolved.getByText('k2')).toBeTruthy();
    expect(resolved.getByText('Lösungs-SLA')).toBeTruthy();
    expect(cards[1].textContent).not.toContain('Dauer');
    expect(resolved.queryByRole('button', { name: 'Eskalieren' })).toBeNull();
  });

  it('escalates to the next level, confirms and reads again; a failure is a warning', async () => {
    let level = 2;
    let refuse = false;
    const host = installFakeHost((command, args) => {
      if (command === 'escalate_ticket') {
        if (refuse) throw 'E_DB: kaputt';
        level = args.level as number;
        return null;
      }
      return [breach({ escalation_level: level })];
    });
    render(<SlaMonitoring />);
    fireEvent.click(await screen.findByRole('button', { name: 'Eskalieren' }));
    await waitFor(() => expect(screen.getByTestId('sla-level').textContent).toBe('Eskalationsstufe 3'));
    // The month figures above the list read on their own.
    const breachCalls = host.commandCalls().filter((c) => !c.command.endsWith('_metrics'));
    expect(breachCalls.map((c) => [c.command, c.argsJson])).toEqual([
      ['get_sla_breaches', '{"tenantId":null}'],
      ['escalate_ticket', '{"ticketId":"k1","level":3}'],
      ['get_sla_breaches', '{"tenantId":null}'],
    ]);
    expect(toasts()).toEqual([['success', 'Gespeichert']]);
    refuse = true;
    fireEvent.click(screen.getByRole('button', { name: 'Eskalieren' }));
    await waitFor(() => expect(toasts()).toContainEqual(['warning', 'E_DB: kaputt']));
    expect(screen.getByTestId('sla-level').textContent).toBe('Eskalationsstufe 3');
  });

  it('shows the check answer with a warning, none with a success toast, a failure as a warning', async () => {
    let found: unknown = [breach({ id: 'n1' }), breach({ id: 'n2', ticket_subject: 'Mail' })];
    installFakeHost((command) => {
      if (command === 'check_sla_breaches') {
        if (found instanceof Error) throw found.message;
        return found;
      }
      return [];
    });
    render(<SlaMonitoring />);
    await screen.findByText('Keine SLA-Verletzungen');
    const checkButton = screen.getByRole('button', { name: 'SLA prüfen' });
    fireEvent.click(checkButton);
    await waitFor(() => expect(screen.getAllByTestId('sla-breach')).toHaveLength(2));
    expect(toasts()).toEqual([['warning', '2 SLA-Verletzungen']]);
    found = [];
    fireEvent.click(checkButton);
    await waitFor(() => expect(toasts()).toContainEqual(['success', 'Keine SLA-Verletzungen']));
    found = new Error('E_AUTH: database not open');
    fireEvent.click(checkButton);
    await waitFor(() => expect(toasts()).toContainEqual(['warning', 'E_AUTH: database not open']));
  });

  it('keeps the shown list when a read fails, and reads again for another tenant', async () => {
    let fail = false;
    const host = installFakeHost(() => {
      if (fail) throw 'E_AUTH: vault locked';
      return [breach({})];
    });
    const view = render(<SlaMonitoring tenantId="t1" />);
    await screen.findByTestId('sla-breach');
    fail = true;
    view.rerender(<SlaMonitoring tenantId="t2" />);
    await waitFor(() => expect(host.commandCalls()).toHaveLength(2));
    await act(async () => undefined);
    expect(host.commandCalls().map((c) => c.argsJson)).toEqual(['{"tenantId":"t1"}', '{"tenantId":"t2"}']);
    expect(screen.getAllByTestId('sla-breach')).toHaveLength(1);
  });

  it('is the settings tab "SLA-Überwachung" of the compliance section', async () => {
    installFakeHost(() => []);
    render(<SettingsView />);
    fireEvent.click(screen.getByRole('tab', { name: 'Compliance & ISO' }));
    // The section opens at its first register; the SLA tab is chosen from there.
    fireEvent.click(screen.getByRole('tab', { name: 'SLA-Überwachung' }));
    expect(screen.getByRole('tab', { name: 'SLA-Überwachung' }).getAttribute('aria-selected')).toBe('true');
    expect(await screen.findByText('Keine SLA-Verletzungen')).toBeTruthy();
  });
});
