import { useEffect, useRef } from 'react';
import { useAuthStore } from '../lib/auth-store';
import { ToastProvider } from '../lib/toast';
import { loadPageSettings } from '../settings/settings-store';
import { PersistErrorNotice } from '../settings/PersistErrorNotice';
import { ErrorBoundary } from './ErrorBoundary';
import { Splash } from './Splash';
import { FirstRunScreen, LockScreen, MainScreen } from './screens';
import { ProbeSlot } from '../testing/probe';

function CurrentScreen() {
  const isFirstRun = useAuthStore((s) => s.isFirstRun);
  const isLocked = useAuthStore((s) => s.isLocked);
  if (isFirstRun) return <FirstRunScreen />;
  if (isLocked) return <LockScreen />;
  return <MainScreen />;
}

/** The page's top level: the splash until the first-run answer, then one screen. */
export function AppRoot() {
  const isLoading = useAuthStore((s) => s.isLoading);
  const isLocked = useAuthStore((s) => s.isLocked);
  const isFirstRun = useAuthStore((s) => s.isFirstRun);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void loadPageSettings();
    void useAuthStore.getState().checkFirstRun();
  }, []);

  // Once a vault is open its own settings replace the locked page's ones.
  useEffect(() => {
    if (!isLocked && !isFirstRun) void loadPageSettings();
  }, [isLocked, isFirstRun]);

  if (isLoading) return <Splash />;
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
