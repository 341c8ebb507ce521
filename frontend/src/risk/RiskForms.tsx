import type { ChangeEvent, FormEvent, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';
import { Field, inputClass } from '../components/record';
import type { RiskPanelState } from './useRiskPanel';
import { BACKUP_SCHEDULES, BACKUP_TYPES, RISK_CATEGORIES, levelOf, levelStyle, productChipText, severityWordKey, type BackupForm as BackupValues, type RiskForm as RiskValues } from './risk-view';

// The panel's two inline forms, a backup solution for an item and a manual
// risk assessment, and the level chip they share with the panel. Both forms
// keep their values while closed; a successful save returns them to their
// start.

const chipClass = 'rounded px-1.5 py-0.5 text-xs font-medium whitespace-nowrap';

/** A chip in a level's colour on its tint. */
export function LevelChip({ level, children, testId }: { level: unknown; children: ReactNode; testId?: string }) {
  const { colour, tint } = levelStyle(level);
  return (
    <span className={chipClass} style={{ color: colour, backgroundColor: tint }} data-testid={testId} data-level={typeof level === 'string' ? level : undefined}>
      {children}
    </span>
  );
}

type FieldEvent = ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>;

function FormFrame({ title, testId, onClose, onSubmit, children, canSave, saving }: {
  title: string;
  testId: string;
  onClose: () => void;
  onSubmit: () => void;
  children: ReactNode;
  canSave: boolean;
  saving: boolean;
}) {
  const { t } = useTranslation();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (canSave && !saving) onSubmit();
  };
  return (
    // No constraint check of the browser: a number field's fraction is sent as 0, not refused.
    <form data-testid={testId} onSubmit={submit} noValidate className="mt-1 space-y-2 rounded border border-line bg-bg p-3">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">{title}</h3>
        <button type="button" aria-label={t('common.close')} title={t('common.close')} onClick={onClose} className="rounded p-0.5 hover:bg-sidebar">
          <X size={14} />
        </button>
      </div>
      {children}
      <div className="flex justify-end">
        <button type="submit" disabled={!canSave || saving} className="rounded bg-accent px-3 py-1 text-sm text-white disabled:opacity-50">
          {t('common.save')}
        </button>
      </div>
    </form>
  );
}

export function BackupForm({ panel }: { panel: RiskPanelState }) {
  const { t } = useTranslation();
  const f = panel.backupForm;
  const set = (key: keyof BackupValues) => (e: FieldEvent) => panel.setBackupForm((v) => ({ ...v, [key]: e.target.value }));
  return (
    <FormFrame
      title={t('risk.backup.title')}
      testId="backup-form"
      onClose={panel.closeBackupForm}
      onSubmit={() => void panel.saveBackup()}
      canSave={f.name.trim() !== ''}
      saving={panel.busy}
    >
      <Field label={t('risk.backup.name')}>
        <input aria-label={t('risk.backup.name')} placeholder={t('risk.backup.name')} className={inputClass} value={f.name} onChange={set('name')} />
      </Field>
      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        <Field label={t('risk.backup.type')}>
          <select aria-label={t('risk.backup.type')} className={inputClass} value={f.type} onChange={set('type')}>
            {BACKUP_TYPES.map((type) => (
              <option key={type} value={type}>
                {t(`risk.backup.types.${type}`)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('risk.backup.schedule')}>
          <select aria-label={t('risk.backup.schedule')} className={inputClass} value={f.schedule} onChange={set('schedule')}>
            {BACKUP_SCHEDULES.map((schedule) => (
              <option key={schedule} value={schedule}>
                {t(`risk.backup.schedules.${schedule}`)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('risk.backup.provider')}>
          <input aria-label={t('risk.backup.provider')} placeholder={t('risk.backup.provider')} className={inputClass} value={f.provider} onChange={set('provider')} />
        </Field>
        <Field label={t('risk.backup.lastTested')}>
          <input
            aria-label={t('risk.backup.lastTested')}
            aria-describedby="backup-last-tested-hint"
            title={t('risk.backup.lastTestedHint')}
            type="date"
            className={inputClass}
            value={f.last_tested}
            onChange={set('last_tested')}
          />
        </Field>
        <Field label={t('risk.backup.rpo')}>
          <input type="number" min={0} step={1} aria-label={t('risk.backup.rpo')} className={inputClass} value={f.rpo_hours} onChange={set('rpo_hours')} />
        </Field>
        <Field label={t('risk.backup.rto')}>
          <input type="number" min={0} step={1} aria-label={t('risk.backup.rto')} className={inputClass} value={f.rto_hours} onChange={set('rto_hours')} />
        </Field>
      </div>
      <p id="backup-last-tested-hint" className="text-xs text-muted">
        {t('risk.backup.lastTestedHint')}
      </p>
    </FormFrame>
  );
}

function Slider({ label, value, onChange }: { label: string; value: number; onChange: (value: number) => void }) {
  return (
    <Field label={label}>
      <span className="flex items-center gap-2">
        <input type="range" min={1} max={5} step={1} aria-label={label} value={value} onChange={(e) => onChange(Number(e.target.value))} className="flex-1" />
        <span className="w-4 text-right text-sm" data-slider-value={label}>
          {value}
        </span>
      </span>
    </Field>
  );
}

export function RiskForm({ panel }: { panel: RiskPanelState }) {
  const { t } = useTranslation();
  const f = panel.riskForm;
  const set = (key: keyof RiskValues) => (e: FieldEvent) => panel.setRiskForm((v) => ({ ...v, [key]: e.target.value }));
  const product = f.probability * f.impact;
  return (
    <FormFrame
      title={t('risk.add')}
      testId="risk-form"
      onClose={panel.closeRiskForm}
      onSubmit={() => void panel.saveRisk()}
      canSave={f.risk_name.trim() !== ''}
      saving={panel.busy}
    >
      <div className="grid grid-cols-2 gap-2">
        <Field label={t('risk.category')}>
          <select aria-label={t('risk.category')} className={inputClass} value={f.category} onChange={set('category')}>
            {RISK_CATEGORIES.map((category) => (
              <option key={category} value={category}>
                {t(`risk.categories.${category}`)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('risk.name')}>
          <input aria-label={t('risk.name')} className={inputClass} value={f.risk_name} onChange={set('risk_name')} />
        </Field>
      </div>
      <Field label={t('risk.description')}>
        <input aria-label={t('risk.description')} className={inputClass} value={f.description} onChange={set('description')} />
      </Field>
      <div className="grid grid-cols-2 gap-2">
        <Slider label={t('risk.probability')} value={f.probability} onChange={(probability) => panel.setRiskForm((v) => ({ ...v, probability }))} />
        <Slider label={t('risk.impact')} value={f.impact} onChange={(impact) => panel.setRiskForm((v) => ({ ...v, impact }))} />
        <Field label={t('risk.mitigation')}>
          <input aria-label={t('risk.mitigation')} className={inputClass} value={f.mitigation} onChange={set('mitigation')} />
        </Field>
        <Field label={t('risk.responsible')}>
          <input aria-label={t('risk.responsible')} className={inputClass} value={f.responsible} onChange={set('responsible')} />
        </Field>
      </div>
      <LevelChip level={levelOf(product)} testId="risk-product-chip">
        {productChipText(f.probability, f.impact, t(severityWordKey(product)))}
      </LevelChip>
    </FormFrame>
  );
}
