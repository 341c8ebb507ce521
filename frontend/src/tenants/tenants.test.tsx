import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTenantStore } from '../lib/tenant-store';
import { useToastStore } from '../lib/toast';
import { i18n, initI18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { customFieldsObject } from './tenant-form';
import { TenantCreateDialog, TenantEditDialog } from './TenantDialogs';
import { TenantList } from './TenantList';

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  useTenantStore.getState().reset();
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

const toasts = () => useToastStore.getState().toasts.map((t) => t.message);
const named = (names: string[]) => names.map((name, i) => ({ id: `t${i + 1}`, name }));

async function showList(tenants: { id: string; name: string }[], handler: (c: string, a: Record<string, unknown>) => unknown = () => null) {
  let list = tenants;
  const host = installFakeHost((command, args) => {
    if (command === 'get_tenants') return list;
    if (command === 'delete_tenant') {
      const answer = handler(command, args);
      list = list.filter((x) => x.id !== args.id);
      return answer;
    }
    return handler(command, args);
  });
  render(<TenantList />);
  await act(() => useTenantStore.getState().fetchTenants());
  return host;
}

const rows = () => Array.from(document.querySelectorAll('[data-tenant]')).map((r) => r.getAttribute('data-tenant'));

describe('tenant list', () => {
  it('has a quick filter only from 6 tenants on; it ignores case', async () => {
    await showList(named(['A', 'B', 'C', 'D', 'E']));
    expect(screen.queryByLabelText('Filtern...')).toBeNull();
    cleanup();
    await showList(named(['Meier AG', 'B', 'C', 'D', 'E', 'F']));
    fireEvent.change(screen.getByLabelText('Filtern...'), { target: { value: 'me' } });
    expect(rows()).toEqual(['Meier AG']);
  });

  it('shows the empty text with a create button', async () => {
    await showList([]);
    expect(screen.getByText('Noch keine Mandanten. Lege deinen ersten an!')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Neuer Mandant' })).toBeTruthy();
  });

  it('deletes after the trash confirmation; deleting the selected tenant clears the selection', async () => {
    const host = await showList(named(['Meier AG', 'Huber GmbH']));
    act(() => useTenantStore.getState().selectTenant('t1'));
    fireEvent.contextMenu(screen.getByText('Meier AG'));
    fireEvent.click(screen.getByText('Löschen'));
    expect(screen.getByText('"Meier AG" wirklich löschen? Der Eintrag wird 30 Tage im Papierkorb aufbewahrt.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Löschen' }).at(-1)!));
    expect(host.commandCalls().find((c) => c.command === 'delete_tenant')?.args).toEqual({ id: 't1' });
    expect(useTenantStore.getState().selectedId).toBeNull();
    expect(toasts()).toContain('Mandant gelöscht (30 Tage im Papierkorb)');
  });

  it('bulk delete goes one by one; a failing row does not stop the rest', async () => {
    await showList(named(['A', 'B', 'C']), (command, args) => {
      if (command === 'delete_tenant' && args.id === 't2') throw 'E_DB: locked';
      return null;
    });
    fireEvent.contextMenu(screen.getByText('A'));
    fireEvent.click(screen.getByText('Mehrfachauswahl'));
    fireEvent.click(screen.getByText('B'));
    fireEvent.click(screen.getByText('C'));
    fireEvent.click(screen.getByRole('button', { name: '3 löschen' }));
    expect(screen.getByText('3 Mandanten wirklich löschen? Die Einträge werden 30 Tage im Papierkorb aufbewahrt.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: '3 löschen' }).at(-1)!));
    const shown = toasts();
    expect(shown.filter((m) => m.startsWith('Fehler: '))).toHaveLength(1);
    expect(shown.at(-1)).toBe('2 Mandanten gelöscht');
  });

  it('offers the export right after edit, before the first separator, and opens it for that tenant', async () => {
    await showList(named(['A', 'B']));
    fireEvent.contextMenu(screen.getByText('A'));
    const menu = screen.getByRole('menu');
    const entries = Array.from(menu.children).map((el) => (el.getAttribute('role') === 'separator' ? '|' : el.textContent));
    expect(entries).toEqual(['Bearbeiten', 'Exportieren', '|', 'Zusammenführen mit...', 'Mehrfachauswahl', '|', 'Löschen']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Exportieren' }));
    expect(screen.getByTestId('export-dialog').textContent).toContain('Export – A');
    expect(screen.getByRole('button', { name: 'PDF Report' })).toBeTruthy();
  });

  it('merge never offers the source and sends nothing without a target', async () => {
    const host = await showList(named(['A', 'B']), (command) => (command === 'merge_tenants' ? "3 Eintraege von 'A' nach 'B' verschoben" : null));
    fireEvent.contextMenu(screen.getByText('A'));
    fireEvent.click(screen.getByText('Zusammenführen mit...'));
    const dialog = screen.getByTestId('merge-dialog');
    const options = within(dialog).getAllByRole('option').map((o) => o.textContent);
    expect(options).toEqual(['Zielmandant wählen...', 'B']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Zusammenführen' }));
    expect(host.commandCalls().some((c) => c.command === 'merge_tenants')).toBe(false);
    fireEvent.change(within(dialog).getByRole('combobox'), { target: { value: 't2' } });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Zusammenführen' })));
    expect(host.commandCalls().find((c) => c.command === 'merge_tenants')?.args).toEqual({ sourceId: 't1', targetId: 't2' });
    expect(toasts()).toContain("3 Eintraege von 'A' nach 'B' verschoben");
  });
});

describe('tenant forms', () => {
  it('custom-field rows: blanks dropped, later key wins, nothing left means no member', () => {
    expect(customFieldsObject([{ key: ' IT ', value: ' Max ' }, { key: 'x', value: ' ' }, { key: 'IT', value: 'Eva' }])).toEqual({ IT: 'Eva' });
    expect(customFieldsObject([{ key: '', value: 'v' }])).toBeNull();
  });

  it('create: the name is required; the input carries only filled fields and the custom fields as JSON text', async () => {
    const host = installFakeHost((command) => (command === 'create_tenant' ? { id: 'n', name: 'Neu' } : null));
    const onCreated = vi.fn();
    render(<TenantCreateDialog onClose={() => undefined} onCreated={onCreated} />);
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    expect(screen.getByText('Pflichtfeld')).toBeTruthy();
    expect(screen.getByText('Bitte fülle die mit * markierten Pflichtfelder aus.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: '  Neu GmbH ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Farbe #C4953A' }));
    fireEvent.click(screen.getByRole('button', { name: '+ Weiteren Kontakt hinzufügen' }));
    fireEvent.change(screen.getByLabelText('Bezeichnung 1'), { target: { value: 'Buchhaltung' } });
    fireEvent.change(screen.getByLabelText('Wert 1'), { target: { value: 'Frau Roth' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Speichern' })));
    expect(host.commandCalls().find((c) => c.command === 'create_tenant')?.args).toEqual({
      input: { name: 'Neu GmbH', color: '#C4953A', custom_fields: '{"Buchhaltung":"Frau Roth"}' },
    });
    expect(onCreated).toHaveBeenCalled();
    expect(toasts()).toContain('Mandant angelegt');
  });

  it('edit: custom fields that are not JSON give no rows and the other fields still save', async () => {
    const host = installFakeHost((command) => {
      if (command === 'get_tenant') return { id: 't1', name: 'Meier AG', color: '#5B8BA5', custom_fields: '{kaputt', sla_response_hours: 24 };
      return { id: 't1', name: 'Meier AG' };
    });
    const onUpdated = vi.fn();
    render(<TenantEditDialog tenantId="t1" onClose={() => undefined} onUpdated={onUpdated} />);
    await act(async () => undefined);
    expect(screen.queryByTestId('custom-fields')).toBeNull();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Meier & Co' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Speichern' })));
    expect(host.commandCalls().find((c) => c.command === 'update_tenant')?.args).toEqual({
      id: 't1',
      input: { name: 'Meier & Co', color: '#5B8BA5', sla_response_hours: 24 },
    });
    expect(onUpdated).toHaveBeenCalled();
  });

  it('edit: the logo is uploaded and removed at once, without saving the form', async () => {
    const host = installFakeHost((command) => {
      if (command === 'get_tenant') return { id: 't1', name: 'Meier AG' };
      if (command === 'plugin:dialog|open') return '/home/u/Bilder/meier.png';
      if (command === 'upload_tenant_logo') return '/data/logos/t1.png';
      return null;
    });
    render(<TenantEditDialog tenantId="t1" onClose={() => undefined} onUpdated={() => undefined} />);
    await act(async () => undefined);
    const section = within(screen.getByTestId('logo-section'));
    await act(async () => fireEvent.click(section.getByRole('button', { name: 'Hochladen' })));
    expect(host.commandCalls().find((c) => c.command === 'plugin:dialog|open')?.args).toEqual({
      filters: [{ name: 'Bilder', extensions: ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp'] }],
      multiple: false,
    });
    expect(host.commandCalls().find((c) => c.command === 'upload_tenant_logo')?.args).toEqual({
      tenantId: 't1',
      sourcePath: '/home/u/Bilder/meier.png',
    });
    expect(document.querySelector('[data-testid="logo-section"] img')?.getAttribute('src')).toBe('/logos/t1.png?v=1');
    expect(toasts()).toContain('Gespeichert');
    await act(async () => fireEvent.click(section.getByRole('button', { name: 'Logo entfernen' })));
    expect(host.commandCalls().find((c) => c.command === 'remove_tenant_logo')?.args).toEqual({ tenantId: 't1' });
    expect(section.getByRole('button', { name: 'Hochladen' })).toBeTruthy();
    expect(host.commandCalls().some((c) => c.command === 'update_tenant')).toBe(false);
  });

  it('asks before discarding unsaved input; an untouched form closes at once', async () => {
    installFakeHost(() => null);
    const onClose = vi.fn();
    render(<TenantCreateDialog onClose={onClose} onCreated={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'x' } });
    fireEvent.keyDown(screen.getByLabelText('Name'), { key: 'Escape' });
    expect(screen.getByText('Änderungen verwerfen?')).toBeTruthy();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('the tenant form in each language', () => {
  it.each([
    ['de', ['name@firma.de', 'z.B. 24', 'z.B. 72']],
    ['en', ['name@company.com', 'e.g. 24', 'e.g. 72']],
  ])('%s: the contact and service-level fields hint in that language', async (language, hints) => {
    await i18n.changeLanguage(language);
    try {
      installFakeHost((command) => (command === 'get_tenant' ? { id: 't1', name: 'Meier AG' } : null));
      render(<TenantEditDialog tenantId="t1" onClose={() => undefined} onUpdated={() => undefined} />);
      await act(async () => undefined);
      const shown = [...document.querySelectorAll('input[placeholder]')].map((i) => i.getAttribute('placeholder'));
      expect(shown).toEqual(expect.arrayContaining(hints));
    } finally {
      await i18n.changeLanguage('de');
    }
  });
});
