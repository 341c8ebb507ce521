import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { HostHandler } from '../test-support/fake-host';
import { click, mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import { DocumentsPanel, documentDetails } from './DocumentsPanel';

setUpPanelTests();
const DOC = {
  id: 'd1',
  tenant_id: 't1',
  title: 'Netzplan',
  content: 'Router',
  tags: 'netz',
  status: 'draft',
  updated_at: '2026-03-02 09:30:00',
  file_path: 'attachments/d1_plan.pdf',
  file_size: 1024,
  mime_type: 'application/pdf',
  version: 2,
};

const show = (handler: HostHandler, props: Partial<Parameters<typeof DocumentsPanel>[0]> = {}) =>
  mountPanel(<DocumentsPanel tenantId="t1" canWrite canDelete {...props} />, handler);

describe('document details', () => {
  it.each([
    [{ file_size: 1024 }, 'de', '02.03.2026 · 1.0 KB'],
    [{ file_size: 1023 }, 'de', '02.03.2026 · 1023 B'],
    [{ file_size: 5 * 1_048_576, mime_type: 'application/pdf', tags: 'a, b' }, 'de', '02.03.2026 · 5.0 MB · application/pdf · a, b'],
    [{ file_size: null }, 'en', '02/03/2026'],
  ])('%j in %s → %s', (extra, language, text) => {
    expect(documentDetails({ id: 'd', tenant_id: 't', title: 'x', updated_at: '2026-03-02 09:30:00', ...extra }, language)).toBe(text);
  });
});

describe('documents panel', () => {
  it('uploads the chosen files one after the other and stops at the first failure', async () => {
    const uploaded: string[] = [];
    const host = await show((command, args) => {
      if (command === 'get_documents') return [];
      if (command === 'plugin:dialog|open') return ['/tmp/a.pdf', '/tmp/b.pdf', '/tmp/c.pdf'];
      if (command === 'upload_document') {
        if (args.sourcePath === '/tmp/b.pdf') throw 'E_VALIDATION: file too large';
        uploaded.push(String(args.sourcePath));
        return DOC;
      }
      return null;
    });
    expect(screen.getByTestId('documents-empty').textContent).toBe('Noch keine Einträge. Klicke + um den ersten anzulegen.');
    await click(screen.getByText('Datei hochladen'));
    expect(host.commandCalls().find((c) => c.command === 'plugin:dialog|open')?.args).toEqual({ title: 'Datei hochladen', multiple: true });
    expect(uploaded).toEqual(['/tmp/a.pdf']);
    expect(host.commandCalls().filter((c) => c.command === 'upload_document').length).toBe(2);
    expect(toasts()).toEqual([['error', 'Fehler: Ungültige Eingabe']]);
    expect(host.commandCalls().filter((c) => c.command === 'get_documents').length).toBe(2);
  });

  it('creates inline, edits with the version and deletes with the trash wording', async () => {
    const changed = vi.fn();
    const host = await show((command) => (command === 'get_documents' ? [DOC] : null), { onChanged: changed });
    await click(screen.getByText('Dokument anlegen'));
    fireEvent.change(screen.getByLabelText('Titel'), { target: { value: '  Notiz ' } });
    await click(screen.getByText('Speichern'));
    expect(host.commandCalls().find((c) => c.command === 'create_document')?.args).toEqual({ input: { tenant_id: 't1', title: 'Notiz' } });
    expect(toasts().at(-1)).toEqual(['success', 'Gespeichert']);
    expect(screen.queryByTestId('document-form')).toBeNull();

    await click(screen.getByLabelText('Bearbeiten'));
    fireEvent.change(screen.getByLabelText('Tags (kommagetrennt)'), { target: { value: '' } });
    fireEvent.change(screen.getByLabelText('Inhalt / Notizen'), { target: { value: ' Router 2 ' } });
    await click(screen.getByText('Speichern'));
    expect(host.commandCalls().find((c) => c.command === 'update_document')?.args).toEqual({ id: 'd1', title: 'Netzplan', content: 'Router 2', version: 2 });
    expect(screen.queryByTestId('document-edit')).toBeNull();

    await click(screen.getByLabelText('Datei öffnen'));
    expect(host.commandCalls().find((c) => c.command === 'open_document_file')?.args).toEqual({ id: 'd1' });

    await click(screen.getByLabelText('Löschen'));
    expect(screen.getByRole('dialog').textContent).toContain('Diesen Eintrag wirklich löschen? Er wird 30 Tage im Papierkorb aufbewahrt.');
    await click(screen.getByTestId('confirm-dialog-confirm'));
    expect(host.commandCalls().find((c) => c.command === 'delete_document')?.args).toEqual({ id: 'd1' });
    expect(toasts().at(-1)).toEqual(['info', 'Gelöscht (30 Tage im Papierkorb)']);
    expect(changed).toHaveBeenCalledTimes(3);
  });

  it('opens the document the frame asks for once the list is there', async () => {
    const handled = vi.fn();
    await show((command) => (command === 'get_documents' ? [DOC] : null), { focusId: 'd1', onFocusHandled: handled });
    expect(screen.getByTestId('document-edit')).toBeTruthy();
    expect(handled).toHaveBeenCalledTimes(1);
  });
});
