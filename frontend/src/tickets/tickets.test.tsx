import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { useConnectionStore } from '../lib/connection-store';
import { useToastStore } from '../lib/toast';
import { installFakeHost, removeFakeHost, type HostHandler } from '../test-support/fake-host';
import { useFocusStore } from '../lib/focus-store';
import type { Ticket, TicketDetailData, TicketMessage } from './api';
import { searchTickets, slaState, statusBadgeStyle, tenantNameFromSender } from './model';
import { TicketDetail } from './TicketDetail';
import { TicketsView } from './TicketsView';

beforeAll(() => {
  initI18n();
});
beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useFocusStore.setState({ pendingTicketId: null });
  useConnectionStore.setState({ mode: 'local', userRole: null });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  removeFakeHost();
});

const ticket = (over: Partial<Ticket> = {}): Ticket => ({
  id: 'k1',
  tenant_id: null,
  tenant_name: null,
  email_account_id: null,
  subject: 'Drucker streikt',
  status: 'open',
  priority: 'normal',
  source: 'manual',
  sender_email: null,
  sender_name: null,
  assigned_to: null,
  message_count: 0,
  closed_at: null,
  created_at: '2026-03-02 10:00:00',
  updated_at: '2026-03-02 10:00:00',
  sla_deadline: null,
  sla_breached: false,
  first_response_at: null,
  version: 3,
  ...over,
});

const message = (over: Partial<TicketMessage> = {}): TicketMessage => ({
  id: 'm1',
  ticket_id: 'k1',
  direction: 'internal',
  sender_email: null,
  sender_name: null,
  subject: null,
  body_text: 'Notiz',
  body_html: null,
  message_id: null,
  in_reply_to: null,
  is_edited: false,
  edited_at: null,
  created_at: '2026-03-02 10:00:00',
  attachment_count: 0,
  message_hash: null,
  ...over,
});

const settle = () => act(async () => undefined);
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

describe('ticket rules', () => {
  const now = Date.UTC(2026, 2, 2, 12, 0, 0);
  const at = (hours: number) => new Date(now + hours * 3_600_000).toISOString().replace('Z', '+00:00');
  it.each([
    ['3.4 h ahead', { sla_deadline: at(3.4) }, { kind: 'remaining', hours: 3, urgent: true }],
    ['3.6 h ahead', { sla_deadline: at(3.6) }, { kind: 'remaining', hours: 4, urgent: false }],
    ['passed by 0.4 h', { sla_deadline: at(-0.4) }, { kind: 'remaining', hours: 0, urgent: true }],
    ['passed by 0.4 h, marked', { sla_deadline: at(-0.4), sla_breached: true }, { kind: 'breached' }],
    ['passed by 0.6 h', { sla_deadline: at(-0.6) }, { kind: 'breached' }],
    ['in the stored form', { sla_deadline: '2026-03-02 20:00:00' }, { kind: 'remaining', hours: 8, urgent: false }],
    ['closed', { sla_deadline: at(-5), status: 'closed' }, { kind: 'none' }],
    ['without deadline', { sla_deadline: null }, { kind: 'none' }],
  ])('SLA %s', (_name, over, expected) => {
    expect(slaState(ticket(over), now)).toEqual(expected);
  });

  it('searches subject, sender address, sender name and tenant in any case', () => {
    const list = [
      ticket({ id: 'a', subject: 'VPN kaputt' }),
      ticket({ id: 'b', sender_email: 'IT@meier.de' }),
      ticket({ id: 'c', sender_name: 'Frau Meier' }),
      ticket({ id: 'd', tenant_name: 'Meier AG' }),
      ticket({ id: 'e', subject: 'Sonstiges' }),
    ];
    expect(searchTickets(list, 'MEIER').map((t) => t.id)).toEqual(['b', 'c', 'd']);
    expect(searchTickets(list, 'vpn').map((t) => t.id)).toEqual(['a']);
    expect(searchTickets(list, '')).toHaveLength(5);
  });

  it.each([
    ['Frau Meier', 'it@meier.de', 'Frau Meier'],
    [null, 'it@meier.de', 'it'],
    ['', '@meier.de', null],
    [null, null, null],
  ])('tenant name from sender %j / %j → %j', (name, email, expected) => {
    expect(tenantNameFromSender(name, email)).toBe(expected);
  });

  it('draws an unknown status in the colours of "open"', () => {
    expect(statusBadgeStyle('merged')).toEqual(statusBadgeStyle('open'));
    expect(statusBadgeStyle('closed')).not.toEqual(statusBadgeStyle('open'));
  });
});

