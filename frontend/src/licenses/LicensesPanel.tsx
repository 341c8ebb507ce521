import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, Eye, EyeOff } from 'lucide-react';
import * as api from './api';
import { copySecret } from '../lib/clipboard';
import { formatDate } from '../lib/times';
import { toast } from '../lib/toast';
import { RecordList, STATUS, StatusCard, statusOf, useClassification, useCostText, useShownSecret, useTimedFlag, type RecordPanelProps } from '../components/record';
import { CostFields, Field, NotesField, RecordDialog, RequiredField, TextField, fieldText as s, inputClass, putNumber, putTexts, putVersion, useRecordEditor, type RecordEditorProps, type RecordEditorSpec } from '../components/record';

const LicenseCard = memo(function LicenseCard({ license: l, onEdit, onDelete, currency }: Omit<RecordPanelProps<api.License>, 'records' | 'openVersions'> & { license: api.License }) {
  const { t } = useTranslation();
  const key = useShownSecret(10_000);
  const [copied, markCopied] = useTimedFlag(2000);
  const cost = useCostText(currency);
  const status = statusOf(l.status);
  const days = l.days_until_expiry;
  const decryptFailed = () => toast('error', t('credentials.decryptFailed'));

  const copy = async () => {
    try {
      await copySecret(String(await api.decryptLicenseKey(l.id, 'copy')));
      markCopied();
      toast('success', t('credentials.passwordCopied', { seconds: 30 }));
    } catch {
      decryptFailed();
    }
  };

  const costLine = cost(l.cost, l.cost_interval);
  const classification = useClassification('license', l);

  return (
    <>
    <StatusCard
      id={l.id}
      attributes={{ 'data-license': l.software_name }}
      status={status}
      onEdit={() => onEdit?.(l)}
      onDelete={() => onDelete?.(l)}
      menuBefore={l.has_license_key ? [{ label: t('licenses.copyKey'), icon: <Copy size={14} />, action: () => void copy() }] : []}
      menuEnd={[classification.menuItem]}
    >
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1 font-medium">
          <span>{l.software_name}</span>
          {classification.label}
        </div>
        <div className="text-xs text-muted">
          {[l.vendor, l.type ? t(`licenses.types.${l.type}`, l.type) : ''].filter(Boolean).join(' · ')}
        </div>
        {l.has_license_key && (
          <div className="mt-1 flex items-center gap-2 text-sm">
            <span className="text-xs text-muted">Key:</span>
            <span className="font-mono" data-testid="license-key">{key.secret ?? '••••-••••-••••'}</span>
            <button type="button" aria-label={key.secret === null ? t('credentials.show') : t('credentials.hide')} onClick={() => void key.toggle(() => api.decryptLicenseKey(l.id, 'reveal'), decryptFailed)} className="rounded p-1 hover:bg-sidebar">
              {key.secret === null ? <Eye size={14} /> : <EyeOff size={14} />}
            </button>
            <button type="button" aria-label={t('credentials.copy')} onClick={() => void copy()} className="rounded p-1 hover:bg-sidebar">
              {copied ? <Check size={14} /> : <Copy size={14} />}
            </button>
          </div>
        )}
      </div>
      <div className="text-right text-xs">
        {days !== null && days !== undefined && (
          <>
            <div data-testid="expiry-days" style={{ color: STATUS[status].colour }}>
              {days < 0 ? t('licenses.overdue', { days: Math.abs(days) }) : `${days}d`}
            </div>
            <div className="text-muted">{formatDate(l.expires_at)}</div>
          </>
        )}
        {costLine && <div data-testid="cost">{costLine}</div>}
      </div>
    </StatusCard>
    {/* Beside the card, so the dialog's clicks never reach the card's double-click edit. */}
    {classification.dialog}
    </>
  );
});

export const LicensesPanel = memo(function LicensesPanel({ records, openVersions: _v, ...rest }: RecordPanelProps<api.License>) {
  return <RecordList records={records} testId="license-list" card={(l) => <LicenseCard license={l} {...rest} />} />;
});

// ---- dialog ----

export interface LicenseForm {
  software_name: string;
  type: string;
  vendor: string;
  license_key: string;
  assigned_to: string;
  cost: string;
  cost_interval: string;
  expires_at: string;
  notes: string;
}

export function licenseForm(r?: api.License): LicenseForm {
  return {
    software_name: s(r?.software_name),
    type: s(r?.type) || 'subscription',
    vendor: s(r?.vendor),
    license_key: '',
    assigned_to: s(r?.assigned_to),
    cost: s(r?.cost),
    cost_interval: s(r?.cost_interval) || 'monthly',
    expires_at: s(r?.expires_at).slice(0, 10),
    notes: s(r?.notes),
  };
}

export function licenseInput(f: LicenseForm, record?: api.License, tenantId?: string): Record<string, unknown> {
  const input: Record<string, unknown> = record ? {} : { tenant_id: tenantId };
  input.software_name = f.software_name.trim();
  const { type, vendor, assigned_to, cost_interval, expires_at, notes } = f;
  putTexts(input, { type, vendor, assigned_to, cost_interval, expires_at, notes }, record);
  if (f.license_key.trim()) input.license_key = f.license_key.trim();
  putNumber(input, 'cost', f.cost, parseFloat, record);
  putVersion(input, record);
  return input;
}

const LICENSE_EDITOR: RecordEditorSpec<api.License, LicenseForm> = {
  form: licenseForm, input: licenseInput, create: api.createLicense, update: api.updateLicense,
  required: (f) => !!f.software_name.trim(), texts: 'licenses',
};

export function LicenseDialog({ tenantId, record, onClose, onSaved }: RecordEditorProps<api.License>) {
  const { t } = useTranslation();
  const d = useRecordEditor(LICENSE_EDITOR, { tenantId, record, onClose, onSaved });
  const keep = record?.has_license_key;
  return (
    <RecordDialog title={d.title} testId="license-dialog" dialog={d} onClose={onClose}>
      <RequiredField label="Software" value={d.form.software_name} onChange={d.set('software_name')} placeholder={record ? undefined : t('licenses.form.namePlaceholder')} missing={d.missing} />
      <Field label={t('licenses.form.type')}>
        <select aria-label={t('licenses.form.type')} className={inputClass} value={d.form.type} onChange={d.set('type')}>
          {['subscription', 'perpetual', 'trial', 'oem'].map((v) => (
            <option key={v} value={v}>{t(`licenses.types.${v}`)}</option>
          ))}
        </select>
      </Field>
      <TextField dialog={d} name="vendor" label={t('licenses.form.vendor')} placeholder={t('licenses.form.vendorPlaceholder')} />
      <Field label={`${t('licenses.form.key')}${keep ? ` ${t('credentials.form.keepSuffix')}` : ''}`}>
        <input
          aria-label={t('licenses.form.key')}
          className={`${inputClass} font-mono`}
          value={d.form.license_key}
          onChange={d.set('license_key')}
          placeholder={record ? (keep ? t('licenses.form.newKey') : 'XXXX-XXXX-XXXX') : 'XXXX-XXXX-XXXX-XXXX'}
        />
      </Field>
      <TextField dialog={d} name="assigned_to" label={t('licenses.form.assigned')} placeholder={record ? undefined : t('licenses.form.assignedPlaceholder')} />
      <CostFields dialog={d} min={record ? undefined : 0} />
      <TextField dialog={d} name="expires_at" label={t('licenses.form.expires')} type="date" />
      <NotesField dialog={d} label={t('credentials.form.notes')} />
    </RecordDialog>
  );
}
