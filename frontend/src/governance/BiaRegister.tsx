import { AlertTriangle, Activity, Clock, Plus } from 'lucide-react';
import { useCallback, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Choice, ExpandableRow, RegisterAddButton, RegisterForm, RegisterFrame, RowActions, Tag, TextArea, TextInput, cellClass, fieldText, filterRegister, formatRegisterDate, toastReadFailure, useRegisterEditor, useRegisterList } from '../components/record';
import { parseTime } from '../lib/times';
import {
  createBusinessFunction,
  deleteBusinessFunction,
  getBusinessFunctions,
  updateBusinessFunction,
  type BusinessFunction,
  type RegisterInput,
} from './api';
import { FunctionAssets } from './FunctionAssets';
import { TONES, durationText, putOptional, putWhole, recoveryTone, type Mode, type Tone } from './rules';

export const TIERS: Record<number, Tone> = { 1: 'red', 2: 'orange', 3: 'green' };

interface FunctionForm {
  name: string;
  description: string;
  criticality_tier: string;
  max_downtime_minutes: string;
  rto_hours: string;
  rpo_hours: string;
  dependencies: string;
  recovery_owner: string;
  recovery_procedure: string;
}

const PRESETS: FunctionForm = {
  name: '',
  description: '',
  criticality_tier: '3',
  max_downtime_minutes: '',
  rto_hours: '',
  rpo_hours: '',
  dependencies: '',
  recovery_owner: '',
  recovery_procedure: '',
};

/** RTO and RPO are stored as whole hours; the settings serve no tenant. */
export function functionInput(f: FunctionForm, mode: Mode): RegisterInput {
  const input: RegisterInput = { name: f.name.trim(), criticality_tier: Math.trunc(Number(f.criticality_tier)) };
  putOptional(
    input,
    { description: f.description, dependencies: f.dependencies, recovery_owner: f.recovery_owner, recovery_procedure: f.recovery_procedure },
    mode,
  );
  putWhole(input, 'max_downtime_minutes', f.max_downtime_minutes, mode);
  putWhole(input, 'rto_hours', f.rto_hours, mode);
  putWhole(input, 'rpo_hours', f.rpo_hours, mode);
  return input;
}

/** Tier 1 first. */
export const byTier = (items: BusinessFunction[]) => [...items].sort((a, b) => a.criticality_tier - b.criticality_tier);

const YEAR_MS = 365 * 24 * 60 * 60 * 1000;

function Hours({ hours }: { hours: number | null }) {
  return (
    <span style={{ color: TONES[recoveryTone(hours)] }} data-testid="bia-hours">
      {hours === null ? '-' : `${hours}h`}
    </span>
  );
}