function mountList(handler: HostHandler) {
  const host = installFakeHost(handler);
  render(<TicketsView />);
  return host;
}

const calls = (host: ReturnType<typeof installFakeHost>, command: string) => host.commandCalls().filter((c) => c.command === command);

describe('tickets list', () => {
  it('lists with the status filter, counts, searches and shows both empty texts', async () => {
    const all = [
      ticket({ id: 'a', subject: 'VPN kaputt', message_count: 2, tenant_name: 'Meier AG' }),
      ticket({ id: 'b', subject: 'Drucker', status: 'closed' }),
    ];
    const host = mountList((command, args) => {
      if (command !== 'get_tickets') return null;
      return args.status ? all.filter((t) => t.status === args.status) : all;
    });
    await settle();
    expect(calls(host, 'get_tickets')[0].args).toEqual({ tenantId: null, status: null });
    expect(screen.getByTestId('tickets-title').textContent).toBe('Tickets (2)');
    expect(screen.getByText('2 Nachrichten')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Suche...'), { target: { value: 'meier' } });
    expect(screen.getAllByRole('button', { name: /VPN kaputt/ })).toHaveLength(1);
    expect(screen.queryByText('Drucker')).toBeNull();
    fireEvent.change(screen.getByLabelText('Suche...'), { target: { value: 'nichts' } });
    expect(screen.getByTestId('tickets-empty').textContent).toBe('Keine Treffer');
    fireEvent.change(screen.getByLabelText('Status'), { target: { value: 'waiting' } });
    await settle();
    expect(calls(host, 'get_tickets').at(-1)!.args).toEqual({ tenantId: null, status: 'waiting' });
    expect(screen.getByTestId('tickets-empty').textContent).toBe('Noch keine Tickets vorhanden.');
    expect(screen.getByTestId('tickets-title').textContent).toBe('Tickets (0)');
  });

  it('reloads on a refetch naming tickets, messages, attachments or nothing, not on others', async () => {
    const host = mountList(() => []);
    await settle();
    const count = () => calls(host, 'get_tickets').length;
    const before = count();
    for (const entities of [['ticket_messages'], ['attachment'], ['tickets'], undefined]) {
      await act(async () => void window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities } })));
    }
    expect(count()).toBe(before + 4);
    await act(async () => void window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['tenants'] } })));
    expect(count()).toBe(before + 4);
  });

  it('deletes through the context menu after the question; a failure keeps the question', async () => {
    let fail = true;
    const host = mountList((command) => {
      if (command === 'get_tickets') return [ticket()];
      if (command === 'delete_ticket' && fail) throw 'E_FORBIDDEN: entity is under an active legal hold and cannot be deleted';
      return null;
    });
    await settle();
    fireEvent.contextMenu(screen.getByRole('button', { name: /Drucker streikt/ }));
    // The click some engines send after the secondary press does not open the ticket.
    fireEvent.click(screen.getByRole('button', { name: /Drucker streikt/ }));
    expect(calls(host, 'get_ticket')).toHaveLength(0);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Löschen' }));
    const dialog = screen.getByRole('dialog', { name: 'Löschen' });
    expect(within(dialog).getByText('Ticket wirklich löschen?')).toBeTruthy();
    await act(async () => void fireEvent.click(within(dialog).getByRole('button', { name: 'Löschen' })));
    expect(toasts()).toEqual(['warning:E_FORBIDDEN: entity is under an active legal hold and cannot be deleted']);
    fail = false;
    const loads = calls(host, 'get_tickets').length;
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Löschen' })));
    expect(calls(host, 'delete_ticket').map((c) => c.args)).toEqual([{ id: 'k1' }, { id: 'k1' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls(host, 'get_tickets').length).toBe(loads + 1);
  });

  it('creates from the dialog (save disabled for a blank subject) and opens the new ticket', async () => {
    const host = mountList((command) => {
      if (command === 'get_tickets') return [];
      if (command === 'create_ticket') return ticket({ id: 'neu', subject: 'Neu' });
      if (command === 'get_ticket') return { ticket: ticket({ id: 'neu', subject: 'Neu' }), messages: [] };
      if (command === 'get_tenants') return [];
      return null;
    });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Neues Ticket/ }));
    const dialog = screen.getByRole('dialog', { name: 'Neues Ticket' });
    const save = within(dialog).getByRole('button', { name: 'Speichern' }) as HTMLButtonElement;
    expect(document.activeElement).toBe(within(dialog).getByLabelText('Betreff'));
    fireEvent.change(within(dialog).getByLabelText('Betreff'), { target: { value: '   ' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Betreff'), { target: { value: 'Neu' } });
    fireEvent.change(within(dialog).getByLabelText('Priorität'), { target: { value: 'urgent' } });
    fireEvent.change(within(dialog).getByLabelText('Absender-E-Mail (optional)'), { target: { value: ' it@meier.de ' } });
    await act(async () => void fireEvent.click(save));
    // An empty description is left out; the sender is sent trimmed.
    expect(calls(host, 'create_ticket')[0].args).toEqual({ input: { subject: 'Neu', priority: 'urgent', sender_email: 'it@meier.de' } });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls(host, 'get_ticket')[0].args).toEqual({ id: 'neu' });
    expect(screen.getByRole('heading', { name: 'Neu' })).toBeTruthy();
  });

  it('opens a pending ticket and clears the request; back reloads the list', async () => {
    const host = mountList((command) => {
      if (command === 'get_tickets') return [];
      if (command === 'get_ticket') return { ticket: ticket(), messages: [] };
      if (command === 'get_tenants') return [];
      return null;
    });
    await settle();
    await act(async () => useFocusStore.getState().openTicket('k1'));
    expect(useFocusStore.getState().pendingTicketId).toBeNull();
    expect(screen.getByRole('heading', { name: 'Drucker streikt' })).toBeTruthy();
    const loads = calls(host, 'get_tickets').length;
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: /Zurück/ })));
    expect(calls(host, 'get_tickets').length).toBe(loads + 1);
    expect(screen.getByTestId('tickets-empty')).toBeTruthy();
  });
});

