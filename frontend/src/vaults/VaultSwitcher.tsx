import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown, Lock, Plus, Trash2 } from 'lucide-react';
import * as api from './api';
import { useAuthStore } from '../lib/auth-store';
import { useTenantStore } from '../lib/tenant-store';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { errorText, userErrorMessage } from '../i18n/user-error';
import { loadPageSettings } from '../lib/settings-store';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Modal } from '../components/Modal';
import { CodeField, isPendingUnlockGone, useCodeCheck } from '../auth/code-check';
import { DialogButtons } from '../components/DialogButtons';
import { PasswordField } from '../components/PasswordField';

const input = 'w-full rounded border bg-surface px-2 py-1 text-sm text-fg';

/** The name the back end gives the default vault of the data folder (the first run's vault). */
const BACK_END_DEFAULT_NAME = 'Standard-Tresor';

/** A vault's name: the default vault in the page's words, any other as the user named it. */
export function vaultName(t: (key: string) => string, vault: Pick<api.VaultEntry, 'id' | 'name'>): string {
  return vault.id === 'default' && vault.name === BACK_END_DEFAULT_NAME ? t('vault.defaultName') : vault.name;
}

/** Nothing of the previous vault may stay on screen after a switch. */
async function afterSwitch(): Promise<void> {
  useTenantStore.getState().reset();
  await useAuthStore.getState().checkFirstRun();
  void loadPageSettings();
  void useTenantStore.getState().fetchTenants();
  // The timer widget reads the new vault's stored timers back.
  window.dispatchEvent(new CustomEvent('brisel:vault-switched'));
}

function SwitchSecondFactor({ onDone, onCancel, onAbandoned }: {
  onDone: () => void; onCancel: () => void; onAbandoned: (text: string) => void;
}) {
  const { t } = useTranslation();
  const { code, setCode, error, submit, ready } = useCodeCheck(onDone, (text) => {
    if (!isPendingUnlockGone(text)) return false;
    onAbandoned(text);
    return true;
  });
  return (
    <Modal onClose={onCancel} closeOnBackdrop={false} ariaLabel={t('auth.totpTitle')} panelClassName="w-full max-w-sm">
      <form onSubmit={submit} className="flex flex-col gap-3 p-5" data-testid="vault-2fa">
        <h2 className="text-lg font-semibold">{t('auth.totpTitle')}</h2>
        <p className="text-sm text-muted">{t('vault.twoFactorText')}</p>
        <CodeField code={code} setCode={setCode} className={input} />
        {error && (
          <p className="text-sm text-error" role="alert">
            {error}
          </p>
        )}
        <DialogButtons onCancel={onCancel} confirmLabel={t('common.confirm')} disabled={!ready} />
      </form>
    </Modal>
  );
}

