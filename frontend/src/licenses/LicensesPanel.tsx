import { useTranslation } from 'react-i18next';
import { Check, Copy, Eye, EyeOff } from 'lucide-react';
import * as api from './api';
import { copySecret } from '../lib/clipboard';
import { formatDate } from '../lib/times';
import { toast } from '../lib/toast';
import {
  CardActions,
  CostFields,
  Field,
  RecordCard,
  RecordDialog,
  RequiredField,
  STATUS,
  StatusIcon,
  fieldText as s,
  inputClass,
  isAlarming,
  putNumber,
  putTexts,
  putVersion,
  statusOf,
  useCostText,
  useRecordDialog,
  useShownSecret,
  useTimedFlag,
  type RecordPanelProps,
} from '../components/record';

function LicenseCard({ license: l, onEdit, onDelete, currency }: Omit<RecordPanelProps<api.License>, 'records' | 'openVersions'> & { license: api.License }) {
  const { t } = useTranslation();
  const key = useShownSecret(10_000);
  const [copied, markCopied] = useTimedFlag(2000);
  const cost = useCostText(currency);
  const status = statusOf(l.status);
  const days = l.days_until_expiry;
  const decryptFailed = () => toast('error', t('credentials.decryptFailed'));

  const copy = async () => {
    try {
      await copySecret(String(await api.decryptLicenseKey(l.id)));
      markCopied();
      toast('success', t('credentials.passwordCopied', { seconds: 30 }));
    } catch {
      decryptFailed();
    }
  };

  const costLine = cost(l.cost, l.cost_interval);
  const edit = () => onEdit?.(l);
  const remove = () => onDelete?.(l);

  return (
    <RecordCard
      id={l.id}
      attributes={{ 'data-license': l.software_name }}
      row
      alarm={isAlarming(status)}
      onEdit={edit}
      onDelete={remove}
      menuBefore={l.has_license_key ? [{ label: t('licenses.copyKey'), icon: <Copy size={14} />, action: () => void copy() }] : []}
    >
      <StatusIcon status={status} />
      <div className="min-w-0 flex-1">
        <div className="font-medium">{l.software_name}</div>
        <div className="text-xs text-muted">
          {[l.vendor, l.type].filter(Boolean).join(' · ')}
        </div>
        {l.has_license_key && (
          <div className="mt-1 flex items-center gap-2 text-sm">
            <span className="text-xs text-muted">Key:</span>
            <span className="font-mono" data-testid="license-key">{key.secret ?? '••••-••••-••••'}</span>
            <button type="button" aria-label={key.secret === null ? t('credentials.show') : t('credentials.hide')} onClick={() => void key.toggle(() => api.decryptLicenseKey(l.id), decryptFailed)} className="rounded p-1 hover:bg-sidebar">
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
      <CardActions onEdit={edit} onDelete={remove} />
    </RecordCard>
  );
}

export function LicensesPanel({ records, openVersions: _v, ...rest }: RecordPanelProps<api.License>) {
  return (
    <div className="space-y-2" data-testid="license-list">
      {records.map((l) => (
        <LicenseCard key={l.id} license={l} {...rest} />
      ))}
    </div>
  );
}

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

interface DialogProps<T> {
  tenantId: string;
  record?: T;
  onClose: () => void;
  onSaved: () => void;
}

export function LicenseDialog({ tenantId, record, onClose, onSaved }: DialogProps<api.License>) {
  const { t } = useTranslation();
  const d = useRecordDialog(
    licenseForm(record),
    (f) => (record ? api.updateLicense(record.id, licenseInput(f, record)) : api.createLicense(licenseInput(f, undefined, tenantId))),
    (f) => !!f.software_name.trim(),
    record ? t('licenses.updated') : t('licenses.created'),
    onSaved,
  );
  const title = record ? t('licenses.editTitle') : t('licenses.newTitle');
  const keep = record?.has_license_key;
  return (
    <RecordDialog title={title} testId="license-dialog" dialog={d} onClose={onClose}>
      <RequiredField label="Software" value={d.form.software_name} onChange={d.set('software_name')} placeholder={record ? undefined : t('licenses.form.namePlaceholder')} missing={d.missing} />
      <Field label={t('licenses.form.type')}>
        <select aria-label={t('licenses.form.type')} className={inputClass} value={d.form.type} onChange={d.set('type')}>
          {['subscription', 'perpetual', 'trial', 'oem'].map((v) => (
            <option key={v} value={v}>{t(`licenses.types.${v}`)}</option>
          ))}
        </select>
      </Field>
      <Field label={t('licenses.form.vendor')}>
        <input aria-label={t('licenses.form.vendor')} className={inputClass} value={d.form.vendor} onChange={d.set('vendor')} placeholder={t('licenses.form.vendorPlaceholder')} />
      </Field>
      <Field label={`${t('licenses.form.key')}${keep ? ` ${t('credentials.form.keepSuffix')}` : ''}`}>
        <input
          aria-label={t('licenses.form.key')}
          className={`${inputClass} font-mono`}
          value={d.form.license_key}
          onChange={d.set('license_key')}
          placeholder={record ? (keep ? t('licenses.form.newKey') : 'XXXX-XXXX-XXXX') : 'XXXX-XXXX-XXXX-XXXX'}
        />
      </Field>
      <Field label={t('licenses.form.assigned')}>
        <input aria-label={t('licenses.form.assigned')} className={inputClass} value={d.form.assigned_to} onChange={d.set('assigned_to')} placeholder={record ? undefined : t('licenses.form.assignedPlaceholder')} />
      </Field>
      <CostFields dialog={d} min={record ? undefined : 0} />
      <Field label={t('licenses.form.expires')}>
        <input aria-label={t('licenses.form.expires')} type="date" className={inputClass} value={d.form.expires_at} onChange={d.set('expires_at')} />
      </Field>
      <Field label={t('credentials.form.notes')}>
        <textarea aria-label={t('credentials.form.notes')} className={inputClass} rows={2} value={d.form.notes} onChange={d.set('notes')} />
      </Field>
    </RecordDialog>
  );
}
