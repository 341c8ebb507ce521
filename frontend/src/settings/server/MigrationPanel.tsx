import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, CheckCircle2, ChevronDown, ChevronRight, Circle, Loader2, XCircle } from 'lucide-react';
import { useConnectionStore } from '../../lib/connection-store';
import { localStore } from '../../lib/storage';
import { serverRequest } from '../../server/http-client';
import {
  MIGRATION_STEP_IDS,
  hostReaders,
  runMigration,
  type MigrationStep,
  type SkippedEntry,
  type StepLabels,
  type StepStatus,
} from '../../server/migration';
import { takeSettingsTarget } from '../open-target';
import { PasswordField } from '../../components/PasswordField';
import { SecurityBox, inputClass, primaryButton } from '../security/ui';

type Phase = 'idle' | 'verifying' | 'running' | 'complete';
type Banner =
  | { kind: 'vaultLocked' }
  | { kind: 'passwordFailed'; error: string }
  | { kind: 'failed'; error: string }
  | null;

const NOT_TRANSFERRED = ['totp', 'kb', 'invoices', 'integrations', 'files', 'timerBlocks', 'iso', 'emailPasswords'] as const;

const STATUS_ICON: Record<StepStatus, typeof Circle> = {
  pending: Circle,
  running: Loader2,
  done: CheckCircle2,
  error: XCircle,
};
const STATUS_CLASS: Record<StepStatus, string> = {
  pending: 'text-muted',
  running: 'animate-spin text-accent',
  done: 'text-success',
  error: 'text-error',
};

function StepList({ steps }: { steps: MigrationStep[] }) {
  return (
    <ol className="mt-3 flex flex-col gap-1" data-testid="migration-steps">
      {steps.map((step) => {
        const Icon = STATUS_ICON[step.status];
        return (
          <li key={step.id} className="flex items-center gap-2 text-sm" data-step={step.id} data-status={step.status}>
            <Icon size={16} className={STATUS_CLASS[step.status]} aria-hidden="true" />
            <span className="flex-1">{step.label}</span>
            {step.status === 'done' && <span className="text-xs text-muted" data-count>{step.count}</span>}
          </li>
        );
      })}
    </ol>
  );
}

