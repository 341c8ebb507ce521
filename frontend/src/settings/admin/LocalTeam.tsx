import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { KeyRound, UserCog, UserMinus, UserPlus, Users } from 'lucide-react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ActionDialog } from '../../components/record';
import { errorText } from '../../i18n/user-error';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import { assignRole, createRole, getRoles, type Role } from '../../security-registers/api';
import * as api from '../api';
import type { VaultRole, VaultUser } from '../api';
import { SecurityBox, inputClass, primaryButton, secondaryButton } from '../security/ui';
import { PasswordField } from '../../components/PasswordField';

// The assignment's two choices sit side by side.
const choiceClass = 'rounded border border-line bg-surface px-3 py-2 text-sm';

export const VAULT_ROLES: VaultRole[] = ['chef', 'mitarbeiter', 'leser'];

/** The text key of a stored role; a role this page does not know is shown as it is stored. */
export const vaultRoleKey = (role: string) => (VAULT_ROLES.includes(role as VaultRole) ? `vaultTeam.roles.${role}` : null);

/**
 * The permission text of a new role: blank means the empty set. Anything else
 * must be JSON, which the vault checks too; the page says so before sending.
 */
export function permissionsProblem(text: string): boolean {
  if (text.trim() === '') return false;
  try {
    JSON.parse(text);
    return false;
  } catch {
    return true;
  }
}

/**
 * The submit of a team form: once `ready` and while none runs, `send` runs;
 * its answer is the success toast's text, then the form is cleared and
 * `onDone` told. A refusal is an error toast and keeps what was typed.
 */
function useTeamSubmit({ ready, send, clear, onDone }: { ready: boolean; send: () => Promise<string>; clear: () => void; onDone: () => void }) {
  const [busy, setBusy] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !ready) return;
    setBusy(true);
    try {
      toast('success', await send());
      clear();
      onDone();
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return { busy, submit };
}

function UserForm({ first, onDone }: { first: boolean; onDone: () => void }) {
  const { t } = useTranslation();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [role, setRole] = useState<VaultRole>('mitarbeiter');
  const { busy, submit } = useTeamSubmit({
    ready: !!username.trim() && !!password,
    send: async () => {
      if (first) await api.enableTeamMode(username.trim(), password);
      else await api.addTeamUser({ username: username.trim(), password, role });
      return t(first ? 'vaultTeam.enabled' : 'vaultTeam.added', { name: username.trim() });
    },
    clear: () => {
      setUsername('');
      setPassword('');
    },
    onDone,
  });
  return (
    <form className="flex flex-col gap-2" data-testid={first ? 'team-mode-form' : 'team-user-form'} onSubmit={(e) => void submit(e)}>
      {first && <p className="text-sm text-muted">{t('vaultTeam.enableHint')}</p>}
      <input
        className={inputClass}
        aria-label={t('vaultTeam.username')}
        placeholder={t('vaultTeam.username')}
        autoComplete="off"
        value={username}
        onChange={(e) => setUsername(e.target.value)}
      />
      <PasswordField label={t('vaultTeam.password')} value={password} onChange={setPassword} className={inputClass} autoComplete="new-password" />
      {!first && (
        <select className={inputClass} aria-label={t('vaultTeam.role')} value={role} onChange={(e) => setRole(e.target.value as VaultRole)}>
          {VAULT_ROLES.map((r) => (
            <option key={r} value={r}>
              {t(`vaultTeam.roles.${r}`)}
            </option>
          ))}
        </select>
      )}
      <button type="submit" className={primaryButton} disabled={busy || !username.trim() || !password}>
        {first ? <Users size={16} aria-hidden="true" /> : <UserPlus size={16} aria-hidden="true" />}
        {t(first ? 'vaultTeam.enable' : 'vaultTeam.add')}
      </button>
    </form>
  );
}

