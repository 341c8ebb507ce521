import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { useToastStore } from '../../lib/toast';
import { OFFLINE_RESULT } from '../../lib/invoke';
import {
  RegisterDeleteConfirm,
  formatRegisterDate,
  RegisterForm,
  RegisterFrame,
  filterRegister,
  runRegisterChange,
  toastReadFailure,
  useRegisterList,
} from './register-view';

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
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);

describe('useRegisterList read failures', () => {
  it('tells the handler the error text and keeps the list it had', async () => {
    const read = vi.fn<(tenant: string | null) => Promise<string[]>>().mockResolvedValueOnce(['a', 'b']);
    const onFailure = vi.fn();
    const { result } = renderHook(() => useRegisterList('Test', read, null, onFailure));
    await waitFor(() => expect(result.current.items).toEqual(['a', 'b']));

    read.mockRejectedValueOnce('Datenbankfehler');
    await act(() => result.current.reload());
    expect(onFailure).toHaveBeenCalledWith('Datenbankfehler');
    expect(result.current.items).toEqual(['a', 'b']);
    expect(result.current.loading).toBe(false);
  });

  it('stays silent without a handler, and a toast handler shows the given type', async () => {
    const failing = () => Promise.reject(new Error('kaputt'));
    renderHook(() => useRegisterList('Silent', failing));
    const { result } = renderHook(() => useRegisterList('Loud', failing, null, toastReadFailure('error')));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(toasts()).toEqual([['error', 'kaputt']]);
  });
});

describe('runRegisterChange', () => {
  it.each([
    [undefined, 'warning'],
    ['error', 'error'],
  ] as const)('a failure with type %s shows a %s toast and no reload', async (type, shown) => {
    const reload = vi.fn(async () => undefined);
    const ok = await runRegisterChange(() => Promise.reject('Name fehlt'), reload, 'Gespeichert', type);
    expect(ok).toBe(false);
    expect(reload).not.toHaveBeenCalled();
    expect(toasts()).toEqual([[shown, 'Name fehlt']]);
  });

  it('a success shows its text and reads again', async () => {
    const reload = vi.fn(async () => undefined);
    expect(await runRegisterChange(async () => 1, reload, 'Gespeichert', 'error')).toBe(true);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([['success', 'Gespeichert']]);
  });

  it('a change queued while the team server is away says so instead', async () => {
    const reload = vi.fn(async () => undefined);
    expect(await runRegisterChange(async () => OFFLINE_RESULT, reload, 'Gespeichert')).toBe(true);
    expect(toasts()).toEqual([['info', 'Änderung gespeichert — wird synchronisiert, sobald die Verbindung wieder besteht.']]);
  });
});

