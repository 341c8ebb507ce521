import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { RotateCcw, Trash2 } from 'lucide-react';
import * as api from './api';
import { useTenantStore } from '../lib/tenant-store';
import { toast } from '../lib/toast';
import { userErrorMessage } from '../i18n/user-error';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { VirtualChildren, toastQueued, toastSaved } from '../components/record';
import { useRefetchSubscription } from '../lib/refetch';

const TRASH_TYPES = ['trash'];

// The trash of the whole vault: what was deleted in the last 30 days, with
// restore, permanent deletion of one entry and emptying everything.

/** Members that name a record, in the order they are tried. */
const NAME_MEMBERS = ['name', 'title', 'software_name', 'risk_name', 'task', 'label'] as const;

/** Every record type the trash can hold (the entity catalogue's words), each named in the texts. */
export const TYPE_KEYS: ReadonlySet<string> = new Set([
  'tenant',
  'credential',
  'license',
  'contract',
  'infrastructure',
  'infra_connection',
  'document',
  'risk_assessment',
  'backup_solution',
  'time_entry',
  'kb_article',
  'email_account',
  'ticket',
  'invoice',
  'vulnerability',
  'problem',
  'dr_test',
  'change_request',
  'business_function',
  'vendor',
  'service',
  'incident_runbook',
  'compliance_report',
]);

const filled = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** The name and tenant of a trashed record as far as its stored data tells. */
export function trashEntryLabel(entityData: string): { name: string; tenantName: string | null; tenantId: string | null } {
  let data: unknown;
  try {
    data = JSON.parse(entityData);
  } catch {
    return { name: '–', tenantName: null, tenantId: null };
  }
  if (!data || typeof data !== 'object' || Array.isArray(data)) return { name: '–', tenantName: null, tenantId: null };
  const record = data as Record<string, unknown>;
  const name = NAME_MEMBERS.map((m) => record[m]).find(filled) ?? '–';
  return {
    name,
    tenantName: filled(record.tenant_name) ? record.tenant_name : null,
    tenantId: filled(record.tenant_id) ? record.tenant_id : null,
  };
}

/** The message and tone of the toast after a restore. */
export function restoreMessage(answer: unknown, restored: string): { type: 'success' | 'warning'; message: string } {
  const message = typeof answer === 'string' && answer !== 'OK' ? answer : restored;
  return { type: /Warnungen|warnings/.test(message) ? 'warning' : 'success', message };
}

