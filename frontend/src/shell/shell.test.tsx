import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from './AppRoot';
import { ErrorBoundary } from './ErrorBoundary';
import { Splash } from './Splash';
import { useAuthStore } from '../lib/auth-store';
import { initI18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';

const initialAuth = useAuthStore.getState();

beforeAll(async () => {
  initI18n();
  // Transformed once here, so the lazily loaded main layout arrives within a wait.
  await import('./MainLayout');
});

beforeEach(() => {
  useAuthStore.setState(initialAuth, true);
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

describe('root screen', () => {
  it('the page document carries the splash exactly as the root draws it', () => {
    const page = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../index.html'), 'utf8');
    const root = /<div id="root">(.*)<\/div>\s*<\/body>/s.exec(page)?.[1];
    expect(root).toBe(renderToStaticMarkup(<Splash />));
  });

  it('shows the splash until the first-run answer, then the first-run screen', async () => {
    let answer!: (value: boolean) => void;
    const host = installFakeHost((command) => {
      if (command === 'check_first_run') return new Promise<boolean>((r) => (answer = r));
      if (command === 'get_all_settings') throw 'E_AUTH: database not open';
      return null;
    });
    const { container } = render(<AppRoot />);
    await act(async () => undefined);
    expect(container.querySelector('[data-screen]')?.getAttribute('data-screen')).toBe('splash');
    expect(container.textContent).toBe('BRISEL');
    await act(async () => answer(true));
    expect(container.querySelector('[data-screen]')?.getAttribute('data-screen')).toBe('first-run');
    expect(host.commandCalls().map((c) => c.command).sort()).toEqual(['check_first_run', 'get_all_settings']);
  });

  it('shows the lock screen for an existing vault and reloads the settings once it is unlocked', async () => {
    const host = installFakeHost((command) => {
      if (command === 'check_first_run') return false;
      if (command === 'get_all_settings') {
        if (useAuthStore.getState().isLocked) throw 'E_AUTH: database not open';
        return { language: 'en' };
      }
      return null;
    });
    const { container } = render(<AppRoot />);
    await act(async () => undefined);
    expect(container.querySelector('[data-screen]')?.getAttribute('data-screen')).toBe('lock');
    await act(async () => {
      await useAuthStore.getState().unlock('pw');
    });
    // The main layout is loaded apart from the first screen.
    await waitFor(() => expect(container.querySelector('[data-screen]')?.getAttribute('data-screen')).toBe('main'));
    expect(host.commandCalls().filter((c) => c.command === 'get_all_settings').length).toBeGreaterThanOrEqual(2);
    expect(container.textContent).toContain('Dashboard');
  });
});

describe('error boundary', () => {
  let crash = true;
  function Fragile() {
    if (crash) throw new Error('render kaputt');
    return <p>wieder da</p>;
  }

  it.each([
    [null, 'Ein unerwarteter Fehler ist aufgetreten', 'Erneut versuchen', 'Klicken zum Kopieren'],
    ['de', 'Ein unerwarteter Fehler ist aufgetreten', 'Erneut versuchen', 'Klicken zum Kopieren'],
    ['en', 'An unexpected error occurred', 'Try again', 'Click to copy'],
    ['EN', 'Ein unerwarteter Fehler ist aufgetreten', 'Erneut versuchen', 'Klicken zum Kopieren'],
  ])('with the shown language %j shows %j and recovers on retry', (language, title, retry, tooltip) => {
    localStorage.clear();
    if (language !== null) localStorage.setItem('brisel.language', language);
    crash = true;
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByTitle(tooltip).textContent).toBe('render kaputt');
    crash = false;
    fireEvent.click(screen.getByRole('button', { name: retry }));
    expect(screen.getByText('wieder da')).toBeTruthy();
  });

  it('names an unknown error and copies the first 200 characters of a message', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    function ThrowsText(): never {
      throw 'not an error object';
    }
    function ThrowsLong(): never {
      throw new Error('y'.repeat(300));
    }
    const { unmount } = render(
      <ErrorBoundary>
        <ThrowsText />
      </ErrorBoundary>,
    );
    expect(screen.getByTitle('Klicken zum Kopieren').textContent).toBe('Unbekannter Fehler');
    unmount();
    render(
      <ErrorBoundary>
        <ThrowsLong />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByTitle('Klicken zum Kopieren'));
    expect(writeText).toHaveBeenCalledWith('y'.repeat(200));
  });
});