export function BiaRegister() {
  const { t, i18n } = useTranslation();
  const onFailure = useMemo(() => toastReadFailure('warning'), []);
  const read = useCallback(async (tenantId: string | null) => byTier(await getBusinessFunctions(tenantId)), []);
  const list = useRegisterList<BusinessFunction>('BiaRegister', read, null, onFailure);
  const [query, setQuery] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const editor = useRegisterEditor<BusinessFunction, FunctionForm>({
    presets: PRESETS,
    form: (b) => ({
      name: b.name,
      description: fieldText(b.description),
      criticality_tier: String(b.criticality_tier),
      max_downtime_minutes: fieldText(b.max_downtime_minutes),
      rto_hours: fieldText(b.rto_hours),
      rpo_hours: fieldText(b.rpo_hours),
      dependencies: fieldText(b.dependencies),
      recovery_owner: fieldText(b.recovery_owner),
      recovery_procedure: fieldText(b.recovery_procedure),
    }),
    input: functionInput,
    create: createBusinessFunction,
    update: updateBusinessFunction,
    remove: deleteBusinessFunction,
    reload: list.reload,
    onDeleted: (id) => setExpanded((open) => (open === id ? null : open)),
  });
  const f = editor.form;
  const shown = useMemo(() => filterRegister(list.items, query, (b) => [b.name, b.description]), [list.items, query]);
  const tierLabel = (tier: number) => (tier in TIERS ? t(`bia.tiers.${tier}`) : String(tier));

  return (
    <section data-testid="register-bia">
      <RegisterFrame
        heading={{
          icon: <Activity size={20} />,
          title: t('bia.title'),
          count: list.items.length,
          action: <RegisterAddButton label={t('bia.add')} onClick={editor.openNew} icon={<Plus size={16} aria-hidden="true" />} />,
        }}
        search={{ value: query, onChange: setQuery }}
        loading={list.loading}
        empty={shown.length === 0}
        emptyText={t('bia.empty')}
        columns={
          <tr>
            <th className={cellClass} aria-label={t('bia.expand')} />
            <th className={cellClass}>{t('bia.name')}</th>
            <th className={cellClass}>{t('bia.tier')}</th>
            <th className={cellClass}>{t('bia.maxDowntime')}</th>
            <th className={cellClass}>{t('bia.rto')}</th>
            <th className={cellClass}>{t('bia.rpo')}</th>
            <th className={cellClass}>{t('bia.recoveryOwner')}</th>
            <th className={cellClass}>{t('bia.actions')}</th>
          </tr>
        }
      >
        {shown.map((b) => {
          const reviewed = b.last_reviewed ? parseTime(b.last_reviewed) : null;
          const stale = reviewed !== null && Date.now() - reviewed > YEAR_MS;
          return (
            <ExpandableRow
              key={b.id}
              open={expanded === b.id}
              onToggle={() => setExpanded(expanded === b.id ? null : b.id)}
              label={t('bia.expand')}
              colSpan={8}
              detail={
                <div className="space-y-2 bg-sidebar/40 p-3 text-sm" data-testid="bia-details">
                  {b.dependencies && (
                    <div>
                      <div className="text-xs font-semibold text-muted">{t('bia.dependencies')}</div>
                      <p className="whitespace-pre-wrap">{b.dependencies}</p>
                    </div>
                  )}
                  {b.recovery_procedure && (
                    <div>
                      <div className="text-xs font-semibold text-muted">{t('bia.procedure')}</div>
                      <p className="whitespace-pre-wrap">{b.recovery_procedure}</p>
                    </div>
                  )}
                  {b.last_reviewed && (
                    <div className="flex items-center gap-1">
                      <span className="text-xs font-semibold text-muted">{t('bia.lastReviewed')}:</span>
                      <span>{formatRegisterDate(b.last_reviewed, i18n.language)}</span>
                      {stale && <AlertTriangle size={14} style={{ color: TONES.orange }} aria-label={t('bia.reviewOverdue')} role="img" />}
                    </div>
                  )}
                  <div className="flex gap-4">
                    <span>
                      {t('bia.rtoShort')} <Hours hours={b.rto_hours} />
                    </span>
                    <span>
                      {t('bia.rpoShort')} <Hours hours={b.rpo_hours} />
                    </span>
                    <span>
                      {t('bia.downtimeShort')} {durationText(b.max_downtime_minutes)}
                    </span>
                  </div>
                  <FunctionAssets fn={b} />
                </div>
              }
            >
              <td className={cellClass}>
                <div className="font-medium">{b.name}</div>
                {b.description && <div className="text-xs text-muted">{b.description}</div>}
              </td>
              <td className={cellClass}>
                <Tag colour={TONES[TIERS[b.criticality_tier] ?? 'grey']} testId="bia-tier">
                  {tierLabel(b.criticality_tier)}
                </Tag>
              </td>
              <td className={cellClass}>
                <span className="flex items-center gap-1" data-testid="bia-downtime">
                  <Clock size={14} aria-hidden="true" />
                  {durationText(b.max_downtime_minutes)}
                </span>
              </td>
              <td className={cellClass} data-testid="bia-rto">
                <Hours hours={b.rto_hours} />
              </td>
              <td className={cellClass} data-testid="bia-rpo">
                <Hours hours={b.rpo_hours} />
              </td>
              <td className={cellClass}>{b.recovery_owner || '-'}</td>
              <td className={cellClass}>
                <RowActions onEdit={() => editor.openEdit(b)} onDelete={() => editor.askDelete(b)} />
              </td>
            </ExpandableRow>
          );
        })}
      </RegisterFrame>
      {editor.open && (
        <RegisterForm title={t('bia.add')} editing={editor.editing !== null} required={[f.name]} onSave={editor.save} onClose={editor.close} wide>
          <TextInput label={t('bia.name')} required value={f.name} onChange={editor.put('name')} />
          <TextArea label={t('bia.description')} value={f.description} onChange={editor.put('description')} />
          <Choice
            label={t('bia.tier')}
            value={f.criticality_tier}
            onChange={editor.put('criticality_tier')}
            options={[1, 2, 3].map((n) => [String(n), tierLabel(n)] as const)}
          />
          <div className="grid grid-cols-3 gap-3">
            <label className="block text-xs text-muted">
              {t('bia.maxDowntime')}
              <input type="number" min={0} step={1} placeholder="60" aria-label={t('bia.maxDowntime')} className="w-full rounded border border-line bg-surface px-2 py-1 text-sm" value={f.max_downtime_minutes} onChange={editor.set('max_downtime_minutes')} />
            </label>
            <label className="block text-xs text-muted">
              {t('bia.rto')}
              <input type="number" min={0} step={1} placeholder="4" aria-label={t('bia.rto')} className="w-full rounded border border-line bg-surface px-2 py-1 text-sm" value={f.rto_hours} onChange={editor.set('rto_hours')} />
            </label>
            <label className="block text-xs text-muted">
              {t('bia.rpo')}
              <input type="number" min={0} step={1} placeholder="1" aria-label={t('bia.rpo')} className="w-full rounded border border-line bg-surface px-2 py-1 text-sm" value={f.rpo_hours} onChange={editor.set('rpo_hours')} />
            </label>
          </div>
          <TextArea label={t('bia.dependencies')} value={f.dependencies} onChange={editor.put('dependencies')} />
          <TextInput label={t('bia.recoveryOwner')} value={f.recovery_owner} onChange={editor.put('recovery_owner')} />
          <TextArea label={t('bia.procedure')} value={f.recovery_procedure} onChange={editor.put('recovery_procedure')} />
        </RegisterForm>
      )}
      {editor.deleteQuestion}
    </section>
  );
}
