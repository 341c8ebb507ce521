import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { KeyRound, ShieldCheck } from 'lucide-react';
import { errorText } from '../../i18n/user-error';
import { useConnectionStore } from '../../lib/connection-store';
import type { MigrationPhase } from '../../server/org-key';
import { primaryButton } from '../security/ui';

type Progress = { phase: MigrationPhase; done: number; total: number };
type Outcome = { reencrypted: number; skipped: number };

/**
 * The administrator's banner while the organisation still uses the user's
 * own keys, and the one-time switch to the shared team key.
 */
export function TeamKeyBox() {
  const { t } = useTranslation();
  const serverUrl = useConnectionStore((s) => s.serverUrl);
  const accessToken = useConnectionStore((s) => s.accessToken);
  const isAdmin = useConnectionStore((s) => s.userRole === 'admin');
  const [inactive, setInactive] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setInactive(false);
    setOutcome(null);
    if (!accessToken || !isAdmin) return;
    let current = true;
    void import('../../server/org-key')
      .then((m) => m.serverProxyFetch(`${serverUrl}/api/keys/wrapped`, 'GET', null, accessToken))
      .then((record) => {
        const version = (record as { org_key_version?: unknown } | null)?.org_key_version;
        if (current) setInactive((typeof version === 'number' ? version : 0) === 0);
      })
      .catch(() => undefined); // a failed look-up hides the banner
    return () => {
      current = false;
    };
  }, [serverUrl, accessToken, isAdmin]);

  const activate = async () => {
    const { accessToken: token, fieldKey } = useConnectionStore.getState();
    if (!token || !fieldKey) return;
    setError(null);
    setProgress({ phase: 'scan', done: 0, total: 0 });
    try {
      const { runOrgKeyMigration } = await import('../../server/org-key');
      const result = await runOrgKeyMigration({
        serverUrl,
        accessToken: token,
        kekHex: fieldKey,
        onProgress: (phase, done, total) => setProgress({ phase, done, total }),
      });
      useConnectionStore.getState().setFieldKey(result.ofkHex);
      setOutcome({ reencrypted: result.reencrypted, skipped: result.skipped });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setProgress(null);
    }
  };

  if (outcome) {
    return (
      <section className="rounded-lg border border-success bg-success/10 p-4" data-testid="team-key" data-state="active">
        <p className="flex items-center gap-2 text-sm font-medium text-success">
          <ShieldCheck size={16} aria-hidden="true" />
          {t('settings.server.teamKeyActive')}
        </p>
        <p className="mt-1 text-sm" data-testid="team-key-result">
          {t('settings.server.reencrypted', { count: outcome.reencrypted })}
          {outcome.skipped > 0 && ` — ${t('settings.server.unreadableSkipped', { count: outcome.skipped })}`}
        </p>
      </section>
    );
  }
  if (!inactive || !accessToken || !isAdmin) return null;

  const phaseText = (p: Progress) => {
    const label = p.phase === 'scan' ? t('settings.server.phaseScan') : p.phase === 'reencrypt' ? t('settings.server.phaseReencrypt') : t('settings.server.phaseActivate');
    return p.total > 0 ? `${label} (${p.done}/${p.total})` : label;
  };

  return (
    <section className="rounded-lg border border-warning bg-warning/10 p-4" data-testid="team-key" data-state="inactive">
      <p className="flex items-center gap-2 text-sm font-medium">
        <KeyRound size={16} className="text-warning" aria-hidden="true" />
        {t('settings.server.teamKeyInactive')}
      </p>
      <p className="mt-1 text-xs text-muted">{t('settings.server.teamKeyHint')}</p>
      {error && (
        <p className="mt-2 text-sm text-error" role="alert">
          {error}
        </p>
      )}
      <div className="mt-3">
        {progress ? (
          <p className="text-sm" data-testid="team-key-progress">
            {phaseText(progress)}
          </p>
        ) : (
          <button type="button" className={primaryButton} onClick={() => void activate()}>
            {t('settings.server.activateTeamKey')}
          </button>
        )}
      </div>
    </section>
  );
}
