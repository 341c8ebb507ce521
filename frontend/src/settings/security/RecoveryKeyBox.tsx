import { useEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import * as api from '../../auth/api';
import { toast } from '../../lib/toast';
import { userErrorMessage } from '../../i18n/user-error';
import { recoveryDocument, saveRecoveryDocument } from '../../auth/recovery-key';
import { copySecret } from '../clipboard';
import { useInlineText } from '../inline-text';
import { PasswordField } from '../../components/PasswordField';
import { inputClass, primaryButton, secondaryButton } from './ui';

const TEXT = {
  de: {
    open: 'Neuen Recovery Key generieren',
    warning: 'Der bisherige Recovery Key wird damit ungültig!',
    password: 'Master-Passwort',
    cancel: 'Abbrechen',
    generate: 'Generieren',
    generating: 'Recovery Key wird generiert...',
    generated: 'Neuer Recovery Key generiert. Der alte ist ungültig!',
    failed: 'Fehler: ',
    keyTitle: 'Neuer Recovery Key',
    copy: 'Kopieren',
    copied: 'Kopiert',
    save: 'Recovery Key speichern',
    saved: 'Gespeichert ✓',
    savedToast: 'Recovery Key gespeichert',
    saveFirst: 'Bitte den neuen Recovery Key speichern! Der alte ist bereits ungültig.',
    close: 'Schließen',
  },
  en: {
    open: 'Generate new recovery key',
    warning: 'The current recovery key becomes invalid!',
    password: 'Master password',
    cancel: 'Cancel',
    generate: 'Generate',
    generating: 'Generating recovery key...',
    generated: 'New recovery key generated. The old one is invalid!',
    failed: 'Error: ',
    keyTitle: 'New recovery key',
    copy: 'Copy',
    copied: 'Copied',
    save: 'Save recovery key',
    saved: 'Saved ✓',
    savedToast: 'Recovery key saved',
    saveFirst: 'Please save the new recovery key! The old one is already invalid.',
    close: 'Close',
  },
};

const COPIED_MS = 2000;

export function RecoveryKeyBox() {
  const x = useInlineText(TEXT);
  const [open, setOpen] = useState(false);
  const [password, setPassword] = useState('');
  const [visible, setVisible] = useState(false);
  const [busy, setBusy] = useState(false);
  const [key, setKey] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const reset = () => {
    setOpen(false);
    setPassword('');
    setVisible(false);
    setKey(null);
    setSaved(false);
    setCopied(false);
  };

  const generate = async () => {
    setBusy(true);
    try {
      const answer = await api.generateRecoveryKey(password);
      setKey(answer.key);
      toast('warning', x.generated);
    } catch (failure) {
      toast('error', x.failed + userErrorMessage(failure));
    } finally {
      setPassword('');
      setBusy(false);
    }
  };

  const copy = async () => {
    if (!key || !(await copySecret(key))) return;
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const save = async () => {
    if (!key) return;
    if (await saveRecoveryDocument(recoveryDocument(key, 'regenerated'))) {
      setSaved(true);
      toast('success', x.savedToast);
    }
  };

  if (!open)
    return (
      <button type="button" className={`${secondaryButton} w-full`} onClick={() => setOpen(true)}>
        {x.open}
      </button>
    );

  if (key)
    return (
      <div className="flex flex-col gap-3 rounded-lg border border-warning bg-surface p-4" data-testid="recovery-key-box">
        <h3 className="text-sm font-semibold">{x.keyTitle}</h3>
        <div className="flex items-center gap-2">
          <code className="flex-1 select-all break-all text-center font-mono text-xl font-bold tracking-widest" data-testid="new-recovery-key">
            {key}
          </code>
          <button type="button" className={secondaryButton} onClick={() => void copy()}>
            {copied ? x.copied : x.copy}
          </button>
        </div>
        <button type="button" className={`${primaryButton} w-full`} onClick={() => void save()}>
          {saved ? x.saved : x.save}
        </button>
        {!saved && <p className="text-sm text-warning">{x.saveFirst}</p>}
        <button type="button" className={secondaryButton} disabled={!saved} onClick={reset}>
          {x.close}
        </button>
      </div>
    );

  return (
    <div className="flex flex-col gap-2 rounded-lg border border-line bg-surface p-4" data-testid="recovery-key-box">
      <h3 className="text-sm font-semibold">{x.open}</h3>
      <p className="text-sm text-warning">{x.warning}</p>
      <PasswordField
        toggle
        shown={visible}
        onShownChange={setVisible}
        className={inputClass}
        label={x.password}
        autoComplete="current-password"
        value={password}
        disabled={busy}
        onChange={setPassword}
      />
      {busy ? (
        <p className="flex items-center gap-2 text-sm text-muted">
          <Loader2 size={16} className="animate-spin" aria-hidden="true" /> {x.generating}
        </p>
      ) : (
        <div className="flex gap-2">
          <button type="button" className={secondaryButton} onClick={reset}>
            {x.cancel}
          </button>
          <button
            type="button"
            className="flex items-center justify-center rounded bg-warning px-4 py-2 text-sm font-medium text-white disabled:opacity-50"
            disabled={!password}
            onClick={() => void generate()}
          >
            {x.generate}
          </button>
        </div>
      )}
    </div>
  );
}
