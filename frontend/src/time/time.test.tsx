import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { useToastStore } from '../lib/toast';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { useSettingsStore } from '../lib/settings-store';
import { TimerWidget } from '../shell/TimerWidget';
import { useWorkingOnStore } from '../lib/working-on';
import type { TimeEntry, TimerStatus } from './api';
import { formatSumHours, formatTimerClock, shownMinutes } from './format';
import { buildTimeReport, reportFileName } from './report';
import { TimePanel, timeSums } from './TimePanel';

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
  useSettingsStore.setState({ timerAssignOnStart: false, globalVatRate: 19 });
});

const timer = (over: Partial<TimerStatus>): TimerStatus => ({
  timer_id: 'tm1',
  tenant_id: null,
  tenant_name: null,
  ticket_id: null,
  task: null,
  is_running: true,
  elapsed_seconds: 0,
  block_count: 1,
  started_at: null,
  ...over,
});

const entry = (over: Partial<TimeEntry>): TimeEntry => ({
  id: 'e1',
  tenant_id: 't1',
  tenant_name: 'Muster',
  task: 'Wartung',
  category_id: null,
  category_name: null,
  notes: null,
  started_at: '2025-03-04T09:00:00+00:00',
  stopped_at: '2025-03-04T10:00:00+00:00',
  duration_seconds: 3600,
  duration_formatted: '01:00h',
  hourly_rate: 100,
  cost: 100,
  created_at: '2025-03-04 10:00:00',
  ticket_id: null,
  timer_id: null,
  ...over,
});

const flush = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
});

describe('time texts', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [3599, '59:59'],
    [3600, '01:00:00'],
    [36000 + 61, '10:01:01'],
  ])('timer clock %i → %s', (secs, text) => expect(formatTimerClock(secs)).toBe(text));
  it.each([
    [61, '01:01h'],
    [1500, '25:00h'],
    [0, '00:00h'],
  ])('panel sum of %i minutes → %s', (minutes, text) => expect(formatSumHours(minutes)).toBe(text));
  it('adds the VAT only with a rate and a cost above 0', () => {
    const list = [entry({ cost: 100 }), entry({ id: 'e2', cost: null, duration_seconds: 60, duration_formatted: '00:01h' })];
    expect(timeSums(list, 19)).toMatchObject({ minutes: 61, cost: 100, vat: 19, hours: '01:01h' });
    expect(timeSums(list, 0).vat).toBe(0);
  });
  it('sums the minutes the entries show, which the back end rounds up', () => {
    // One entry of 20 seconds shows "00:01h"; the total must not read "00:00h".
    const short = [entry({ duration_seconds: 20, duration_formatted: '00:01h', cost: null })];
    expect(timeSums(short, 0).hours).toBe('00:01h');
    const three = [1, 59, 61].map((s, i) => entry({ id: `e${i}`, duration_seconds: s, duration_formatted: null as unknown as string }));
    expect(timeSums(three, 0).hours).toBe('00:04h');
    expect(shownMinutes({ duration_seconds: 3599, duration_formatted: '01:00h' })).toBe(60);
  });
});

