import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowRight, Database, Server } from 'lucide-react';
import { useAuthStore } from '../lib/auth-store';
import { useConnectionStore } from '../lib/connection-store';
import { hostInvoke } from '../lib/host';
import { log } from '../lib/logger';
import { errorText } from '../i18n/user-error';
import type { ServerSession } from '../server/org-key';
import { credentialsReady, ServerCredentialFields, useServerCredentials } from './ServerCredentialFields';
import { keepFieldKey, keepSessionInfo } from './server-session';

const input = 'w-full rounded border bg-surface px-3 py-2 text-fg outline-none focus:border-accent';
const primary = 'w-full rounded bg-accent px-4 py-2 text-white hover:bg-accent-hover disabled:opacity-50';
const link = 'text-sm text-muted underline hover:text-fg';

/** The session of a sign-in or registration goes into the store only once it is complete. */
function keepSession(session: ServerSession) {
  keepSessionInfo(session);
  keepFieldKey(session.fieldKeyHex, session.replacedKeyHex ?? null);
}

/** The number of tenants in the local vault, asked of the host itself; 0 when it cannot tell. */
async function localTenantCount(): Promise<number> {
  try {
    const tenants = await hostInvoke<unknown>('get_tenants');
    return Array.isArray(tenants) ? tenants.length : 0;
  } catch {
    return 0; // no host, or the local vault is locked
  }
}

/** The sign-in to the team server, shown in server mode while the page is locked. */
export function ServerSignIn() {
  const { t } = useTranslation();
  const serverUrl = useConnectionStore((s) => s.serverUrl);
  const [credentials, change] = useServerCredentials();
  const [registering, setRegistering] = useState(false);
  const [inviteDemanded, setInviteDemanded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [localTenants, setLocalTenants] = useState<number | null>(null);

  const open = () => useAuthStore.getState().markUnlocked();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!credentialsReady(credentials, busy)) return;
    const { email, password, displayName, inviteCode } = credentials;
    setBusy(true);
    setError(null);
    try {
      // The key handling loads on the first sign-in; host mode never fetches it.
      const orgKey = await import('../server/org-key');
      const session = registering
        ? await orgKey.registerAtServer({ serverUrl, email, password, displayName })
        : await orgKey
            .signInToServer({
              serverUrl,
              email,
              password,
              inviteCode: inviteDemanded ? inviteCode : null,
              messages: { inviteRequired: t('server.inviteCodeRequired'), noKey: t('server.noKeyForUser') },
            })
            .catch((failure: unknown) => {
              if (failure instanceof orgKey.InviteRequiredError) setInviteDemanded(true);
              throw failure;
            });
      setInviteDemanded(false);
      change({ inviteCode: '' });
      keepSession(session);
      const count = await localTenantCount();
      if (count > 0) setLocalTenants(count);
      else open();
    } catch (failure) {
      if (registering) log.error('Register', failure);
      setError(errorText(failure) || t('server.loginFailed'));
    } finally {
      setBusy(false);
    }
  };

  const switchToLocal = () => {
    const store = useConnectionStore.getState();
    store.clearAuth();
    store.setMode('local');
    void useAuthStore.getState().checkFirstRun();
  };

  const header = (
    <>
      <img src="/brisel-logo.png" alt="" width={64} height={64} />
      <div className="text-2xl uppercase tracking-[0.3em] text-accent">BRISEL</div>
    </>
  );

  if (localTenants !== null) {
    return (
      <div className="flex min-h-screen items-center justify-center bg-bg p-4 text-fg" data-screen="server-signin">
        <div className="flex w-full max-w-[384px] flex-col items-center gap-4 text-center" data-testid="migration-offer">
          {header}
          <div className="flex items-center gap-3 text-accent" aria-hidden="true">
            <Database size={28} />
            <ArrowRight size={20} />
            <Server size={28} />
          </div>
          <p className="font-medium" data-testid="local-tenants">
            {t('server.localTenantsFound', { count: localTenants, mode: t('server.modeLocal') })}
          </p>
          <p className="text-sm text-muted">{t('server.migrationNote')}</p>
          <button
            type="button"
            className={primary}
            onClick={() => {
              open();
              try {
                sessionStorage.setItem('brisel_open_migration', 'true');
              } catch {
                // session storage unavailable: the settings are reached by hand
              }
            }}
          >
            {t('server.migrate')}
          </button>
          <button type="button" className={link} onClick={open}>
            {t('server.skip')}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="flex min-h-screen items-center justify-center bg-bg p-4 text-fg" data-screen="server-signin">
      <div className="flex w-full max-w-[384px] flex-col items-center gap-4">
        {header}
        <div className="flex items-center gap-2 text-sm text-muted" data-testid="server-address">
          <Server size={16} aria-hidden="true" />
          <span>{serverUrl}</span>
        </div>
        <form
          onSubmit={submit}
          className="flex w-full flex-col gap-3"
          data-testid="server-signin-form"
          data-mode={registering ? 'register' : 'login'}
        >
          <ServerCredentialFields
            values={credentials}
            onChange={change}
            askDisplayName={registering}
            askInviteCode={inviteDemanded && !registering}
            error={error}
            busy={busy}
            submitLabel={registering ? t('server.register') : t('server.login')}
            inputClassName={input}
            submitClassName={primary}
          />
        </form>
        <button
          type="button"
          className={link}
          onClick={() => {
            setRegistering(!registering);
            setError(null);
          }}
        >
          {registering ? t('server.login') : t('server.register')}
        </button>
        <button type="button" className={link} onClick={switchToLocal}>
          {t('server.switchToLocal')}
        </button>
      </div>
    </div>
  );
}
