import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, Check, Link2, Mail, Pencil, Play, X } from 'lucide-react';
import * as mailApi from '../mail/api';
import * as portalApi from '../portal/api';
import * as tenantsApi from '../tenants/api';
import * as api from './api';
import * as timeApi from '../time/api';
import { writeClipboard } from '../lib/clipboard';
import { isCommandAvailable, isOfflineResult } from '../lib/invoke';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { useTenantStore } from '../lib/tenant-store';
import { formatDateTime } from '../lib/times';
import { useWorkingOn } from '../lib/working-on';
import { toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { AttachmentPanel } from '../attachments/attachment-panel';
import { useRefetchSubscription } from '../lib/refetch';
import {
  DIRECTION_LABEL,
  DIRECTION_STYLE,
  PRIORITIES,
  STATUSES,
  directionOf,
  slaState,
  tenantNameFromSender,
  vocabularyKey,
} from './model';
import { VirtualChildren } from '../components/record';

// One ticket: its fields, the conversation and the composer. Every change is
// followed by a fresh read, so the shown version is always the stored one.

const selectClass = 'w-full rounded border border-line bg-surface px-2 py-1 text-sm';
const PORTAL_HOURS = 168;

export interface TicketDetailProps {
  ticketId: string;
  onBack: () => void;
}

type Mode = 'internal' | 'email';

/** Timers need both commands; server mode may lack them. */
const timersOffered = () => isCommandAvailable('start_timer') && isCommandAvailable('get_all_timers');

/**
 * An e-mail body in a frame of its own: no scripts, no same origin, no
 * referrer; links open outside as new windows. The page's own policy stays in
 * force inside it, so no remote image or script is fetched.
 */
export function MessageFrame({ html, title }: { html: string; title: string }) {
  return (
    <div className="overflow-hidden rounded bg-white" style={{ height: 240, minHeight: 80, resize: 'vertical' }}>
      <iframe srcDoc={html} sandbox="allow-popups" referrerPolicy="no-referrer" title={title} className="h-full w-full border-0 bg-white" />
    </div>
  );
}

function SlaLine({ ticket }: { ticket: api.Ticket }) {
  const { t } = useTranslation();
  const state = slaState(ticket, pageClock.now());
  if (state.kind === 'none') return null;
  return (
    <div>
      <div className="text-xs text-muted">{t('tickets.sla')}</div>
      {state.kind === 'breached' ? (
        <div className="text-sm font-medium" style={{ color: 'var(--color-error)' }} data-sla="breached">
          {t('tickets.slaBreached')}
        </div>
      ) : (
        <div
          className="text-sm font-medium"
          style={{ color: state.urgent ? 'var(--color-warning)' : 'var(--color-success)' }}
          data-sla="remaining"
          data-sla-tone={state.urgent ? 'amber' : 'green'}
        >
          {state.hours}h {t('tickets.remaining')}
        </div>
      )}
      {ticket.first_response_at && (
        <div className="text-xs text-muted" data-first-response>
          {t('tickets.firstResponse')}: {formatDateTime(ticket.first_response_at)}
        </div>
      )}
    </div>
  );
}

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div>
      <div className="text-xs text-muted">{label}</div>
      <div className="text-sm">{children}</div>
    </div>
  );
}

function MessageItem({ message: m, ticketId, onChanged }: { message: api.TicketMessage; ticketId: string; onChanged: () => void }) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState<string | null>(null);
  const direction = directionOf(m.direction);
  const look = DIRECTION_STYLE[direction];

  const save = async () => {
    if (editing === null) return;
    try {
      await api.updateTicketMessage(m.id, editing);
      setEditing(null);
      onChanged();
    } catch (e) {
      toast('warning', errorText(e));
    }
  };

  return (
    <li
      className="rounded-lg border-l-4 p-3"
      style={{ borderLeftColor: look.borderColor, background: look.background }}
      data-message={m.id}
      data-direction={direction}
    >
      <div className="flex items-center gap-2 text-xs text-muted">
        <span className="font-medium text-fg">{t(DIRECTION_LABEL[direction])}</span>
        {m.sender_name && <span>— {m.sender_name}</span>}
        {m.sender_email && <span>({m.sender_email})</span>}
        <span className="flex-1" />
        <span>{formatDateTime(m.created_at)}</span>
        {m.is_edited && <span data-edited>({t('tickets.edited')})</span>}
        {direction !== 'inbound' && editing === null && (
          <button
            type="button"
            aria-label={t('common.edit')}
            title={t('common.edit')}
            onClick={() => setEditing(m.body_text ?? '')}
            className="rounded p-1 hover:bg-surface"
          >
            <Pencil size={12} />
          </button>
        )}
      </div>
      <div className="mt-2">
        {editing !== null ? (
          <div className="space-y-2">
            <textarea
              rows={4}
              className="w-full rounded border border-line bg-surface px-3 py-2 text-sm"
              aria-label={t('tickets.editMessage')}
              value={editing}
              onChange={(e) => setEditing(e.target.value)}
            />
            <div className="flex gap-1">
              <button type="button" aria-label={t('common.save')} title={t('common.save')} onClick={() => void save()} className="rounded p-1 hover:bg-surface">
                <Check size={14} />
              </button>
              <button type="button" aria-label={t('common.cancel')} title={t('common.cancel')} onClick={() => setEditing(null)} className="rounded p-1 hover:bg-surface">
                <X size={14} />
              </button>
            </div>
          </div>
        ) : m.body_html ? (
          <MessageFrame html={m.body_html} title={t('tickets.messageFrame')} />
        ) : (
          <div className="whitespace-pre-wrap text-sm" data-body>
            {m.body_text}
          </div>
        )}
      </div>
      {m.message_hash && (
        <div className="mt-2 text-[11px] text-muted" data-hash>
          {t('tickets.messageHash')}:{' '}
          <code className="font-mono" title={t('tickets.tamperProof')}>
            {m.message_hash}
          </code>
        </div>
      )}
      {m.attachment_count > 0 && (
        <div className="mt-2">
          <AttachmentPanel entityType="ticket_message" entityId={m.id} ticketId={ticketId} readOnly />
        </div>
      )}
    </li>
  );
}

