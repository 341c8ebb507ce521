import { useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, Check, CheckCircle2, Clock, Copy, Eye, EyeOff, History, Paperclip, Pencil, Trash2, XCircle } from 'lucide-react';
import * as api from '../lib/command-api';
import { copySecret } from '../lib/clipboard';
import { pageClock } from '../lib/page-clock';
import { formatDate } from '../lib/times';
import { toast } from '../lib/toast';
import { userErrorMessage } from '../i18n/user-error';
import { ContextMenu, useContextMenu, type ContextMenuItem } from '../components/ContextMenu';
import { Modal } from '../components/Modal';
import { AttachmentPanel } from '../attachments/attachment-panel';
import { STATUS, changedText, costText, statusOf, type Status } from '../credentials/card-rules';
import { inputClass, type PanelProps } from '../credentials/CredentialsPanel';

const STATUS_ICONS: Record<Status, ReactNode> = {
  green: <CheckCircle2 size={18} />,
  yellow: <Clock size={18} />,
  red: <AlertTriangle size={18} />,
  expired: <XCircle size={18} />,
};

function StatusIcon({ status }: { status: Status }) {
  const { t } = useTranslation();
  const label = t(STATUS[status].label);
  return (
    <span role="img" aria-label={`${t('licenses.statusPrefix')}${label}`} title={label} data-status={status} style={{ color: STATUS[status].colour }}>
      {STATUS_ICONS[status]}
    </span>
  );
}

function useCost(currency: string) {
  const { t } = useTranslation();
  return (cost: unknown, interval: unknown) => costText(cost, interval, currency, t('licenses.perMonth'), t('licenses.perYear'));
}

function HoverActions<T>({ record, onEdit, onDelete }: { record: T; onEdit?: (r: T) => void; onDelete?: (r: T) => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex gap-1 opacity-0 focus-within:opacity-100 group-hover:opacity-100">
      <button type="button" aria-label={t('common.edit')} title={t('common.edit')} onClick={() => onEdit?.(record)} className="rounded p-1 hover:bg-sidebar">
        <Pencil size={14} />
      </button>
      <button type="button" aria-label={t('common.delete')} title={t('common.delete')} onClick={() => onDelete?.(record)} className="rounded p-1 text-error hover:bg-sidebar">
        <Trash2 size={14} />
      </button>
    </div>
  );
}

function LicenseCard({ license: l, onEdit, onDelete, currency }: Omit<PanelProps<api.License>, 'records' | 'openVersions'> & { license: api.License }) {
  const { t } = useTranslation();
  const [key, setKey] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<unknown>(null);
  const { menu, openMenu, closeMenu } = useContextMenu();
  const cost = useCost(currency);
  const status = statusOf(l.status);
  const days = l.days_until_expiry;

  const hide = () => {
    if (timer.current !== null) pageClock.clear(timer.current);
    timer.current = null;
    setKey(null);
  };
  const reveal = async () => {
    if (key !== null) return hide();
    try {
      setKey(String(await api.decryptLicenseKey(l.id, 'reveal')));
      timer.current = pageClock.set(() => {
        timer.current = null;
        setKey(null);
      }, 10_000);
    } catch {
      toast('error', t('credentials.decryptFailed'));
    }
  };
  const copy = async () => {
    try {
      await copySecret(String(await api.decryptLicenseKey(l.id, 'copy')));
      setCopied(true);
      pageClock.set(() => setCopied(false), 2000);
      toast('success', t('credentials.passwordCopied', { seconds: 30 }));
    } catch {
      toast('error', t('credentials.decryptFailed'));
    }
  };

  const items: ContextMenuItem[] = [
    ...(l.has_license_key ? [{ label: t('licenses.copyKey'), icon: <Copy size={14} />, action: () => void copy() }] : []),
    { label: t('common.edit'), icon: <Pencil size={14} />, action: () => onEdit?.(l) },
    { separator: true },
    { label: t('common.delete'), icon: <Trash2 size={14} />, danger: true, action: () => onDelete?.(l) },
  ];
  const costLine = cost(l.cost, l.cost_interval);
  const danger = status === 'red' || status === 'expired';

  return (
    <article
      data-entity-id={l.id}
      data-license={l.software_name}
      className="group flex items-start gap-3 rounded-lg border bg-surface p-3"
      style={{ borderColor: danger ? 'var(--color-error)' : 'var(--color-border)' }}
      onDoubleClick={() => onEdit?.(l)}
      onContextMenu={(e) => openMenu(e, items)}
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
            <span className="font-mono" data-testid="license-key">{key ?? '••••-••••-••••'}</span>
            <button type="button" aria-label={key === null ? t('credentials.show') : t('credentials.hide')} onClick={() => void reveal()} className="rounded p-1 hover:bg-sidebar">
              {key === null ? <Eye size={14} /> : <EyeOff size={14} />}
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
      <HoverActions record={l} onEdit={onEdit} onDelete={onDelete} />
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
    </article>
  );
}

