import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { useConnectionStore } from '../lib/connection-store';
import { resetNotificationMemory } from '../lib/notifications';
import { useToastStore } from '../lib/toast';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import { useFocusStore } from '../lib/focus-store';
import { MAIL_ROUND_MS } from './mail-fetch';
import { TicketsView } from './TicketsView';

// A stand-in for the browser's Notification: records what was raised.
const raised: Array<{ title: string; body: string }> = [];
class FakeNotification {
  static permission: NotificationPermission = 'default';
  static requestPermission = vi.fn(async () => {
    FakeNotification.permission = 'granted';
    return 'granted' as NotificationPermission;
  });
  onclick: (() => void) | null = null;
  constructor(title: string, options: NotificationOptions) {
    raised.push({ title, body: options.body ?? '' });
  }
  close() {}
}

beforeAll(() => {
  initI18n();
});
beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useFocusStore.setState({ pendingTicketId: null });
  useConnectionStore.setState({ mode: 'local', userRole: null });
  raised.length = 0;
  FakeNotification.permission = 'default';
  resetNotificationMemory();
  vi.stubGlobal('Notification', FakeNotification);
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const account = (id: string, is_active = true) => ({ id, is_active, label: id });
const settle = () => act(async () => undefined);
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

// Two active accounts (and an inactive one) that bring 2 tickets and 3 messages.
function mailHost(over: Partial<Record<string, HostHandler>> = {}) {
  const fetched: Record<string, { new_tickets: number; new_messages: number }> = {
    a: { new_tickets: 2, new_messages: 1 },
    b: { new_tickets: 0, new_messages: 2 },
  };
  return installFakeHost((command, args) => {
    const custom = over[command];
    if (custom) return custom(command, args);
    if (command === 'get_tickets') return [];
    if (command === 'get_email_accounts') return [account('a'), account('off', false), account('b')];
    if (command === 'fetch_emails') return { ...fetched[args.accountId as string], failed_count: 0, failures: [] };
    return null;
  });
}
const count = (host: ReturnType<typeof installFakeHost>, command: string) =>
  host.commandCalls().filter((c) => c.command === command).length;

describe('mail round of the tickets view', () => {
  it('fetches when shown, then every five minutes, and stops when the view goes', async () => {
    vi.useFakeTimers();
    const host = mailHost();
    const view = render(<TicketsView />);
    await settle();
    expect(host.commandCalls().filter((c) => c.command === 'fetch_emails').map((c) => c.args)).toEqual([
      { accountId: 'a' },
      { accountId: 'b' },
    ]);
    await act(async () => vi.advanceTimersByTime(MAIL_ROUND_MS - 1));
    expect(count(host, 'get_email_accounts')).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(count(host, 'get_email_accounts')).toBe(2);
    await act(async () => vi.advanceTimersByTime(MAIL_ROUND_MS));
    expect(count(host, 'get_email_accounts')).toBe(3);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(3 * MAIL_ROUND_MS));
    expect(count(host, 'get_email_accounts')).toBe(3);
  });

  it('reloads, tells and raises the two notifications after a round that found mail', async () => {
    const host = mailHost();
    render(<TicketsView />);
    await settle();
    await settle();
    expect(count(host, 'get_tickets')).toBe(2);
    expect(toasts()).toEqual(['info:Neue E-Mails eingegangen']);
    expect(raised).toEqual([
      { title: 'Neues Ticket', body: '2 neue Tickets' },
      { title: 'Neue Nachricht', body: '3 neue Nachrichten' },
    ]);
  });

  it('stays silent when a fetch fails or there is no active account', async () => {
    mailHost({
      fetch_emails: () => {
        throw 'E_IO: IMAP connection failed: Connection refused';
      },
    });
    render(<TicketsView />);
    await settle();
    expect(toasts()).toEqual([]);
    expect(screen.queryByTestId('fetch-spinner')).toBeNull();
    cleanup();
    removeFakeHost();
    const host = mailHost({ get_email_accounts: () => [account('off', false)] });
    render(<TicketsView />);
    await settle();
    expect(count(host, 'fetch_emails')).toBe(0);
    expect(raised).toEqual([]);
  });
});

describe('manual mail fetch', () => {
  const press = async () => {
    await settle();
    useToastStore.setState({ toasts: [] });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'E-Mails abrufen' })));
    await settle();
  };

  it.each([
    ['something new', {}, ['success:2 neue Tickets, 3 neue Nachrichten']],
    ['no account', { get_email_accounts: () => [] }, ['info:Kein E-Mail-Konto konfiguriert.']],
    ['only inactive accounts', { get_email_accounts: () => [account('off', false)] }, ['info:Keine neuen E-Mails']],
    [
      'nothing new',
      { fetch_emails: () => ({ new_tickets: 0, new_messages: 0, failed_count: 0, failures: [] }) },
      ['info:Keine neuen E-Mails'],
    ],
    [
      'a failure',
      {
        fetch_emails: () => {
          throw 'IMAP-Login: NO [AUTHENTICATIONFAILED] Authentication failed.';
        },
      },
      ['warning:IMAP-Login: NO [AUTHENTICATIONFAILED] Authentication failed.'],
    ],
  ] as Array<[string, Partial<Record<string, HostHandler>>, string[]]>)('%s', async (_name, over, expected) => {
    mailHost(over);
    render(<TicketsView />);
    await press();
    expect(toasts()).toEqual(expected);
  });

  it('shows the spinner and refuses a second press while fetching', async () => {
    let release: () => void = () => undefined;
    const host = mailHost({
      fetch_emails: () =>
        new Promise((resolve) => {
          release = () => resolve({ new_tickets: 0, new_messages: 0, failed_count: 0, failures: [] });
        }),
    });
    render(<TicketsView />);
    await settle();
    const button = screen.getByRole('button', { name: 'E-Mails abrufen' }) as HTMLButtonElement;
    expect(screen.getByTestId('fetch-spinner')).toBeTruthy();
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    await act(async () => release());
    await settle();
    await act(async () => release());
    await settle();
    expect(button.disabled).toBe(false);
    expect(screen.queryByTestId('fetch-spinner')).toBeNull();
    expect(count(host, 'get_email_accounts')).toBe(1);
  });
});
