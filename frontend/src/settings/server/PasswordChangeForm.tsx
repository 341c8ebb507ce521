import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../../i18n/user-error';
import { useConnectionStore } from '../../lib/connection-store';
import { inputClass, primaryButton, secondaryButton } from '../security/ui';
import { PasswordField } from '../../components/PasswordField';

/** The text a refused password change shows: the two known refusals in words, any other as it came. */
export function passwordChangeFailure(message: string, t: (key: string) => string): string {
  if (message.includes('Org key not active')) return t('settings.server.keyNotActiveForChange');
  if (/invalid credentials/i.test(message)) return t('settings.server.wrongCurrentPassword');
  return message;
}

/** The server password change: the field key stays, the two salts are replaced, this session goes on. */
export function PasswordChangeForm({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !current || !next || !repeat) return;
    setError(null);
    if (next !== repeat) return setError(t('settings.server.passwordsDiffer'));
    if (next.length < 12) return setError(t('settings.server.passwordTooShort'));
    const store = useConnectionStore.getState();
    const { serverUrl, accessToken, authSalt, fieldKey } = store;
    if (!accessToken || !authSalt || !fieldKey) return setError(t('settings.server.statusDisconnected'));
    setBusy(true);
    try {
      const { changeServerPassword } = await import('../../server/org-key');
      const salts = await changeServerPassword({
        serverUrl,
        accessToken,
        authSalt,
        currentPassword: current,
        newPassword: next,
        currentFieldKeyHex: fieldKey,
      });
      const s = useConnectionStore.getState();
      s.setAuthInfo({
        userId: s.userId,
        orgId: s.orgId,
        role: s.userRole,
        email: s.userEmail,
        displayName: s.displayName,
        authSalt: salts.newAuthSalt,
        fieldKeySalt: salts.newFieldKeySalt,
      });
      setDone(true);
    } catch (failure) {
      setError(passwordChangeFailure(errorText(failure), t));
    } finally {
      setBusy(false);
    }
  };

  if (done) {
    return (
      <div className="flex flex-col gap-2 rounded border border-success bg-success/10 p-3" data-testid="password-changed">
        <p className="text-sm font-medium text-success">{t('settings.server.passwordChanged')}</p>
        <p className="text-xs text-muted">{t('settings.server.passwordChangedHint')}</p>
        <button type="button" className={`${secondaryButton} self-start`} onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
    );
  }

  return (
    <form className="flex flex-col gap-2" data-testid="password-change-form" onSubmit={(e) => void submit(e)}>
      {error && (
        <p className="rounded border border-error bg-error/10 px-3 py-2 text-sm text-error" role="alert">
          {error}
        </p>
      )}
      <PasswordField label={t('settings.server.currentPassword')} value={current} onChange={setCurrent} className={inputClass} autoFocus />
      <PasswordField label={t('settings.server.newPassword')} value={next} onChange={setNext} className={inputClass} />
      <PasswordField label={t('settings.server.repeatPassword')} value={repeat} onChange={setRepeat} className={inputClass} />
      <button type="submit" className={primaryButton} disabled={busy || !current || !next || !repeat} data-testid="submit-password-change">
        {busy ? '...' : t('settings.server.changePassword')}
      </button>
    </form>
  );
}
