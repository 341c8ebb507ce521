import { Link2Off, Plus, Server } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Choice, ExpandableRow, RegisterAddButton, RegisterForm, RegisterFrame, RowActions, Tag, TextArea, TextInput, cellClass, fieldText, filterRegister, hasText, inputClass, runRegisterChange, toastReadFailure, useDetailRead, useRegisterEditor, useRegisterList } from '../components/record';
import {
  addServiceAsset,
  createService,
  deleteService,
  getServiceAssets,
  getServices,
  removeServiceAsset,
  updateService,
  type RegisterInput,
  type Service,
} from './api';
import { ServiceDependencies } from './ServiceDependencies';
import { TONES, putOptional, type Mode, type Tone } from './rules';

export const CRITICALITIES: Record<string, Tone> = { critical: 'red', important: 'orange', standard: 'green' };
export const SERVICE_STATUSES: Record<string, Tone> = { active: 'green', inactive: 'grey', deprecated: 'red' };
export const ASSET_TYPES = ['infrastructure', 'credential', 'license', 'contract'] as const;
export const ASSET_ROLES = ['primary', 'secondary', 'dependency'] as const;

interface ServiceForm {
  name: string;
  description: string;
  owner: string;
  criticality: string;
  status: string;
}

const PRESETS: ServiceForm = { name: '', description: '', owner: '', criticality: 'standard', status: 'active' };

export function serviceInput(f: ServiceForm, mode: Mode): RegisterInput {
  const input: RegisterInput = { name: f.name.trim(), criticality: f.criticality };
  putOptional(input, { description: f.description, owner: f.owner }, mode);
  if (mode === 'update') input.status = f.status;
  return input;
}

const ASSET_PRESETS = { asset_type: 'infrastructure', asset_id: '', role: 'primary' };

