import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import type { Insight } from './api';
import InsightsView, { insightSection } from './InsightsView';

beforeAll(() => {
  initI18n();
});
afterEach(() => {
  cleanup();
  removeFakeHost();
});

const insight = (over: Partial<Insight>): Insight => ({
  category: 'security',
  severity: 'critical',
  title: 'Schwaches Passwort: Router',
  description: '',
  entity_type: 'credential',
  entity_id: 'c1',
  tenant_id: 't1',
  tenant_name: 'Kunde',
  action_hint: 'Passwort-Generator nutzen',
  ...over,
});

describe('section of an insight', () => {
  it.each([
    ['credential', 'credentials'],
    ['license', 'licenses'],
    ['contract', 'contracts'],
    ['infrastructure', 'infrastructure'],
    ['document', 'credentials'],
    [null, 'credentials'],
  ])('%s opens %s', (type, section) => {
    expect(insightSection(type)).toBe(section);
  });
});

describe('insights view', () => {
  it('counts, opens rows with a tenant and leaves rows without one inert', async () => {
    installFakeHost((command) =>
      command === 'get_insights'
        ? [
            insight({}),
            insight({ severity: 'warning', title: 'Dokument', entity_type: 'document', entity_id: 'd1' }),
            insight({ severity: 'info', title: 'Lizenzkosten: 10.00 EUR/Jahr', entity_id: null, tenant_id: null, tenant_name: null }),
          ]
        : null,
    );
    const onNavigate = vi.fn();
    const view = render(<InsightsView onNavigate={onNavigate} />);
    expect(await screen.findByText('1 kritisch')).toBeTruthy();
    expect(screen.getByText('1 Warnung')).toBeTruthy();

    fireEvent.click(screen.getByText('Schwaches Passwort: Router'));
    expect(onNavigate).toHaveBeenLastCalledWith('t1', 'credentials', 'c1');
    fireEvent.keyDown(screen.getByText('Dokument').closest('[role="button"]')!, { key: ' ' });
    expect(onNavigate).toHaveBeenLastCalledWith('t1', 'credentials', 'd1');

    const inert = view.container.querySelector('[data-insight="Lizenzkosten: 10.00 EUR/Jahr"]')!;
    expect(inert.hasAttribute('data-inert')).toBe(true);
    expect(inert.querySelector('[role="button"]')).toBeNull();
    expect(inert.className).toContain('opacity-50');
    fireEvent.click(screen.getByText('Lizenzkosten: 10.00 EUR/Jahr'));
    expect(onNavigate).toHaveBeenCalledTimes(2);
  });

  it('says so when there is nothing, and when loading fails', async () => {
    installFakeHost(() => []);
    render(<InsightsView />);
    expect(await screen.findByText('Alles in Ordnung – keine Auffälligkeiten.')).toBeTruthy();
    cleanup();
    installFakeHost(() => {
      throw 'E_AUTH: database not open';
    });
    render(<InsightsView />);
    expect(await screen.findByText('Die Plausibilitätsprüfung konnte nicht geladen werden.')).toBeTruthy();
    expect(screen.queryByText('Alles in Ordnung – keine Auffälligkeiten.')).toBeNull();
  });
});