describe('RegisterForm', () => {
  function Harness({ editing, onSave, onClose }: { editing: boolean; onSave: () => Promise<unknown>; onClose: () => void }) {
    const [name, setName] = useState('');
    return (
      <RegisterForm title="Lieferant hinzufügen" editing={editing} required={[name]} onSave={onSave} onClose={onClose}>
        <input placeholder="Name *" value={name} onChange={(e) => setName(e.target.value)} />
      </RegisterForm>
    );
  }

  it('keeps "Speichern" disabled while the required field holds only blanks', async () => {
    const onSave = vi.fn(async () => undefined);
    render(<Harness editing={false} onSave={onSave} onClose={() => undefined} />);
    expect(screen.getByRole('heading').textContent).toBe('Lieferant hinzufügen');
    const save = screen.getByRole('button', { name: 'Speichern' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Name *'), { target: { value: '   ' } });
    expect(save.disabled).toBe(true);
    fireEvent.submit(screen.getByTestId('register-form'));
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.change(screen.getByPlaceholderText('Name *'), { target: { value: ' Acme ' } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(onSave).toHaveBeenCalledTimes(1));
  });

  it('is titled "Bearbeiten" when editing; "Abbrechen" and the close symbol close it', () => {
    const onClose = vi.fn();
    render(<Harness editing onSave={async () => undefined} onClose={onClose} />);
    expect(screen.getByRole('heading').textContent).toBe('Bearbeiten');
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

it('the delete question asks "Diesen Eintrag wirklich löschen?" under "Löschen"', () => {
  const onConfirm = vi.fn();
  render(<RegisterDeleteConfirm onConfirm={onConfirm} onCancel={() => undefined} />);
  expect(screen.getByRole('heading').textContent).toBe('Löschen');
  expect(screen.getByText('Diesen Eintrag wirklich löschen?')).toBeTruthy();
  fireEvent.click(screen.getByTestId('confirm-dialog-confirm'));
  expect(onConfirm).toHaveBeenCalled();
});

describe('RegisterFrame', () => {
  const frame = (loading: boolean, empty: boolean) =>
    render(
      <RegisterFrame
        heading={{ icon: null, title: 'Dienste', count: 3 }}
        search={{ value: '', onChange: () => undefined }}
        filters={<select aria-label="Status" />}
        loading={loading}
        empty={empty}
        emptyText="Keine Dienste"
        columns={
          <tr>
            <th>Name</th>
          </tr>
        }
      >
        <tr data-testid="row">
          <td>Mail</td>
        </tr>
      </RegisterFrame>,
    );

  it.each([
    ['the first read runs', true, false, 'Wird geladen...'],
    ['nothing is left to show', false, true, 'Keine Dienste'],
  ])('shows only its text while %s', (_, loading, empty, text) => {
    const { container } = frame(loading, empty);
    expect(screen.getByText(text)).toBeTruthy();
    expect(container.querySelector('table')).toBeNull();
    expect(screen.getByTestId('register-count').textContent).toBe('(3)');
    expect(screen.getByTestId('register-search')).toBeTruthy();
    expect(screen.getByLabelText('Status')).toBeTruthy();
  });

  it('puts the entries under the header row of its table', () => {
    const { container } = frame(false, false);
    expect(container.querySelector('thead th')?.textContent).toBe('Name');
    expect(container.querySelector('tbody [data-testid="row"]')?.textContent).toBe('Mail');
    expect(screen.queryByTestId('register-empty')).toBeNull();
  });
});

describe('filterRegister', () => {
  const rows = [
    { name: 'Acme GmbH', contact: 'Erika Muster' },
    { name: 'Beta AG', contact: null },
    { name: 'Gamma', contact: 'Acme-Vertrieb' },
  ];
  it.each([
    ['', ['Acme GmbH', 'Beta AG', 'Gamma']],
    ['  ', ['Acme GmbH', 'Beta AG', 'Gamma']],
    ['aCmE', ['Acme GmbH', 'Gamma']],
    ['erika', ['Acme GmbH']],
    ['beta', ['Beta AG']],
    ['zzz', []],
  ])('"%s" keeps %j', (query, names) => {
    expect(filterRegister(rows, query, (r) => [r.name, r.contact]).map((r) => r.name)).toEqual(names);
  });
});

describe('formatRegisterDate', () => {
  it('shows a date without a time as that day in every zone, and times by the zone rule', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      expect(formatRegisterDate('2026-03-01', 'de')).toBe('01.03.2026');
      expect(formatRegisterDate('2026-03-01', 'de', 'local')).toBe('01.03.2026');
      // 02:00 UTC is the evening before in New York; a wall-clock text is local.
      expect(formatRegisterDate('2026-03-01 02:00:00', 'de')).toBe('28.02.2026');
      expect(formatRegisterDate('2026-03-01 02:00:00', 'de', 'local')).toBe('01.03.2026');
      expect(formatRegisterDate('bald', 'de')).toBe('bald');
      expect(formatRegisterDate(null, 'de')).toBe('');
    } finally {
      process.env.TZ = zone;
    }
  });
});
