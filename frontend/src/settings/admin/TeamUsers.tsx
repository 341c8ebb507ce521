import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Copy, Eye, Shield, UserMinus, UserPlus, Wrench } from 'lucide-react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { errorText } from '../../i18n/user-error';
import { useConnectionStore } from '../../lib/connection-store';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import { getUsers, inviteUser, removeUser, type TeamRole, type TeamUser } from '../../team/api';
import { copySecret } from '../clipboard';
import { inputClass, primaryButton, secondaryButton } from '../security/ui';

const ROLES: TeamRole[] = ['techniker', 'admin', 'readonly'];
const ROLE_ICONS = { admin: Shield, techniker: Wrench, readonly: Eye } as const;

export const roleLabelKey = (role: string) => `settings.admin.roles.${ROLES.includes(role as TeamRole) ? role : 'techniker'}`;

/**
 * The invitation's key step: with the team key active the new user gets an
 * invitation copy of it, and the code that opens it is answered (shown once).
 * Null when the organisation has no active team key.
 */
async function inviteKeyFor(userId: string): Promise<string | null> {
  const { serverUrl, accessToken, fieldKey, isServerMode } = useConnectionStore.getState();
  if (!isServerMode() || !accessToken || !fieldKey) return null;
  const orgKey = await import('../../server/org-key');
  const record = (await orgKey.serverProxyFetch(`${serverUrl}/api/keys/wrapped`, 'GET', null, accessToken)) as {
    org_key_version?: unknown;
  } | null;
  const version = typeof record?.org_key_version === 'number' ? record.org_key_version : 0;
  if (version < 1) return null;
  return orgKey.createInviteKeyForUser({ serverUrl, accessToken, targetUserId: userId, fieldKeyHex: fieldKey });
}

function InviteForm({ onInvited, onFailure }: { onInvited: (code: { email: string; code: string } | null) => void; onFailure: (text: string) => void }) {
  const { t } = useTranslation();
  const [email, setEmail] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [role, setRole] = useState<TeamRole>('techniker');
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !email) return;
    setBusy(true);
    try {
      const answer = await inviteUser({ email, display_name: displayName.trim() || email.split('@')[0], role });
      let code: { email: string; code: string } | null = null;
      if (answer?.user_id) {
        try {
          const text = await inviteKeyFor(answer.user_id);
          if (text) code = { email, code: text };
        } catch (failure) {
          log.warn('invite-key', failure);
          onFailure(t('settings.admin.inviteKeyFailed'));
        }
      }
      onInvited(code);
    } catch (failure) {
      onFailure(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="flex flex-col gap-2 rounded border border-line p-3" data-testid="invite-form" onSubmit={(e) => void submit(e)}>
      <input
        autoFocus
        type="email"
        className={inputClass}
        aria-label={t('server.email')}
        placeholder={t('server.email')}
        value={email}
        onChange={(e) => setEmail(e.target.value)}
      />
      <input
        className={inputClass}
        aria-label={t('server.displayName')}
        placeholder={t('server.displayName')}
        value={displayName}
        onChange={(e) => setDisplayName(e.target.value)}
      />
      <select className={inputClass} aria-label={t('settings.admin.role')} value={role} onChange={(e) => setRole(e.target.value as TeamRole)}>
        {ROLES.map((r) => (
          <option key={r} value={r}>
            {t(roleLabelKey(r))}
          </option>
        ))}
      </select>
      <button type="submit" className={primaryButton} disabled={busy || !email} data-testid="send-invite">
        {busy ? '...' : t('settings.admin.invite')}
      </button>
    </form>
  );
}