function SkippedList({ skipped }: { skipped: SkippedEntry[] }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (skipped.length === 0) return null;
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div className="mt-3" data-testid="migration-skipped">
      <button type="button" className="flex items-center gap-1 text-sm text-warning" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Chevron size={14} aria-hidden="true" />
        {t('settings.migration.skipped', { count: skipped.length })}
      </button>
      {open && (
        <ul className="mt-2 flex flex-col gap-1 text-xs text-muted">
          {skipped.map((entry, i) => (
            <li key={i} data-skipped-entry>
              {entry.label} — {entry.error}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The move of the local vault's data to the signed-in team server. */
export function MigrationPanel() {
  const { t } = useTranslation();
  const serverUrl = useConnectionStore((s) => s.serverUrl);
  const accessToken = useConnectionStore((s) => s.accessToken);
  const email = useConnectionStore((s) => s.userEmail);
  const [password, setPassword] = useState('');
  const [phase, setPhase] = useState<Phase>('idle');
  const [steps, setSteps] = useState<MigrationStep[]>([]);
  const [skipped, setSkipped] = useState<SkippedEntry[]>([]);
  const [banner, setBanner] = useState<Banner>(null);
  const [smokeTest, setSmokeTest] = useState<'ok' | 'failed' | null>(null);
  const box = useRef<HTMLDivElement>(null);

  // Opened from the sign-in screen's offer: the panel scrolls itself into view.
  useEffect(() => {
    if (takeSettingsTarget('migration')) box.current?.scrollIntoView({ block: 'start' });
  }, []);

  const title = t('settings.migration.title');
  if (!serverUrl || !accessToken) {
    return (
      <div ref={box} data-testid="migration-panel">
        <SecurityBox title={title} testId="migration-box">
          <p className="text-sm text-muted">{t('settings.migration.notConfigured')}</p>
        </SecurityBox>
      </div>
    );
  }

  const busy = phase === 'verifying' || phase === 'running';
  const start = async () => {
    const store = useConnectionStore.getState();
    if (busy || !store.serverUrl || !store.accessToken || !password) return;
    setSteps([]);
    setSkipped([]);
    setBanner(null);
    setSmokeTest(null);
    setPhase('verifying');
    const labels = Object.fromEntries(
      MIGRATION_STEP_IDS.map((id) => [id, t(`settings.migration.steps.${id}`)]),
    ) as StepLabels;
    const result = await runMigration({
      readers: hostReaders,
      request: serverRequest,
      serverUrl: store.serverUrl,
      email: store.userEmail,
      authSalt: store.authSalt,
      password,
      storage: localStore(),
      onTokens: (access, refresh) => useConnectionStore.getState().setTokens(access, refresh ?? useConnectionStore.getState().refreshToken),
      onVerified: () => setPhase('running'),
      onProgress: (nextSteps, nextSkipped) => {
        setSteps(nextSteps);
        setSkipped(nextSkipped);
      },
      labels,
      emailPasswordText: t('settings.migration.emailPassword'),
    });
    // The views show the server's data in server mode: what arrived appears in them.
    if (result.outcome === 'complete' || result.outcome === 'failed') window.dispatchEvent(new CustomEvent('brisel:refetch'));
    switch (result.outcome) {
      case 'vault-locked':
        setBanner({ kind: 'vaultLocked' });
        setPhase('idle');
        return;
      case 'password-failed':
        setBanner({ kind: 'passwordFailed', error: result.error });
        setPhase('idle');
        return;
      case 'failed':
        setSteps(result.steps);
        setSkipped(result.skipped);
        setBanner({ kind: 'failed', error: result.error });
        setPhase('idle');
        return;
      case 'complete':
        setSteps(result.steps);
        setSkipped(result.skipped);
        setSmokeTest(result.smokeTest);
        setPassword('');
        setPhase('complete');
    }
  };

  const bannerText =
    banner?.kind === 'vaultLocked'
      ? t('settings.migration.vaultLocked')
      : banner?.kind === 'passwordFailed'
        ? t('settings.migration.passwordFailed', { error: banner.error })
        : banner?.kind === 'failed'
          ? t('settings.migration.failed', { error: banner.error })
          : null;

  return (
    <div ref={box} data-testid="migration-panel" data-phase={phase}>
      <SecurityBox title={title} testId="migration-box">
        <p className="text-sm text-muted">{t('settings.migration.description')}</p>
        <div className="mt-3 rounded border border-warning bg-warning/10 p-3 text-xs" data-testid="migration-not-transferred">
          <p className="font-medium">{t('settings.migration.notTransferred')}</p>
          <ul className="mt-1 list-disc pl-5">
            {NOT_TRANSFERRED.map((key) => (
              <li key={key}>{t(`settings.migration.notTransferredItems.${key}`)}</li>
            ))}
          </ul>
          <p className="mt-2 font-medium">{t('settings.migration.keepLocal')}</p>
        </div>
        {!busy && phase !== 'complete' && (
          <label className="mt-3 block text-sm">
            <span className="mb-1 block font-medium">{t('settings.migration.password')}</span>
            <PasswordField
              className={inputClass}
              label={t('settings.migration.password')}
              placeholder={null}
              autoComplete="current-password"
              value={password}
              onChange={setPassword}
            />
            <span className="mt-1 block text-xs text-muted">{t('settings.migration.passwordHint', { email: email ?? '' })}</span>
          </label>
        )}
        <button
          type="button"
          className={`${primaryButton} mt-3`}
          disabled={busy || (phase !== 'complete' && password === '')}
          onClick={() => void start()}
          data-testid="migration-start"
        >
          {phase === 'verifying'
            ? t('settings.migration.verifying')
            : phase === 'running'
              ? t('settings.migration.running')
              : t('settings.migration.start')}
        </button>
        {bannerText && (
          <p
            className="mt-3 flex items-start gap-2 rounded border border-error bg-error/10 px-3 py-2 text-sm text-error"
            role="alert"
            data-testid="migration-banner"
            data-kind={banner?.kind}
          >
            <AlertTriangle size={16} className="mt-0.5 shrink-0" aria-hidden="true" />
            {bannerText}
          </p>
        )}
        {steps.length > 0 && <StepList steps={steps} />}
        {smokeTest === 'ok' && (
          <p className="mt-3 text-sm text-success" data-testid="migration-smoke" data-state="ok">
            {t('settings.migration.smokeOk')}
          </p>
        )}
        {smokeTest === 'failed' && (
          <p className="mt-3 text-sm font-medium text-error" data-testid="migration-smoke" data-state="failed" role="alert">
            {t('settings.migration.smokeFailed')}
          </p>
        )}
        {phase === 'complete' && (
          <p className="mt-3 text-sm" data-testid="migration-complete">
            {t('settings.migration.complete')}
          </p>
        )}
        <SkippedList skipped={skipped} />
      </SecurityBox>
    </div>
  );
}
