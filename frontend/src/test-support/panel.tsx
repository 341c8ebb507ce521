import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { i18n, initI18n } from '../i18n';
import { useToastStore } from '../lib/toast';
import { installFakeHost, removeFakeHost, type HostHandler } from './fake-host';

// Mounting one panel of the workspace against the fake host: the texts, an
// empty toast stack and quiet warnings for every test of the file, the panel
// rendered with its first loads answered, and what the tests read back.

export interface PanelTestOptions {
  /** The page language each test starts in (a test that switches it leaves no trace in the next). */
  language?: string;
  /** Quiet console errors too (a view whose failures React reports there). */
  quietErrors?: boolean;
}

/** Registers the set-up and clean-up every panel test file shares. */
export function setUpPanelTests({ language, quietErrors = false }: PanelTestOptions = {}): void {
  beforeAll(() => {
    initI18n();
  });
  beforeEach(() => {
    if (language !== undefined) void i18n.changeLanguage(language);
    useToastStore.setState({ toasts: [] });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    if (quietErrors) vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    cleanup();
    removeFakeHost();
  });
}

/** A handler answering from a table: a value, or a function of the arguments; null for the rest. */
export function answering(answers: Record<string, unknown>): HostHandler {
  return (command, args) => {
    const a = answers[command];
    return typeof a === 'function' ? (a as (x: unknown) => unknown)(args) : (a ?? null);
  };
}

/** Renders `panel` with the fake host and lets its first loads finish; the host's record. */
export async function mountPanel(panel: ReactElement, handler: HostHandler) {
  const host = installFakeHost(handler);
  await act(async () => {
    render(panel);
  });
  await act(async () => undefined);
  return host;
}

/** A click and the updates it starts. */
export async function click(el: Element): Promise<void> {
  await act(async () => {
    fireEvent.click(el);
  });
}

/** The toasts shown, as [type, message]. */
export const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
