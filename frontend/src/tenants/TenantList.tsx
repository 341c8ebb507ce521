import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CheckSquare, ListChecks, Square, Star, X } from 'lucide-react';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ContextMenu, useContextMenu } from '../components/ContextMenu';
import { Modal } from '../components/Modal';
import { toastQueued, toastSaved } from '../components/record';
import { ExportDialog } from '../export/ExportDialog';
import * as api from './api';
import type { Tenant } from './api';
import { isOfflineResult } from '../lib/invoke';
import { useTenantStore } from '../lib/tenant-store';
import { toast } from '../lib/toast';
import { errorText, userErrorMessage } from '../i18n/user-error';
import { TenantCreateDialog, TenantEditDialog } from './TenantDialogs';
import { tenantLogoUrl } from './tenant-form';
import { DialogButtons } from '../components/DialogButtons';

type Named = { id: string; name: string };
type Dialog =
  | { kind: 'create' }
  | { kind: 'edit'; id: string }
  | { kind: 'export'; tenant: Named }
  | { kind: 'merge'; tenant: Named }
  | { kind: 'delete'; tenant: Named }
  | { kind: 'bulk' };

/** Shown when the filter is empty or the lower-cased name contains it. */
export function matchesFilter(name: string, filter: string): boolean {
  return !filter || name.toLowerCase().includes(filter.toLowerCase());
}

function MergeDialog({ source, onClose }: { source: Named; onClose: () => void }) {
  const { t } = useTranslation();
  const tenants = useTenantStore((s) => s.tenants);
  const [target, setTarget] = useState('');
  const [busy, setBusy] = useState(false);
  const merge = async () => {
    if (!target || busy) return;
    setBusy(true);
    try {
      const answer = await api.mergeTenants(source.id, target);
      toastSaved(answer, String(answer));
      onClose();
      void useTenantStore.getState().fetchTenants();
    } catch (failure) {
      toast('warning', errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal onClose={onClose} ariaLabel={t('tenants.merge.title')} panelClassName="w-full max-w-md">
      <div className="flex flex-col gap-3 p-5" data-testid="merge-dialog">
        <h2 className="text-lg font-semibold">{t('tenants.merge.title')}</h2>
        <p className="text-sm">{t('tenants.merge.text', { name: source.name })}</p>
        <select className="rounded border bg-surface px-2 py-1" aria-label={t('tenants.merge.select')} value={target} onChange={(e) => setTarget(e.target.value)}>
          <option value="">{t('tenants.merge.select')}</option>
          {tenants.filter((x) => x.id !== source.id).map((x) => (
            <option key={x.id} value={x.id}>
              {x.name}
            </option>
          ))}
        </select>
        <DialogButtons onCancel={onClose} onConfirm={() => void merge()} confirmLabel={t('tenants.merge.action')} />
      </div>
    </Modal>
  );
}

/** The tenant's logo, or without one (or when it fails to load) a dot in its colour. */
function TenantMark({ tenant }: { tenant: Tenant }) {
  const url = tenantLogoUrl(tenant.logo_path);
  const [failed, setFailed] = useState<string | null>(null);
  if (url && failed !== url)
    return <img src={url} alt="" className="h-5 w-5 shrink-0 rounded object-contain" onError={() => setFailed(url)} />;
  return <span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ backgroundColor: tenant.color || 'var(--color-accent)' }} />;
}

