import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Database, Server } from 'lucide-react';
import { errorText } from '../../i18n/user-error';
import { useConnectionStore, type ConnectionMode } from '../../lib/connection-store';
import { resetAppState } from '../../lib/reset-app-state';
import { useTenantStore } from '../../lib/tenant-store';
import { loadPageSettings } from '../../lib/settings-store';
import { checkServerHealth } from '../../server/proxy';
import { inputClass, secondaryButton } from '../security/ui';
import { normaliseServerUrl } from './address';
import { AccountSection } from './AccountSection';
import { MigrationPanel } from './MigrationPanel';
import { QueueSection } from './QueueSection';
import { TeamKeyBox } from './TeamKeyBox';

type TestState = { state: 'success' } | { state: 'failed'; error: string } | null;

/** The server address, stored when the field is left, and its connection test. */
function AddressBox() {
  const { t } = useTranslation();
  const [typed, setTyped] = useState(() => useConnectionStore.getState().serverUrl);
  const [test, setTest] = useState<TestState>(null);
  const [testing, setTesting] = useState(false);

  const store = () => {
    const url = normaliseServerUrl(typed);
    setTyped(url);
    useConnectionStore.getState().setServerUrl(url);
    setTest(null);
  };
  const runTest = async () => {
    const url = normaliseServerUrl(typed);
    if (!url) return;
    setTesting(true);
    try {
      await checkServerHealth(url);
      setTest({ state: 'success' });
    } catch (failure) {
      setTest({ state: 'failed', error: errorText(failure) });
    } finally {
      setTesting(false);
    }
  };

  return (
    <section className="rounded-lg border border-line bg-surface p-4" data-testid="server-address-box">
      <h3 className="mb-3 text-sm font-semibold">{t('settings.server.address')}</h3>
      <div className="flex gap-2">
        <input
          className={inputClass}
          aria-label={t('settings.server.address')}
          placeholder="https://brisel.example.de"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onBlur={store}
        />
        <button type="button" className={secondaryButton} disabled={testing || typed.trim() === ''} onClick={() => void runTest()}>
          {testing ? '...' : t('settings.server.test')}
        </button>
      </div>
      {test?.state === 'success' && (
        <p className="mt-2 text-sm text-success" data-testid="server-test-result" data-state="success">
          {t('settings.server.reachable')}
        </p>
      )}
      {test?.state === 'failed' && (
        <div className="mt-2" data-testid="server-test-result" data-state="failed">
          <p className="text-sm text-error">{t('settings.server.unreachable')}</p>
          <p className="mt-1 rounded border border-error bg-error/10 px-3 py-2 text-xs text-error" role="alert">
            {test.error}
          </p>
        </div>
      )}
    </section>
  );
}

/** Choosing a mode resets the page's connection-bound state; local mode also drops the sign-in. */
// Back in local mode the local vault's state is read again as an unlock
// reads it (the reset emptied the stores and closed the workspace): its
// tenants with their favourites, and the page settings.
function chooseMode(mode: ConnectionMode) {
  void resetAppState();
  const store = useConnectionStore.getState();
  if (mode === 'local') store.clearAuth();
  store.setMode(mode);
  if (mode === 'local') {
    void useTenantStore.getState().fetchTenants();
    void loadPageSettings();
  }
}

function ModeCards() {
  const { t } = useTranslation();
  const mode = useConnectionStore((s) => s.mode);
  const cards: { key: ConnectionMode; icon: typeof Server; title: string; hint: string }[] = [
    { key: 'local', icon: Database, title: t('settings.server.modeLocal'), hint: t('settings.server.modeLocalHint') },
    { key: 'server', icon: Server, title: t('settings.server.modeServer'), hint: t('settings.server.modeServerHint') },
  ];
  return (
    <div className="grid grid-cols-2 gap-3" role="radiogroup" aria-label={t('settings.server.mode')}>
      {cards.map(({ key, icon: Icon, title, hint }) => (
        <button
          key={key}
          type="button"
          role="radio"
          aria-checked={mode === key}
          data-mode-card={key}
          onClick={() => chooseMode(key)}
          className={`flex items-start gap-3 rounded-lg border p-4 text-left ${
            mode === key ? 'border-accent bg-accent/10' : 'border-line bg-surface hover:border-accent'
          }`}
        >
          <Icon size={20} className={mode === key ? 'text-accent' : 'text-muted'} aria-hidden="true" />
          <span>
            <span className="block text-sm font-medium">{title}</span>
            <span className="block text-xs text-muted">{hint}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

/** The server tab: the mode, and in server mode the address, the session, the team key, the queue and the migration. */
export function ServerTab() {
  const { t } = useTranslation();
  const serverMode = useConnectionStore((s) => s.mode === 'server');
  const addressSet = useConnectionStore((s) => s.serverUrl !== '');
  return (
    <div className="flex flex-col gap-4" data-testid="server-tab">
      <h2 className="text-lg font-semibold">{t('settings.tabs.server')}</h2>
      <ModeCards />
      {serverMode && (
        <>
          <AddressBox />
          {addressSet && (
            <>
              <QueueSection />
              <AccountSection />
              <TeamKeyBox />
            </>
          )}
          <MigrationPanel />
        </>
      )}
    </div>
  );
}
