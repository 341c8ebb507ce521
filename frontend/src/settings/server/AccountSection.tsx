import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { KeyRound, LogIn, LogOut, UserPlus } from 'lucide-react';
import { credentialsReady, ServerCredentialFields, useServerCredentials } from '../../auth/ServerCredentialFields';
import { keepFieldKey, keepSessionInfo, startServerSession } from '../../auth/server-session';
import { errorText } from '../../i18n/user-error';
import { useConnectionStore } from '../../lib/connection-store';
import { log } from '../../lib/logger';
import { resetAppState } from '../../lib/reset-app-state';
import { inputClass, primaryButton, secondaryButton } from '../security/ui';
import { PasswordChangeForm } from './PasswordChangeForm';

const orgKeyModule = () => import('../../server/org-key');

/**
 * The sign-in of the server settings. The session is kept as soon as the
 * login answers; the field key follows. A demanded invitation code shows its
 * field and keeps what was typed for the second attempt.
 */
function SignInForm({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation();
  const [credentials, change] = useServerCredentials();
  const [inviteShown, setInviteShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!credentialsReady(credentials, busy)) return;
    const { email, password, inviteCode } = credentials;
    setBusy(true);
    setError(null);
    try {
      const orgKey = await orgKeyModule();
      const key = await orgKey
        .signInFromSettings({
          serverUrl: useConnectionStore.getState().serverUrl,
          email,
          password,
          inviteCode,
          messages: { inviteRequired: t('server.inviteCodeRequired'), noKey: t('server.noKeyForUser') },
          keep: (session) => keepSessionInfo(session),
        })
        .catch((failure: unknown) => {
          if (failure instanceof orgKey.InviteRequiredError) setInviteShown(true);
          throw failure;
        });
      setInviteShown(false);
      if (key) keepFieldKey(key.fieldKeyHex, key.replacedKeyHex);
      else void startServerSession(null);
      onDone();
    } catch (failure) {
      setError(errorText(failure) || t('server.loginFailed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="flex flex-col gap-2" data-testid="server-signin-form" onSubmit={(e) => void submit(e)}>
      <ServerCredentialFields
        values={credentials}
        onChange={change}
        askInviteCode={inviteShown}
        error={error}
        busy={busy}
        submitLabel={t('server.login')}
        inputClassName={inputClass}
        submitClassName={primaryButton}
      />
    </form>
  );
}

/** The registration of a new organisation; its first user is its administrator. */
function RegisterForm({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation();
  const [credentials, change] = useServerCredentials();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!credentialsReady(credentials, busy)) return;
    const { email, password, displayName } = credentials;
    setBusy(true);
    setError(null);
    try {
      const session = await (await orgKeyModule()).registerAtServer({
        serverUrl: useConnectionStore.getState().serverUrl,
        email,
        password,
        displayName,
        keep: (s) => keepSessionInfo(s, 'admin'),
      });
      keepFieldKey(session.fieldKeyHex, null);
      onDone();
    } catch (failure) {
      log.error('Register', failure);
      setError(errorText(failure) || t('settings.server.registrationFailed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="flex flex-col gap-2" data-testid="server-register-form" onSubmit={(e) => void submit(e)}>
      <ServerCredentialFields
        values={credentials}
        onChange={change}
        askDisplayName
        focus="displayName"
        error={error}
        busy={busy}
        submitLabel={t('server.register')}
        inputClassName={inputClass}
        submitClassName={primaryButton}
      />
    </form>
  );
}

type OpenForm = 'signin' | 'register' | 'password' | null;

/** The signed-in card with the password change and "Abmelden", or the sign-in and registration. */
export function AccountSection() {
  const { t } = useTranslation();
  const signedIn = useConnectionStore((s) => !!s.accessToken);
  const email = useConnectionStore((s) => s.userEmail);
  const displayName = useConnectionStore((s) => s.displayName);
  const role = useConnectionStore((s) => s.userRole);
  const [open, setOpen] = useState<OpenForm>(null);
  const toggle = (form: OpenForm) => setOpen((current) => (current === form ? null : form));

  const signOut = () => {
    void resetAppState();
    useConnectionStore.getState().clearAuth();
    setOpen(null);
  };

  // The forms stay in place while a sign-in keeps its session before the key step.
  return (
    <section className="flex flex-col gap-3 rounded-lg border border-line bg-surface p-4" data-testid="server-account">
      {signedIn ? (
        <div className="flex items-start justify-between gap-3" data-testid="server-signed-in">
          <div>
            <p className="text-sm font-medium" data-testid="server-user-name">
              {displayName || email}
            </p>
            <p className="text-xs text-muted" data-testid="server-user-role">
              {t('settings.server.role')}: {role} · {email}
            </p>
          </div>
          <div className="flex gap-2">
            <button type="button" className={secondaryButton} onClick={() => toggle('password')} data-testid="open-password-change">
              <KeyRound size={14} aria-hidden="true" />
              {t('settings.server.changePassword')}
            </button>
            <button type="button" className={secondaryButton} onClick={signOut}>
              <LogOut size={14} aria-hidden="true" />
              {t('settings.server.signOut')}
            </button>
          </div>
        </div>
      ) : (
        <div className="flex gap-2">
          <button type="button" className={secondaryButton} onClick={() => toggle('signin')} aria-pressed={open === 'signin'} data-testid="open-signin">
            <LogIn size={14} aria-hidden="true" />
            {t('server.login')}
          </button>
          <button type="button" className={secondaryButton} onClick={() => toggle('register')} aria-pressed={open === 'register'} data-testid="open-register">
            <UserPlus size={14} aria-hidden="true" />
            {t('server.register')}
          </button>
        </div>
      )}
      {open === 'signin' && <SignInForm onDone={() => setOpen(null)} />}
      {open === 'register' && <RegisterForm onDone={() => setOpen(null)} />}
      {open === 'password' && signedIn && <PasswordChangeForm onClose={() => setOpen(null)} />}
    </section>
  );
}
