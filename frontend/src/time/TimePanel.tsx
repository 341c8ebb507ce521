import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Download, Pencil, Ticket, Trash2 } from 'lucide-react';
import * as api from './api';
import * as workspaceApi from '../workspace/api';
import { saveDialog, writeTextFile, downloadText, openPath } from '../lib/host-files';
import { toast } from '../lib/toast';
import { toastSaved } from '../components/record';
import { log } from '../lib/logger';
import { userErrorMessage } from '../i18n/user-error';
import { useSettingsStore } from '../lib/settings-store';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { AttachmentPanel } from '../attachments/attachment-panel';
import type { TimeEntry } from './api';
import { entryDate, entryTime, formatAmount, formatSumHours, fromLocalInput, toLocalInput, totalShownMinutes } from './format';
import { buildTimeReport, reportFileName } from './report';

export const TIME_ENTRY_CHANGED = 'brisel:time-entry-changed';

/** The summary line's parts: sums, VAT and count. */
export function timeSums(entries: TimeEntry[], vatRate: number) {
  const minutes = totalShownMinutes(entries);
  const cost = entries.reduce((s, e) => s + (e.cost ?? 0), 0);
  const vat = vatRate > 0 && cost > 0 ? (cost * vatRate) / 100 : 0;
  return { minutes, cost, vat, hours: formatSumHours(minutes) };
}

interface Draft {
  task: string;
  startedAt: string;
  stoppedAt: string;
  notes: string;
}

