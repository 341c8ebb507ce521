import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import '../i18n/view-texts';
import { ArrowLeft, Clock, LogIn, Plus, Send, Ticket as TicketIcon } from 'lucide-react';
import { Modal } from '../components/Modal';
import { formatRegisterDate, formatRegisterDateTime } from '../components/record';
import { log } from '../lib/logger';
import { STATUSES, statusBadgeStyle, vocabularyKey } from '../tickets/model';
import * as api from './api';
import { canSend, messageLook, portalScreen, takesReply } from './portal-view';

// The page a customer reaches through a portal link: the tickets its token
// may see, their messages, a reply and a new ticket. It shows nothing else of
// the vault and keeps its own light colours, whatever the page's scheme.
// Every text is drawn as text (never as HTML), line breaks kept.

function StatusBadge({ status }: { status: string | null | undefined }) {
  const { t } = useTranslation();
  const word = status || 'open';
  const key = vocabularyKey(word, STATUSES);
  return (
    <span className="shrink-0 rounded px-2 py-0.5 text-xs font-medium" style={statusBadgeStyle(word)} data-status={word}>
      {key ? t(key) : word}
    </span>
  );
}

export function CustomerPortal({ token }: { token: string }) {
  const { t, i18n } = useTranslation();
  const [identity, setIdentity] = useState<api.PortalIdentity | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [tickets, setTickets] = useState<api.CustomerTicket[]>([]);
  const [openTicket, setOpenTicket] = useState<string | null>(null);
  const [messages, setMessages] = useState<api.CustomerMessage[]>([]);
  const [subject, setSubject] = useState('');
  const [description, setDescription] = useState('');
  const [reply, setReply] = useState('');
  const [creating, setCreating] = useState(false);
  const [busy, setBusy] = useState(false);

  const loadTickets = useCallback(
    () =>
      api.getCustomerTickets(token).then(
        (list) => setTickets(Array.isArray(list) ? list : []),
        (e) => log.warn('load customer tickets', e),
      ),
    [token],
  );
  const loadMessages = useCallback(
    (ticketId: string) =>
      api.getCustomerTicketMessages(token, ticketId).then(
        (list) => setMessages(Array.isArray(list) ? list : []),
        (e) => log.warn('load customer messages', e),
      ),
    [token],
  );

  useEffect(() => {
    let current = true;
    setIdentity(null);
    setFailure(null);
    api.validateCustomerToken(token).then(
      (who) => {
        if (!current) return;
        setIdentity(who);
        void loadTickets();
      },
      (e) => {
        if (current) setFailure(String(e));
      },
    );
    return () => {
      current = false;
    };
  }, [token, loadTickets]);

  const open = (ticketId: string) => {
    setOpenTicket(ticketId);
    setMessages([]);
    setReply('');
    void loadMessages(ticketId);
  };

  const send = async () => {
    if (!openTicket || !canSend(reply, busy)) return;
    setBusy(true);
    try {
      await api.addCustomerMessage(token, openTicket, reply);
      setReply('');
      await loadMessages(openTicket);
    } catch (e) {
      log.warn('add customer message', e);
    } finally {
      setBusy(false);
    }
  };

  const submit = async () => {
    if (busy || !canSend(subject) || !canSend(description)) return;
    setBusy(true);
    try {
      await api.createCustomerTicket(token, subject, description);
      setCreating(false);
      setSubject('');
      setDescription('');
      await loadTickets();
    } catch (e) {
      log.warn('create customer ticket', e);
    } finally {
      setBusy(false);
    }
  };

  const screen = portalScreen({ failure, hasIdentity: identity !== null, openTicket });
  const language = i18n.language;

  if (screen === 'invalid') {
    return (
      <div className="flex min-h-screen items-center justify-center bg-gray-100 p-4 text-gray-900" data-testid="customer-portal">
        <div className="w-full max-w-sm rounded-lg bg-white p-8 text-center shadow" data-testid="portal-invalid">
          <LogIn className="mx-auto mb-3 text-red-500" size={40} aria-hidden="true" />
          <h1 className="text-xl font-semibold">{t('portal.invalidToken')}</h1>
          <p className="mt-2 text-gray-600">{t('portal.expired')}</p>
        </div>
      </div>
    );
  }
  if (screen === 'loading') {
    return (
      <div className="flex min-h-screen items-center justify-center bg-gray-50 text-gray-500" data-testid="customer-portal">
        <span className="animate-pulse">{t('common.loading')}</span>
      </div>
    );
  }

  const ticket = tickets.find((k) => k.id === openTicket);
  return (
    <div className="min-h-screen bg-gray-50 p-4 text-gray-900" data-testid="customer-portal">
      <div className="mx-auto w-full max-w-[672px]">
        {screen === 'ticket' ? (
          <div data-testid="portal-ticket">
            <button type="button" onClick={() => setOpenTicket(null)} className="mb-4 flex items-center gap-1 text-sm text-blue-600 hover:underline">
              <ArrowLeft size={14} aria-hidden="true" /> {t('portal.backToList')}
            </button>
            <div className="mb-4 flex items-center gap-2">
              <h1 className="min-w-0 flex-1 text-xl font-semibold whitespace-pre-wrap">{ticket?.subject ?? ''}</h1>
              <StatusBadge status={ticket?.status} />
            </div>
            <ul className="space-y-3">
              {messages.map((m) => {
                const look = messageLook(m.direction);
                return (
                  <li key={m.id} className={`rounded p-3 ${look.className}`} data-portal-message={m.id}>
                    <div className="mb-1 flex items-center gap-2 text-xs text-gray-600">
                      <span className="font-semibold text-gray-800">{t(look.labelKey)}</span>
                      <span>{formatRegisterDateTime(m.created_at, language)}</span>
                      {m.is_edited && <span>({t('tickets.edited')})</span>}
                    </div>
                    <p className="whitespace-pre-wrap break-words" data-testid="portal-message-body">
                      {m.body_text ?? ''}
                    </p>
                  </li>
                );
              })}
            </ul>
            {takesReply(ticket?.status) && (
              <div className="mt-4 flex flex-col gap-2" data-testid="portal-reply">
                <textarea
                  rows={3}
                  value={reply}
                  onChange={(e) => setReply(e.target.value)}
                  placeholder={t('portal.replyPlaceholder')}
                  aria-label={t('portal.replyPlaceholder')}
                  className="w-full rounded border border-gray-300 bg-white p-2"
                />
                <button
                  type="button"
                  onClick={() => void send()}
                  disabled={!canSend(reply, busy)}
                  className="flex items-center gap-1 self-end rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50"
                >
                  <Send size={14} aria-hidden="true" /> {t('portal.send')}
                </button>
              </div>
            )}
          </div>
        ) : (
          <div data-testid="portal-list">
            <div className="mb-4 flex items-center gap-3">
              <TicketIcon className="text-blue-600" size={28} aria-hidden="true" />
              <div className="min-w-0 flex-1">
                <h1 className="text-xl font-semibold">{t('portal.title')}</h1>
                <p className="text-sm text-gray-600" data-testid="portal-identity">
                  {identity?.tenant_name} · {identity?.customer_email}
                </p>
              </div>
              <button type="button" onClick={() => setCreating(true)} className="flex items-center gap-1 rounded bg-blue-600 px-3 py-1.5 text-white">
                <Plus size={14} aria-hidden="true" /> {t('portal.newTicket')}
              </button>
            </div>
            {tickets.length === 0 ? (
              <p className="text-gray-500">{t('portal.noTickets')}</p>
            ) : (
              <ul className="space-y-2">
                {tickets.map((k) => (
                  <li key={k.id}>
                    <button
                      type="button"
                      onClick={() => open(k.id)}
                      className="w-full rounded border border-gray-200 bg-white p-3 text-left hover:bg-gray-100"
                      data-portal-ticket={k.id}
                    >
                      <div className="flex items-center gap-2">
                        <StatusBadge status={k.status} />
                        <span className="min-w-0 flex-1 truncate font-medium">{k.subject}</span>
                        <span className="flex shrink-0 items-center gap-1 text-xs text-gray-500">
                          <Clock size={12} aria-hidden="true" /> {formatRegisterDate(k.updated_at, language)}
                        </span>
                      </div>
                      {k.message_count > 0 && (
                        <div className="mt-1 text-xs text-gray-500">
                          {t('tickets.messageCount', { count: k.message_count })}
                        </div>
                      )}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
      {creating && (
        <Modal onClose={() => setCreating(false)} ariaLabel={t('portal.newTicket')} panelClassName="w-full max-w-md rounded-lg bg-white p-5 text-gray-900">
          <h2 className="mb-3 text-lg font-semibold">{t('portal.newTicket')}</h2>
          <input
            data-autofocus
            value={subject}
            onChange={(e) => setSubject(e.target.value)}
            placeholder={t('tickets.subject')}
            aria-label={t('tickets.subject')}
            className="mb-2 w-full rounded border border-gray-300 bg-white p-2"
          />
          <textarea
            rows={5}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
            placeholder={t('portal.descriptionPlaceholder')}
            aria-label={t('portal.descriptionPlaceholder')}
            className="w-full rounded border border-gray-300 bg-white p-2"
          />
          <div className="mt-3 flex justify-end gap-2">
            <button type="button" onClick={() => setCreating(false)} className="rounded border border-gray-300 px-3 py-1.5">
              {t('common.cancel')}
            </button>
            <button
              type="button"
              onClick={() => void submit()}
              disabled={busy || !canSend(subject) || !canSend(description)}
              className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50"
            >
              {busy ? '...' : t('portal.submit')}
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