export function LicensesPanel({ records, openVersions: _v, ...rest }: PanelProps<api.License>) {
  return (
    <div className="space-y-2" data-testid="license-list">
      {records.map((l) => (
        <LicenseCard key={l.id} license={l} {...rest} />
      ))}
    </div>
  );
}

function ContractCard({ contract: c, onEdit, onDelete, openVersions, currency }: Omit<PanelProps<api.Contract>, 'records'> & { contract: api.Contract }) {
  const { t } = useTranslation();
  const { menu, openMenu, closeMenu } = useContextMenu();
  const [attaching, setAttaching] = useState(false);
  const cost = useCost(currency);
  const status = statusOf(c.status);
  const terms = [
    c.start_date ? t('contracts.from', { date: formatDate(c.start_date) }) : null,
    c.duration_months ? `${c.duration_months} ${t('contracts.months')}` : null,
    c.cancellation_months ? t('contracts.notice', { months: c.cancellation_months }) : null,
  ].filter(Boolean);
  const items: ContextMenuItem[] = [
    { label: t('common.edit'), icon: <Pencil size={14} />, action: () => onEdit?.(c) },
    { label: t('contracts.addAttachment'), icon: <Paperclip size={14} />, action: () => setAttaching(true) },
    { label: t('versions.title'), icon: <History size={14} />, action: () => openVersions({ entityType: 'contract', entityId: c.id, name: c.title }) },
    { separator: true },
    { label: t('common.delete'), icon: <Trash2 size={14} />, danger: true, action: () => onDelete?.(c) },
  ];
  const costLine = cost(c.cost, c.cost_interval);
  const danger = status === 'red' || status === 'expired';
  const days = c.days_until_cancellation;

  return (
    <article
      data-entity-id={c.id}
      data-contract={c.title}
      className="group flex items-start gap-3 rounded-lg border bg-surface p-3"
      style={{ borderColor: danger ? 'var(--color-error)' : 'var(--color-border)' }}
      onDoubleClick={() => onEdit?.(c)}
      onContextMenu={(e) => openMenu(e, items)}
    >
      <StatusIcon status={status} />
      <div className="min-w-0 flex-1">
        <div className="font-medium">{c.title}</div>
        <div className="text-xs text-muted" data-testid="contract-line">
          {[c.provider, c.type].filter(Boolean).join(' · ')}
          {c.auto_renew ? ' · auto' : ''}
        </div>
        {terms.length > 0 && <div className="text-xs text-muted" data-testid="contract-terms">{terms.join(' · ')}</div>}
      </div>
      <div className="text-right text-xs">
        {c.next_cancellation_date && (
          <>
            <div data-testid="cancel-days" style={{ color: STATUS[status].colour }}>
              {days !== null && days !== undefined && days < 0 ? t('contracts.missed') : `${days ?? ''}d`}
            </div>
            <div className="text-muted">{t('contracts.cancelBy', { date: formatDate(c.next_cancellation_date) })}</div>
          </>
        )}
        {costLine && <div data-testid="cost">{costLine}</div>}
      </div>
      <HoverActions record={c} onEdit={onEdit} onDelete={onDelete} />
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
      {attaching && (
        <Modal onClose={() => setAttaching(false)} ariaLabel={t('contracts.addAttachment')}>
          <div className="space-y-3 p-5" onDoubleClick={(e) => e.stopPropagation()}>
            <h2 className="text-lg font-semibold">{c.title}</h2>
            <AttachmentPanel entityType="contract" entityId={c.id} />
            <div className="flex justify-end">
              <button type="button" onClick={() => setAttaching(false)} className="rounded border border-line px-3 py-1 text-sm">
                {t('common.close')}
              </button>
            </div>
          </div>
        </Modal>
      )}
    </article>
  );
}