/** The assets of the expanded service, with the inline form that links one more. */
function ServiceAssets({ service }: { service: Service }) {
  const { t } = useTranslation();
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState(ASSET_PRESETS);

  const { value: assets, read } = useDetailRead(() => getServiceAssets(service.id), service.id);

  const roleLabel = (role: string) => ((ASSET_ROLES as readonly string[]).includes(role) ? t(`services.roles.${role}`) : role);
  const add = async () => {
    const ok = await runRegisterChange(
      () => addServiceAsset(service.id, form.asset_type, form.asset_id.trim(), form.role),
      read,
      t('common.saved'),
      'error',
    );
    if (ok) {
      setAdding(false);
      setForm(ASSET_PRESETS);
    }
  };

  return (
    <div className="space-y-2 bg-sidebar/40 p-3" data-testid="service-assets">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">{t('services.assets')}</h3>
        {!adding && (
          <button type="button" onClick={() => setAdding(true)} className="rounded border border-line px-2 py-1 text-xs">
            {t('services.linkAsset')}
          </button>
        )}
      </div>
      {assets !== null && assets.length === 0 && <p className="text-xs text-muted">{t('services.noAssets')}</p>}
      {assets?.map((a) => (
        <div key={a.id} className="flex items-center gap-3 text-sm" data-testid="service-asset">
          <span className="rounded bg-surface px-2 py-0.5 text-xs">{a.asset_type}</span>
          <span className="font-mono text-xs">{a.asset_id}</span>
          <span className="text-xs text-muted">{roleLabel(a.role)}</span>
          <button
            type="button"
            onClick={() => void runRegisterChange(() => removeServiceAsset(a.id), read, t('common.saved'), 'error')}
            title={t('services.unlink')}
            aria-label={t('services.unlink')}
            className="rounded p-1 text-error hover:bg-surface"
          >
            <Link2Off size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
      {adding && (
        <div className="flex flex-wrap items-center gap-2" data-testid="service-asset-form">
          <select className={`${inputClass} w-auto`} aria-label={t('services.assetType')} value={form.asset_type} onChange={(e) => setForm({ ...form, asset_type: e.target.value })}>
            {ASSET_TYPES.map((v) => (
              <option key={v} value={v}>
                {t(`services.assetTypes.${v}`)}
              </option>
            ))}
          </select>
          <input
            className={`${inputClass} w-48`}
            placeholder={`${t('services.assetId')} *`}
            aria-label={t('services.assetId')}
            value={form.asset_id}
            onChange={(e) => setForm({ ...form, asset_id: e.target.value })}
          />
          <select className={`${inputClass} w-auto`} aria-label={t('services.role')} value={form.role} onChange={(e) => setForm({ ...form, role: e.target.value })}>
            {ASSET_ROLES.map((v) => (
              <option key={v} value={v}>
                {t(`services.roles.${v}`)}
              </option>
            ))}
          </select>
          <button type="button" disabled={!hasText(form.asset_id)} onClick={() => void add()} className="rounded bg-accent px-3 py-1 text-xs text-white disabled:opacity-60">
            {t('services.addAsset')}
          </button>
          <button
            type="button"
            onClick={() => {
              setAdding(false);
              setForm(ASSET_PRESETS);
            }}
            className="rounded border border-line px-3 py-1 text-xs"
          >
            {t('common.cancel')}
          </button>
        </div>
      )}
    </div>
  );
}

export function ServiceRegister() {
  const { t } = useTranslation();
  const onFailure = useMemo(() => toastReadFailure('error'), []);
  const list = useRegisterList<Service>('ServiceRegister', getServices, null, onFailure);
  const [query, setQuery] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const editor = useRegisterEditor<Service, ServiceForm>({
    presets: PRESETS,
    form: (s) => ({ name: s.name, description: fieldText(s.description), owner: fieldText(s.owner), criticality: s.criticality, status: s.status }),
    input: serviceInput,
    create: createService,
    update: updateService,
    remove: deleteService,
    reload: list.reload,
    failureType: 'error',
    onDeleted: (id) => setExpanded((open) => (open === id ? null : open)),
  });
  const f = editor.form;
  const shown = useMemo(() => filterRegister(list.items, query, (s) => [s.name, s.owner]), [list.items, query]);
  const label = (group: string, value: string, known: Record<string, Tone>) => (value in known ? t(`services.${group}.${value}`) : value);

  return (
    <section data-testid="register-services">
      <RegisterFrame
        heading={{
          icon: <Server size={20} />,
          title: t('services.title'),
          count: list.items.length,
          action: <RegisterAddButton label={t('services.add')} onClick={editor.openNew} icon={<Plus size={16} aria-hidden="true" />} />,
        }}
        search={{ value: query, onChange: setQuery }}
        loading={list.loading}
        empty={shown.length === 0}
        emptyText={t('services.empty')}
        columns={
          <tr>
            <th className={cellClass} aria-label={t('services.expand')} />
            <th className={cellClass}>{t('services.name')}</th>
            <th className={cellClass}>{t('services.owner')}</th>
            <th className={cellClass}>{t('services.criticality')}</th>
            <th className={cellClass}>{t('services.status')}</th>
            <th className={cellClass}>{t('services.actions')}</th>
          </tr>
        }
      >
        {shown.map((s) => (
          <ExpandableRow
            key={s.id}
            open={expanded === s.id}
            onToggle={() => setExpanded(expanded === s.id ? null : s.id)}
            label={t('services.expand')}
            colSpan={6}
            detail={
              <>
                <ServiceAssets service={s} />
                <ServiceDependencies service={s} services={list.items} />
              </>
            }
          >
            <td className={cellClass}>
              <div className="font-medium">{s.name}</div>
              {s.description && <div className="max-w-xs truncate text-xs text-muted">{s.description}</div>}
            </td>
            <td className={cellClass}>{s.owner || '-'}</td>
            <td className={cellClass}>
              <Tag colour={TONES[CRITICALITIES[s.criticality] ?? 'grey']}>{label('criticalities', s.criticality, CRITICALITIES)}</Tag>
            </td>
            <td className={cellClass}>
              <Tag colour={TONES[SERVICE_STATUSES[s.status] ?? 'grey']}>{label('statuses', s.status, SERVICE_STATUSES)}</Tag>
            </td>
            <td className={cellClass}>
              <RowActions onEdit={() => editor.openEdit(s)} onDelete={() => editor.askDelete(s)} />
            </td>
          </ExpandableRow>
        ))}
      </RegisterFrame>
      {editor.open && (
        <RegisterForm title={t('services.add')} editing={editor.editing !== null} required={[f.name]} onSave={editor.save} onClose={editor.close}>
          <TextInput label={t('services.name')} required value={f.name} onChange={editor.put('name')} />
          <TextArea label={t('services.description')} value={f.description} onChange={editor.put('description')} />
          <TextInput label={t('services.owner')} value={f.owner} onChange={editor.put('owner')} />
          <Choice
            label={t('services.criticality')}
            value={f.criticality}
            onChange={editor.put('criticality')}
            options={Object.keys(CRITICALITIES).map((v) => [v, t(`services.criticalities.${v}`)] as const)}
          />
          {editor.editing && (
            <Choice
              label={t('services.status')}
              value={f.status}
              onChange={editor.put('status')}
              options={Object.keys(SERVICE_STATUSES).map((v) => [v, t(`services.statuses.${v}`)] as const)}
            />
          )}
        </RegisterForm>
      )}
      {editor.deleteQuestion}
    </section>
  );
}
