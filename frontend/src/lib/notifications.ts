// Desktop notifications of the page (raised by the tickets view's mail
// round). In the desktop window WebKit shows them through the system's
// notification service; the host grants the permission for the application's
// own origin only.

import { i18n } from '../i18n';

// The page ships its logo; it stands in as the notification icon.
const ICON = '/brisel-logo.png';
const CLOSE_AFTER_MS = 10_000;

let granted = false;

function supported(): boolean {
  return typeof window !== 'undefined' && 'Notification' in window;
}

/** Whether notifications may be shown; asks the user once when undecided. */
export async function requestNotificationPermission(): Promise<boolean> {
  if (!supported()) return false;
  if (Notification.permission === 'granted') {
    granted = true;
    return true;
  }
  if (Notification.permission === 'denied') return false;
  try {
    const answer = await Notification.requestPermission();
    if (answer === 'granted') granted = true;
    return answer === 'granted';
  } catch {
    return false;
  }
}

/** Shows a notification when the permission is there; never throws. */
export function notify(title: string, body: string, onClick?: () => void): void {
  try {
    if (!supported()) return;
    if (!granted && Notification.permission !== 'granted') return;
    const n = new Notification(title, { body, icon: ICON, tag: `brisel-${Date.now()}` });
    n.onclick = () => {
      window.focus();
      onClick?.();
      n.close();
    };
    setTimeout(() => n.close(), CLOSE_AFTER_MS);
  } catch {
    // a notification that cannot be shown is no failure of the caller
  }
}

export function notifyNewTicket(subject: string, tenantName?: string): void {
  notify(i18n.t('tickets.notifyNewTicket'), tenantName ? `${tenantName}: ${subject}` : subject);
}

export function notifyNewMessage(text: string, sender?: string): void {
  notify(i18n.t('tickets.notifyNewMessage'), sender ? `${text} ${i18n.t('tickets.notifyFrom')} ${sender}` : text);
}

/** Forgets the remembered permission (tests). */
export function resetNotificationMemory(): void {
  granted = false;
}