export function ContractsPanel({ records, ...rest }: PanelProps<api.Contract>) {
  return (
    <div className="space-y-2" data-testid="contract-list">
      {records.map((c) => (
        <ContractCard key={c.id} contract={c} {...rest} />
      ))}
    </div>
  );
}

// ---- dialogs ----

const s = (v: unknown) => (v === null || v === undefined ? '' : String(v));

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
  for (const key of ['type', 'vendor', 'assigned_to', 'cost_interval', 'expires_at', 'notes'] as const) {
    if (record) changedText(input, key, f[key], record[key]);
    else if (f[key].trim()) input[key] = f[key].trim();
  }
  if (f.license_key.trim()) input.license_key = f.license_key.trim();
  if (f.cost.trim()) input.cost = parseFloat(f.cost);
  else if (record && record.cost !== null && record.cost !== undefined) input.cost = null;
  if (record?.version !== undefined && record?.version !== null) input.version = record.version;
  return input;
}

export interface ContractForm {
  title: string;
  provider: string;
  type: string;
  start_date: string;
  duration_months: string;
  cancellation_months: string;
  auto_renew: boolean;
  cost: string;
  cost_interval: string;
  notes: string;
}

export function contractForm(r?: api.Contract): ContractForm {
  return {
    title: s(r?.title),
    provider: s(r?.provider),
    type: s(r?.type),
    start_date: s(r?.start_date).slice(0, 10),
    duration_months: s(r?.duration_months),
    cancellation_months: s(r?.cancellation_months),
    auto_renew: r ? !!r.auto_renew : true,
    cost: s(r?.cost),
    cost_interval: s(r?.cost_interval) || 'monthly',
    notes: s(r?.notes),
  };
}

export function contractInput(f: ContractForm, record?: api.Contract, tenantId?: string): Record<string, unknown> {
  const input: Record<string, unknown> = record ? {} : { tenant_id: tenantId };
  input.title = f.title.trim();
  for (const key of ['type', 'provider', 'start_date', 'cost_interval', 'notes'] as const) {
    if (record) changedText(input, key, f[key], record[key]);
    else if (f[key].trim()) input[key] = f[key].trim();
  }
  for (const key of ['duration_months', 'cancellation_months'] as const) {
    if (f[key].trim()) input[key] = parseInt(f[key], 10);
    else if (record && record[key] !== null && record[key] !== undefined) input[key] = null;
  }
  input.auto_renew = f.auto_renew;
  if (f.cost.trim()) input.cost = parseFloat(f.cost);
  else if (record && record.cost !== null && record.cost !== undefined) input.cost = null;
  if (record?.version !== undefined && record?.version !== null) input.version = record.version;
  return input;
}

export function Field({ label, children, error }: { label: string; children: ReactNode; error?: string | null }) {
  return (
    <label className="block text-sm">
      <span className="mb-1 block text-muted">{label}</span>
      {children}
      {error && <span className="mt-1 block text-xs text-error">{error}</span>}
    </label>
  );
}

export function useRecordDialog<F>(start: F, save: (f: F) => Promise<unknown>, required: (f: F) => boolean, okText: string, onSaved: () => void) {
  const { t } = useTranslation();
  const initial = useRef(start);
  const [form, setForm] = useState(start);
  const [missing, setMissing] = useState(false);
  const [saving, setSaving] = useState(false);
  const dirty = JSON.stringify(form) !== JSON.stringify(initial.current);
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!required(form)) {
      setMissing(true);
      return;
    }
    setMissing(false);
    setSaving(true);
    try {
      await save(form);
      toast('success', okText);
      onSaved();
    } catch (err) {
      toast('error', `${t('common.error')}: ${userErrorMessage(err)}`);
    } finally {
      setSaving(false);
    }
  };
  return { form, setForm, missing, saving, dirty, submit };
}

