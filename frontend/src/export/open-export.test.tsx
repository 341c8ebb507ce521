import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import { plainFileName, sectionCounts } from './open-export';
import { OpenExportDialog } from './OpenExportDialog';

setUpPanelTests({ language: 'de' });

describe('an opened export', () => {
  it('counts the rows of each list in the document’s order and nothing else', () => {
    expect(sectionCounts({ tenants: [{}], credentials: [{}, {}], note: 'x', kb_articles: [] })).toEqual([
      { section: 'tenants', count: 1 },
      { section: 'credentials', count: 2 },
      { section: 'kb_articles', count: 0 },
    ]);
    expect(sectionCounts([1, 2])).toEqual([]);
    expect(sectionCounts(null)).toEqual([]);
  });

  it.each([
    ['/h/exports/brisel-export-2026-05-10.briselexp', 'brisel-export-2026-05-10.json'],
    ['C:\\Daten\\Kunde.BRISELEXP', 'Kunde.json'],
    ['/h/ohne-endung', 'ohne-endung.json'],
    ['/h/.briselexp', 'brisel-export.json'],
  ])('offers %s as %s', (path, name) => {
    expect(plainFileName(path)).toBe(name);
  });

  it('decrypts the chosen file with its password, warns, and writes the plain JSON only where the save dialog says', async () => {
    const doc = { tenants: [{ name: 'Huber GmbH' }], credentials: [{ name: 'A' }, { name: 'B' }] };
    let refuse = true;
    const host = await mountPanel(
      <OpenExportDialog onClose={() => undefined} />,
      answering({
        'plugin:dialog|open': '/h/x.briselexp',
        decrypt_export_file: () => {
          if (refuse) throw 'E_CRYPTO: decryption failed';
          return doc;
        },
        'plugin:dialog|save': '/h/klar.json',
      }),
    );
    await click(screen.getByRole('button', { name: 'Datei wählen…' }));
    fireEvent.change(screen.getByLabelText('Export-Passwort'), { target: { value: 'falsch' } });
    await click(screen.getByRole('button', { name: 'Entschlüsseln' }));
    await waitFor(() => expect(toasts()[0]?.[1]).toMatch(/^Export konnte nicht geöffnet werden: /));
    expect(screen.queryByTestId('open-export-sections')).toBeNull();

    refuse = false;
    fireEvent.change(screen.getByLabelText('Export-Passwort'), { target: { value: 'Zwoelf-Zeic!' } });
    await click(screen.getByRole('button', { name: 'Entschlüsseln' }));
    await waitFor(() => expect(screen.getByTestId('open-export-sections').textContent).toBe('BereichEinträgeMandanten1Zugangsdaten2'));
    expect(screen.getByRole('note').textContent).toContain('Die gespeicherte Datei ist nicht verschlüsselt');
    await click(screen.getByRole('button', { name: 'Als JSON speichern' }));
    await waitFor(() => expect(toasts()).toContainEqual(['success', 'Entschlüsselte Datei gespeichert']));
    const write = host.commandCalls().find((c) => c.command === 'plugin:fs|write_text_file');
    expect(write?.args.path).toBe('/h/klar.json');
    expect(JSON.parse(write?.args.contents as string)).toEqual(doc);
    expect(host.commandCalls().find((c) => c.command === 'plugin:dialog|save')?.args.defaultPath).toBe('x.json');
  });
});