function mountDetail(data: TicketDetailData, handler: HostHandler = () => null) {
  let current = data;
  const host = installFakeHost(async (command, args) => {
    if (command === 'get_ticket') return current;
    if (command === 'get_tenants') return [{ id: 't1', name: 'Meier AG' }];
    return handler(command, args);
  });
  render(<TicketDetail ticketId={data.ticket.id} onBack={() => undefined} />);
  return { host, replace: (next: TicketDetailData) => (current = next) };
}

describe('ticket detail', () => {
  it('shows body_html only inside a sandboxed frame without referrer, never as page markup', async () => {
    const html = '<p id="mail-para">Hallo</p><img src="http://127.0.0.1:9/x.png"><script>window.__ran = 1</script>';
    mountDetail({ ticket: ticket(), messages: [message({ direction: 'inbound', body_html: html, body_text: 'Hallo' })] });
    await settle();
    const frames = document.querySelectorAll('iframe');
    expect(frames).toHaveLength(1);
    const frame = frames[0];
    expect(Object.fromEntries([...frame.attributes].map((a) => [a.name, a.value]))).toEqual({
      srcdoc: html,
      sandbox: 'allow-popups',
      referrerpolicy: 'no-referrer',
      title: 'E-Mail-Inhalt',
      class: expect.any(String),
    });
    expect(document.getElementById('mail-para')).toBeNull();
    expect(document.querySelector('img[src^="http"]')).toBeNull();
    expect(screen.queryByText('Hallo')).toBeNull();
  });

  it('draws messages by direction: no pen on inbound, "bearbeitet", the hash line; edits save and reload', async () => {
    const { host, replace } = mountDetail(
      {
        ticket: ticket(),
        messages: [
          message({ id: 'in', direction: 'inbound', body_text: 'Hilfe', sender_name: 'Frau Meier', sender_email: 'it@meier.de' }),
          message({ id: 'out', direction: 'outbound', body_text: 'Antwort', is_edited: true, message_hash: 'ef09e0f4895a251d' }),
          message({ id: 'note', direction: 'weird', body_text: 'Zeile 1\nZeile 2' }),
        ],
      },
      () => null,
    );
    await settle();
    const item = (id: string) => document.querySelector(`[data-message="${id}"]`) as HTMLElement;
    expect([...document.querySelectorAll('[data-message]')].map((e) => e.getAttribute('data-direction'))).toEqual(['inbound', 'outbound', 'internal']);
    expect(within(item('in')).getByText('Eingang')).toBeTruthy();
    expect(within(item('in')).getByText('— Frau Meier')).toBeTruthy();
    expect(within(item('in')).queryByRole('button', { name: 'Bearbeiten' })).toBeNull();
    expect(within(item('out')).getByText('(bearbeitet)')).toBeTruthy();
    expect(item('out').querySelector('[data-hash]')!.textContent).toBe('Nachrichten-Hash: ef09e0f4895a251d');
    expect(item('out').querySelector('code')!.getAttribute('title')).toBe('Manipulationssicher');
    expect(within(item('note')).getByText('Kommentar')).toBeTruthy();
    expect(item('note').querySelector('[data-body]')!.textContent).toBe('Zeile 1\nZeile 2');

    fireEvent.click(within(item('note')).getByRole('button', { name: 'Bearbeiten' }));
    fireEvent.change(within(item('note')).getByRole('textbox'), { target: { value: 'neu' } });
    replace({ ticket: ticket(), messages: [message({ id: 'note', body_text: 'neu', is_edited: true })] });
    await act(async () => void fireEvent.click(within(item('note')).getByRole('button', { name: 'Speichern' })));
    expect(calls(host, 'update_ticket_message')[0].args).toEqual({ id: 'note', bodyText: 'neu' });
    expect(item('note').querySelector('[data-body]')!.textContent).toBe('neu');
    expect(within(item('note')).getByText('(bearbeitet)')).toBeTruthy();
  });

  it('sends one changed field with the version, and leaves a failed change to the global handler', async () => {
    let fail = false;
    const { host } = mountDetail({ ticket: ticket({ sender_email: 'it@meier.de', source: 'email' }), messages: [] }, (command) => {
      if (command === 'update_ticket' && fail) throw 'E_DB: database is locked';
      return null;
    });
    await settle();
    expect(screen.getByText('E-Mail')).toBeTruthy();
    expect(screen.getByText('it@meier.de')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Status'), { target: { value: 'waiting' } });
    fireEvent.change(screen.getByLabelText('Priorität'), { target: { value: 'high' } });
    fireEvent.change(screen.getByLabelText('Mandant'), { target: { value: 't1' } });
    fireEvent.change(screen.getByLabelText('Mandant'), { target: { value: '' } });
    await settle();
    expect(calls(host, 'update_ticket').map((c) => c.args)).toEqual([
      { id: 'k1', input: { status: 'waiting', version: 3 } },
      { id: 'k1', input: { priority: 'high', version: 3 } },
      { id: 'k1', input: { tenant_id: 't1', version: 3 } },
      { id: 'k1', input: { version: 3 } },
    ]);
    fail = true;
    const rejections: unknown[] = [];
    const onRejection = (e: PromiseRejectionEvent) => {
      e.preventDefault();
      rejections.push(e.reason);
    };
    process.on('unhandledRejection', (reason) => rejections.push(reason));
    window.addEventListener('unhandledrejection', onRejection);
    const reads = calls(host, 'get_ticket').length;
    fireEvent.change(screen.getByLabelText('Status'), { target: { value: 'closed' } });
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    window.removeEventListener('unhandledrejection', onRejection);
    process.removeAllListeners('unhandledRejection');
    expect(toasts()).toEqual([]);
    expect(calls(host, 'get_ticket').length).toBe(reads);
    expect((screen.getByLabelText('Status') as HTMLSelectElement).value).toBe('open');
    expect(rejections).toEqual(['E_DB: database is locked']);
  });

  it.each([
    ['Frau Meier', 'it@meier.de', 'Frau Meier'],
    [null, 'support@meier.de', 'support'],
    [null, '@meier.de', 'Neuer Mandant'],
  ])('makes a tenant from sender %j <%s> named %j and assigns it', async (senderName, senderEmail, name) => {
    const { host } = mountDetail({ ticket: ticket({ sender_name: senderName, sender_email: senderEmail }), messages: [] }, (command) =>
      command === 'create_tenant' ? { id: 't9', name } : null,
    );
    await settle();
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Mandant aus Absender erstellen' })));
    expect(calls(host, 'create_tenant')[0].args).toEqual({ input: { name, contact_email: senderEmail } });
    expect(calls(host, 'update_ticket')[0].args).toEqual({ id: 'k1', input: { tenant_id: 't9', version: 3 } });
    expect(toasts()).toEqual(['success:Mandant erstellt und zugeordnet']);
  });

  it('saves a comment as an internal message and clears the text; a failure keeps it', async () => {
    let fail = true;
    const { host } = mountDetail({ ticket: ticket(), messages: [] }, (command) => {
      if (command === 'create_ticket_message' && fail) throw 'E_AUTH: vault locked';
      return null;
    });
    await settle();
    const box = screen.getByLabelText('Kommentar hinzufügen...') as HTMLTextAreaElement;
    const save = () => within(screen.getByTestId('ticket-composer')).getByRole('button', { name: 'Speichern' }) as HTMLButtonElement;
    expect(save().disabled).toBe(true);
    fireEvent.change(box, { target: { value: 'Rückruf vereinbart' } });
    await act(async () => void fireEvent.click(save()));
    expect(toasts()).toEqual(['warning:E_AUTH: vault locked']);
    expect(box.value).toBe('Rückruf vereinbart');
    fail = false;
    await act(async () => void fireEvent.click(save()));
    expect(calls(host, 'create_ticket_message').at(-1)!.args).toEqual({
      ticketId: 'k1',
      input: { body_text: 'Rückruf vereinbart', direction: 'internal' },
    });
    expect(box.value).toBe('');
    // The draft panel lists what was uploaded for the ticket before sending.
    expect(calls(host, 'get_attachments')[0].args).toEqual({ entityType: 'ticket_message', entityId: 'draft_k1' });
  });

  it('copies the portal link of the ticket as the page address with its token', async () => {
    const written: string[] = [];
    Object.assign(document, { execCommand: () => false });
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    const { host } = mountDetail({ ticket: ticket({ sender_email: 'it@meier.de', tenant_id: 't1', tenant_name: 'Meier AG' }), messages: [] }, (command) =>
      command === 'create_customer_portal_token' ? { token: 'tok123' } : null,
    );
    await settle();
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: /Portal-Link/ })));
    expect(calls(host, 'create_customer_portal_token')[0].args).toEqual({
      input: { tenant_id: 't1', customer_email: 'it@meier.de', expires_hours: 168 },
    });
    expect(written).toEqual([`${window.location.protocol}//${window.location.host}?portal_token=tok123`]);
    expect(toasts()).toEqual(['success:Portal-Link kopiert (7 Tage gültig)']);
  });

  it('offers the portal link for a ticket with a tenant and no sender, and none without either', async () => {
    const { host } = mountDetail({ ticket: ticket({ sender_email: null, tenant_id: 't1', tenant_name: 'Meier AG' }), messages: [] }, (command) =>
      command === 'create_customer_portal_token' ? { token: 'tok9' } : null,
    );
    await settle();
    const link = screen.getByRole('button', { name: /Portal-Link/ });
    expect(link.getAttribute('title')).toBe('Kundenportal für Tickets');
    await act(async () => void fireEvent.click(link));
    expect(calls(host, 'create_customer_portal_token')[0].args).toEqual({
      input: { tenant_id: 't1', customer_email: '', expires_hours: 168 },
    });
    cleanup();
    mountDetail({ ticket: ticket({ sender_email: null, tenant_id: null }), messages: [] }, () => null);
    await settle();
    expect(screen.queryByRole('button', { name: /Portal-Link/ })).toBeNull();
  });

  const account = (id: string) => ({ id, label: id, email_address: `${id}@firma.de`, is_active: true });

  it.each([
    ['no sender e-mail', { sender_email: null }, [account('a1')]],
    ['no mail account', { sender_email: 'it@meier.de' }, []],
  ])('offers no e-mail reply and no portal mail with %s', async (_case, over, accounts) => {
    mountDetail({ ticket: ticket(over), messages: [] }, (command) => (command === 'get_email_accounts' ? accounts : null));
    await settle();
    expect(screen.queryByRole('button', { name: 'Per E-Mail antworten' })).toBeNull();
    expect(screen.queryByTestId('portal-link-mail')).toBeNull();
  });

  it('replies by e-mail from the first account to the sender with "Re: " and the subject; a failure keeps the text', async () => {
    let fail = true;
    const { host } = mountDetail({ ticket: ticket({ sender_email: 'it@meier.de', email_account_id: 'a2' }), messages: [] }, (command) => {
      if (command === 'get_email_accounts') return [account('a1'), account('a2')];
      if (command === 'send_email' && fail) throw 'Senden: Login denied';
      return null;
    });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Per E-Mail antworten' }));
    const box = screen.getByPlaceholderText('Antwort schreiben...') as HTMLTextAreaElement;
    const send = () => within(screen.getByTestId('ticket-composer')).getByRole('button', { name: 'Senden' }) as HTMLButtonElement;
    expect(send().disabled).toBe(true);
    fireEvent.change(box, { target: { value: 'Ist erledigt.' } });
    await act(async () => void fireEvent.click(send()));
    expect(toasts()).toEqual(['warning:Senden: Login denied']);
    expect(box.value).toBe('Ist erledigt.');
    fail = false;
    const reads = calls(host, 'get_ticket').length;
    await act(async () => void fireEvent.click(send()));
    expect(calls(host, 'send_email').map((c) => c.args)).toEqual([
      { accountId: 'a1', ticketId: 'k1', to: 'it@meier.de', subject: 'Re: Drucker streikt', body: 'Ist erledigt.' },
      { accountId: 'a1', ticketId: 'k1', to: 'it@meier.de', subject: 'Re: Drucker streikt', body: 'Ist erledigt.' },
    ]);
    expect(calls(host, 'create_ticket_message')).toEqual([]);
    expect(box.value).toBe('');
    expect(calls(host, 'get_ticket').length).toBe(reads + 1);
  });

  it('mails the portal link to the sender with its subject and text', async () => {
    const { host } = mountDetail({ ticket: ticket({ sender_email: 'it@meier.de' }), messages: [] }, (command) => {
      if (command === 'get_email_accounts') return [account('a1')];
      if (command === 'create_customer_portal_token') return { token: 'tok9' };
      return null;
    });
    await settle();
    await act(async () => void fireEvent.click(screen.getByTestId('portal-link-mail')));
    const link = `${window.location.protocol}//${window.location.host}?portal_token=tok9`;
    expect(calls(host, 'send_email')[0].args).toEqual({
      accountId: 'a1',
      ticketId: 'k1',
      to: 'it@meier.de',
      subject: 'Ihr Kundenportal-Zugang',
      body: `Guten Tag,\n\nSie können Ihre Tickets über folgenden Link einsehen und verwalten:\n\n${link}\n\nDer Link ist 7 Tage gültig.`,
    });
    expect(toasts()).toEqual(['success:Portal-Link per E-Mail gesendet']);
  });
});

