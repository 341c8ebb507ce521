import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { initI18n } from './i18n';
import './lib/settings-store';
import { installGlobalErrorHandlers, log } from './lib/logger';
import { isHostAvailable } from './lib/invoke';
import { AppRoot } from './shell/AppRoot';

// Page start: texts (the page-settings store comes with its import), global
// error reporting, then the root.
initI18n();
installGlobalErrorHandlers();

if (import.meta.env.VITE_BRISEL_TEST_HOOKS === '1') {
  const { installTestHooks } = await import('./testing/hooks');
  installTestHooks();
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);

// The installable web page works offline through its service worker; inside
// the desktop host the page comes from the program itself and needs none.
const HOST_SCHEME = 'brisel';
if ('serviceWorker' in navigator && !location.protocol.startsWith(HOST_SCHEME) && !isHostAvailable()) {
  navigator.serviceWorker.register('/sw.js').catch((failure: unknown) => {
    log.error('ServiceWorker registration', failure);
  });
}
