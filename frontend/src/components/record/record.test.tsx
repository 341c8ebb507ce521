import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../i18n';
import { installManualClock } from '../../test-support/manual-clock';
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

  it('takes two quick right clicks, which the window also reports as a double click, for the menu and not for an edit', () => {
    const clock = installManualClock();
    const onEdit = vi.fn();
    render(
      <RecordCard id="r3" attributes={{}} onEdit={onEdit}>
        <span>Router</span>
      </RecordCard>,
    );
    const card = document.querySelector('[data-entity-id="r3"]')!;
    fireEvent.contextMenu(card);
    clock.advance(100);
    fireEvent.contextMenu(card);
    fireEvent.doubleClick(card);
    expect(onEdit).not.toHaveBeenCalled();
    expect(screen.getByRole('menu')).toBeTruthy();
    clock.advance(2000);
    fireEvent.doubleClick(card);
    expect(onEdit).toHaveBeenCalledTimes(1);
    clock.uninstall();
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
