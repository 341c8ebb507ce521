import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Fingerprint, Loader2 } from 'lucide-react';
import * as authApi from '../../auth/api';
import { log } from '../../lib/logger';
import { toast } from '../../lib/toast';
import * as api from '../api';
import { ConfiguredMethod, MasterPasswordStep, SecurityBox, failureToast, primaryButton } from './ui';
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
      authApi.checkBiometricAvailable().catch((e: unknown) => {
        log.warn('biometric support', e);
        return false;
      }),
    ]).then(([webView, backEnd]) => {
      if (live) setSupported(webView || backEnd === true);
    });
    authApi.getBiometricConfig().then(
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

  return (
    <SecurityBox title={t('security.biometricTitle')} testId="biometric-box">
      {!supported ? (
        <p className="text-sm text-muted">{t('security.biometricUnsupported')}</p>
      ) : enabled ? (
        <ConfiguredMethod
          state={t('security.biometricConfigured')}
          hint={t('security.biometricConfiguredHint')}
          remove={api.removeBiometric}
          removedText={t('security.biometricRemoved')}
          onRemoved={() => setEnabled(false)}
        />
      ) : !formOpen ? (
        <button type="button" className={primaryButton} disabled={busy} onClick={() => setFormOpen(true)}>
          {busy ? <Loader2 size={16} className="animate-spin" aria-hidden="true" /> : <Fingerprint size={16} aria-hidden="true" />}
          {t('security.biometricSetup')}
        </button>
      ) : (
        <MasterPasswordStep
          hint={t('security.biometricPasswordHint')}
          password={password}
          onPassword={setPassword}
          onCancel={close}
          next={() => void setUp()}
          nextLabel={busy ? '...' : t('security.biometricSetup')}
          nextDisabled={busy || !password}
        />
      )}
    </SecurityBox>
  );
}
