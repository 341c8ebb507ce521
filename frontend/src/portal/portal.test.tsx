import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { useAuthStore } from '../lib/auth-store';
import { AppRoot, resetPagePortalTokenForTests } from '../shell/AppRoot';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import type { CustomerMessage, CustomerTicket } from './api';
import { CustomerPortal } from './CustomerPortal';
import { canSend, takePortalToken } from './portal-view';

const initialAuth = useAuthStore.getState();

beforeAll(() => {
  initI18n();
});
beforeEach(() => {
  useAuthStore.setState(initialAuth, true);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  resetPagePortalTokenForTests();
  window.history.replaceState(null, '', '/');
});

const settle = () => act(async () => undefined);

const ticket = (over: Partial<CustomerTicket>): CustomerTicket => ({
  id: 'k1',
  subject: 'Drucker',
  status: 'open',
  priority: 'normal',
  message_count: 0,
  created_at: '2026-12-10 08:00:00',
  updated_at: '2026-12-10 08:00:00',
  ...over,
});
const message = (over: Partial<CustomerMessage>): CustomerMessage => ({
  id: 'm1',
  direction: 'inbound',
  sender_name: 'kunde@example.org',
  body_text: 'Hallo',
  is_edited: false,
  created_at: '2026-12-10 08:00:00',
  attachment_count: 0,
  ...over,
});

// A back end holding a few tickets; new tickets and messages join them.
function portalHost(tickets: CustomerTicket[], messages: Record<string, CustomerMessage[]>): HostHandler {
  return (command, args) => {
    switch (command) {
      case 'check_first_run':
        return false;
      case 'get_all_settings':
        throw 'E_AUTH: database not open';
      case 'validate_customer_token':
        if (args.token !== 'tok') throw 'E_AUTH: token invalid or expired';
        return { token: 'tok', tenant_id: 't1', tenant_name: 'Kunde AG', customer_email: 'kunde@example.org', expires_at: '' };
      case 'get_customer_tickets':
        return tickets;
      case 'get_customer_ticket_messages':
        return messages[String(args.ticketId)] ?? [];
      case 'create_customer_ticket':
        tickets.unshift(ticket({ id: `n${tickets.length}`, subject: String(args.subject), message_count: 1 }));
        return null;
      case 'add_customer_message':
        (messages[String(args.ticketId)] ??= []).push(message({ id: `r${Date.now()}`, body_text: String(args.body) }));
        return null;
      default:
        return null;
    }
  };
}

describe('portal address', () => {
  it.each([
    ['/?portal_token=abc', 'abc', '/'],
    ['/app?x=1&portal_token=a%2Bb&y=2#frag', 'a+b', '/app?x=1&y=2'],
    ['/?x=1#frag', null, null],
  ])('%s', (address, token, cleaned) => {
    const url = new URL(address, 'http://host');
    expect(takePortalToken(url)).toEqual({ token, cleaned });
  });

  it('sends only texts with more than blanks', () => {
    expect([canSend(''), canSend(' \n\t'), canSend('  x'), canSend('x', true)]).toEqual([false, false, true, false]);
  });
});

describe('customer portal page', () => {
  it('opens from the page address, removes the token at once and never shows the lock screen', async () => {
    window.history.replaceState(null, '', '/?portal_token=tok&lang=de#top');
    installFakeHost(portalHost([ticket({ message_count: 2 })], {}));
    const { container } = render(<AppRoot />);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe('/?lang=de');
    await settle();
    await settle();
    expect(screen.getByText('Kundenportal')).toBeTruthy();
    expect(screen.getByTestId('portal-identity').textContent).toBe('Kunde AG · kunde@example.org');
    expect(screen.getByText('2 Nachrichten')).toBeTruthy();
    expect(container.querySelector('[data-screen]')).toBeNull();
  });

  it('shows only the failure card for a refused token and sends nothing else', async () => {
    const host = installFakeHost(portalHost([ticket({})], {}));
    render(<CustomerPortal token="bad" />);
    await settle();
    expect(screen.getByText('Zugang ungültig')).toBeTruthy();
    expect(screen.getByText('Der Link ist abgelaufen oder ungültig.')).toBeTruthy();
    expect(host.commandCalls().map((c) => c.command)).toEqual(['validate_customer_token']);
  });

  it('shows a ticket as text, labels who wrote and sends a reply as typed', async () => {
    const messages = {
      k1: [message({ body_text: '<b>x</b>\nZeile 2' }), message({ id: 'm2', direction: 'outbound', body_text: 'Antwort', is_edited: true })],
    };
    const host = installFakeHost(portalHost([ticket({}), ticket({ id: 'k2', subject: 'Zu', status: 'closed' })], messages));
    const { container } = render(<CustomerPortal token="tok" />);
    await settle();
    await act(async () => void fireEvent.click(container.querySelector('[data-portal-ticket="k1"]')!));
    const bodies = screen.getAllByTestId('portal-message-body');
    expect(bodies[0].textContent).toBe('<b>x</b>\nZeile 2');
    expect(bodies[0].querySelector('b')).toBeNull();
    expect(screen.getByText('Sie')).toBeTruthy();
    expect(screen.getByText('Support')).toBeTruthy();
    expect(screen.getByText('(bearbeitet)')).toBeTruthy();

    const field = screen.getByPlaceholderText('Ihre Nachricht...');
    const send = screen.getByRole('button', { name: 'Senden' }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: '   ' } });
    expect(send.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  mit Leerzeichen' } });
    await act(async () => void fireEvent.click(send));
    expect(host.commandCalls().find((c) => c.command === 'add_customer_message')?.args).toEqual({
      token: 'tok',
      ticketId: 'k1',
      body: '  mit Leerzeichen',
    });
    expect((field as HTMLTextAreaElement).value).toBe('');
    expect(screen.getAllByTestId('portal-message-body')).toHaveLength(3);

    // A closed ticket has no reply box.
    await act(async () => void fireEvent.click(screen.getByText('Zurück zur Liste')));
    await act(async () => void fireEvent.click(container.querySelector('[data-portal-ticket="k2"]')!));
    expect(screen.queryByTestId('portal-reply')).toBeNull();
  });

  it('adds a new ticket to the list without a reload', async () => {
    const host = installFakeHost(portalHost([], {}));
    render(<CustomerPortal token="tok" />);
    await settle();
    expect(screen.getByText('Noch keine Tickets vorhanden.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Neues Ticket/ }));
    const submit = screen.getByRole('button', { name: 'Absenden' }) as HTMLButtonElement;
    fireEvent.change(screen.getByPlaceholderText('Betreff'), { target: { value: 'VPN' } });
    expect(submit.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Beschreiben Sie Ihr Anliegen...'), { target: { value: 'geht nicht' } });
    await act(async () => void fireEvent.click(submit));
    expect(host.commandCalls().find((c) => c.command === 'create_customer_ticket')?.args).toEqual({
      token: 'tok',
      subject: 'VPN',
      body: 'geht nicht',
    });
    expect(screen.queryByRole('button', { name: 'Absenden' })).toBeNull();
    expect(screen.getByText('VPN')).toBeTruthy();
  });
});