/** The tenant's time entries with inline editing and the monthly report. */
export function TimePanel({ tenantId }: { tenantId: string }) {
  const { t, i18n } = useTranslation();
  const currency = useSettingsStore((s) => s.currency || '€');
  const vatRate = useSettingsStore((s) => s.globalVatRate);
  const [entries, setEntries] = useState<TimeEntry[]>([]);
  const [editing, setEditing] = useState<{ id: string; draft: Draft; initial: Draft } | null>(null);
  const [deleting, setDeleting] = useState<TimeEntry | null>(null);
  const language = i18n.language === 'de' ? 'de' : 'en';

  const load = useCallback(async () => {
    try {
      setEntries((await workspaceApi.getTimeEntries(tenantId)) as TimeEntry[]);
    } catch (e) {
      toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
    }
  }, [tenantId, t]);

  useEffect(() => {
    void load();
  }, [load]);

  const changed = () => {
    void load();
    window.dispatchEvent(new CustomEvent(TIME_ENTRY_CHANGED));
  };

  const startEdit = (e: TimeEntry) => {
    const draft = { task: e.task, startedAt: toLocalInput(e.started_at), stoppedAt: toLocalInput(e.stopped_at), notes: e.notes ?? '' };
    setEditing({ id: e.id, draft, initial: draft });
  };

  const saveEdit = async () => {
    if (!editing) return;
    const { draft, initial } = editing;
    try {
      // Times go only when changed: the fields hold minutes, and the back
      // end recomputes the duration from the two times, so an untouched
      // field must keep the stored seconds (and the paused time) as they are.
      const saved = await api.updateTimeEntry(editing.id, {
        task: draft.task || null,
        categoryId: null,
        notes: draft.notes || null,
        startedAt: draft.startedAt !== initial.startedAt ? fromLocalInput(draft.startedAt) : null,
        stoppedAt: draft.stoppedAt !== initial.stoppedAt ? fromLocalInput(draft.stoppedAt) : null,
      });
      toastSaved(saved, t('common.saved'));
      setEditing(null);
      changed();
    } catch (e) {
      toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
    }
  };

  const runDelete = async (entry: TimeEntry) => {
    try {
      await api.deleteTimeEntry(entry.id);
      setDeleting(null);
      toast('info', t('timeEntries.moved'));
      changed();
    } catch (e) {
      setDeleting(null);
      toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
    }
  };

  const report = async () => {
    const now = new Date();
    const html = buildTimeReport(entries, {
      language,
      currency,
      vatRate,
      now,
      texts: {
        title: t('timeEntries.reportTitle'),
        hintPress: t('timeEntries.hintPress'),
        hintKey: t('timeEntries.hintKey'),
        hintRest: t('timeEntries.hintRest'),
        date: t('timeEntries.date'),
        time: t('timeEntries.time'),
        description: t('timeEntries.description'),
        duration: t('timeEntries.duration'),
        amount: t('timeEntries.amount'),
        total: t('timeEntries.total'),
        vat: t('timeEntries.vat'),
        gross: t('timeEntries.gross'),
        created: t('timeEntries.created'),
      },
    });
    const name = reportFileName(now);
    try {
      const path = await saveDialog({ defaultPath: name, filters: [{ name: 'HTML', extensions: ['html'] }] });
      if (!path) return;
      await writeTextFile(path, html);
      await openPath(path);
      toast('success', t('timeEntries.reportSaved'));
    } catch (e) {
      log.warn('time report', e);
      downloadText(name, html, 'text/html');
      toast('success', t('timeEntries.reportDownloaded'));
    }
  };

  if (entries.length === 0)
    return (
      <p className="py-8 text-center text-sm text-muted" data-testid="time-empty">
        {t('timeEntries.empty')} {t('timeEntries.emptyHint')}
      </p>
    );

  const sums = timeSums(entries, vatRate);
  const field = 'rounded border border-line bg-surface px-2 py-1 text-sm';
  return (
    <div className="space-y-2" data-testid="time-panel">
      <div className="flex items-center gap-3 text-sm" data-testid="time-sum">
        <span>
          Σ {sums.hours}
          {sums.cost > 0 && ` · ${formatAmount(sums.cost, currency)}`}
          {sums.vat > 0 && ` + ${formatAmount(sums.vat, currency)} ${t('timeEntries.vat')}`}
          {` · ${t('timeEntries.entries', { count: entries.length })}`}
        </span>
        <button type="button" onClick={() => void report()} className="ml-auto flex items-center gap-1 rounded border border-line px-2 py-0.5 text-xs">
          <Download size={12} /> {t('timeEntries.pdf')}
        </button>
      </div>
      <ul className="space-y-2">
        {entries.map((e) =>
          editing?.id === e.id ? (
            <li key={e.id} data-entity-id={e.id} className="space-y-2 rounded border-2 border-accent p-3">
              <input aria-label={t('timer.task')} placeholder={t('timer.task')} className={`${field} w-full`} value={editing.draft.task}
                onChange={(ev) => setEditing({ ...editing, draft: { ...editing.draft, task: ev.target.value } })} />
              <div className="flex gap-2">
                <label className="flex-1 text-xs text-muted">
                  {t('timeEntries.startTime')}
                  <input type="datetime-local" aria-label={t('timeEntries.startTime')} className={`${field} w-full`} value={editing.draft.startedAt}
                    onChange={(ev) => setEditing({ ...editing, draft: { ...editing.draft, startedAt: ev.target.value } })} />
                </label>
                <label className="flex-1 text-xs text-muted">
                  {t('timeEntries.endTime')}
                  <input type="datetime-local" aria-label={t('timeEntries.endTime')} className={`${field} w-full`} value={editing.draft.stoppedAt}
                    onChange={(ev) => setEditing({ ...editing, draft: { ...editing.draft, stoppedAt: ev.target.value } })} />
                </label>
              </div>
              <input aria-label={t('timer.note')} placeholder={t('timer.note')} className={`${field} w-full`} value={editing.draft.notes}
                onChange={(ev) => setEditing({ ...editing, draft: { ...editing.draft, notes: ev.target.value } })} />
              <AttachmentPanel entityType="time_entry" entityId={e.id} />
              <div className="flex justify-end gap-2">
                <button type="button" onClick={() => setEditing(null)} className="rounded px-3 py-1 text-sm">{t('common.cancel')}</button>
                <button type="button" onClick={() => void saveEdit()} className="rounded bg-accent px-3 py-1 text-sm text-white">{t('common.save')}</button>
              </div>
            </li>
          ) : (
            <li key={e.id} data-entity-id={e.id} className="group flex items-start gap-3 rounded border border-line p-3 text-sm">
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-2">
                  <b data-entry-task>{e.task}</b>
                  {e.category_name && <span className="rounded-full bg-sidebar px-2 text-xs">{e.category_name}</span>}
                  {e.ticket_id && (
                    <span className="flex items-center gap-1 rounded-full bg-sidebar px-2 text-xs" data-entry-ticket>
                      <Ticket size={10} /> {t('timeEntries.ticket')}
                    </span>
                  )}
                </div>
                <div className="text-xs text-muted">
                  {entryDate(e.started_at, language)} · {entryTime(e.started_at)}
                  {e.stopped_at && ` – ${entryTime(e.stopped_at)}`}
                  {e.notes && ` · ${e.notes}`}
                </div>
              </div>
              <div className="text-right">
                <div className="font-mono text-accent" data-entry-duration>{e.duration_formatted}</div>
                {(e.cost ?? 0) > 0 && <div className="text-xs">{formatAmount(e.cost ?? 0, currency)}</div>}
              </div>
              <div className="flex gap-1 opacity-0 group-hover:opacity-100 focus-within:opacity-100">
                <button type="button" aria-label={t('common.edit')} title={t('common.edit')} onClick={() => startEdit(e)}>
                  <Pencil size={14} />
                </button>
                <button type="button" aria-label={t('common.delete')} title={t('common.delete')} onClick={() => setDeleting(e)}>
                  <Trash2 size={14} />
                </button>
              </div>
            </li>
          ),
        )}
      </ul>
      {deleting && (
        <ConfirmDialog
          title={t('common.delete')}
          message={t('timeEntries.deleteConfirm', { name: deleting.task })}
          confirmLabel={t('common.delete')}
          danger
          onConfirm={() => void runDelete(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </div>
  );
}
