import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { useTenantStore } from '../lib/tenant-store';
import { useToastStore } from '../lib/toast';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { TYPE_KEYS, TrashView, restoreMessage, trashEntryLabel } from './TrashView';
import de from './de.json';
import en from './en.json';

beforeAll(() => {
  initI18n();
});
beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useTenantStore.setState({ tenants: [{ id: 't1', name: 'Meier AG' }] as never[] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  removeFakeHost();
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const entry = (id: string, data: unknown, extra: Record<string, unknown> = {}) => ({
  id,
  entity_type: 'license',
  entity_id: `e-${id}`,
  entity_data: typeof data === 'string' ? data : JSON.stringify(data),
  deleted_at: '2026-12-01 10:00:00',
  expires_at: '2026-12-31 10:00:00',
  days_remaining: 16,
  ...extra,
});

async function show(handler: HostHandler) {
  const host = installFakeHost(handler);
  await act(async () => {
    render(<TrashView />);
  });
  await act(async () => undefined);
  return host;
}
const click = async (el: Element) => {
  await act(async () => {
    fireEvent.click(el);
  });
};
const rows = () => [...document.querySelectorAll('[data-trash-entry]')].map((e) => e.getAttribute('data-trash-name'));

describe('trash entry label', () => {
  it.each([
    [{ software_name: 'Office 365' }, 'Office 365', null],
    [{ title: 'Vertrag', name: 'Wartung', tenant_name: 'Müller GmbH' }, 'Wartung', 'Müller GmbH'],
    [{ name: '', title: '  ', risk_name: 'Brand' }, 'Brand', null],
    [{ task: 'Support' }, 'Support', null],
    [{ label: 'VPN' }, 'VPN', null],
    [{ other: 'x' }, '–', null],
    ['{ broken', '–', null],
    ['enc:00ff', '–', null],
    ['[1, 2]', '–', null],
  ])('%j → %s', (data, name, tenant) => {
    const label = trashEntryLabel(typeof data === 'string' ? data : JSON.stringify(data));
    expect([label.name, label.tenantName]).toEqual([name, tenant]);
  });

  it.each([
    ['OK', 'success', 'Wiederhergestellt'],
    [null, 'success', 'Wiederhergestellt'],
    ['Wiederhergestellt mit Warnungen: Anhang fehlt', 'warning', 'Wiederhergestellt mit Warnungen: Anhang fehlt'],
    ['Restored with warnings: file missing', 'warning', 'Restored with warnings: file missing'],
    ['Teilweise wiederhergestellt', 'success', 'Teilweise wiederhergestellt'],
  ])('restore answer %j → %s %s', (answer, type, message) => {
    expect(restoreMessage(answer, 'Wiederhergestellt')).toEqual({ type, message });
  });
});

describe('trash types', () => {
  it('names every record type of the entity catalogue in German and English', () => {
    const catalogue = readFileSync(join(import.meta.dirname, '../../../src/db/entities.cpp'), 'utf8');
    const words = [...catalogue.matchAll(/\.word = "([a-z_]+)"/g)].map((m) => m[1]);
    expect(words.length).toBeGreaterThan(20);
    const deTypes: Record<string, string> = de.trash.types;
    const enTypes: Record<string, string> = en.trash.types;
    for (const word of words) {
      expect(TYPE_KEYS.has(word), word).toBe(true);
      expect(deTypes[word], word).toBeTruthy();
      expect(enTypes[word], word).toBeTruthy();
    }
  });
});

describe('trash view', () => {
  it('lists entries with type, tenant and days, and shows the retry notice when loading fails', async () => {
    let fail = true;
    const host = await show((command) => {
      if (command === 'get_trash') {
        if (fail) throw 'E_AUTH: database not open';
        return [
          entry('a', { software_name: 'Office', tenant_id: 't1' }),
          entry('b', '{ nope', { entity_type: 'kb_article', days_remaining: 3 }),
        ];
      }
      return null;
    });
    expect(screen.getByRole('alert').textContent).toContain('Laden fehlgeschlagen: Authentifizierungsfehler');
    fail = false;
    await click(screen.getByText('Erneut versuchen'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(rows()).toEqual(['Office', '–']);
    const meta = screen.getAllByTestId('trash-entry-meta').map((e) => e.textContent);
    expect(meta).toEqual(['Lizenz · Meier AG · noch 16 Tage', 'Wissensartikel · noch 3 Tage']);
    expect(host.commandCalls().filter((c) => c.command === 'get_trash').length).toBe(2);
  });

  it('restores with a warning toast, deletes one after asking, and empties all without reloading', async () => {
    let list = [entry('a', { name: 'A' }), entry('b', { name: 'B' }), entry('c', { name: 'C' }), entry('d', { name: 'D' })];
    const host = await show((command, args) => {
      if (command === 'get_trash') return list;
      if (command === 'get_tenants') return [];
      if (command === 'restore_from_trash') {
        list = list.filter((e) => e.id !== args.trashId);
        return 'Wiederhergestellt mit Warnungen: Datei fehlt';
      }
      if (command === 'permanently_delete') {
        list = list.filter((e) => e.id !== args.trashId);
        return null;
      }
      if (command === 'empty_trash') return 2;
      return null;
    });
    expect(rows()).toEqual(['A', 'B', 'C', 'D']);
    await click(screen.getAllByText('Wiederherstellen')[0]);
    expect(toasts()).toEqual([['warning', 'Wiederhergestellt mit Warnungen: Datei fehlt']]);
    expect(rows()).toEqual(['B', 'C', 'D']);
    expect(host.commandCalls().some((c) => c.command === 'get_tenants')).toBe(true);

    await click(screen.getAllByText('Löschen')[0]);
    expect(screen.getByRole('dialog').textContent).toContain('Diesen Eintrag endgültig und unwiderruflich löschen?');
    await click(screen.getByTestId('confirm-dialog-confirm'));
    expect(host.commandCalls().find((c) => c.command === 'permanently_delete')?.args).toEqual({ trashId: 'b' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(rows()).toEqual(['C', 'D']);

    const loads = host.commandCalls().filter((c) => c.command === 'get_trash').length;
    await click(screen.getByText('Alles endgültig löschen'));
    expect(screen.getByRole('dialog').textContent).toContain('Dies kann nicht rückgängig gemacht werden.');
    await click(screen.getByTestId('confirm-dialog-confirm'));
    expect(toasts().at(-1)).toEqual(['info', '2 Endgültig gelöscht']);
    expect(screen.getByTestId('trash-empty').textContent).toBe('Papierkorb ist leer.');
    expect(host.commandCalls().filter((c) => c.command === 'get_trash').length).toBe(loads);
  });

  it('keeps the list and shows the error when an action fails', async () => {
    await show((command) => {
      if (command === 'get_trash') return [entry('a', { name: 'A' })];
      if (command === 'permanently_delete') throw 'Entity is under legal hold and cannot be deleted';
      return null;
    });
    await click(screen.getByText('Löschen'));
    await click(screen.getByTestId('confirm-dialog-confirm'));
    expect(toasts()).toEqual([['error', 'Fehler: Entity is under legal hold and cannot be deleted']]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(rows()).toEqual(['A']);
  });
});
