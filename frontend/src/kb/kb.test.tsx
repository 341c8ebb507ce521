import { cleanup, fireEvent, screen } from '@testing-library/react';
import { useToastStore } from '../lib/toast';
import { describe, expect, it, vi } from 'vitest';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import { KbPanel, articleInput, tagChips } from './KbPanel';

setUpPanelTests();

const SUMMARY = {
  id: 'k1',
  tenant_id: 't1',
  title: 'VPN einrichten',
  tags: 'netz, , vpn ',
  version: 3,
  preview: 'Zeile eins\nZeile zwei',
  created_at: '2026-03-01 08:00:00',
  updated_at: '2026-03-02 09:30:00',
};
const ARTICLE = { ...SUMMARY, content: 'Zeile eins\nZeile zwei', tags: 'netz' };

async function show(over: Record<string, unknown> = {}, props: Partial<Parameters<typeof KbPanel>[0]> = {}) {
  const answers: Record<string, unknown> = {
    get_kb_articles: [SUMMARY],
    get_kb_article: ARTICLE,
    get_kb_article_versions: [
      { version: 2, title: 'VPN alt', created_at: '2026-03-02 09:00:00' },
      { version: 1, title: 'VPN erst', created_at: '2026-03-01 08:00:00' },
    ],
    restore_kb_article_version: { ...ARTICLE, title: 'VPN erst', content: 'alter Inhalt', version: 4 },
    update_kb_article: ARTICLE,
    create_kb_article: ARTICLE,
    ...over,
  };
  return mountPanel(<KbPanel tenantId="t1" canWrite {...props} />, answering(answers));
}

describe('knowledge-base rules', () => {
  it.each([
    [null, []],
    ['', []],
    ['a', ['a']],
    [' a , b ,, ', ['a', 'b']],
    ['Netz,VPN', ['Netz', 'VPN']],
  ])('tags %j → chips %j', (tags, chips) => {
    expect(tagChips(tags)).toEqual(chips);
  });

  it('sends the trimmed title, the content as typed and blank tags as null', () => {
    expect(articleInput('t1', { title: '  T ', content: ' x\n', tags: '  ' })).toEqual({ tenant_id: 't1', title: 'T', content: ' x\n', tags: null });
    expect(articleInput('t1', { title: 'T', content: '', tags: ' a ' }).tags).toBe(' a ');
  });
});