function TrashRow({ entry, onRestore, onDelete }: { entry: api.TrashEntry; onRestore: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const label = trashEntryLabel(String(entry.entity_data ?? ''));
  // Snapshots carry the tenant's id rather than its name; the tenant list
  // still knows the name while the tenant itself is not deleted.
  const tenantName = useTenantStore((s) =>
    label.tenantName ?? (label.tenantId ? (s.tenants.find((x) => x.id === label.tenantId)?.name ?? null) : null),
  );
  const type = TYPE_KEYS.has(entry.entity_type) ? t(`trash.types.${entry.entity_type}`) : entry.entity_type;
  return (
    <li
      className="flex items-center gap-3 rounded-lg border border-line bg-surface px-3 py-2"
      data-trash-entry={entry.id}
      data-trash-name={label.name}
    >
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">{label.name}</div>
        <div className="truncate text-xs text-muted" data-testid="trash-entry-meta">
          {type}
          {tenantName ? ` · ${tenantName}` : ''}
          {` · ${t('trash.daysLeft', { count: entry.days_remaining })}`}
        </div>
      </div>
      <button
        type="button"
        onClick={onRestore}
        className="flex items-center gap-1 rounded border border-line px-2 py-1 text-xs hover:bg-sidebar"
      >
        <RotateCcw size={14} aria-hidden="true" /> {t('trash.restore')}
      </button>
      <button
        type="button"
        onClick={onDelete}
        className="flex items-center gap-1 rounded border border-line px-2 py-1 text-xs text-error hover:bg-sidebar"
      >
        <Trash2 size={14} aria-hidden="true" /> {t('common.delete')}
      </button>
    </li>
  );
}

export function TrashView() {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<api.TrashEntry[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [deleteId, setDeleteId] = useState<string | null>(null);
  const [emptying, setEmptying] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoadError(null);
    try {
      const list = await api.getTrash();
      if (alive.current) setEntries(Array.isArray(list) ? list : []);
    } catch (e) {
      if (alive.current) setLoadError(userErrorMessage(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);
  useRefetchSubscription(TRASH_TYPES, () => void load());

  const failed = (e: unknown) => toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);

  const restore = async (id: string) => {
    try {
      const answer = await api.restoreFromTrash(id);
      if (!toastQueued(answer)) {
        const { type, message } = restoreMessage(answer, t('trash.restored'));
        toast(type, message);
      }
      await load();
      void useTenantStore.getState().fetchTenants();
    } catch (e) {
      failed(e);
    }
  };

  const deleteOne = async (id: string) => {
    try {
      toastSaved(await api.permanentlyDelete(id), t('trash.deleted'), 'info');
      await load();
    } catch (e) {
      failed(e);
    } finally {
      if (alive.current) setDeleteId(null);
    }
  };

  const emptyAll = async () => {
    try {
      const count = await api.emptyTrash();
      // A queued emptying has removed nothing yet: the list stays until it is sent.
      if (toastQueued(count)) return;
      toast('info', `${typeof count === 'number' ? count : 0} ${t('trash.deleted')}`);
      if (alive.current) setEntries([]);
    } catch (e) {
      failed(e);
    } finally {
      if (alive.current) setEmptying(false);
    }
  };

  return (
    <div className="mx-auto max-w-3xl p-6" data-view="trash" data-testid="trash-view">
      <div className="mb-4 flex items-center gap-2">
        <Trash2 size={20} aria-hidden="true" />
        <h1 className="text-xl font-semibold">{t('trash.title')}</h1>
        <div className="flex-1" />
        {entries && entries.length > 0 && !loadError && (
          <button type="button" onClick={() => setEmptying(true)} className="text-sm text-error hover:underline">
            {t('trash.emptyAll')}
          </button>
        )}
      </div>
      {loadError !== null ? (
        <div role="alert" className="rounded-lg border border-error p-4 text-sm" data-testid="trash-load-error">
          <p>{`${t('trash.loadFailed')}: ${loadError}`}</p>
          <button
            type="button"
            onClick={() => void load()}
            className="mt-2 rounded border border-line px-3 py-1 text-sm hover:bg-sidebar"
          >
            {t('trash.retry')}
          </button>
        </div>
      ) : entries === null ? (
        <p className="text-sm text-muted">{t('common.loading')}</p>
      ) : entries.length === 0 ? (
        <p className="text-sm text-muted" data-testid="trash-empty">
          {t('trash.empty')}
        </p>
      ) : (
        <>
          <VirtualChildren estimateSize={64}>
            <ul className="flex flex-col gap-2">
              {entries.map((entry) => (
                <TrashRow
                  key={entry.id}
                  entry={entry}
                  onRestore={() => void restore(entry.id)}
                  onDelete={() => setDeleteId(entry.id)}
                />
              ))}
            </ul>
          </VirtualChildren>
          <p className="mt-4 text-xs text-muted">{t('trash.autoPurge')}</p>
        </>
      )}
      {deleteId !== null && (
        <ConfirmDialog
          title={t('common.delete')}
          message={t('trash.deleteConfirm')}
          confirmLabel={t('common.delete')}
          danger
          onConfirm={() => void deleteOne(deleteId)}
          onCancel={() => setDeleteId(null)}
        />
      )}
      {emptying && (
        <ConfirmDialog
          title={t('trash.emptyAll')}
          message={t('trash.emptyConfirm')}
          confirmLabel={t('trash.emptyAll')}
          danger
          onConfirm={() => void emptyAll()}
          onCancel={() => setEmptying(false)}
        />
      )}
    </div>
  );
}

export default TrashView;
