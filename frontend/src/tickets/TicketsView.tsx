import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { KeyRound, Loader2, Mail, Plus, Trash2, User } from 'lucide-react';
import * as api from './api';
import { isCommandAvailable, isOfflineResult } from '../lib/invoke';
import { formatDate } from '../lib/times';
import { toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ContextMenu, useContextMenu } from '../components/ContextMenu';
import { Modal } from '../components/Modal';
import { useRefetchSubscription } from '../lib/refetch';
import { useFocusStore } from '../lib/focus-store';
import { PRIORITIES, STATUSES, searchTickets, statusBadgeStyle, subjectStyle, vocabularyKey } from './model';
import { TicketDetail } from './TicketDetail';
import { useMailFetch } from './mail-fetch';
import { DialogButtons } from '../components/DialogButtons';
import { PortalTokensDialog } from '../portal/PortalTokens';
import { Field, VirtualChildren } from '../components/record';

export { TicketDetail };

// The service desk: every tenant's tickets, the create dialog, the delete
// question, and the detail of one ticket in place of the list.

const REFETCH_ENTITIES = ['ticket', 'ticket_message', 'attachment'] as const;

export const inputClass = 'w-full rounded border border-line bg-surface px-3 py-2 text-sm';

export function StatusBadge({ status }: { status: string }) {
  const { t } = useTranslation();
  const key = vocabularyKey(status, STATUSES);
  return (
    <span className="shrink-0 rounded px-2 py-0.5 text-xs font-medium" style={statusBadgeStyle(status)} data-status={status}>
      {key ? t(key) : status}
    </span>
  );
}

