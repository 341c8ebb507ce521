import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { KeyRound } from 'lucide-react';
import * as authApi from '../../auth/api';
import type { UnlockMethodConfig } from '../../auth/api';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import { TOKEN_FULL, tokenOtp } from '../../auth/UnlockPaths';
import * as api from '../api';
import { PasswordField } from '../../components/PasswordField';
import { ConfiguredMethod, MasterPasswordStep, SecurityBox, failureToast, primaryButton, secondaryButton } from './ui';

const MAX_DOTS = 20;

/** Width of the capture bar in percent: full at a whole one-time password and never beyond. */
export const captureProgress = (length: number) => Math.min(100, (length / TOKEN_FULL) * 100);

/** The masked echo of the captured characters. */
export const captureDots = (length: number) => '●'.repeat(Math.min(length, MAX_DOTS));

export function YubikeyBox() {
  const { t } = useTranslation();
  const [config, setConfig] = useState<UnlockMethodConfig | null>(null);
  const [step, setStep] = useState<'closed' | 'password' | 'touch'>('closed');
  const [password, setPassword] = useState('');
  const [captured, setCaptured] = useState('');
  const [busy, setBusy] = useState(false);
  const captureRef = useRef<HTMLInputElement>(null);
  const focusTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(focusTimer.current), []);

  const load = useCallback(async () => {
    try {
      setConfig(await authApi.getYubikeyConfig());
    } catch (e) {
      log.warn('YubiKey config', e);
      setConfig({ enabled: false });
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const reset = () => {
    setStep('closed');
    setPassword('');
    setCaptured('');
  };

  const toTouch = () => {
    if (!password) return;
    setStep('touch');
    setCaptured('');
    clearTimeout(focusTimer.current);
    focusTimer.current = setTimeout(() => captureRef.current?.focus(), 100);
  };

  const refocus = () => {
    setCaptured('');
    captureRef.current?.focus();
  };

  const submit = async () => {
    if (busy) return;
    const otp = tokenOtp(captured);
    if (!otp) {
      toast('error', t('security.yubikeyInvalidCode'));
      refocus();
      return;
    }
    setBusy(true);
    try {
      await api.setupYubikeyWithPassword(otp, password);
      toast('success', t('security.yubikeySuccess'));
      reset();
      void load();
    } catch (failure) {
      failureToast(failure);
      refocus();
    } finally {
      setBusy(false);
    }
  };

  if (!config) return null;

  return (
    <SecurityBox title={t('security.yubikeyTitle')} testId="yubikey-box">
      {config.enabled ? (
        <ConfiguredMethod
          state={t('security.yubikeyConfigured')}
          hint={t('security.yubikeyConfiguredHint')}
          remove={api.removeYubikey}
          removedText={t('security.yubikeyRemoved')}
          onRemoved={() => void load()}
        />
      ) : step === 'closed' ? (
        <button type="button" className={primaryButton} onClick={() => setStep('password')}>
          <KeyRound size={16} aria-hidden="true" /> {t('security.yubikeySetup')}
        </button>
      ) : step === 'password' ? (
        <MasterPasswordStep
          hint={t('security.yubikeyPasswordHint')}
          password={password}
          onPassword={setPassword}
          onCancel={reset}
          next={toTouch}
          nextLabel={t('common.next')}
          nextDisabled={!password}
          onEnter={toTouch}
        />
      ) : (
        <div className="flex flex-col items-center gap-2" data-testid="yubikey-capture">
          <KeyRound size={28} className={`text-accent ${!captured && !busy ? 'animate-pulse' : ''}`} aria-hidden="true" />
          <p className="text-sm">{busy ? t('security.yubikeyProcessing') : t('security.yubikeyTouchPrompt')}</p>
          <p className="text-xs text-muted">{t('security.yubikeyTouchHint')}</p>
          <div className="h-1.5 w-full overflow-hidden rounded bg-line">
            <div className="h-full bg-accent" data-testid="capture-bar" style={{ width: `${captureProgress(captured.length)}%` }} />
          </div>
          {captured && (
            <p className="text-xs text-muted" data-testid="capture-count">
              {captured.length} / ~{TOKEN_FULL} {t('security.yubikeyChars')}
            </p>
          )}
          <PasswordField
            ref={captureRef}
            className="sr-only"
            tabIndex={-1}
            autoComplete="off"
            label={t('security.yubikeyTouchPrompt')}
            placeholder={null}
            value={captured}
            onChange={setCaptured}
            onEnter={() => void submit()}
          />
          <button
            type="button"
            className="w-full rounded border border-dashed border-line px-3 py-2 text-sm text-muted"
            data-testid="capture-target"
            onClick={() => captureRef.current?.focus()}
          >
            {captured ? captureDots(captured.length) : t('security.yubikeyClickHere')}
          </button>
          <button type="button" className={secondaryButton} onClick={reset}>
            {t('common.cancel')}
          </button>
        </div>
      )}
    </SecurityBox>
  );
}
