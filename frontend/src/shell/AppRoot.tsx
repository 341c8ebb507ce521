import { Suspense, lazy, useEffect, useRef } from 'react';
import { useAuthStore } from '../lib/auth-store';
import { ToastProvider } from '../lib/toast';
import { loadPageSettings } from '../lib/settings-store';
import { PersistErrorNotice } from '../settings/PersistErrorNotice';
import { ErrorBoundary } from './ErrorBoundary';
import { Splash } from './Splash';
import { FirstRunScreen, LockScreen, MainScreen, ServerSignIn, preloadMainScreen } from './screens';
import { useConnectionStore } from '../lib/connection-store';
import { ProbeSlot } from './probe';
import { takePortalToken } from '../portal/portal-view';

// A customer's portal page is rare next to the lock screen: its code and the
// texts of the areas it shows load only when the page address names a token.
const CustomerPortal = lazy(() => import('../portal/CustomerPortal').then((m) => ({ default: m.CustomerPortal })));

// The portal token of the page address, read once for the life of the page
// and removed from the address at once (the history entry is replaced), so it
// is neither kept in the history nor shown in the address bar.
let pagePortalToken: string | null | undefined;
export function readPagePortalToken(): string | null {
  if (pagePortalToken === undefined) {
    const { token, cleaned } = takePortalToken(window.location);
    if (cleaned !== null) window.history.replaceState(window.history.state, '', cleaned);
    pagePortalToken = token;
  }
  return pagePortalToken;
}
/** Tests: forget the token read, as a new page load would. */
export function resetPagePortalTokenForTests() {
  pagePortalToken = undefined;
}

function CurrentScreen() {
  const isFirstRun = useAuthStore((s) => s.isFirstRun);
  const isLocked = useAuthStore((s) => s.isLocked);
  const serverMode = useConnectionStore((s) => s.isServerMode());
  if (isFirstRun) return <FirstRunScreen />;
  if (isLocked) return serverMode ? <ServerSignIn /> : <LockScreen />;
  return (
    <Suspense fallback={<Splash />}>
      <MainScreen />
    </Suspense>
  );
}

/** The page's top level: the splash until the first-run answer, then one screen. */
export function AppRoot() {
  const isLoading = useAuthStore((s) => s.isLoading);
  const isLocked = useAuthStore((s) => s.isLocked);
  const isFirstRun = useAuthStore((s) => s.isFirstRun);
  const started = useRef(false);
  const portalToken = readPagePortalToken();

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void loadPageSettings();
    void useAuthStore.getState().checkFirstRun();
  }, []);

  // The main layout is fetched once the first screen is up, so the unlock
  // finds it loaded without the start waiting for it.
  useEffect(() => {
    if (!isLoading) preloadMainScreen();
  }, [isLoading]);

  // Once a vault is open its own settings replace the locked page's ones.
  useEffect(() => {
    if (!isLocked && !isFirstRun) void loadPageSettings();
  }, [isLocked, isFirstRun]);

  if (isLoading) return <Splash />;
  // A customer's portal page: never the lock screen or the main layout.
  if (portalToken !== null) {
    return (
      <ErrorBoundary>
        <ToastProvider>
          <Suspense fallback={<Splash />}>
            <CustomerPortal token={portalToken} />
          </Suspense>
        </ToastProvider>
      </ErrorBoundary>
    );
  }
  return (
    <ErrorBoundary>
      <ToastProvider>
        <PersistErrorNotice />
        <ProbeSlot />
        <CurrentScreen />
      </ToastProvider>
    </ErrorBoundary>
  );
}
