import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { setPageClock } from '../lib/page-clock';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import type { SlaMetrics } from './api';
import { metricsOf, minutesText, percentText, periodOf } from './metrics';
import { SlaMetricsPanel } from './SlaMetricsPanel';

setUpPanelTests({ language: 'de' });

const may: SlaMetrics = {
  avg_resolution_minutes: 185,
  avg_response_minutes: 42,
  breaches: 1,
  created_at: '2026-06-01 08:00:00',
  first_contact_resolution_percent: 50,
  id: 'm1',
  period: '2026-05',
  resolved_tickets: 2,
  sla_compliance_percent: 66.66666666666667,
  total_tickets: 3,
};

describe('month figures', () => {
  it('name the month in UTC, as the vault counts tickets', () => {
    expect(periodOf(Date.UTC(2026, 4, 31, 23, 59, 59))).toBe('2026-05');
    expect(periodOf(Date.UTC(2026, 11, 31, 23, 0, 0))).toBe('2026-12');
    expect(metricsOf([may], '2026-05')).toBe(may);
    expect(metricsOf([may], '2026-06')).toBeNull();
  });

  it.each([
    [null, '–'],
    [0, '0 min'],
    [59, '59 min'],
    [60, '1 h 00 min'],
    [185, '3 h 05 min'],
  ])('%s minutes read %s', (minutes, text) => {
    expect(minutesText(minutes)).toBe(text);
  });

  it('write a share with one decimal in the page language', () => {
    expect(percentText(66.66666666666667, 'de')).toBe('66,7 %');
    expect(percentText(null, 'de')).toBe('–');
  });

  it('show the chosen month as stored and calculate it anew with "Neu berechnen"', async () => {
    setPageClock({ set: () => 0, clear: () => undefined, now: () => Date.UTC(2026, 5, 3) });
    try {
      let stored: SlaMetrics[] = [];
      const host = await mountPanel(
        <SlaMetricsPanel />,
        answering({
          get_sla_metrics: () => stored,
          get_incident_metrics: (a: { period: string }) => ({ mtta_minutes: 42, mttd_minutes: 42, mttr_minutes: null, period: a.period, total_incidents: 3 }),
          calculate_sla_metrics: () => {
            stored = [may];
            return may;
          },
        }),
      );
      expect((screen.getByLabelText('Monat') as HTMLInputElement).value).toBe('2026-06');
      expect(screen.getByTestId('sla-metrics-none')).toBeTruthy();
      fireEvent.change(screen.getByLabelText('Monat'), { target: { value: '2026-05' } });
      await click(screen.getByRole('button', { name: 'Neu berechnen' }));
      await waitFor(() => expect(screen.getByTestId('sla-compliance').textContent).toBe('66,7 %'));
      expect(screen.getByTestId('sla-resolution').textContent).toBe('3 h 05 min');
      expect(screen.getByTestId('incident-mttr').textContent).toBe('–');
      expect(toasts()).toContainEqual(['success', 'Kennzahlen neu berechnet']);
      expect(host.commandCalls().find((c) => c.command === 'calculate_sla_metrics')?.args).toEqual({ period: '2026-05' });
    } finally {
      setPageClock(null);
    }
  });
});
