import { Link2Off, Server } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, inputClass, runRegisterChange, useDetailRead } from '../components/record';
import { getInfrastructure, type Infrastructure } from '../infrastructure/api';
import { useTenantStore } from '../lib/tenant-store';
import { toast } from '../lib/toast';
import { addFunctionAsset, getFunctionAssets, removeFunctionAsset, type BusinessFunction, type FunctionAsset } from './api';

const INFRASTRUCTURE = 'infrastructure';

/** A business function's linked infrastructure items, as the vault holds them: listed, added and removed. */
export function FunctionAssets({ fn }: { fn: BusinessFunction }) {
  const { t } = useTranslation();
  const tenants = useTenantStore((s) => s.tenants);
  const [items, setItems] = useState<Infrastructure[]>([]);
  const [chosen, setChosen] = useState('');

  const { value: links, read } = useDetailRead(async () => {
    const answer = await getFunctionAssets(fn.id);
    return Array.isArray(answer) ? answer : [];
  }, fn.id);

  // The function's tenant, or every tenant for a function of none.
  const tenantIds = fn.tenant_id ? [fn.tenant_id] : tenants.map((tenant) => tenant.id);
  const tenantKey = tenantIds.join(',');
  useEffect(() => {
    let live = true;
    const ids = tenantKey ? tenantKey.split(',') : [];
    Promise.all(ids.map((id) => getInfrastructure(id)))
      .then((lists) => live && setItems(lists.flatMap((list) => (Array.isArray(list) ? list : []))))
      .catch((failure: unknown) => toast('error', errorText(failure)));
    return () => {
      live = false;
    };
  }, [tenantKey]);

  const shown = (links ?? []).filter((l) => l.asset_type === INFRASTRUCTURE);
  const nameOf = (l: FunctionAsset) => items.find((i) => i.id === l.asset_id)?.name ?? l.asset_id;
  const tenantName = (id: string) => tenants.find((tenant) => tenant.id === id)?.name ?? id;

  const add = async () => {
    const assetId = chosen;
    const link = async () => {
      try {
        return await addFunctionAsset(fn.id, INFRASTRUCTURE, assetId);
      } catch (failure) {
        // Linked meanwhile elsewhere (another window, a teammate): the list shows it once read again.
        if (!/^E_(CONFLICT|HTTP_409):/.test(errorText(failure))) throw failure;
        void read();
        throw t('bia.assets.already');
      }
    };
    if (await runRegisterChange(link, read, t('common.saved'), 'error')) setChosen('');
  };
  const remove = (id: string) => runRegisterChange(() => removeFunctionAsset(id), read, t('common.saved'), 'error');

  const linked = new Set(shown.map((l) => l.asset_id));
  const choices = items.filter((i) => !linked.has(i.id));
  return (
    <div className="space-y-2" data-testid="bia-assets">
      <div className="text-xs font-semibold text-muted">{t('bia.assets.title')}</div>
      {links !== null && shown.length === 0 && <p className="text-xs text-muted">{t('bia.assets.none')}</p>}
      <ul className="space-y-1">
        {shown.map((l) => (
          <li key={l.id} className="flex items-center gap-2" data-testid="bia-asset">
            <Server size={14} className="text-muted" aria-hidden="true" />
            <span className="font-medium">{nameOf(l)}</span>
            <button
              type="button"
              onClick={() => void remove(l.id)}
              title={t('bia.assets.remove')}
              aria-label={t('bia.assets.remove')}
              className="ml-auto rounded p-1 text-error hover:bg-surface"
            >
              <Link2Off size={14} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
      <div className="flex items-center gap-2">
        <select className={inputClass} aria-label={t('bia.assets.choose')} value={chosen} onChange={(e) => setChosen(e.target.value)}>
          <option value="">{t('bia.assets.choose')}</option>
          {choices.map((i) => (
            <option key={i.id} value={i.id}>
              {fn.tenant_id ? i.name : `${i.name} (${tenantName(i.tenant_id)})`}
            </option>
          ))}
        </select>
        <button type="button" disabled={chosen === ''} onClick={() => void add()} className="shrink-0 rounded bg-accent px-3 py-1 text-xs text-white disabled:opacity-60">
          {t('bia.assets.add')}
        </button>
      </div>
    </div>
  );
}
