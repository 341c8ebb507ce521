import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { formatRegisterDateTime } from '../../components/record';
import { errorText } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import { passwordRefusal } from '../ai/AiTab';
import * as api from '../api';
import type { TwoFactorMethod } from '../api';
import { MasterPasswordStep, failureToast, linkButton, secondaryButton } from './ui';

/** What a change of a method does, for the question before it runs; null when it needs none. */
export type MethodChange = { kind: 'off' | 'remove'; method: TwoFactorMethod };

/**
 * Switching a method off and removing one weaken the unlock, so both ask for
 * the master password first; switching one on does not.
 */
export function needsConfirmation(method: TwoFactorMethod, kind: 'toggle' | 'remove'): MethodChange | null {
  if (kind === 'remove') return { kind: 'remove', method };
  return method.is_enabled ? { kind: 'off', method } : null;
}

/** The configured one-time-code methods: each with its state, switched off and on, or removed. */
export function TwoFactorMethods({ methods, onChanged }: { methods: TwoFactorMethod[]; onChanged: () => void }) {
  const { t, i18n } = useTranslation();
  const [asking, setAsking] = useState<MethodChange | null>(null);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);

  const close = () => {
    setAsking(null);
    setPassword('');
  };

  const run = async (kind: 'toggle' | 'remove', method: TwoFactorMethod, masterPassword?: string) => {
    setBusy(true);
    try {
      if (kind === 'remove') {
        await api.remove2fa(method.id, masterPassword ?? '');
        toast('info', t('twoFactor.methodRemoved'));
      } else {
        const on = await api.toggle2fa(method.id, masterPassword);
        toast('success', t(on ? 'twoFactor.methodOn' : 'twoFactor.methodOff'));
      }
      close();
    } catch (failure) {
      // A wrong password leaves the question open for another try; like a wrong
      // password on the lock screen it counts towards the vault's lock-out, and says so.
      if (passwordRefusal(errorText(failure)) === 'wrong') toast('error', t('twoFactor.wrongPasswordCounts'));
      else failureToast(failure);
      setPassword('');
    } finally {
      setBusy(false);
      onChanged();
    }
  };

  const ask = (method: TwoFactorMethod, kind: 'toggle' | 'remove') => {
    const question = needsConfirmation(method, kind);
    setPassword('');
    if (question) setAsking(question);
    else {
      setAsking(null);
      void run(kind, method);
    }
  };

  const confirm = () => {
    if (!asking || !password || busy) return;
    void run(asking.kind === 'off' ? 'toggle' : 'remove', asking.method, password);
  };

  if (methods.length === 0) return null;
  return (
    <div className="mt-3 flex flex-col gap-2" data-testid="two-factor-methods">
      <h4 className="text-xs font-semibold uppercase text-muted">{t('twoFactor.methods')}</h4>
      <ul className="flex flex-col gap-2">
        {methods.map((m) => {
          const question = asking?.method.id === m.id ? asking : null;
          return (
            <li
              key={m.id}
              className="flex flex-col gap-2 rounded border border-line px-3 py-2"
              data-testid="two-factor-method"
              data-enabled={String(m.is_enabled)}
            >
              <div className="flex items-center justify-between gap-2">
                <div className="min-w-0">
                  <p className="truncate text-sm">{m.label || t('twoFactor.unnamed')}</p>
                  <p className="text-xs text-muted">
                    {t(m.is_enabled ? 'twoFactor.stateOn' : 'twoFactor.stateOff')}
                    {m.last_used && ` · ${t('twoFactor.lastUsed', { at: formatRegisterDateTime(m.last_used, i18n.language) })}`}
                  </p>
                </div>
                {!question && (
                  <div className="flex shrink-0 items-center gap-3">
                    <button type="button" className={secondaryButton} disabled={busy} onClick={() => ask(m, 'toggle')}>
                      {t(m.is_enabled ? 'twoFactor.switchOff' : 'twoFactor.switchOn')}
                    </button>
                    <button type="button" className={linkButton} disabled={busy} onClick={() => ask(m, 'remove')}>
                      {t('security.remove')}
                    </button>
                  </div>
                )}
              </div>
              {question && (
                <div className="flex flex-col gap-1 border-t border-line pt-2" data-testid="two-factor-confirm">
                  <p className="text-sm font-semibold">
                    {t(question.kind === 'off' ? 'twoFactor.switchOffTitle' : 'twoFactor.removeTitle')}
                  </p>
                  <MasterPasswordStep
                    hint={t(question.kind === 'off' ? 'twoFactor.switchOffPasswordHint' : 'twoFactor.removePasswordHint')}
                    password={password}
                    onPassword={setPassword}
                    onCancel={close}
                    next={confirm}
                    nextLabel={t(question.kind === 'off' ? 'twoFactor.switchOff' : 'security.remove')}
                    nextDisabled={!password || busy}
                    onEnter={confirm}
                  />
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
