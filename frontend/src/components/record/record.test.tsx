import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../i18n';
import { RecordCard, CardActions } from './RecordCard';

beforeAll(() => {
  initI18n();
});

afterEach(cleanup);

describe('record card', () => {
  it('orders the menu: own entries around "Bearbeiten", then versions, then "Löschen"', () => {
    const onEdit = vi.fn();
    const onVersions = vi.fn();
    render(
      <RecordCard
        id="r1"
        attributes={{ 'data-risk': 'Brand' }}
        onEdit={onEdit}
        onDelete={() => undefined}
        menuBefore={[{ label: 'Kopieren', action: () => undefined }]}
        menuAfter={[{ label: 'Verknüpfen', action: () => undefined }]}
        onVersions={onVersions}
      >
        <span>Brand</span>
      </RecordCard>,
    );
    const card = document.querySelector('[data-entity-id="r1"]')!;
    expect(card.getAttribute('data-risk')).toBe('Brand');
    fireEvent.doubleClick(card);
    expect(onEdit).toHaveBeenCalledTimes(1);
    fireEvent.contextMenu(card);
    const items = within(screen.getByRole('menu')).getAllByRole('menuitem').map((b) => b.textContent);
    expect(items).toEqual(['Kopieren', 'Bearbeiten', 'Verknüpfen', 'Versionen', 'Löschen']);
  });

  // Each sequence as the window delivers it: the presses of a pair carry their count.
  it.each([
    {
      name: 'both presses on the card: edits',
      edits: 1,
      act: (card: Element) => {
        fireEvent.mouseDown(card, { button: 0, detail: 1 });
        fireEvent.mouseDown(card, { button: 0, detail: 2 });
        fireEvent.doubleClick(card, { detail: 2 });
      },
    },
    {
      name: 'a double-clicked menu entry over the card: runs the entry once, no edit',
      edits: 0,
      act: (card: Element) => {
        fireEvent.contextMenu(card);
        const entry = screen.getByRole('menuitem', { name: 'Kopieren' });
        fireEvent.mouseDown(entry, { button: 0, detail: 1 });
        fireEvent.click(entry, { detail: 1 });
        expect(screen.queryByRole('menu')).toBeNull();
        const beneath = screen.getByText('Passwort');
        fireEvent.mouseDown(beneath, { button: 0, detail: 2 });
        fireEvent.doubleClick(beneath, { detail: 2 });
      },
    },
    {
      name: 'a right press counted as the first of a pair: no edit',
      edits: 0,
      act: (card: Element) => {
        fireEvent.mouseDown(card, { button: 2, detail: 1 });
        fireEvent.contextMenu(card);
        fireEvent.mouseDown(card, { button: 2, detail: 2 });
        fireEvent.doubleClick(card, { detail: 2 });
      },
    },
    {
      name: 'a double click inside the open menu: no edit',
      edits: 0,
      act: (card: Element) => {
        fireEvent.contextMenu(card);
        fireEvent.doubleClick(screen.getByRole('menu'), { detail: 2 });
      },
    },
  ])('double click: $name', ({ edits, act }) => {
    const onEdit = vi.fn();
    const copy = vi.fn();
    const reveal = vi.fn();
    render(
      <RecordCard id="r3" attributes={{}} onEdit={onEdit} menuBefore={[{ label: 'Kopieren', action: copy }]}>
        <span onDoubleClick={reveal}>Passwort</span>
      </RecordCard>,
    );
    act(document.querySelector('[data-entity-id="r3"]')!);
    expect(onEdit).toHaveBeenCalledTimes(edits);
    // The card's own double clicks are reached only by a double click on the card.
    if (edits === 0) expect(reveal).not.toHaveBeenCalled();
    expect(copy.mock.calls.length).toBeLessThanOrEqual(1);
  });

  it('offers neither "Bearbeiten" nor "Löschen" without the right to them', () => {
    render(
      <RecordCard id="r2" attributes={{}} menuBefore={[{ label: 'Kopieren', action: () => undefined }]}>
        <span>Nur lesen</span>
      </RecordCard>,
    );
    fireEvent.contextMenu(document.querySelector('[data-entity-id="r2"]')!);
    expect(within(screen.getByRole('menu')).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['Kopieren']);
  });

  it('leaves out a hover button whose handler is missing', () => {
    render(<CardActions onDelete={() => undefined} />);
    expect(screen.queryByRole('button', { name: 'Bearbeiten' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Löschen' })).toBeTruthy();
  });
});
