import { useState } from 'react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { toast } from '../../lib/toast';
import { userErrorMessage } from '../../i18n/user-error';
import * as api from '../api';
import { useInlineText } from '../inline-text';
import { inputClass, primaryButton, secondaryButton } from './ui';
import { PasswordField } from '../../components/PasswordField';

const MIN_LENGTH = 12;

const TEXT = {
  de: {
    title: 'Master-Passwort ändern',
    current: 'Aktuelles Passwort',
    next: 'Neues Passwort (min. 12 Zeichen)',
    repeat: 'Neues Passwort bestätigen',
    change: 'Ändern',
    changing: 'Wird geändert...',
    cancel: 'Abbrechen',
    mismatch: 'Neue Passwörter stimmen nicht überein.',
    tooShort: 'Mindestens 12 Zeichen erforderlich.',
    confirmTitle: 'Master-Passwort ändern',
    // The change re-encrypts the trash and keeps it, so the question does not say it is emptied.
    confirmMessage: 'Recovery Key, Smartphone-Entsperrung, YubiKey und Biometrie-Entsperrung werden zurückgesetzt. Fortfahren?',
    confirmLabel: 'Passwort ändern',
    done: 'Master-Passwort erfolgreich geändert. Bitte Recovery Key neu generieren!',
  },
  en: {
    title: 'Change master password',
    current: 'Current password',
    next: 'New password (min. 12 characters)',
    repeat: 'Confirm new password',
    change: 'Change',
    changing: 'Changing...',
    cancel: 'Cancel',
    mismatch: 'New passwords do not match.',
    tooShort: 'At least 12 characters required.',
    confirmTitle: 'Change master password',
    confirmMessage: 'Recovery key, phone unlock, YubiKey and biometric unlock will be reset. Continue?',
    confirmLabel: 'Change password',
    done: 'Master password changed. Please generate a new recovery key!',
  },
};

/** Which rule a new password breaks first, if any: the repetition is checked before the length. */
export function newPasswordProblem(next: string, repeat: string): 'mismatch' | 'tooShort' | null {
  if (next !== repeat) return 'mismatch';
  if (Array.from(next).length < MIN_LENGTH) return 'tooShort';
  return null;
}

export function MasterPasswordBox() {
  const x = useInlineText(TEXT);
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);

  const close = () => {
    setOpen(false);
    setCurrent('');
    setNext('');
    setRepeat('');
  };

  const check = () => {
    const problem = newPasswordProblem(next, repeat);
    if (problem) {
      toast('error', x[problem]);
      return;
    }
    setConfirming(true);
  };

  const change = async () => {
    setConfirming(false);
    setBusy(true);
    try {
      await api.changeMasterPassword(current, next);
      toast('success', x.done);
      close();
    } catch (failure) {
      toast('error', userErrorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  if (!open)
    return (
      <button type="button" className={`${secondaryButton} w-full`} onClick={() => setOpen(true)}>
        {x.title}
      </button>
    );

  return (
    <div className="flex flex-col gap-2 rounded-lg border border-line bg-surface p-4" data-testid="master-password-box">
      <h3 className="text-sm font-semibold">{x.title}</h3>
      {(
        [
          [x.current, current, setCurrent, 'current-password'],
          [x.next, next, setNext, 'new-password'],
          [x.repeat, repeat, setRepeat, 'new-password'],
        ] as const
      ).map(([label, value, set, autoComplete]) => (
        <PasswordField key={label} label={label} value={value} onChange={set} className={inputClass} autoComplete={autoComplete} />
      ))}
      <div className="flex gap-2">
        <button type="button" className={primaryButton} disabled={busy || !current || !next || !repeat} onClick={check}>
          {busy ? x.changing : x.change}
        </button>
        <button type="button" className={secondaryButton} disabled={busy} onClick={close}>
          {x.cancel}
        </button>
      </div>
      {confirming && (
        <ConfirmDialog
          title={x.confirmTitle}
          message={x.confirmMessage}
          confirmLabel={x.confirmLabel}
          danger
          onConfirm={() => void change()}
          onCancel={() => setConfirming(false)}
        />
      )}
    </div>
  );
}
