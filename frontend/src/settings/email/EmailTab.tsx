import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2, Plus, Trash2 } from 'lucide-react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { inputClass, toastQueued, toastSaved } from '../../components/record';
import { errorText } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import * as mail from '../../mail/api';
import type { EmailAccount, SaveEmailAccountInput } from '../../mail/api';
import { SecurityBox, primaryButton, secondaryButton } from '../security/ui';

export interface AccountForm {
  id: string | null;
  label: string;
  email_address: string;
  imap_host: string;
  imap_port: string;
  smtp_host: string;
  smtp_port: string;
  username: string;
  password: string;
}

export const emptyAccountForm = (): AccountForm => ({
  id: null,
  label: '',
  email_address: '',
  imap_host: '',
  imap_port: '993',
  smtp_host: '',
  smtp_port: '587',
  username: '',
  password: '',
});

/** The form of an account being edited: the password is never answered, so it starts empty. */
export const formFromAccount = (a: EmailAccount): AccountForm => ({
  id: a.id,
  label: a.label,
  email_address: a.email_address,
  imap_host: a.imap_host,
  imap_port: String(a.imap_port),
  smtp_host: a.smtp_host,
  smtp_port: String(a.smtp_port),
  username: a.username,
  password: '',
});

/** Every text field but the ports must be filled, the password included, also when editing. */
export const canSaveAccount = (f: AccountForm): boolean =>
  [f.label, f.imap_host, f.smtp_host, f.email_address, f.username, f.password].every((v) => v.trim() !== '');

export function accountInput(f: AccountForm): SaveEmailAccountInput {
  return {
    ...(f.id ? { id: f.id } : {}),
    label: f.label,
    imap_host: f.imap_host,
    imap_port: Number(f.imap_port),
    smtp_host: f.smtp_host,
    smtp_port: Number(f.smtp_port),
    email_address: f.email_address,
    username: f.username,
    password: f.password,
  };
}

/** The mail accounts whose inboxes become tickets. */
export function EmailTab() {
  const { t } = useTranslation();
  const [accounts, setAccounts] = useState<EmailAccount[]>([]);
  const [form, setForm] = useState<AccountForm | null>(null);
  const [testing, setTesting] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setAccounts(await mail.getEmailAccounts());
    } catch {
      // the list stays as it was
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const test = async (id: string) => {
    setTesting(id);
    try {
      toastSaved(await mail.testEmailConnection(id), t('settings.email.testOk'));
    } catch (failure) {
      toast('warning', errorText(failure));
    } finally {
      setTesting(null);
    }
  };

  const save = async () => {
    if (!form || !canSaveAccount(form) || saving) return;
    setSaving(true);
    try {
      const answer = await mail.saveEmailAccount(accountInput(form));
      setForm(null);
      toastSaved(answer, t('settings.email.saved'));
      void load();
    } catch (failure) {
      toast('warning', errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (id: string) => {
    try {
      toastQueued(await mail.deleteEmailAccount(id));
    } catch (failure) {
      toast('warning', errorText(failure));
    }
    setDeleting(null);
    void load();
  };

  const field = (name: keyof Omit<AccountForm, 'id'>, label: string, type = 'text', placeholder = label) =>
    form && (
      <input
        type={type}
        className={inputClass}
        aria-label={label}
        placeholder={placeholder}
        value={form[name]}
        autoComplete={type === 'password' ? 'new-password' : 'off'}
        onChange={(e) => setForm({ ...form, [name]: e.target.value })}
      />
    );

  return (
    <div className="flex flex-col gap-4" data-testid="email-tab">
      <h2 className="text-lg font-semibold">{t('settings.email.title')}</h2>
      {accounts.length === 0 && !form && <p className="text-sm text-muted">{t('settings.email.none')}</p>}
      {accounts.length > 0 && (
        <ul className="flex flex-col gap-2" data-testid="email-accounts">
          {accounts.map((a) => (
            <li key={a.id} className="flex items-center justify-between gap-2 rounded-lg border border-line bg-surface p-3" data-account={a.id}>
              <div className="min-w-0">
                <p className="text-sm font-medium">{a.label}</p>
                <p className="text-xs text-muted">{a.email_address}</p>
                <p className="font-mono text-xs text-muted">{`IMAP: ${a.imap_host}:${a.imap_port} / SMTP: ${a.smtp_host}:${a.smtp_port}`}</p>
              </div>
              <div className="flex shrink-0 items-center gap-2">
                <button type="button" className={secondaryButton} disabled={testing === a.id} onClick={() => void test(a.id)}>
                  {testing === a.id && <Loader2 size={14} className="animate-spin" aria-hidden="true" />}
                  {t('settings.email.test')}
                </button>
                <button type="button" className={secondaryButton} onClick={() => setForm(formFromAccount(a))}>
                  {t('settings.email.edit')}
                </button>
                <button
                  type="button"
                  className="text-muted hover:text-error"
                  aria-label={`${t('settings.email.delete')}: ${a.label}`}
                  onClick={() => setDeleting(a.id)}
                >
                  <Trash2 size={16} aria-hidden="true" />
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {form ? (
        <SecurityBox title={form.id ? t('settings.email.edit') : t('settings.email.add')} testId="email-form">
          <div className="flex flex-col gap-2">
            {field('label', t('settings.email.label'))}
            {field('email_address', t('settings.email.address'))}
            <p className="text-xs font-semibold text-muted">IMAP</p>
            <div className="flex gap-2">
              {field('imap_host', t('settings.email.imapHost'), 'text', 'imap.example.com')}
              <div className="w-24">{field('imap_port', t('settings.email.imapPort'))}</div>
            </div>
            <p className="text-xs font-semibold text-muted">SMTP</p>
            <div className="flex gap-2">
              {field('smtp_host', t('settings.email.smtpHost'), 'text', 'smtp.example.com')}
              <div className="w-24">{field('smtp_port', t('settings.email.smtpPort'))}</div>
            </div>
            {field('username', t('settings.email.username'))}
            {field('password', t('settings.email.password'), 'password')}
            <div className="flex gap-2">
              <button type="button" className={secondaryButton} onClick={() => setForm(null)}>
                {t('common.cancel')}
              </button>
              <button type="button" className={primaryButton} disabled={!canSaveAccount(form) || saving} onClick={() => void save()}>
                {t('common.save')}
              </button>
            </div>
          </div>
        </SecurityBox>
      ) : (
        <button type="button" className={primaryButton} onClick={() => setForm(emptyAccountForm())}>
          <Plus size={16} aria-hidden="true" /> {t('settings.email.add')}
        </button>
      )}
      {deleting && (
        <ConfirmDialog
          danger
          title={t('settings.email.delete')}
          message={t('settings.email.confirmDelete')}
          confirmLabel={t('settings.email.delete')}
          onConfirm={() => void remove(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </div>
  );
}
