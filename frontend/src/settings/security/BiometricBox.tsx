import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Fingerprint, Loader2 } from 'lucide-react';
import * as catalogue from '../../auth/api';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import * as api from '../api';
import { ConfiguredMethod, SecurityBox, failureToast, inputClass, primaryButton, secondaryButton } from './ui';
import { createBiometricCredential, platformAuthenticatorAvailable } from './webauthn';

export function BiometricBox() {
  const { t } = useTranslation();
  const [supported, setSupported] = useState(true);
  const [enabled, setEnabled] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void Promise.all([
      platformAuthenticatorAvailable(),
      catalogue.checkBiometricAvailable().catch((e: unknown) => {
        log.warn('biometric support', e);
        return false;
      }),
    ]).then(([webView, backEnd]) => {
      if (live) setSupported(webView || backEnd === true);
    });
    catalogue.getBiometricConfig().then(
      (config) => live && setEnabled(config.enabled === true),
      (e: unknown) => {
        log.warn('biometric config', e);
        if (live) setEnabled(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const close = () => {
    setFormOpen(false);
    setPassword('');
  };

  const setUp = async () => {
    setBusy(true);
    try {
      const credentialData = await createBiometricCredential();
      if (!credentialData) {
        toast('error', t('security.biometricCancelled'));
        return;
      }
      await api.setupBiometric(credentialData, password);
      toast('success', t('security.biometricSuccess'));
      setEnabled(true);
      close();
    } catch (failure) {
      failureToast(failure);
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    try {
      await api.removeBiometric();
      toast('info', t('security.biometricRemoved'));
      setEnabled(false);
    } catch (failure) {
      failureToast(failure);
    }
  };

  return (
    <SecurityBox title={t('security.biometricTitle')} testId="biometric-box">
      {!supported ? (
        <p className="text-sm text-muted">{t('security.biometricUnsupported')}</p>
      ) : enabled ? (
        <ConfiguredMethod
          state={t('security.biometricConfigured')}
          hint={t('security.biometricConfiguredHint')}
          removeLabel={t('security.remove')}
          onRemove={() => void remove()}
        />
      ) : !formOpen ? (
        <button type="button" className={primaryButton} disabled={busy} onClick={() => setFormOpen(true)}>
          {busy ? <Loader2 size={16} className="animate-spin" aria-hidden="true" /> : <Fingerprint size={16} aria-hidden="true" />}
          {t('security.biometricSetup')}
        </button>
      ) : (
        <div className="flex flex-col gap-2">
          <p className="text-sm text-muted">{t('security.biometricPasswordHint')}</p>
          <input
            autoFocus
            type="password"
            className={inputClass}
            aria-label={t('auth.masterPassword')}
            placeholder={t('auth.masterPassword')}
            autoComplete="current-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          <div className="flex gap-2">
            <button type="button" className={secondaryButton} onClick={close}>
              {t('common.cancel')}
            </button>
            <button type="button" className={primaryButton} disabled={busy || !password} onClick={() => void setUp()}>
              {busy ? '...' : t('security.biometricSetup')}
            </button>
          </div>
        </div>
      )}
    </SecurityBox>
  );
}