function TicketRow({ ticket, onOpen, onDelete }: { ticket: api.Ticket; onOpen: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const { menu, openMenu, closeMenu } = useContextMenu();
  return (
    <li>
      <div
        role="button"
        tabIndex={0}
        data-ticket={ticket.subject}
        // Only the primary button opens; a secondary press asks for the menu,
        // and a click that comes with the open menu is the same gesture.
        onClick={(e) => {
          if (e.button === 0 && !menu) onOpen();
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onOpen();
        }}
        onContextMenu={(e) => openMenu(e, [{ label: t('common.delete'), icon: <Trash2 size={14} />, danger: true, action: onDelete }])}
        className="flex cursor-pointer items-center gap-3 rounded-lg border border-line bg-surface px-3 py-2 hover:bg-sidebar"
      >
        <StatusBadge status={ticket.status} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm" style={subjectStyle(ticket.priority)} data-priority={ticket.priority}>
            {ticket.subject}
          </div>
          <div className="flex items-center gap-3 text-xs text-muted">
            {ticket.tenant_name && (
              <span className="flex items-center gap-1" data-tenant-name>
                <User size={12} aria-hidden="true" /> {ticket.tenant_name}
              </span>
            )}
            {ticket.sender_email && <span className="truncate">{ticket.sender_email}</span>}
            {ticket.source === 'email' && <Mail size={12} aria-label={t('tickets.sourceEmail')} role="img" />}
          </div>
        </div>
        <div className="shrink-0 text-right text-xs text-muted">
          <div>{formatDate(ticket.created_at)}</div>
          {ticket.message_count > 0 && (
            <div data-message-count>
              {t('tickets.messageCount', { count: ticket.message_count })}
            </div>
          )}
        </div>
      </div>
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
    </li>
  );
}

function CreateTicketDialog({ onClose, onCreated }: { onClose: () => void; onCreated: (ticket: api.Ticket) => void }) {
  const { t } = useTranslation();
  const titleId = useId();
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const [priority, setPriority] = useState('normal');
  const [sender, setSender] = useState('');
  const [busy, setBusy] = useState(false);

  const save = async () => {
    if (!subject.trim() || busy) return;
    setBusy(true);
    try {
      const input: api.CreateTicketInput = { subject, priority };
      if (body) input.body = body;
      // A sender lets replies and the portal link go out by mail.
      if (sender.trim()) input.sender_email = sender.trim();
      const answer = await api.createTicket(input);
      setSubject('');
      setBody('');
      setPriority('normal');
      setSender('');
      if (isOfflineResult(answer)) {
        toast('info', t('offline.queued'));
        onClose();
        return;
      }
      onCreated(answer);
    } catch (e) {
      toast('warning', errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal onClose={onClose} labelledBy={titleId} dirty={subject !== '' || body !== '' || sender !== ''} panelClassName="dialog-content w-full max-w-lg">
      <form
        className="space-y-3 p-5"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <h2 id={titleId} className="text-lg font-semibold">
          {t('tickets.newTicket')}
        </h2>
        <Field label={t('tickets.subject')}>
          <input
            autoFocus
            className={inputClass}
            placeholder={t('tickets.subject')}
            aria-label={t('tickets.subject')}
            value={subject}
            onChange={(e) => setSubject(e.target.value)}
          />
        </Field>
        <Field label={t('tickets.description')}>
          <textarea
            rows={4}
            className={inputClass}
            placeholder={t('tickets.description')}
            aria-label={t('tickets.description')}
            value={body}
            onChange={(e) => setBody(e.target.value)}
          />
        </Field>
        <Field label={t('tickets.senderEmail')}>
          <input
            type="email"
            className={inputClass}
            placeholder={t('common.emailPlaceholder')}
            aria-label={t('tickets.senderEmail')}
            value={sender}
            onChange={(e) => setSender(e.target.value)}
          />
        </Field>
        <Field label={t('tickets.priority')}>
          <select className={inputClass} aria-label={t('tickets.priority')} value={priority} onChange={(e) => setPriority(e.target.value)}>
            {PRIORITIES.map((p) => (
              <option key={p} value={p}>
                {t(`tickets.${p}`)}
              </option>
            ))}
          </select>
        </Field>
        <DialogButtons onCancel={onClose} confirmLabel={t('common.save')} disabled={!subject.trim() || busy} />
      </form>
    </Modal>
  );
}

export function TicketsView() {
  const { t } = useTranslation();
  const [tickets, setTickets] = useState<api.Ticket[]>([]);
  const [search, setSearch] = useState('');
  const [statusFilter, setStatusFilter] = useState('all');
  const [openId, setOpenId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [tokensOpen, setTokensOpen] = useState(false);
  const [deleteId, setDeleteId] = useState<string | null>(null);
  // Raised after a failed delete: the question comes back ready for another try.
  const [deleteTry, setDeleteTry] = useState(0);
  const pendingTicketId = useFocusStore((s) => s.pendingTicketId);

  const filterRef = useRef(statusFilter);
  filterRef.current = statusFilter;
  // A failed load leaves the list as it was; an answer for a filter that has
  // changed meanwhile is dropped.
  const load = useCallback(async () => {
    const filter = filterRef.current;
    try {
      const list = await api.getTickets(null, filter === 'all' ? null : filter);
      if (Array.isArray(list) && filterRef.current === filter) setTickets(list);
    } catch {
      // silent, as the list keeps what it showed
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load, statusFilter]);

  useRefetchSubscription(REFETCH_ENTITIES, () => void load());

  useEffect(() => {
    if (!pendingTicketId) return;
    setOpenId(pendingTicketId);
    useFocusStore.getState().clearTicket();
  }, [pendingTicketId]);

  // The automatic round starts with the view and ends with it.
  const { running: fetching, fetchNow } = useMailFetch(() => void load());

  const closeDetail = () => {
    setOpenId(null);
    void load();
  };

  const confirmDelete = async () => {
    const id = deleteId;
    if (!id) return;
    try {
      await api.deleteTicket(id);
    } catch (e) {
      toast('warning', errorText(e));
      setDeleteTry((n) => n + 1);
      return;
    }
    if (openId === id) setOpenId(null);
    setDeleteId(null);
    void load();
  };

  const shown = searchTickets(tickets, search);

  return (
    <div className="p-6" data-view="tickets">
      {openId ? (
        <TicketDetail ticketId={openId} onBack={closeDetail} />
      ) : (
        <>
          <div className="flex items-center gap-3">
            <h1 className="text-xl font-semibold" data-testid="tickets-title">
              {t('tickets.title')} ({tickets.length})
            </h1>
            <div className="flex-1" />
            {isCommandAvailable('list_customer_portal_tokens') && (
              <button
                type="button"
                onClick={() => setTokensOpen(true)}
                className="flex items-center gap-1 rounded-lg border border-line px-3 py-2 text-sm hover:bg-sidebar"
              >
                <KeyRound size={16} aria-hidden="true" /> {t('portal.tokens.open')}
              </button>
            )}
            <button
              type="button"
              onClick={() => void fetchNow()}
              disabled={fetching}
              data-testid="fetch-emails"
              className="flex items-center gap-1 rounded-lg border border-line px-3 py-2 text-sm hover:bg-sidebar disabled:opacity-50"
            >
              {fetching ? (
                <Loader2 size={16} className="animate-spin" aria-hidden="true" data-testid="fetch-spinner" />
              ) : (
                <Mail size={16} aria-hidden="true" />
              )}{' '}
              {t('email.fetch')}
            </button>
            <button
              type="button"
              onClick={() => setCreating(true)}
              className="flex items-center gap-1 rounded-lg bg-accent px-3 py-2 text-sm font-medium text-white hover:bg-accent-hover"
            >
              <Plus size={16} aria-hidden="true" /> {t('tickets.newTicket')}
            </button>
          </div>
          <div className="mt-4 flex gap-2">
            <input
              className={`${inputClass} flex-1`}
              placeholder={t('tickets.search')}
              aria-label={t('tickets.search')}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <select
              className="rounded border border-line bg-surface px-3 py-2 text-sm"
              aria-label={t('tickets.status')}
              value={statusFilter}
              onChange={(e) => setStatusFilter(e.target.value)}
            >
              <option value="all">{t('tickets.allStatus')}</option>
              {STATUSES.map((s) => (
                <option key={s} value={s}>
                  {t(`tickets.${s}`)}
                </option>
              ))}
            </select>
          </div>
          {tickets.length === 0 ? (
            <p className="mt-8 text-center text-sm text-muted" data-testid="tickets-empty">
              {t('tickets.empty')}
            </p>
          ) : shown.length === 0 ? (
            <p className="mt-8 text-center text-sm text-muted" data-testid="tickets-empty">
              {t('tickets.noMatches')}
            </p>
          ) : (
            <div className="mt-4">
              <VirtualChildren estimateSize={72}>
                <ul className="space-y-2" data-testid="ticket-list">
                  {shown.map((ticket) => (
                    <TicketRow key={ticket.id} ticket={ticket} onOpen={() => setOpenId(ticket.id)} onDelete={() => setDeleteId(ticket.id)} />
                  ))}
                </ul>
              </VirtualChildren>
            </div>
          )}
        </>
      )}
      {creating && (
        <CreateTicketDialog
          onClose={() => setCreating(false)}
          onCreated={(ticket) => {
            setCreating(false);
            setOpenId(ticket.id);
            void load();
          }}
        />
      )}
      {tokensOpen && <PortalTokensDialog onClose={() => setTokensOpen(false)} />}
      {deleteId && (
        <ConfirmDialog
          key={`${deleteId}:${deleteTry}`}
          title={t('common.delete')}
          message={t('tickets.deleteConfirm')}
          confirmLabel={t('common.delete')}
          danger
          onConfirm={() => void confirmDelete()}
          onCancel={() => setDeleteId(null)}
        />
      )}
    </div>
  );
}

export default TicketsView;