describe('timer widget', () => {
  it('ticks a running timer from 59:59 to 01:00:00 and leaves a paused one', async () => {
    vi.useFakeTimers();
    installFakeHost((cmd) => {
      if (cmd === 'get_all_timers') return [timer({ elapsed_seconds: 3599, tenant_name: 'Muster' }), timer({ timer_id: 'tm2', is_running: false, elapsed_seconds: 75 })];
      return [];
    });
    const { container } = render(<TimerWidget />);
    await flush();
    const clock = (state: string) => container.querySelector(`[data-timer-state="${state}"] [data-timer-clock]`)?.textContent;
    expect(clock('running')).toBe('59:59');
    expect(clock('paused')).toBe('01:15');
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    expect(clock('running')).toBe('01:00:00');
    expect(clock('paused')).toBe('01:15');
    expect(screen.getByLabelText('Pausieren')).toBeTruthy();
    expect(screen.getByLabelText('Fortsetzen')).toBeTruthy();
  });

  it('starts at once with input null, and shows a refusal as a warning with the raw text', async () => {
    const host = installFakeHost((cmd) => {
      if (cmd === 'start_timer') throw 'E_NOT_FOUND: please create a tenant first';
      return [];
    });
    render(<TimerWidget />);
    await flush();
    fireEvent.click(screen.getByTestId('timer-start'));
    await flush();
    expect(host.commandCalls().find((c) => c.command === 'start_timer')?.argsJson).toBe('{"input":null}');
    expect(useToastStore.getState().toasts.map((x) => [x.type, x.message])).toEqual([
      ['warning', 'E_NOT_FOUND: please create a tenant first'],
    ]);
  });

  it('with assign-on-start the dialog needs a tenant and a task', async () => {
    useSettingsStore.setState({ timerAssignOnStart: true });
    const host = installFakeHost((cmd) => {
      if (cmd === 'get_tenants') return [{ id: 't1', name: 'Muster' }];
      return [];
    });
    render(<TimerWidget />);
    await flush();
    fireEvent.click(screen.getByTestId('timer-start'));
    await flush();
    const save = screen.getByText('Speichern') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Auftrag / Tätigkeit'), { target: { value: 'Server' } });
    expect(save.disabled).toBe(false);
    fireEvent.change(screen.getByLabelText('Mandant wählen...'), { target: { value: '' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Mandant wählen...'), { target: { value: 't1' } });
    fireEvent.click(save);
    await flush();
    expect(host.commandCalls().find((c) => c.command === 'start_timer')?.args).toEqual({ input: { tenant_id: 't1', task: 'Server' } });
  });

  it('the stop dialog says what it will do and proposes the tenant being worked on, else the first', async () => {
    installFakeHost((cmd) => {
      if (cmd === 'get_all_timers') return [timer({ elapsed_seconds: 90 })];
      if (cmd === 'get_tenants') return [{ id: 't1', name: 'Aaron' }, { id: 't2', name: 'Zeit AG' }];
      return [];
    });
    const proposed = async () => {
      render(<TimerWidget />);
      await flush();
      fireEvent.click(screen.getByLabelText('Timer stoppen'));
      await flush();
      const title = screen.getByTestId('timer-dialog').querySelector('h2')?.textContent;
      const value = (screen.getByLabelText('Mandant wählen...') as HTMLSelectElement).value;
      cleanup();
      return [title, value];
    };
    useWorkingOnStore.setState({ tenantId: 't2' });
    expect(await proposed()).toEqual(['Zeit erfassen', 't2']);
    useWorkingOnStore.setState({ tenantId: null });
    expect(await proposed()).toEqual(['Zeit erfassen', 't1']);
  });
});

describe('time report', () => {
  const texts = {
    title: 'Zeiterfassung', hintPress: 'Drücke', hintKey: 'Strg+P', hintRest: 'um als PDF zu speichern', date: 'Datum', time: 'Zeit',
    description: 'Beschreibung', duration: 'Dauer', amount: 'Betrag', total: 'Gesamt', vat: 'MwSt', gross: 'Brutto', created: 'Erstellt am',
  };
  const now = new Date('2025-03-20T12:00:00Z');
  it('escapes every record text and adds VAT and gross rows only with a rate', () => {
    const html = buildTimeReport([entry({ task: '<b>Server</b> & Co', category_name: 'Sup<port>', notes: '"x" < y' })], { language: 'de', currency: '€', vatRate: 19, now, texts });
    expect(html).toContain('&lt;b&gt;Server&lt;/b&gt; &amp; Co [Sup&lt;port&gt;] – &quot;x&quot; &lt; y');
    expect(html).not.toContain('<b>Server</b>');
    expect(html).toContain('Gesamt: 01:00h');
    expect(html).toContain('MwSt (19%)');
    expect(html).toContain('<b>119.00 €</b>');
    const plain = buildTimeReport([entry({})], { language: 'de', currency: '€', vatRate: 0, now, texts });
    expect(plain).not.toContain('MwSt');
    expect(plain).not.toContain('Brutto');
    expect(reportFileName(now)).toBe('brisel-zeiterfassung-2025-03-20.html');
  });
});

describe('time panel', () => {
  it('says how entries arise when there are none', async () => {
    installFakeHost(() => []);
    render(<TimePanel tenantId="t1" />);
    await flush();
    expect(screen.getByTestId('time-empty').textContent).toBe('Noch keine Einträge. Zeiteinträge entstehen, wenn du einen Timer stoppst.');
  });

  it('saves a changed note without the untouched times', async () => {
    const host = installFakeHost((cmd) => (cmd === 'get_time_entries' ? [entry({ ticket_id: 'k1' })] : null));
    const { container } = render(<TimePanel tenantId="t1" />);
    await flush();
    expect(container.querySelector('[data-entry-ticket]')).toBeTruthy();
    expect(screen.getByTestId('time-sum').textContent).toContain('Σ 01:00h · 100.00 € + 19.00 € MwSt · 1 Eintrag');
    fireEvent.click(screen.getByLabelText('Bearbeiten'));
    fireEvent.change(screen.getByLabelText('Notiz (optional)'), { target: { value: 'neu' } });
    fireEvent.click(screen.getByText('Speichern'));
    await flush();
    expect(host.commandCalls().find((c) => c.command === 'update_time_entry')?.args).toEqual({
      id: 'e1', task: 'Wartung', categoryId: null, notes: 'neu', startedAt: null, stoppedAt: null,
    });
  });

  it('says that a deletion goes to the trash', async () => {
    installFakeHost((cmd) => (cmd === 'get_time_entries' ? [entry({})] : null));
    render(<TimePanel tenantId="t1" />);
    await flush();
    fireEvent.click(screen.getByLabelText('Löschen'));
    expect(screen.getByText('Zeiteintrag "Wartung" löschen? Der Eintrag wird 30 Tage im Papierkorb aufbewahrt.')).toBeTruthy();
  });
});