/** The tenants of the open vault in the sidebar. */
export function TenantList() {
  const { t } = useTranslation();
  const tenants = useTenantStore((s) => s.tenants);
  const selectedId = useTenantStore((s) => s.selectedId);
  const [filter, setFilter] = useState('');
  const [multi, setMulti] = useState(false);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const { menu, openMenu, closeMenu } = useContextMenu();

  const leaveMulti = () => {
    setMulti(false);
    setChosen(new Set());
  };
  const toggleChosen = (id: string) =>
    setChosen((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const deleteOne = async (tenant: Named) => {
    setDialog(null);
    try {
      toastSaved(await useTenantStore.getState().deleteTenant(tenant.id), t('tenants.deleted'), 'info');
    } catch (failure) {
      toast('error', `${t('common.error')}: ${userErrorMessage(failure)}`);
    }
  };

  // One at a time: the back end sees the deletes in order, a failure does not stop the rest.
  const deleteChosen = async () => {
    setDialog(null);
    let done = 0;
    let queued: unknown = null;
    for (const id of chosen) {
      try {
        const answer = await useTenantStore.getState().deleteTenant(id);
        if (isOfflineResult(answer)) queued = answer;
        done += 1;
      } catch (failure) {
        toast('error', `${t('common.error')}: ${userErrorMessage(failure)}`);
      }
    }
    toast('info', t('tenants.bulk.done', { count: done }));
    toastQueued(queued);
    leaveMulti();
    void useTenantStore.getState().fetchTenants();
  };

  const shown = tenants.filter((x) => matchesFilter(x.name, filter));

  return (
    <div className="flex flex-col gap-1 p-2" data-testid="tenant-list">
      <div className="group flex items-center justify-between px-1">
        <span className="text-xs font-semibold uppercase text-muted">{t('tenants.title')}</span>
        {tenants.length > 0 &&
          (multi ? (
            <span className="flex items-center gap-2 text-xs">
              <button type="button" title={t('tenants.selectAll')} onClick={() => setChosen(new Set(tenants.map((x) => x.id)))}>
                {t('tenants.all')}
              </button>
              <button type="button" aria-label={t('common.close')} onClick={leaveMulti}>
                <X size={14} />
              </button>
            </span>
          ) : (
            <button type="button" className="opacity-0 group-hover:opacity-100" title={t('tenants.multiSelect')} aria-label={t('tenants.multiSelect')} onClick={() => setMulti(true)}>
              <ListChecks size={14} />
            </button>
          ))}
      </div>
      {tenants.length > 5 && (
        <div className="relative">
          <input
            className="w-full rounded border bg-surface px-2 py-1 text-sm"
            placeholder={t('tenants.filter')}
            aria-label={t('tenants.filter')}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
          {filter && (
            <button type="button" className="absolute right-1 top-1.5 text-muted" aria-label={t('common.clearFilter')} onClick={() => setFilter('')}>
              <X size={14} />
            </button>
          )}
        </div>
      )}
      {tenants.length === 0 && (
        <div className="flex flex-col items-start gap-2 p-2 text-sm text-muted">
          <p>{t('tenants.empty')}</p>
          <button type="button" className="text-accent" onClick={() => setDialog({ kind: 'create' })}>
            {t('tenants.new')}
          </button>
        </div>
      )}
      <ul className="flex flex-col">
        {shown.map((tenant) => {
          const highlighted = multi ? chosen.has(tenant.id) : tenant.id === selectedId;
          return (
            <li
              key={tenant.id}
              data-tenant={tenant.name}
              aria-selected={highlighted}
              className={`group flex cursor-pointer items-center gap-2 rounded px-2 py-1 text-sm ${highlighted ? 'bg-accent-light text-accent' : 'hover:bg-surface'}`}
              onClick={() => (multi ? toggleChosen(tenant.id) : useTenantStore.getState().selectTenant(tenant.id))}
              onContextMenu={(e) => {
                if (multi) return;
                const named = { id: tenant.id, name: tenant.name };
                openMenu(e, [
                  { label: t('common.edit'), action: () => setDialog({ kind: 'edit', id: tenant.id }) },
                  { label: t('tenants.export'), action: () => setDialog({ kind: 'export', tenant: named }) },
                  { separator: true },
                  { label: t('tenants.merge.menu'), action: () => setDialog({ kind: 'merge', tenant: named }) },
                  {
                    label: t('tenants.multiSelect'),
                    action: () => {
                      setMulti(true);
                      setChosen(new Set([tenant.id]));
                    },
                  },
                  { separator: true },
                  { label: t('common.delete'), danger: true, action: () => setDialog({ kind: 'delete', tenant: named }) },
                ]);
              }}
            >
              {multi ? (
                chosen.has(tenant.id) ? <CheckSquare size={14} /> : <Square size={14} />
              ) : (
                <TenantMark tenant={tenant} />
              )}
              <span className="flex-1 truncate">{tenant.name}</span>
              {!multi && (
                <button
                  type="button"
                  aria-label={t('tenants.favorite')}
                  aria-pressed={tenant.is_favorite === true}
                  className={tenant.is_favorite ? 'text-warning' : 'opacity-0 group-hover:opacity-40'}
                  onClick={(e) => {
                    e.stopPropagation();
                    void useTenantStore.getState().toggleFavorite(tenant.id).then(toastQueued);
                  }}
                >
                  <Star size={14} fill={tenant.is_favorite ? 'currentColor' : 'none'} />
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {multi && chosen.size > 0 && (
        <button type="button" className="mt-2 rounded bg-error px-2 py-1 text-sm text-white" onClick={() => setDialog({ kind: 'bulk' })}>
          {t('tenants.bulk.button', { count: chosen.size })}
        </button>
      )}
      {menu && <ContextMenu items={menu.items} x={menu.x} y={menu.y} onClose={closeMenu} />}
      {dialog?.kind === 'create' && (
        <TenantCreateDialog
          onClose={() => setDialog(null)}
          onCreated={() => {
            setDialog(null);
            void useTenantStore.getState().fetchTenants();
          }}
        />
      )}
      {dialog?.kind === 'edit' && (
        <TenantEditDialog tenantId={dialog.id} onClose={() => setDialog(null)} onUpdated={() => void useTenantStore.getState().fetchTenants()} />
      )}
      {dialog?.kind === 'export' && (
        <ExportDialog tenantId={dialog.tenant.id} tenantName={dialog.tenant.name} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === 'merge' && <MergeDialog source={dialog.tenant} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete' && (
        <ConfirmDialog
          title={t('tenants.deleteTitle')}
          message={t('tenants.deleteConfirm', { name: dialog.tenant.name })}
          confirmLabel={t('common.delete')}
          danger
          onConfirm={() => void deleteOne(dialog.tenant)}
          onCancel={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'bulk' && (
        <ConfirmDialog
          title={t('tenants.bulk.title')}
          message={t('tenants.bulk.confirm', { count: chosen.size })}
          confirmLabel={t('tenants.bulk.button', { count: chosen.size })}
          danger
          onConfirm={() => void deleteChosen()}
          onCancel={() => setDialog(null)}
        />
      )}
    </div>
  );
}