function RoleForm({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [permissions, setPermissions] = useState('{}');
  const bad = permissionsProblem(permissions);
  const { busy, submit } = useTeamSubmit({
    ready: !!name.trim() && !bad,
    send: async () => {
      await createRole(name.trim(), description.trim() || null, permissions.trim() || '{}');
      return t('vaultTeam.roleCreated', { name: name.trim() });
    },
    clear: () => {
      setName('');
      setDescription('');
      setPermissions('{}');
    },
    onDone,
  });
  return (
    <form className="flex flex-col gap-2" data-testid="role-form" onSubmit={(e) => void submit(e)}>
      <input className={inputClass} aria-label={t('vaultTeam.roleName')} placeholder={t('vaultTeam.roleName')} value={name} onChange={(e) => setName(e.target.value)} />
      <input
        className={inputClass}
        aria-label={t('vaultTeam.roleDescription')}
        placeholder={t('vaultTeam.roleDescription')}
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <textarea
        className={`${inputClass} font-mono`}
        rows={2}
        aria-label={t('vaultTeam.permissions')}
        placeholder={t('vaultTeam.permissions')}
        value={permissions}
        onChange={(e) => setPermissions(e.target.value)}
      />
      {bad && <p className="text-xs text-error">{t('vaultTeam.permissionsInvalid')}</p>}
      <button type="submit" className={primaryButton} disabled={busy || !name.trim() || bad}>
        <KeyRound size={16} aria-hidden="true" />
        {t('vaultTeam.createRole')}
      </button>
    </form>
  );
}

function AssignForm({ users, roles, onDone }: { users: VaultUser[]; roles: Role[]; onDone: () => void }) {
  const { t } = useTranslation();
  const teamRoleText = useTeamRoleText();
  const [userId, setUserId] = useState('');
  const [roleId, setRoleId] = useState('');
  const chosenUser = userId || users[0]?.id || '';
  const chosenRole = roleId || roles[0]?.id || '';
  const assign = async () => {
    try {
      await assignRole(chosenUser, chosenRole);
      const user = users.find((u) => u.id === chosenUser);
      const role = roles.find((r) => r.id === chosenRole)?.name ?? '';
      toast('success', t('vaultTeam.assigned', { user: user?.username ?? '', role, teamRole: teamRoleText(user?.role ?? '') }));
      onDone();
    } catch (failure) {
      toast('error', errorText(failure));
    }
  };
  if (users.length === 0 || roles.length === 0) return null;
  return (
    <div className="flex flex-wrap items-center gap-2" data-testid="role-assign">
      <select className={choiceClass} aria-label={t('vaultTeam.assignUser')} value={chosenUser} onChange={(e) => setUserId(e.target.value)}>
        {users.map((u) => (
          <option key={u.id} value={u.id}>
            {u.username}
          </option>
        ))}
      </select>
      <select className={choiceClass} aria-label={t('vaultTeam.assignRole')} value={chosenRole} onChange={(e) => setRoleId(e.target.value)}>
        {roles.map((r) => (
          <option key={r.id} value={r.id}>
            {r.name}
          </option>
        ))}
      </select>
      <button type="button" className={secondaryButton} onClick={() => void assign()}>
        {t('vaultTeam.assign')}
      </button>
    </div>
  );
}

/** A stored team role in the page's words. */
function useTeamRoleText() {
  const { t } = useTranslation();
  return (role: string) => {
    const key = vaultRoleKey(role);
    return key ? t(key) : role;
  };
}

/**
 * A team user with both kinds of role: the team role the account was created
 * with, and the permission roles assigned to it, which leave the team role as
 * it is.
 */
function TeamUserRow({ user, onRemove, onChangeRole }: { user: VaultUser; onRemove: () => void; onChangeRole: () => void }) {
  const { t } = useTranslation();
  const teamRoleText = useTeamRoleText();
  const assigned = (user.permission_roles ?? []).map((r) => r.name);
  return (
    <li className="flex items-center justify-between gap-2 rounded border border-line px-3 py-2" data-testid="team-user" data-username={user.username}>
      <span className="min-w-0 text-sm">
        <span className="block truncate font-medium">{user.username}</span>
        <span className="block text-xs text-muted" data-testid="team-user-roles">
          {t('vaultTeam.teamRoleOf', { role: teamRoleText(user.role) })} · {assigned.length > 0 ? t('vaultTeam.permissionRolesOf', { roles: assigned.join(', ') }) : t('vaultTeam.noPermissionRoles')}
        </span>
      </span>
      <span className="flex shrink-0 gap-1">
        <button type="button" className={secondaryButton} aria-label={t('vaultTeam.changeRoleOf', { name: user.username })} title={t('vaultTeam.changeRole')} onClick={onChangeRole}>
          <UserCog size={14} aria-hidden="true" />
        </button>
        <button type="button" className={secondaryButton} aria-label={t('vaultTeam.removeUser', { name: user.username })} onClick={onRemove}>
          <UserMinus size={14} aria-hidden="true" />
        </button>
      </span>
    </li>
  );
}

/**
 * A team role is fixed when the account is made, and no command changes it:
 * the change is the removal of the user and its addition under the same name
 * with the new team role and a new password, after a question that says so.
 * The permission roles assigned to the old account are assigned to the new
 * one. The vault refuses to remove its last "chef"; then nothing changes.
 */
async function changeTeamRole(user: VaultUser, role: VaultRole, password: string): Promise<VaultUser> {
  await api.removeTeamUser(user.id);
  const added = await api.addTeamUser({ username: user.username, password, role });
  for (const assigned of user.permission_roles ?? []) await assignRole(added.id, assigned.id);
  return added;
}

function TeamRoleDialog({ user, onClose, onDone }: { user: VaultUser; onClose: () => void; onDone: () => void }) {
  const { t } = useTranslation();
  const teamRoleText = useTeamRoleText();
  const [role, setRole] = useState<VaultRole>(VAULT_ROLES.find((r) => r !== user.role) ?? 'mitarbeiter');
  const [password, setPassword] = useState('');
  const change = async () => {
    try {
      await changeTeamRole(user, role, password);
      toast('success', t('vaultTeam.roleChanged', { name: user.username, role: teamRoleText(role) }));
      return true;
    } catch (failure) {
      const text = errorText(failure);
      toast('error', text.startsWith('E_FORBIDDEN: last admin') ? t('vaultTeam.lastChefRole') : text);
      return false;
    } finally {
      onDone();
    }
  };
  return (
    <ActionDialog
      title={t('vaultTeam.changeRoleTitle', { name: user.username })}
      testId="team-role-change"
      actionLabel={t('vaultTeam.changeRole')}
      required={[password]}
      onClose={onClose}
      onAction={change}
    >
      <p className="text-sm">{t('vaultTeam.changeRoleQuestion', { name: user.username, role: teamRoleText(user.role) })}</p>
      <select className={inputClass} aria-label={t('vaultTeam.newRole')} value={role} onChange={(e) => setRole(e.target.value as VaultRole)}>
        {VAULT_ROLES.map((r) => (
          <option key={r} value={r}>
            {t(`vaultTeam.roles.${r}`)}
          </option>
        ))}
      </select>
      <PasswordField label={t('vaultTeam.newPassword')} value={password} onChange={setPassword} className={inputClass} autoComplete="new-password" />
    </ActionDialog>
  );
}

/** The open vault's team users and roles, for local mode. */
export function LocalTeam() {
  const { t } = useTranslation();
  const [teamMode, setTeamMode] = useState<boolean | null>(null);
  const [users, setUsers] = useState<VaultUser[]>([]);
  const [roles, setRoles] = useState<Role[]>([]);
  const [removing, setRemoving] = useState<VaultUser | null>(null);
  const [changing, setChanging] = useState<VaultUser | null>(null);

  const load = useCallback(async () => {
    try {
      const [on, list, roleList] = await Promise.all([api.isTeamMode(), api.listTeamUsers(), getRoles()]);
      setTeamMode(on === true);
      setUsers(Array.isArray(list) ? list : []);
      setRoles(Array.isArray(roleList) ? roleList : []);
    } catch (failure) {
      log.warn('team users', failure);
      toast('warning', errorText(failure));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const remove = async (user: VaultUser) => {
    setRemoving(null);
    try {
      await api.removeTeamUser(user.id);
      toast('info', t('vaultTeam.removed', { name: user.username }));
    } catch (failure) {
      // The vault refuses to remove its last "chef": said in the page's words, other refusals as they come.
      const text = errorText(failure);
      toast('error', text.startsWith('E_FORBIDDEN: last admin') ? t('vaultTeam.lastChef') : text);
    } finally {
      void load();
    }
  };

  return (
    <div className="flex flex-col gap-4" data-testid="local-team">
      <SecurityBox title={t('vaultTeam.users')} testId="team-users">
        {teamMode === false && <UserForm first onDone={() => void load()} />}
        {teamMode && (
          <div className="flex flex-col gap-3">
            <ul className="flex flex-col gap-1">
              {users.map((u) => (
                <TeamUserRow key={u.id} user={u} onRemove={() => setRemoving(u)} onChangeRole={() => setChanging(u)} />
              ))}
            </ul>
            <p className="text-xs text-muted" data-testid="team-role-hint">
              {t('vaultTeam.teamRoleHint')}
            </p>
            <UserForm first={false} onDone={() => void load()} />
          </div>
        )}
      </SecurityBox>
      <SecurityBox title={t('vaultTeam.rolesTitle')} testId="vault-roles">
        <p className="mb-2 text-xs text-muted">{t('vaultTeam.rolesHint')}</p>
        {roles.length === 0 ? (
          <p className="mb-2 text-sm text-muted">{t('vaultTeam.noRoles')}</p>
        ) : (
          <ul className="mb-3 flex flex-col gap-1">
            {roles.map((r) => (
              <li key={r.id} className="rounded border border-line px-3 py-2 text-sm" data-testid="vault-role">
                <span className="font-medium">{r.name}</span>
                {r.description && <span className="text-muted"> – {r.description}</span>}
                <code className="mt-1 block break-all font-mono text-xs text-muted">{r.permissions}</code>
              </li>
            ))}
          </ul>
        )}
        <AssignForm users={users} roles={roles} onDone={() => void load()} />
        <div className="mt-3">
          <RoleForm onDone={() => void load()} />
        </div>
      </SecurityBox>
      {changing && <TeamRoleDialog user={changing} onClose={() => setChanging(null)} onDone={() => void load()} />}
      {removing && (
        <ConfirmDialog
          title={t('vaultTeam.removeTitle')}
          message={t('vaultTeam.removeMessage', { name: removing.username })}
          confirmLabel={t('security.remove')}
          danger
          onConfirm={() => void remove(removing)}
          onCancel={() => setRemoving(null)}
        />
      )}
    </div>
  );
}
