import { useState } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from './ConfirmDialog';
import { DialogButtons } from './DialogButtons';
import { ContextMenu, menuPosition, useContextMenu, type ContextMenuItem } from './ContextMenu';
import { Modal } from './Modal';
import { PasswordField } from './PasswordField';
import { initI18n } from '../i18n';

beforeAll(() => {
  initI18n();
});

afterEach(cleanup);

describe('ConfirmDialog', () => {
  it('confirms once, then shows the loader and ignores further clicks', () => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="Löschen?" message="Wirklich?" danger onConfirm={onConfirm} onCancel={() => undefined} />);
    const dialog = screen.getByRole('dialog', { name: 'Löschen?' });
    expect(document.activeElement).toBe(dialog);
    const confirm = screen.getByRole('button', { name: 'Bestätigen' });
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect((confirm as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('img', { name: 'Wird geladen...' })).toBeTruthy();
  });

  it('cancels by button, Escape and a press on the backdrop, not inside the card', () => {
    const onCancel = vi.fn();
    render(<ConfirmDialog title="T" message="M" confirmLabel="Weg damit" onConfirm={() => undefined} onCancel={onCancel} />);
    expect(screen.getByRole('button', { name: 'Weg damit' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onCancel).toHaveBeenCalledTimes(2);
    fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    expect(onCancel).toHaveBeenCalledTimes(3);
  });
});

describe('DialogButtons', () => {
  it('in a form submits by its confirming button; a dialog that only shows has "Schließen" alone', () => {
    const onSubmit = vi.fn((e: { preventDefault: () => void }) => e.preventDefault());
    const onCancel = vi.fn();
    const { unmount } = render(
      <form onSubmit={onSubmit}>
        <DialogButtons onCancel={onCancel} confirmLabel="Speichern" />
      </form>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(1);
    unmount();

    render(
      <form onSubmit={onSubmit}>
        <DialogButtons onCancel={onCancel} cancelLabel="Schließen" />
      </form>,
    );
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Schließen']);
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    expect(onCancel).toHaveBeenCalledTimes(2);
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });
});

describe('ContextMenu', () => {
  it.each([
    // pointer, items, window → position
    [100, 100, 3, 1100, 750, { left: 100, top: 100 }],
    [1090, 740, 3, 1100, 750, { left: 900, top: 626 }],
    [1090, 10, 1, 1100, 750, { left: 900, top: 10 }],
  ])('opened at (%i, %i) with %i items stays inside a %ix%i window', (x, y, n, w, h, expected) => {
    expect(menuPosition(x, y, n, w, h)).toEqual(expected);
  });

  function Harness({ items }: { items: ContextMenuItem[] }) {
    const { menu, openMenu, closeMenu } = useContextMenu();
    return (
      <div>
        <div data-testid="row" onContextMenu={(e) => openMenu(e, items)}>
          row
        </div>
        <p data-testid="outside">outside</p>
        {menu && <ContextMenu {...menu} onClose={closeMenu} />}
      </div>
    );
  }

  it('opens at the pointer, runs an item and closes; Escape and outside presses close it', () => {
    const edit = vi.fn();
    const items: ContextMenuItem[] = [
      { label: 'Bearbeiten', action: edit },
      { separator: true },
      { label: 'Löschen', action: () => undefined, danger: true },
    ];
    render(<Harness items={items} />);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50 });
    act(() => {
      screen.getByTestId('row').dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    const menu = screen.getByRole('menu');
    expect([menu.style.left, menu.style.top]).toEqual(['40px', '50px']);
    expect(screen.getAllByRole('menuitem')).toHaveLength(2);
    expect(screen.getByRole('separator')).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Bearbeiten' }));
    expect(edit).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.contextMenu(screen.getByTestId('row'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.contextMenu(screen.getByTestId('row'));
    fireEvent.mouseDown(screen.getByRole('menu'));
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId('outside'));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('Modal', () => {
  function form(props: Partial<Parameters<typeof Modal>[0]> = {}) {
    const onClose = vi.fn();
    render(
      <Modal onClose={onClose} ariaLabel="Formular" {...props}>
        <input aria-label="first" />
        <button type="button" disabled>
          off
        </button>
        <button type="button">last</button>
      </Modal>,
    );
    return onClose;
  }

  it('closes at once on Escape or a backdrop press when nothing changed', () => {
    const onClose = form();
    const dialog = screen.getByRole('dialog', { name: 'Formular' });
    expect(document.activeElement).toBe(screen.getByLabelText('first'));
    fireEvent.mouseDown(dialog);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(dialog.parentElement!);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('ignores the backdrop when asked to', () => {
    const onClose = form({ closeOnBackdrop: false });
    fireEvent.mouseDown(screen.getByRole('dialog').parentElement!);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('asks before discarding changes', () => {
    const onClose = form({ dirty: true });
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'Änderungen verwerfen?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(screen.queryByRole('dialog', { name: 'Änderungen verwerfen?' })).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Verwerfen' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps Tab inside the panel, skipping disabled elements', () => {
    form();
    const first = screen.getByLabelText('first');
    const last = screen.getByRole('button', { name: 'last' });
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
  });

  it('lets only the innermost frame react to Escape', () => {
    const outer = vi.fn();
    const inner = vi.fn();
    render(
      <Modal onClose={outer} ariaLabel="outer">
        <Modal onClose={inner} ariaLabel="inner">
          <button type="button">x</button>
        </Modal>
      </Modal>,
    );
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe('PasswordField', () => {
  function NewPassword({ toggle = true }: { toggle?: boolean }) {
    const [first, setFirst] = useState('');
    const [second, setSecond] = useState('');
    const [shown, setShown] = useState(false);
    return (
      <>
        <PasswordField label="Passwort" className="" toggle={toggle} shown={shown} onShownChange={setShown} value={first} onChange={setFirst} />
        <PasswordField label="Wiederholen" className="" shown={shown} value={second} onChange={setSecond} />
      </>
    );
  }

  it('shows and hides the text with its eye, for every field that shares it, and keeps what was typed', () => {
    render(<NewPassword />);
    const first = screen.getByLabelText('Passwort') as HTMLInputElement;
    const second = screen.getByLabelText('Wiederholen') as HTMLInputElement;
    fireEvent.change(first, { target: { value: 'geheim' } });
    expect([first.type, second.type]).toEqual(['password', 'password']);
    expect(first.placeholder).toBe('Passwort');
    fireEvent.click(screen.getByRole('button', { name: 'Anzeigen' }));
    expect([first.type, second.type]).toEqual(['text', 'text']);
    fireEvent.click(screen.getByRole('button', { name: 'Verbergen' }));
    expect([first.type, second.type]).toEqual(['password', 'password']);
    expect(first.value).toBe('geheim');
  });

  it('draws no eye unless asked, and holds its own state when the caller does not', () => {
    const { unmount } = render(<NewPassword toggle={false} />);
    expect(screen.queryByRole('button')).toBeNull();
    unmount();
    render(<PasswordField label="Schlüssel" className="" toggle placeholder={null} value="" onChange={() => undefined} />);
    const field = screen.getByLabelText('Schlüssel') as HTMLInputElement;
    expect(field.placeholder).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Anzeigen' }));
    expect(field.type).toBe('text');
  });
});
