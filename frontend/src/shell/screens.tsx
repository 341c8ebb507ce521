import { useTranslation } from 'react-i18next';
import { APP_VERSION } from '../version';

// Stand-ins for the first-run flow, the lock screen and the main layout,
// which are built on top of this foundation.

function Screen({ name, title, hint }: { name: string; title: string; hint?: string }) {
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-2 bg-bg text-fg" data-screen={name}>
      <img src="/brisel-logo.png" alt="BRISEL" width={48} height={48} />
      <h1 className="text-2xl font-light tracking-wide">{title}</h1>
      {hint && <p className="text-sm text-muted">{hint}</p>}
      <p className="text-xs text-muted">v{APP_VERSION}</p>
    </div>
  );
}

export function FirstRunScreen() {
  const { t } = useTranslation();
  return <Screen name="first-run" title={t('onboarding.welcome.title')} hint={t('onboarding.welcome.subtitle')} />;
}

export function LockScreen() {
  const { t } = useTranslation();
  return <Screen name="lock" title={t('auth.lockedTitle')} hint={t('auth.lockedHint')} />;
}

export function MainScreen() {
  const { t } = useTranslation();
  return <Screen name="main" title={t('dashboard.title')} />;
}