export function TicketDetail({ ticketId, onBack }: TicketDetailProps) {
  const { t } = useTranslation();
  const [data, setData] = useState<api.TicketDetailData | null>(null);
  const [tenants, setTenants] = useState<tenantsApi.Tenant[]>([]);
  const [accounts, setAccounts] = useState<mailApi.EmailAccount[]>([]);
  const [text, setText] = useState('');
  const [mode, setMode] = useState<Mode>('internal');
  const [sending, setSending] = useState(false);
  const [timerPrompt, setTimerPrompt] = useState(false);
  const offerTimer = timersOffered();

  // Answers for a ticket that is no longer the shown one are dropped.
  const shownId = useRef(ticketId);
  shownId.current = ticketId;
  useEffect(() => {
    const id = ticketId;
    return () => {
      if (shownId.current === id) shownId.current = '';
    };
  }, [ticketId]);

  const reload = useCallback(async () => {
    const id = ticketId;
    try {
      const answer = await api.getTicket(id);
      if (shownId.current === id) setData(answer);
    } catch (e) {
      if (shownId.current === id) toast('warning', errorText(e));
    }
  }, [ticketId]);

  const loadTenants = useCallback(async () => {
    const id = ticketId;
    try {
      const list = await tenantsApi.getTenants();
      if (shownId.current === id && Array.isArray(list)) setTenants(list);
    } catch (e) {
      log.warn('load tenants', e);
    }
  }, [ticketId]);

  const loadAccounts = useCallback(async () => {
    const id = ticketId;
    try {
      const list = await mailApi.getEmailAccounts();
      if (shownId.current === id && Array.isArray(list)) setAccounts(list);
    } catch (e) {
      log.warn('load email accounts', e);
    }
  }, [ticketId]);

  // Offers a timer when none runs or waits for this ticket yet.
  const checkTimers = useCallback(async () => {
    const id = ticketId;
    if (!timersOffered()) return;
    try {
      const timers = await timeApi.getAllTimers();
      if (shownId.current === id && Array.isArray(timers) && !timers.some((x) => x.ticket_id === id)) setTimerPrompt(true);
    } catch (e) {
      log.warn('check ticket timers', e);
    }
  }, [ticketId]);

  useEffect(() => {
    setData(null);
    setTimerPrompt(false);
    void reload();
    void loadAccounts();
    void loadTenants();
    void checkTimers();
  }, [reload, loadAccounts, loadTenants, checkTimers]);

  useRefetchSubscription(['ticket', 'ticket_message'], () => void reload());
  useWorkingOn(data?.ticket.tenant_id);

  if (!data) {
    return (
      <button type="button" onClick={onBack} className="flex items-center gap-1 rounded p-1 text-sm hover:bg-sidebar">
        <ArrowLeft size={16} aria-hidden="true" /> {t('common.back')}
      </button>
    );
  }
  const { ticket, messages } = data;
  // Replies and portal links go out by mail from the first account, to the
  // ticket's sender, whichever account the ticket came in through.
  const mailFrom = ticket.sender_email ? accounts[0] : undefined;

  // A failure here is the page's global handler's to log: the choice keeps
  // showing the stored value.
  const change = (input: api.UpdateTicketInput) => {
    void api.updateTicket(ticket.id, { ...input, version: ticket.version }).then(() => reload());
  };

  const changeTenant = (value: string) => change(value ? { tenant_id: value } : {});

  const tenantFromSender = async () => {
    try {
      const created = await tenantsApi.createTenant({
        name: tenantNameFromSender(ticket.sender_name, ticket.sender_email) ?? t('tickets.newTenant'),
        contact_email: ticket.sender_email,
      });
      if (isOfflineResult(created)) {
        toast('info', t('offline.queued'));
        return;
      }
      await api.updateTicket(ticket.id, { tenant_id: created.id, version: ticket.version });
      await loadTenants();
      await reload();
      void useTenantStore.getState().fetchTenants();
      toast('success', t('tickets.tenantCreated'));
    } catch (e) {
      toast('warning', errorText(e));
    }
  };

  // `byMail`: the link goes to the sender by mail instead of the clipboard.
  const portalLink = async (byMail: boolean) => {
    if (!ticket.sender_email && !ticket.tenant_id) {
      toast('warning', t('tickets.noSenderOrTenant'));
      return;
    }
    try {
      const answer = await portalApi.createCustomerPortalToken({
        tenant_id: ticket.tenant_id ?? '',
        customer_email: ticket.sender_email ?? '',
        expires_hours: PORTAL_HOURS,
      });
      if (isOfflineResult(answer)) {
        toast('info', t('offline.queued'));
        return;
      }
      const link = `${window.location.protocol}//${window.location.host}?portal_token=${answer.token}`;
      if (byMail && mailFrom && ticket.sender_email) {
        const body = `${t('tickets.portalMailGreeting')},\n\n${t('tickets.portalMailText')}:\n\n${link}\n\n${t('tickets.portalMailValidity')}`;
        await mailApi.sendEmail(mailFrom.id, ticket.id, ticket.sender_email, t('tickets.portalMailSubject'), body);
        toast('success', t('tickets.portalMailed'));
        return;
      }
      await writeClipboard(link);
      toast('success', t('tickets.portalCopied'));
    } catch (e) {
      toast('warning', errorText(e));
    }
  };

  const startTimer = async () => {
    try {
      await timeApi.startTimer({
        ...(ticket.tenant_id ? { tenant_id: ticket.tenant_id } : {}),
        ticket_id: ticket.id,
        task: ticket.subject,
      });
      toast('success', t('tickets.timerStarted'));
    } catch (e) {
      toast('warning', errorText(e));
    }
    // The footer's timers read the new one.
    window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['timer'] } }));
  };

  const send = async () => {
    if (!text.trim() || sending) return;
    setSending(true);
    try {
      if (mode === 'email' && mailFrom && ticket.sender_email) {
        await mailApi.sendEmail(mailFrom.id, ticket.id, ticket.sender_email, `Re: ${ticket.subject}`, text);
      } else {
        await api.createTicketMessage(ticket.id, { body_text: text, direction: mode === 'email' ? 'outbound' : 'internal' });
      }
      setText('');
      await reload();
    } catch (e) {
      toast('warning', errorText(e));
    } finally {
      setSending(false);
    }
  };

  const statusKey = (s: string) => vocabularyKey(s, STATUSES);
  const priorityKey = (p: string) => vocabularyKey(p, PRIORITIES);

  return (
    <div className="space-y-4" data-ticket-id={ticket.id}>
      <div className="flex items-center gap-3">
        <button type="button" onClick={onBack} className="flex items-center gap-1 rounded p-1 text-sm hover:bg-sidebar">
          <ArrowLeft size={16} aria-hidden="true" /> {t('common.back')}
        </button>
        <h1 className="min-w-0 flex-1 truncate text-xl font-semibold">{ticket.subject}</h1>
        {/* The ticket's actions: the portal link (mailed when a mail account
            exists) and the timer of the time tracking. */}
        <div className="flex items-center gap-2" data-testid="ticket-actions">
          {/* A link needs a tenant or a sender address to know whose tickets it shows. */}
          {(ticket.sender_email || ticket.tenant_id) && (
            <div className="flex overflow-hidden rounded-lg border border-line">
              <button
                type="button"
                title={t('tickets.portalLinkTooltip')}
                onClick={() => void portalLink(false)}
                className="flex items-center gap-1 px-3 py-1 text-sm hover:bg-sidebar"
              >
                <Link2 size={14} aria-hidden="true" /> {t('tickets.portalLink')}
              </button>
              {mailFrom && (
                <button
                  type="button"
                  title={t('tickets.portalMailTooltip')}
                  aria-label={t('tickets.portalMailTooltip')}
                  onClick={() => void portalLink(true)}
                  className="border-l border-line px-2 py-1 hover:bg-sidebar"
                  data-testid="portal-link-mail"
                >
                  <Mail size={14} aria-hidden="true" />
                </button>
              )}
            </div>
          )}
          {offerTimer && (
            <button
              type="button"
              title={t('tickets.timerPrompt')}
              onClick={() => void startTimer()}
              className="flex items-center gap-1 rounded-lg border border-line px-3 py-1 text-sm hover:bg-sidebar"
              data-testid="ticket-timer-start"
            >
              <Play size={14} aria-hidden="true" /> {t('tickets.timerStart')}
            </button>
          )}
        </div>
      </div>

      {timerPrompt && ticket.status !== 'closed' && (
        <ConfirmDialog
          title={t('tickets.timerStart')}
          message={ticket.tenant_name ? `${t('tickets.timerPrompt')} (${ticket.tenant_name})` : t('tickets.timerPrompt')}
          confirmLabel={t('tickets.timerStart')}
          onConfirm={() => {
            setTimerPrompt(false);
            void startTimer();
          }}
          onCancel={() => setTimerPrompt(false)}
        />
      )}

      <div className="grid grid-cols-2 gap-4 rounded-lg border border-line bg-surface p-4 md:grid-cols-3 xl:grid-cols-6" data-testid="ticket-fields">
        <Field label={t('tickets.status')}>
          <select className={selectClass} aria-label={t('tickets.status')} value={ticket.status} onChange={(e) => change({ status: e.target.value })}>
            {!statusKey(ticket.status) && <option value={ticket.status}>{ticket.status}</option>}
            {STATUSES.map((s) => (
              <option key={s} value={s}>
                {t(`tickets.${s}`)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('tickets.priority')}>
          <select className={selectClass} aria-label={t('tickets.priority')} value={ticket.priority} onChange={(e) => change({ priority: e.target.value })}>
            {!priorityKey(ticket.priority) && <option value={ticket.priority}>{ticket.priority}</option>}
            {PRIORITIES.map((p) => (
              <option key={p} value={p}>
                {t(`tickets.${p}`)}
              </option>
            ))}
          </select>
        </Field>
        <SlaLine ticket={ticket} />
        <Field label={t('tickets.tenant')}>
          <select className={selectClass} aria-label={t('tickets.tenant')} value={ticket.tenant_id ?? ''} onChange={(e) => changeTenant(e.target.value)}>
            <option value="">{t('tickets.unassigned')}</option>
            {ticket.tenant_id && !tenants.some((x) => x.id === ticket.tenant_id) && (
              <option value={ticket.tenant_id}>{ticket.tenant_name ?? ticket.tenant_id}</option>
            )}
            {tenants.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name}
              </option>
            ))}
          </select>
          {!ticket.tenant_id && ticket.sender_email && (
            <button type="button" onClick={() => void tenantFromSender()} className="mt-1 block text-xs text-accent underline">
              {t('tickets.tenantFromSender')}
            </button>
          )}
        </Field>
        {ticket.sender_email && <Field label={t('tickets.sender')}>{ticket.sender_name || ticket.sender_email}</Field>}
        <Field label={t('tickets.source')}>{ticket.source === 'email' ? t('tickets.sourceEmail') : t('tickets.sourceManual')}</Field>
      </div>

      <VirtualChildren estimateSize={160}>
        <ul className="space-y-3" data-testid="ticket-messages">
          {messages.map((m) => (
            <MessageItem key={m.id} message={m} ticketId={ticket.id} onChanged={() => void reload()} />
          ))}
        </ul>
      </VirtualChildren>

      <div className="space-y-2 rounded-lg border border-line bg-surface p-4" data-testid="ticket-composer">
        <div className="flex gap-2">
          <button
            type="button"
            aria-pressed={mode === 'internal'}
            onClick={() => setMode('internal')}
            className={`rounded px-3 py-1 text-sm ${mode === 'internal' ? 'bg-accent-light text-accent' : 'text-muted hover:text-fg'}`}
          >
            {t('tickets.internal')}
          </button>
          {mailFrom && (
            <button
              type="button"
              aria-pressed={mode === 'email'}
              onClick={() => setMode('email')}
              className={`rounded px-3 py-1 text-sm ${mode === 'email' ? 'bg-accent-light text-accent' : 'text-muted hover:text-fg'}`}
            >
              {t('tickets.emailReply')}
            </button>
          )}
        </div>
        <textarea
          rows={3}
          className="w-full rounded border border-line bg-bg px-3 py-2 text-sm"
          placeholder={mode === 'email' ? t('tickets.replyPlaceholder') : t('tickets.commentPlaceholder')}
          aria-label={mode === 'email' ? t('tickets.replyPlaceholder') : t('tickets.commentPlaceholder')}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <AttachmentPanel entityType="ticket_message" entityId={`draft_${ticket.id}`} ticketId={ticket.id} />
        <div className="flex justify-end">
          <button
            type="button"
            disabled={sending || !text.trim()}
            onClick={() => void send()}
            className="rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover disabled:opacity-50"
          >
            {sending ? '...' : mode === 'email' ? t('tickets.send') : t('common.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
