import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Pause, Play, Square } from 'lucide-react';
import * as api from '../time/api';
import { isCommandAvailable } from '../lib/invoke';
import { toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';
import { useRefetchSubscription } from '../lib/refetch';
import { useSettingsStore } from '../lib/settings-store';
import type { TimerStatus } from '../time/api';
import { formatTimerClock } from '../time/format';
import { TimerDialog } from './TimerDialog';

type DialogState = { mode: 'start' } | { mode: 'stop'; timer: TimerStatus } | null;

/** Adds one second to every running timer (the display between reloads). */
export function tick(timers: TimerStatus[]): TimerStatus[] {
  return timers.map((x) => (x.is_running ? { ...x, elapsed_seconds: x.elapsed_seconds + 1 } : x));
}

/** The footer's timers: the running one, the paused ones and the start button. */
export function TimerWidget() {
  const { t } = useTranslation();
  const assignOnStart = useSettingsStore((s) => s.timerAssignOnStart);
  const [timers, setTimers] = useState<TimerStatus[]>([]);
  const [dialog, setDialog] = useState<DialogState>(null);

  const reload = useCallback(async () => {
    try {
      const list = await api.getAllTimers();
      if (Array.isArray(list)) setTimers(list);
    } catch {
      // the previous list stays
    }
  }, []);

  useEffect(() => {
    void (async () => {
      try {
        await api.restoreTimers();
      } catch {
        // the list is read either way
      }
      await reload();
    })();
    // A vault switch brings that vault's stored timers back.
    const onSwitched = () => {
      void api.restoreTimers().catch(() => undefined).then(reload);
    };
    window.addEventListener('brisel:vault-switched', onSwitched);
    return () => window.removeEventListener('brisel:vault-switched', onSwitched);
  }, [reload]);

  // Timers started elsewhere (a ticket's detail) announce themselves this way.
  useRefetchSubscription(['timer'], () => void reload());

  const anyRunning = timers.some((x) => x.is_running);
  useEffect(() => {
    if (!anyRunning) return;
    const handle = window.setInterval(() => setTimers(tick), 1000);
    return () => window.clearInterval(handle);
  }, [anyRunning]);

  const act = async (call: () => Promise<unknown>) => {
    try {
      await call();
    } catch (e) {
      toast('warning', errorText(e));
    }
    await reload();
  };

  const start = () => {
    if (assignOnStart) setDialog({ mode: 'start' });
    else void act(() => api.startTimer(null));
  };

  const running = timers.find((x) => x.is_running);
  const paused = timers.filter((x) => !x.is_running);
  const label = (x: TimerStatus) => x.tenant_name ?? x.task ?? '';
  const tooltip = (x: TimerStatus) => [x.tenant_name, x.task].filter(Boolean).join(' — ');

  return (
    <div className="flex h-full items-center gap-2 px-2 text-xs" data-testid="timer-widget">
      {running && (
        <span className="flex items-center gap-1 rounded-full bg-accent-light px-2 text-accent" data-timer={running.timer_id} data-timer-state="running" title={tooltip(running)}>
          <span className="truncate" style={{ maxWidth: 120 }}>
            {label(running)}
          </span>
          <span className="font-mono" data-timer-clock>
            {formatTimerClock(running.elapsed_seconds)}
          </span>
          <button type="button" aria-label={t('timer.pause')} title={t('timer.pause')} onClick={() => void act(() => api.pauseTimer(running.timer_id))}>
            <Pause size={12} />
          </button>
          <button type="button" aria-label={t('timer.stop')} title={t('timer.stop')} onClick={() => setDialog({ mode: 'stop', timer: running })}>
            <Square size={12} />
          </button>
        </span>
      )}
      {paused.map((x) => (
        <span key={x.timer_id} className="flex items-center gap-1 rounded-full bg-sidebar px-2 text-muted" data-timer={x.timer_id} data-timer-state="paused" title={tooltip(x)}>
          <span className="truncate" style={{ maxWidth: 80 }}>
            {label(x)}
          </span>
          <span className="font-mono" data-timer-clock>
            {formatTimerClock(x.elapsed_seconds)}
          </span>
          <button type="button" aria-label={t('timer.resume')} title={t('timer.resume')} onClick={() => void act(() => api.resumeTimer(x.timer_id))}>
            <Play size={12} />
          </button>
          <button type="button" aria-label={t('timer.stop')} title={t('timer.stop')} onClick={() => setDialog({ mode: 'stop', timer: x })}>
            <Square size={12} />
          </button>
        </span>
      ))}
      <button type="button" aria-label={t('timer.start')} onClick={start} className="flex items-center gap-1 rounded px-2 hover:bg-sidebar" data-testid="timer-start">
        <Play size={12} /> {t('timer.start')}
        {timers.length === 0 && <span className="font-mono text-muted">00:00</span>}
      </button>
      {dialog?.mode === 'start' && (
        <TimerDialog
          elapsed={0}
          onSaved={() => {
            setDialog(null);
            void reload();
          }}
          onDiscard={() => setDialog(null)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.mode === 'stop' && (
        <TimerDialog
          timerId={dialog.timer.timer_id}
          elapsed={timers.find((x) => x.timer_id === dialog.timer.timer_id)?.elapsed_seconds ?? dialog.timer.elapsed_seconds}
          prefilledTenantId={dialog.timer.tenant_id}
          prefilledTask={dialog.timer.task}
          onSaved={() => {
            setDialog(null);
            void reload();
            toast('success', t('timer.recorded'));
            window.dispatchEvent(new CustomEvent('brisel:time-entry-changed'));
          }}
          onDiscard={() => {
            setDialog(null);
            void act(() => api.discardTimer(dialog.timer.timer_id));
          }}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}

/** The widget, when this back end offers timers. */
export function FooterTimers() {
  if (!isCommandAvailable('start_timer') || !isCommandAvailable('get_all_timers')) return null;
  return <TimerWidget />;
}
