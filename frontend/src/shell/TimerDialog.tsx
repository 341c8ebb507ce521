import { useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Clock } from 'lucide-react';
import * as tenantsApi from '../tenants/api';
import * as timeApi from '../time/api';
import type { Tenant } from '../tenants/api';
import type { TimeCategory } from '../time/api';
import { formatHms } from '../time/format';
import { Modal } from '../components/Modal';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { errorText } from '../i18n/user-error';
import { useWorkingOnStore } from '../lib/working-on';

export interface TimerDialogProps {
  /** Absent: start mode (a new timer with tenant and task). */
  timerId?: string;
  elapsed: number;
  prefilledTenantId?: string | null;
  prefilledTask?: string | null;
  onSaved: () => void;
  onDiscard: () => void;
  onClose: () => void;
}

/** Books a stopped timer as a time entry, or starts one with tenant and task. */
export function TimerDialog({ timerId, elapsed, prefilledTenantId, prefilledTask, onSaved, onDiscard, onClose }: TimerDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const [tenants, setTenants] = useState<Tenant[]>([]);
  const [categories, setCategories] = useState<TimeCategory[]>([]);
  const [tenantId, setTenantId] = useState(prefilledTenantId ?? '');
  const [task, setTask] = useState(prefilledTask ?? '');
  const [categoryId, setCategoryId] = useState('');
  const [notes, setNotes] = useState('');
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    tenantsApi.getTenants().then(
      (list) => {
        if (!live) return;
        setTenants(list);
        // The timer's own tenant, else the one being worked on, else the first.
        const workingOn = useWorkingOnStore.getState().tenantId;
        const proposed = list.find((x) => x.id === workingOn) ?? list[0];
        if (!prefilledTenantId && proposed) setTenantId((current) => current || proposed.id);
      },
      (e) => log.warn('load tenants', e),
    );
    timeApi.getTimeCategories().then(
      (list) => live && setCategories(list),
      (e) => log.warn('time-categories', t('timer.categoriesFailed'), e),
    );
    return () => {
      live = false;
    };
  }, [prefilledTenantId, t]);

  const canSave = !!tenantId && task.trim() !== '' && !busy;

  const save = async () => {
    if (!canSave) return;
    setBusy(true);
    if (timerId) {
      try {
        await timeApi.stopTimer({
          timer_id: timerId,
          tenant_id: tenantId,
          task,
          ...(categoryId ? { category_id: categoryId } : {}),
          ...(notes ? { notes } : {}),
        });
        onSaved();
      } catch (e) {
        log.error('stop-timer', e);
        setBusy(false);
      }
      return;
    }
    try {
      await timeApi.startTimer({ tenant_id: tenantId, task });
    } catch (e) {
      toast('warning', errorText(e));
    }
    onSaved();
  };

  return (
    <Modal onClose={onClose} labelledBy={titleId}>
      <div className="space-y-3 p-5" data-testid="timer-dialog">
        <div className="flex items-center gap-2">
          <Clock size={18} className="text-accent" aria-hidden="true" />
          <h2 id={titleId} className="text-lg font-semibold">
            {timerId ? t('timer.record') : t('timer.start')}
          </h2>
          <span className="ml-auto font-mono text-accent" data-testid="timer-dialog-elapsed">
            {formatHms(elapsed)}
          </span>
        </div>
        <select
          aria-label={t('timer.chooseTenant')}
          value={tenantId}
          onChange={(e) => setTenantId(e.target.value)}
          className="w-full rounded border border-line bg-surface px-2 py-1 text-sm"
        >
          <option value="">{t('timer.chooseTenant')}</option>
          {tenants.map((x) => (
            <option key={x.id} value={x.id}>
              {x.name}
            </option>
          ))}
        </select>
        <input
          autoFocus
          value={task}
          onChange={(e) => setTask(e.target.value)}
          placeholder={t('timer.task')}
          aria-label={t('timer.task')}
          className="w-full rounded border border-line bg-surface px-2 py-1 text-sm"
        />
        <select
          aria-label={t('timer.category')}
          value={categoryId}
          onChange={(e) => setCategoryId(e.target.value)}
          className="w-full rounded border border-line bg-surface px-2 py-1 text-sm"
        >
          <option value="">{t('timer.category')}</option>
          {categories.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
        <textarea
          value={notes}
          onChange={(e) => setNotes(e.target.value)}
          placeholder={t('timer.note')}
          aria-label={t('timer.note')}
          rows={2}
          className="w-full rounded border border-line bg-surface px-2 py-1 text-sm"
        />
        <div className="flex justify-end gap-2">
          <button type="button" onClick={() => setAsking(true)} className="rounded px-3 py-1 text-sm text-error hover:bg-sidebar">
            {t('timer.discard')}
          </button>
          <button
            type="button"
            disabled={!canSave}
            onClick={() => void save()}
            className="rounded bg-accent px-3 py-1 text-sm text-white disabled:opacity-50"
          >
            {t('common.save')}
          </button>
        </div>
      </div>
      {asking && (
        <ConfirmDialog
          title={t('timer.discard')}
          message={t('timer.discardConfirm')}
          confirmLabel={t('timer.discard')}
          danger
          onConfirm={() => {
            setAsking(false);
            onDiscard();
          }}
          onCancel={() => setAsking(false)}
        />
      )}
    </Modal>
  );
}