describe('ticket timer', () => {
  const timer = (ticket_id: string | null) => ({
    timer_id: 'tm1', tenant_id: null, tenant_name: null, ticket_id, task: null,
    is_running: true, elapsed_seconds: 5, block_count: 1, started_at: null,
  });
  const mount = (over: Partial<Ticket>, timers: unknown[], start: () => unknown = () => timer('k1')) =>
    mountDetail({ ticket: ticket(over), messages: [] }, (command) => {
      if (command === 'get_all_timers') return timers;
      if (command === 'start_timer') return start();
      return null;
    });
  const prompt = () => screen.queryByRole('dialog');

  it.each([
    ['no timer at all', {}, [], true],
    ['only timers of other tickets', {}, [timer('k9'), timer(null)], true],
    ['a timer of this ticket', {}, [timer('k1')], false],
    ['a closed ticket', { status: 'closed' }, [], false],
  ])('asks to start a timer on opening: %s', async (_case, over, timers, shown) => {
    mount(over, timers);
    await settle();
    expect(prompt() !== null).toBe(shown);
    expect(screen.getByTestId('ticket-timer-start')).toBeTruthy();
  });

  it('confirming starts a timer for the ticket without a tenant and tells the footer', async () => {
    const refetch = vi.fn();
    window.addEventListener('brisel:refetch', refetch);
    const { host } = mount({}, []);
    await settle();
    expect(within(prompt()!).getByText('Timer für dieses Ticket starten?')).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByTestId('confirm-dialog-confirm')));
    window.removeEventListener('brisel:refetch', refetch);
    expect(prompt()).toBeNull();
    expect(calls(host, 'start_timer').map((c) => c.args)).toEqual([{ input: { ticket_id: 'k1', task: 'Drucker streikt' } }]);
    expect(toasts()).toEqual(['success:Timer gestartet']);
    expect(refetch.mock.calls.map(([e]) => (e as CustomEvent).detail)).toEqual([{ entities: ['timer'] }]);
  });

  it('the header button starts with the tenant; the prompt names it and cancelling starts nothing; a refusal warns', async () => {
    let fail = false;
    const { host } = mount({ tenant_id: 't1', tenant_name: 'Meier AG' }, [], () => {
      if (fail) throw 'E_VALIDATION: timer already running';
      return timer('k1');
    });
    await settle();
    expect(within(prompt()!).getByText('Timer für dieses Ticket starten? (Meier AG)')).toBeTruthy();
    await act(async () => void fireEvent.click(within(prompt()!).getByRole('button', { name: 'Abbrechen' })));
    expect(prompt()).toBeNull();
    expect(calls(host, 'start_timer')).toEqual([]);
    await act(async () => void fireEvent.click(screen.getByTestId('ticket-timer-start')));
    expect(calls(host, 'start_timer')[0].args).toEqual({ input: { tenant_id: 't1', ticket_id: 'k1', task: 'Drucker streikt' } });
    fail = true;
    await act(async () => void fireEvent.click(screen.getByTestId('ticket-timer-start')));
    expect(toasts()).toEqual(['success:Timer gestartet', 'warning:E_VALIDATION: timer already running']);
  });

  it('offers neither button nor prompt in server mode, and does not ask for the timers', async () => {
    useConnectionStore.setState({ mode: 'server', serverUrl: 'https://team.example.org', userRole: null });
    const { host } = mount({}, []);
    await settle();
    expect(prompt()).toBeNull();
    expect(screen.queryByTestId('ticket-timer-start')).toBeNull();
    expect(calls(host, 'get_all_timers')).toEqual([]);
  });
});