describe('knowledge-base panel', () => {
  it('lists the articles with version, preview lines and tag chips, and opens one in the editor', async () => {
    const host = await show();
    expect(host.commandCalls()[0]).toMatchObject({ command: 'get_kb_articles', args: { tenantId: 't1' } });
    const item = document.querySelector('[data-kb-article="VPN einrichten"]')!;
    expect(item.textContent).toContain('v3 · 02.03.2026');
    expect(item.querySelector('[data-kb-preview]')?.textContent).toBe('Zeile eins\nZeile zwei');
    expect([...item.querySelectorAll('[data-kb-tag]')].map((e) => e.textContent)).toEqual(['netz', 'vpn']);

    await click(item);
    expect(host.commandCalls().at(-1)).toMatchObject({ command: 'get_kb_article', args: { id: 'k1' } });
    expect((screen.getByLabelText('Titel, z.B. Neuen Arbeitsplatz einrichten') as HTMLInputElement).value).toBe('VPN einrichten');
    fireEvent.change(screen.getByLabelText('Tags (tag1, tag2)'), { target: { value: '' } });
    await click(screen.getByText('Speichern'));
    expect(host.commandCalls().find((c) => c.command === 'update_kb_article')?.args).toEqual({
      id: 'k1',
      input: { tenant_id: 't1', title: 'VPN einrichten', content: 'Zeile eins\nZeile zwei', tags: null },
    });
    expect(toasts()).toEqual([['success', 'Artikel gespeichert']]);
    expect(screen.getByTestId('kb-list')).toBeTruthy();
  });

  it('restores a version into the editor and says so', async () => {
    await show();
    await click(document.querySelector('[data-kb-article]')!);
    await click(screen.getByText('Versionen'));
    const lines = [...document.querySelectorAll('[data-kb-version]')].map((e) => e.textContent);
    expect(lines[0]).toMatch(/^v2 · VPN alt · \d{2}\.\d{2}\.2026 \d{2}:\d{2}Wiederherstellen$/);
    await click(document.querySelector('[data-kb-version="1"] button')!);
    expect((screen.getByLabelText('Titel, z.B. Neuen Arbeitsplatz einrichten') as HTMLInputElement).value).toBe('VPN erst');
    expect((screen.getByLabelText('Anleitung / Doku — Inhalt wird verschlüsselt gespeichert') as HTMLTextAreaElement).value).toBe('alter Inhalt');
    expect(screen.queryByTestId('kb-versions')).toBeNull();
    expect(toasts()).toEqual([['success', 'Version 1 wiederhergestellt']]);
  });

  it('reports a queued save and keeps the editor on a failed one', async () => {
    await show({ create_kb_article: { id: 'offline-queued', _offline: true } });
    await click(screen.getByText('Neuer Artikel'));
    const save = screen.getByText('Speichern') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Titel, z.B. Neuen Arbeitsplatz einrichten'), { target: { value: ' Neu ' } });
    await click(save);
    expect(toasts()[0]).toEqual(['info', 'Änderung gespeichert — wird synchronisiert, sobald die Verbindung wieder besteht.']);
    expect(screen.getByTestId('kb-list')).toBeTruthy();
    cleanup();
    useToastStore.setState({ toasts: [] });

    await show({
      create_kb_article: () => {
        throw 'E_VALIDATION: title must not be empty';
      },
    });
    await click(screen.getByText('Neuer Artikel'));
    fireEvent.change(screen.getByLabelText('Titel, z.B. Neuen Arbeitsplatz einrichten'), { target: { value: 'x' } });
    await click(screen.getByText('Speichern'));
    expect(toasts()).toEqual([['error', 'Ungültige Eingabe']]);
    expect(screen.getByTestId('kb-editor')).toBeTruthy();
  });

  it('lets a read-only user read but not change, delete or restore', async () => {
    await show({}, { canWrite: false });
    expect(screen.queryByText('Neuer Artikel')).toBeNull();
    await click(document.querySelector('[data-kb-article]')!);
    expect((screen.getByLabelText('Titel, z.B. Neuen Arbeitsplatz einrichten') as HTMLInputElement).readOnly).toBe(true);
    expect(screen.queryByText('Speichern')).toBeNull();
    expect(screen.queryByLabelText('Löschen')).toBeNull();
    await click(screen.getByText('Versionen'));
    expect(screen.queryByText('Wiederherstellen')).toBeNull();
  });

  it('opens an article the frame asks for and reports the request handled, also when the fetch fails', async () => {
    const handled = vi.fn();
    await show({}, { focusId: 'k1', onFocusHandled: handled });
    expect(screen.getByTestId('kb-editor')).toBeTruthy();
    expect(handled).toHaveBeenCalledTimes(1);
    cleanup();
    const again = vi.fn();
    await show(
      {
        get_kb_article: () => {
          throw 'E_NOT_FOUND: article not found';
        },
      },
      { focusId: 'gone', onFocusHandled: again },
    );
    expect(again).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('kb-list')).toBeTruthy();
    expect(toasts().at(-1)).toEqual(['error', 'Nicht gefunden']);
  });

  it('shows the empty text and deletes into the trash after asking', async () => {
    const host = await show({ get_kb_articles: [] });
    expect(screen.getByTestId('kb-empty').textContent).toBe('Noch keine Artikel. Halte hier Anleitungen und Besonderheiten des Mandanten fest.');
    cleanup();
    await show();
    await click(document.querySelector('[data-kb-article]')!);
    await click(screen.getByLabelText('Löschen'));
    expect(screen.getByRole('dialog').textContent).toContain('Diesen Eintrag wirklich löschen? Er wird 30 Tage im Papierkorb aufbewahrt.');
    await click(screen.getByTestId('confirm-dialog-confirm'));
    expect(toasts()).toEqual([['success', 'Artikel in den Papierkorb verschoben']]);
    expect(screen.getByTestId('kb-list')).toBeTruthy();
    void host;
  });
});
