import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { EmailAccount } from '../../mail/api';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../../test-support/panel';
import { EmailTab, accountInput, canSaveAccount, emptyAccountForm, formFromAccount } from './EmailTab';

setUpPanelTests();

const ACCOUNT: EmailAccount = {
  id: 'a1', label: 'Support', imap_host: 'imap.mail.test', imap_port: 143, imap_tls: true, smtp_host: 'smtp.mail.test',
  smtp_port: 2525, smtp_tls: true, email_address: 'support@brisel.test', username: 'support', poll_interval_seconds: 300,
  is_active: true, created_at: '',
};

describe('e-mail account form', () => {
  it('needs every text field and the password, which an edit starts without', () => {
    const edit = formFromAccount(ACCOUNT);
    expect(edit.password).toBe('');
    expect(canSaveAccount(edit)).toBe(false);
    expect(canSaveAccount({ ...edit, password: 'x' })).toBe(true);
    for (const name of ['label', 'imap_host', 'smtp_host', 'email_address', 'username'] as const) {
      expect(canSaveAccount({ ...edit, password: 'x', [name]: '  ' }), name).toBe(false);
    }
  });

  it('sends the ports as numbers and the id only when editing', () => {
    const added = accountInput({ ...emptyAccountForm(), label: 'L', password: 'p' });
    expect(added).not.toHaveProperty('id');
    expect([added.imap_port, added.smtp_port]).toEqual([993, 587]);
    expect(accountInput({ ...formFromAccount(ACCOUNT), password: 'p' })).toMatchObject({ id: 'a1', imap_port: 143, smtp_port: 2525 });
  });

  it('a refused save keeps the form and warns with the exact text', async () => {
    const refusal = 'E_VALIDATION: invalid IMAP port: 995. Allowed: [143, 993]';
    await mountPanel(
      <EmailTab />,
      answering({
        get_email_accounts: [ACCOUNT],
        save_email_account: () => {
          throw refusal;
        },
      }),
    );
    await click(screen.getByRole('button', { name: 'Bearbeiten' }));
    fireEvent.change(screen.getByLabelText('Passwort'), { target: { value: 'geheim' } });
    await click(screen.getByRole('button', { name: 'Speichern' }));
    expect(toasts()).toEqual([['warning', refusal]]);
    expect(screen.getByTestId('email-form')).toBeTruthy();
  });
});
