import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as api from '../mail/api';
import { notifyNewMessage, notifyNewTicket, requestNotificationPermission } from '../lib/notifications';
import { isOfflineResult } from '../lib/invoke';
import { toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';

// The tickets view's mail: a round over the active accounts when the view is
// shown and then every five minutes while it stays, and the manual fetch of
// the header button. The back end fetches only when asked; this is the ask.

export const MAIL_ROUND_MS = 300_000;

interface Sums {
  tickets: number;
  messages: number;
  /** A fetch was kept offline: the server is away, so the run stopped there. */
  queued: boolean;
}

// fetch_emails for each account in order; the first failure ends the run.
async function fetchAll(accounts: api.EmailAccount[]): Promise<Sums> {
  const sums = { tickets: 0, messages: 0, queued: false };
  for (const account of accounts) {
    const r = await api.fetchEmails(account.id);
    if (isOfflineResult(r)) return { ...sums, queued: true };
    sums.tickets += r.new_tickets;
    sums.messages += r.new_messages;
  }
  return sums;
}

/** `onFound` reloads the list after a fetch that brought something. */
export function useMailFetch(onFound: () => void) {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const onFoundRef = useRef(onFound);
  onFoundRef.current = onFound;
  const busy = useRef(false);

  const round = useCallback(async () => {
    if (busy.current) return;
    try {
      const accounts = (await api.getEmailAccounts()).filter((a) => a.is_active);
      if (accounts.length === 0) return;
      busy.current = true;
      setRunning(true);
      const sums = await fetchAll(accounts);
      if (sums.tickets > 0 || sums.messages > 0) {
        onFoundRef.current();
        toast('info', t('email.newMail'));
        await requestNotificationPermission();
        if (sums.tickets > 0) notifyNewTicket(t('email.newTickets', { count: sums.tickets }));
        if (sums.messages > 0) notifyNewMessage(t('email.newMessages', { count: sums.messages }));
      }
    } catch {
      // the round is a background chore: a failure waits for the next one
    } finally {
      busy.current = false;
      setRunning(false);
    }
  }, [t]);

  useEffect(() => {
    void round();
    const timer = setInterval(() => void round(), MAIL_ROUND_MS);
    return () => clearInterval(timer);
  }, [round]);

  const fetchNow = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setRunning(true);
    try {
      const all = await api.getEmailAccounts();
      if (all.length === 0) {
        toast('info', t('email.noAccounts'));
        return;
      }
      const sums = await fetchAll(all.filter((a) => a.is_active));
      if (sums.queued) {
        toast('info', t('offline.queued'));
      } else if (sums.tickets > 0 || sums.messages > 0) {
        toast('success', t('email.fetchSummary', { tickets: t('email.newTickets', { count: sums.tickets }), messages: t('email.newMessages', { count: sums.messages }) }));
        onFoundRef.current();
      } else {
        toast('info', t('email.noNewMail'));
      }
    } catch (e) {
      toast('warning', errorText(e));
    } finally {
      busy.current = false;
      setRunning(false);
    }
  }, [t]);

  return { running, fetchNow };
}