export function DialogButtons({ saving, onClose, missing }: { saving: boolean; onClose: () => void; missing: boolean }) {
  const { t } = useTranslation();
  return (
    <>
      {missing && <p className="text-sm text-error" role="alert">{t('tenants.form.requiredHint')}</p>}
      <div className="flex justify-end gap-2">
        <button type="button" onClick={onClose} className="rounded border border-line px-3 py-1 text-sm">{t('common.cancel')}</button>
        <button type="submit" disabled={saving} className="rounded bg-accent px-3 py-1 text-sm text-white disabled:opacity-60">
          {saving ? '...' : t('common.save')}
        </button>
      </div>
    </>
  );
}

function IntervalSelect({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const { t } = useTranslation();
  return (
    <select aria-label={t('licenses.form.interval')} className={inputClass} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="monthly">{t('licenses.form.monthly')}</option>
      <option value="yearly">{t('licenses.form.yearly')}</option>
      <option value="once">{t('licenses.form.once')}</option>
    </select>
  );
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
  const set = (key: keyof LicenseForm) => (e: React.ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>) =>
    d.setForm((f) => ({ ...f, [key]: e.target.value }));
  const title = record ? t('licenses.editTitle') : t('licenses.newTitle');
  const keep = record?.has_license_key;
  return (
    <Modal onClose={onClose} dirty={d.dirty} ariaLabel={title}>
      <form className="space-y-3 p-5" onSubmit={(e) => void d.submit(e)} data-testid="license-dialog">
        <h2 className="text-lg font-semibold">{title}</h2>
        <Field label="Software *" error={d.missing ? t('tenants.form.required') : null}>
          <input aria-label="Software" className={inputClass} value={d.form.software_name} onChange={set('software_name')} placeholder={record ? undefined : t('licenses.form.namePlaceholder')} data-autofocus />
        </Field>
        <Field label={t('licenses.form.type')}>
          <select aria-label={t('licenses.form.type')} className={inputClass} value={d.form.type} onChange={set('type')}>
            {['subscription', 'perpetual', 'trial', 'oem'].map((v) => (
              <option key={v} value={v}>{t(`licenses.types.${v}`)}</option>
            ))}
          </select>
        </Field>
        <Field label={t('licenses.form.vendor')}>
          <input aria-label={t('licenses.form.vendor')} className={inputClass} value={d.form.vendor} onChange={set('vendor')} placeholder={t('licenses.form.vendorPlaceholder')} />
        </Field>
        <Field label={`${t('licenses.form.key')}${keep ? ` ${t('credentials.form.keepSuffix')}` : ''}`}>
          <input
            aria-label={t('licenses.form.key')}
            className={`${inputClass} font-mono`}
            value={d.form.license_key}
            onChange={set('license_key')}
            placeholder={record ? (keep ? t('licenses.form.newKey') : 'XXXX-XXXX-XXXX') : 'XXXX-XXXX-XXXX-XXXX'}
          />
        </Field>
        <Field label={t('licenses.form.assigned')}>
          <input aria-label={t('licenses.form.assigned')} className={inputClass} value={d.form.assigned_to} onChange={set('assigned_to')} placeholder={record ? undefined : t('licenses.form.assignedPlaceholder')} />
        </Field>
        <div className="grid grid-cols-2 gap-2">
          <Field label={t('licenses.form.cost')}>
            <input aria-label={t('licenses.form.cost')} type="number" step="0.01" min={record ? undefined : 0} className={inputClass} value={d.form.cost} onChange={set('cost')} placeholder="0.00" />
          </Field>
          <Field label={t('licenses.form.interval')}>
            <IntervalSelect value={d.form.cost_interval} onChange={(v) => d.setForm((f) => ({ ...f, cost_interval: v }))} />
          </Field>
        </div>
        <Field label={t('licenses.form.expires')}>
          <input aria-label={t('licenses.form.expires')} type="date" className={inputClass} value={d.form.expires_at} onChange={set('expires_at')} />
        </Field>
        <Field label={t('credentials.form.notes')}>
          <textarea aria-label={t('credentials.form.notes')} className={inputClass} rows={2} value={d.form.notes} onChange={set('notes')} />
        </Field>
        <DialogButtons saving={d.saving} onClose={onClose} missing={d.missing} />
      </form>
    </Modal>
  );
}

export function ContractDialog({ tenantId, record, onClose, onSaved }: DialogProps<api.Contract>) {
  const { t } = useTranslation();
  const d = useRecordDialog(
    contractForm(record),
    (f) => (record ? api.updateContract(record.id, contractInput(f, record)) : api.createContract(contractInput(f, undefined, tenantId))),
    (f) => !!f.title.trim(),
    record ? t('contracts.updated') : t('contracts.created'),
    onSaved,
  );
  const set = (key: keyof ContractForm) => (e: React.ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>) =>
    d.setForm((f) => ({ ...f, [key]: e.target.value }));
  const title = record ? t('contracts.editTitle') : t('contracts.newTitle');
  return (
    <Modal onClose={onClose} dirty={d.dirty} ariaLabel={title}>
      <form className="space-y-3 p-5" onSubmit={(e) => void d.submit(e)} data-testid="contract-dialog">
        <h2 className="text-lg font-semibold">{title}</h2>
        <Field label={`${t('contracts.form.title')} *`} error={d.missing ? t('tenants.form.required') : null}>
          <input aria-label={t('contracts.form.title')} className={inputClass} value={d.form.title} onChange={set('title')} placeholder={record ? undefined : t('contracts.form.titlePlaceholder')} data-autofocus />
        </Field>
        <Field label={t('contracts.form.provider')}>
          <input aria-label={t('contracts.form.provider')} className={inputClass} value={d.form.provider} onChange={set('provider')} placeholder={t('contracts.form.providerPlaceholder')} />
        </Field>
        <Field label={t('contracts.form.type')}>
          <input aria-label={t('contracts.form.type')} className={inputClass} value={d.form.type} onChange={set('type')} placeholder={t('contracts.form.typePlaceholder')} />
        </Field>
        <Field label={t('contracts.form.start')}>
          <input aria-label={t('contracts.form.start')} type="date" className={inputClass} value={d.form.start_date} onChange={set('start_date')} />
        </Field>
        <div className="grid grid-cols-2 gap-2">
          <Field label={t('contracts.form.duration')}>
            <input aria-label={t('contracts.form.duration')} type="number" min={record ? undefined : 1} className={inputClass} value={d.form.duration_months} onChange={set('duration_months')} placeholder={record ? undefined : '12'} />
          </Field>
          <Field label={t('contracts.form.notice')}>
            <input aria-label={t('contracts.form.notice')} type="number" min={record ? undefined : 0} className={inputClass} value={d.form.cancellation_months} onChange={set('cancellation_months')} placeholder={record ? undefined : '3'} />
          </Field>
        </div>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={d.form.auto_renew} onChange={(e) => d.setForm((f) => ({ ...f, auto_renew: e.target.checked }))} />
          {t('contracts.form.autoRenew')}
        </label>
        <div className="grid grid-cols-2 gap-2">
          <Field label={t('licenses.form.cost')}>
            <input aria-label={t('licenses.form.cost')} type="number" step="0.01" className={inputClass} value={d.form.cost} onChange={set('cost')} placeholder="0.00" />
          </Field>
          <Field label={t('licenses.form.interval')}>
            <IntervalSelect value={d.form.cost_interval} onChange={(v) => d.setForm((f) => ({ ...f, cost_interval: v }))} />
          </Field>
        </div>
        <Field label={t('credentials.form.notes')}>
          <textarea aria-label={t('credentials.form.notes')} className={inputClass} rows={2} value={d.form.notes} onChange={set('notes')} />
        </Field>
        <DialogButtons saving={d.saving} onClose={onClose} missing={d.missing} />
      </form>
    </Modal>
  );
}
