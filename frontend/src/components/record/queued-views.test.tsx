import { act, fireEvent, renderHook, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { OFFLINE_RESULT } from '../../lib/invoke';
import { useTenantStore } from '../../lib/tenant-store';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../../test-support/panel';
import { AttachmentPanel } from '../../attachments/attachment-panel';
import { TrashView } from '../../trash/TrashView';
import { TenantList } from '../../tenants/TenantList';
import { EmailTab } from '../../settings/email/EmailTab';
import { BackupsSection } from '../../settings/system/BackupsSection';
import { useMailFetch } from '../../tickets/mail-fetch';

// The views that save outside the record dialogs and register changes: a
// write the page keeps offline (the bridge answers the offline marker) shows
// the queued text, never the success text of a write already done.

setUpPanelTests();

const QUEUED = ['info', 'Änderung gespeichert — wird synchronisiert, sobald die Verbindung wieder besteht.'];
const TRASHED = {
  id: 'a', entity_type: 'license', entity_id: 'e-a', entity_data: JSON.stringify({ software_name: 'Office' }),
  deleted_at: '2026-12-01 10:00:00', expires_at: '2026-12-31 10:00:00', days_remaining: 16,
};
const ACCOUNT = {
  id: 'a1', label: 'Support', imap_host: 'imap.mail.test', imap_port: 143, imap_tls: true, smtp_host: 'smtp.mail.test', smtp_port: 2525,
  smtp_tls: true, email_address: 'support@brisel.test', username: 'support', poll_interval_seconds: 300, is_active: true, created_at: '',
};
const confirm = () => click(screen.getByTestId('confirm-dialog-confirm'));
async function tenantList(answers: Record<string, unknown>) {
  await mountPanel(<TenantList />, answering({ get_tenants: [{ id: 't1', name: 'Meier AG' }], ...answers }));
  await act(() => useTenantStore.getState().fetchTenants());
}

describe('a write kept offline', () => {
  it.each<[string, () => Promise<void>]>([
    ['trash: a restore', async () => {
      await mountPanel(<TrashView />, answering({ get_trash: [TRASHED], restore_from_trash: OFFLINE_RESULT }));
      await click(screen.getByText('Wiederherstellen'));
    }],
    ['trash: a delete', async () => {
      await mountPanel(<TrashView />, answering({ get_trash: [TRASHED], permanently_delete: OFFLINE_RESULT }));
      await click(screen.getByText('Löschen'));
      await confirm();
    }],
    ['trash: emptying it, which keeps the list until it is sent', async () => {
      await mountPanel(<TrashView />, answering({ get_trash: [TRASHED], empty_trash: OFFLINE_RESULT }));
      await click(screen.getByText('Alles endgültig löschen'));
      await confirm();
      expect(document.querySelectorAll('[data-trash-entry]')).toHaveLength(1);
    }],
    ['tenant list: a delete, which leaves the list without the tenant', async () => {
      await tenantList({ delete_tenant: OFFLINE_RESULT });
      fireEvent.contextMenu(screen.getByText('Meier AG'));
      fireEvent.click(screen.getByText('Löschen'));
      await click(screen.getAllByRole('button', { name: 'Löschen' }).at(-1)!);
      expect(useTenantStore.getState().tenants).toEqual([]);
    }],
    ['tenant list: a favourite', async () => {
      await tenantList({ toggle_favorite: OFFLINE_RESULT });
      await click(screen.getByRole('button', { name: 'Favorit' }));
    }],
    ['e-mail settings: a connection test', async () => {
      await mountPanel(<EmailTab />, answering({ get_email_accounts: [ACCOUNT], test_email_connection: OFFLINE_RESULT }));
      await click(screen.getByRole('button', { name: 'Testen' }));
    }],
    ['e-mail settings: a removed account', async () => {
      await mountPanel(<EmailTab />, answering({ get_email_accounts: [ACCOUNT], delete_email_account: OFFLINE_RESULT }));
      await click(screen.getByRole('button', { name: 'Löschen: Support' }));
      await confirm();
    }],
    ['system settings: a backup', async () => {
      await mountPanel(<BackupsSection />, answering({ list_backups: [], create_backup: OFFLINE_RESULT }));
      await click(screen.getByText('Backup jetzt erstellen'));
    }],
    ['attachments: a delete', async () => {
      const item = { id: 'f1', entity_type: 'ticket', entity_id: 'k1', file_name: 'a.txt', mime_type: 'text/plain', size_bytes: 3, created_at: '' };
      await mountPanel(<AttachmentPanel entityType="ticket" entityId="k1" />, answering({ get_attachments: [item], delete_attachment: OFFLINE_RESULT }));
      await click(screen.getByRole('button', { name: 'Löschen' }));
    }],
    ['tickets: fetching mail by hand', async () => {
      await mountPanel(<></>, answering({ get_email_accounts: [ACCOUNT], fetch_emails: OFFLINE_RESULT }));
      const { result } = renderHook(() => useMailFetch(() => undefined));
      await act(async () => undefined);
      await act(() => result.current.fetchNow());
    }],
  ])('%s shows the queued text', async (_name, run) => {
    await run();
    expect(toasts()).toEqual([QUEUED]);
  });
});
