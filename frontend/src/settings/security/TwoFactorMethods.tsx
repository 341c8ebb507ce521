import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { formatRegisterDateTime } from '../../components/record';
import { toast } from '../../lib/toast';
import * as api from '../api';
import type { TwoFactorMethod } from '../api';
import { failureToast, linkButton, secondaryButton } from './ui';

/** What a change of a method does, for the question before it runs; null when it needs none. */
export type MethodChange = { kind: 'off' | 'remove'; method: TwoFactorMethod };

/**
 * Switching a method off and removing one weaken the unlock, so both are asked
 * first; switching one on is not.
 */
export function needsConfirmation(method: TwoFactorMethod, kind: 'toggle' | 'remove'): MethodChange | null {
  if (kind === 'remove') return { kind: 'remove', method };
  return method.is_enabled ? { kind: 'off', method } : null;
}

/** The configured one-time-code methods: each with its state, switched off and on, or removed. */
export function TwoFactorMethods({ methods, onChanged }: { methods: TwoFactorMethod[]; onChanged: () => void }) {
  const { t, i18n } = useTranslation();
  const [asking, setAsking] = useState<MethodChange | null>(null);

  const run = async (change: { kind: 'toggle' | 'remove'; method: TwoFactorMethod }) => {
    try {
      if (change.kind === 'remove') {
        await api.remove2fa(change.method.id);
        toast('info', t('twoFactor.methodRemoved'));
      } else {
        const on = await api.toggle2fa(change.method.id);
        toast('success', t(on ? 'twoFactor.methodOn' : 'twoFactor.methodOff'));
      }
    } catch (failure) {
      failureToast(failure);
    } finally {
      onChanged();
    }
  };

  const ask = (method: TwoFactorMethod, kind: 'toggle' | 'remove') => {
    const question = needsConfirmation(method, kind);
    if (question) setAsking(question);
    else void run({ kind, method });
  };

  if (methods.length === 0) return null;
  return (
    <div className="mt-3 flex flex-col gap-2" data-testid="two-factor-methods">
      <h4 className="text-xs font-semibold uppercase text-muted">{t('twoFactor.methods')}</h4>
      <ul className="flex flex-col gap-2">
        {methods.map((m) => (
          <li
            key={m.id}
            className="flex items-center justify-between gap-2 rounded border border-line px-3 py-2"
            data-testid="two-factor-method"
            data-enabled={String(m.is_enabled)}
          >
            <div className="min-w-0">
              <p className="truncate text-sm">{m.label || t('twoFactor.unnamed')}</p>
              <p className="text-xs text-muted">
                {t(m.is_enabled ? 'twoFactor.stateOn' : 'twoFactor.stateOff')}
                {m.last_used && ` · ${t('twoFactor.lastUsed', { at: formatRegisterDateTime(m.last_used, i18n.language) })}`}
              </p>
            </div>
            <div className="flex shrink-0 items-center gap-3">
              <button type="button" className={secondaryButton} onClick={() => ask(m, 'toggle')}>
                {t(m.is_enabled ? 'twoFactor.switchOff' : 'twoFactor.switchOn')}
              </button>
              <button type="button" className={linkButton} onClick={() => ask(m, 'remove')}>
                {t('security.remove')}
              </button>
            </div>
          </li>
        ))}
      </ul>
      {asking && (
        <ConfirmDialog
          title={t(asking.kind === 'off' ? 'twoFactor.switchOffTitle' : 'twoFactor.removeTitle')}
          message={t(asking.kind === 'off' ? 'twoFactor.switchOffMessage' : 'twoFactor.removeMessage')}
          confirmLabel={t(asking.kind === 'off' ? 'twoFactor.switchOff' : 'security.remove')}
          danger
          onConfirm={() => {
            const change = asking;
            setAsking(null);
            void run({ kind: change.kind === 'off' ? 'toggle' : 'remove', method: change.method });
          }}
          onCancel={() => setAsking(null)}
        />
      )}
    </div>
  );
}