/** A secret shown once: its title, the value, "Kopieren", a hint and "Schließen". */
export function ShownOnce({ title, value, hint, onClose, testId }: { title: string; value: string; hint: string; onClose: () => void; testId: string }) {
  const { t } = useTranslation();
  const copy = async () => {
    if (await copySecret(value)) toast('info', t('settings.copied'));
  };
  return (
    <div className="flex flex-col gap-2 rounded border border-success bg-success/10 p-3" data-testid={testId}>
      <p className="text-sm font-medium">{title}</p>
      <code className="break-all rounded bg-surface px-2 py-1 font-mono text-xs" data-testid={`${testId}-value`}>
        {value}
      </code>
      <p className="text-xs text-muted">{hint}</p>
      <div className="flex gap-2">
        <button type="button" className={secondaryButton} onClick={() => void copy()}>
          <Copy size={14} aria-hidden="true" />
          {t('settings.admin.copy')}
        </button>
        <button type="button" className={secondaryButton} onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
    </div>
  );
}

/** The organisation's users: invitations, with the team key's invitation code, and deactivation. */
export function TeamUsers() {
  const { t } = useTranslation();
  const ownId = useConnectionStore((s) => s.userId);
  const [users, setUsers] = useState<TeamUser[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [inviting, setInviting] = useState(false);
  const [code, setCode] = useState<{ email: string; code: string } | null>(null);
  const [removing, setRemoving] = useState<TeamUser | null>(null);

  const load = useCallback(async () => {
    try {
      setUsers(await getUsers());
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const remove = async (user: TeamUser) => {
    setRemoving(null);
    try {
      await removeUser(user.id);
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
    }
    await load();
  };

  return (
    <section className="flex flex-col gap-3" data-testid="team-users">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">{t('settings.admin.users')}</h3>
        <button type="button" className={secondaryButton} onClick={() => setInviting((v) => !v)} data-testid="open-invite">
          <UserPlus size={14} aria-hidden="true" />
          {t('settings.admin.invite')}
        </button>
      </div>
      {error && (
        <p className="text-sm text-error" role="alert" data-testid="team-users-error">
          {error}
        </p>
      )}
      {inviting && (
        <InviteForm
          onFailure={setError}
          onInvited={(shown) => {
            if (shown) setCode(shown);
            setInviting(false);
            void load();
          }}
        />
      )}
      {code && (
        <ShownOnce
          testId="invite-code"
          title={t('settings.admin.inviteCodeFor', { email: code.email })}
          value={code.code}
          hint={t('settings.admin.inviteCodeHint')}
          onClose={() => setCode(null)}
        />
      )}
      {users === null ? (
        !error && <p className="text-sm text-muted">{t('common.loading')}</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {users.map((user) => {
            const Icon = ROLE_ICONS[user.role as TeamRole] ?? Wrench;
            const own = user.id === ownId;
            return (
              <li
                key={user.id}
                data-user={user.email}
                className={`flex items-center gap-3 rounded border border-line px-3 py-2 ${user.is_active ? '' : 'opacity-50'}`}
              >
                <Icon size={16} className="text-muted" aria-hidden="true" />
                <div className="min-w-0 flex-1">
                  <p className="flex items-center gap-2 text-sm font-medium">
                    {user.display_name}
                    {own && <span className="rounded bg-accent/20 px-1.5 text-xs text-accent">{t('settings.admin.you')}</span>}
                    {!user.is_active && <span className="rounded bg-muted/20 px-1.5 text-xs">{t('settings.admin.deactivated')}</span>}
                  </p>
                  <p className="text-xs text-muted" data-testid="user-details">
                    {user.email} · {t(roleLabelKey(user.role))}
                    {user.last_login && ` · ${t('settings.admin.lastLogin')}: ${new Date(user.last_login).toLocaleDateString()}`}
                  </p>
                </div>
                {user.is_active && !own && (
                  <button
                    type="button"
                    className="text-error hover:opacity-80"
                    aria-label={t('settings.admin.remove')}
                    title={t('settings.admin.remove')}
                    onClick={() => setRemoving(user)}
                  >
                    <UserMinus size={16} aria-hidden="true" />
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {removing && (
        <ConfirmDialog
          danger
          title={t('settings.admin.remove')}
          message={t('settings.admin.removeConfirm', { email: removing.email })}
          confirmLabel={t('settings.admin.remove')}
          onConfirm={() => void remove(removing)}
          onCancel={() => setRemoving(null)}
        />
      )}
    </section>
  );
}