/** The strip at the top of the sidebar: the active vault, switching, creating and deleting vaults. */
export function VaultSwitcher() {
  const { t } = useTranslation();
  const [vaults, setVaults] = useState<api.VaultEntry[]>([]);
  const [open, setOpen] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [deleting, setDeleting] = useState<api.VaultEntry | null>(null);
  const [needs2fa, setNeeds2fa] = useState(false);

  const reload = useCallback(async () => {
    try {
      const list = await api.listVaults();
      setVaults(Array.isArray(list) ? list : []);
    } catch (e) {
      log.warn('Vaults laden', e);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const active = vaults.find((v) => v.is_active) ?? vaults[0];

  const switched = async () => {
    toast('success', t('vault.switched'));
    setOpen(false);
    setSwitching(null);
    setPassword('');
    await afterSwitch();
    await reload();
  };

  const submitSwitch = async (e: FormEvent) => {
    e.preventDefault();
    if (!switching || !password || busy) return;
    setBusy(true);
    try {
      await api.switchVault(switching, password);
      await switched();
    } catch (failure) {
      if (errorText(failure).includes('2FA_REQUIRED')) {
        setSwitching(null);
        setPassword('');
        setNeeds2fa(true);
      } else {
        toast('error', userErrorMessage(failure));
        setPassword('');
      }
    } finally {
      setBusy(false);
    }
  };

  const submitCreate = async (e: FormEvent) => {
    e.preventDefault();
    if (!newName.trim() || !newPassword || busy) return;
    setBusy(true);
    try {
      await api.createVault(newName.trim(), newPassword);
      toast('success', t('vault.created', { name: newName }));
      setNewName('');
      setNewPassword('');
      setCreating(false);
      await reload();
    } catch (failure) {
      toast('error', `${t('common.error')}: ${userErrorMessage(failure)}`);
    } finally {
      setBusy(false);
    }
  };

  const confirmDelete = async () => {
    const vault = deleting;
    setDeleting(null);
    if (!vault) return;
    try {
      await api.deleteVault(vault.id);
      toast('info', t('vault.deleted'));
      await reload();
    } catch (failure) {
      toast('error', userErrorMessage(failure));
    }
  };

  return (
    <div className="border-b p-2 text-sm" data-testid="vault-switcher">
      <div className="flex items-center gap-1">
        {/* A lock symbol reads as "lock now": it is a button of its own, beside the switcher. */}
        <button
          type="button"
          className="rounded p-1 text-muted hover:bg-surface hover:text-fg"
          aria-label={t('vault.lockNow')}
          title={t('vault.lockNow')}
          onClick={() => void useAuthStore.getState().lock()}
          data-testid="vault-lock"
        >
          <Lock size={14} />
        </button>
        <button
          type="button"
          className="flex min-w-0 flex-1 items-center gap-2 rounded px-2 py-1 hover:bg-surface"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          <span className="flex-1 truncate text-left" data-testid="active-vault">
            {active ? vaultName(t, active) : t('vault.fallbackName')}
          </span>
          <ChevronDown size={14} />
        </button>
      </div>
      {open && (
        <ul className="mt-1 flex flex-col gap-1" data-testid="vault-list">
          {vaults.map((v) => (
            <li key={v.id} data-vault={v.id}>
              {switching === v.id ? (
                <form onSubmit={submitSwitch} className="flex gap-1">
                  <PasswordField label={t('vault.password')} value={password} onChange={setPassword} className={input} autoFocus />
                  <button type="submit" className="rounded bg-accent px-2 text-white" disabled={busy}>
                    {t('common.ok')}
                  </button>
                </form>
              ) : (
                <div className={`flex items-center gap-2 rounded px-2 py-1 ${v.id === active?.id ? 'bg-accent-light' : 'hover:bg-surface'}`}>
                  <button
                    type="button"
                    className="flex flex-1 items-center gap-2 text-left"
                    onClick={() => {
                      if (v.id === active?.id) return;
                      setSwitching(v.id);
                      setPassword('');
                    }}
                  >
                    <span className={`h-2 w-2 rounded-full ${v.id === active?.id ? 'bg-accent' : 'border'}`} />
                    <span className="truncate">{vaultName(t, v)}</span>
                  </button>
                  {v.id !== active?.id && v.id !== 'default' && (
                    <button type="button" aria-label={t('common.delete')} title={t('common.delete')} onClick={() => setDeleting(v)}>
                      <Trash2 size={14} />
                    </button>
                  )}
                </div>
              )}
            </li>
          ))}
          <li>
            {creating ? (
              <form onSubmit={submitCreate} className="flex flex-col gap-1" data-testid="vault-create">
                <input
                  autoFocus
                  className={input}
                  placeholder={t('vault.namePlaceholder')}
                  aria-label={t('vault.namePlaceholder')}
                  value={newName}
                  onChange={(e) => setNewName(e.target.value)}
                />
                <PasswordField label={t('vault.newPassword')} value={newPassword} onChange={setNewPassword} className={input} />
                <div className="flex gap-1">
                  <button type="button" className="flex-1 rounded border px-2 py-1" onClick={() => setCreating(false)}>
                    {t('common.cancel')}
                  </button>
                  <button
                    type="submit"
                    className="flex-1 rounded bg-accent px-2 py-1 text-white disabled:opacity-50"
                    disabled={!newName.trim() || !newPassword || busy}
                  >
                    {t('common.confirm')}
                  </button>
                </div>
              </form>
            ) : (
              <button type="button" className="flex w-full items-center gap-2 px-2 py-1 text-muted hover:text-fg" onClick={() => setCreating(true)}>
                <Plus size={14} /> {t('vault.new')}
              </button>
            )}
          </li>
        </ul>
      )}
      {deleting && (
        <ConfirmDialog
          title={t('vault.confirmDelete', { name: vaultName(t, deleting) })}
          message={t('vault.confirmDelete', { name: vaultName(t, deleting) })}
          confirmLabel={t('common.delete')}
          danger
          onConfirm={() => void confirmDelete()}
          onCancel={() => setDeleting(null)}
        />
      )}
      {needs2fa && (
        <SwitchSecondFactor
          onDone={() => {
            setNeeds2fa(false);
            void switched();
          }}
          onCancel={() => {
            setNeeds2fa(false);
            // The back end holds the new vault half-open until the code is given.
            void useAuthStore.getState().lock();
          }}
          onAbandoned={(text) => {
            // The back end dropped the half-open vault: nothing is open any more.
            setNeeds2fa(false);
            // Locking clears the session's toasts; the reason for the lock
            // comes after it, so the lock screen shows why.
            void useAuthStore.getState().lock().then(() => toast('error', text));
          }}
        />
      )}
    </div>
  );
}
