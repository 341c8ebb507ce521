import { useTranslation } from 'react-i18next';
import * as api from '../lib/command-api';
import { Modal } from '../components/Modal';
import { changedText } from '../credentials/card-rules';
import { inputClass } from '../credentials/CredentialsPanel';
import { DialogButtons, Field, useRecordDialog } from '../licenses/LicensesPanel';
import { parseDetails } from './topology/layout';

export const DIALOG_TYPES = ['server', 'domain', 'ssl', 'hosting', 'dns', 'other'] as const;
const DETAIL_FIELDS = ['ip_address', 'serial_number', 'mac_address'] as const;

export interface InfraForm {
  name: string;
  type: string;
  provider: string;
  ip_address: string;
  serial_number: string;
  mac_address: string;
  technologies: string;
  expires_at: string;
  notes: string;
}

const s = (v: unknown) => (v === null || v === undefined ? '' : String(v));

export function infraForm(r?: api.Infrastructure): InfraForm {
  const details = parseDetails(r?.details_json);
  const detail = (key: string) => (typeof details[key] === 'string' ? (details[key] as string) : s(details[key]));
  return {
    name: s(r?.name),
    type: s(r?.type) || 'server',
    provider: s(r?.provider),
    ip_address: detail('ip_address'),
    serial_number: detail('serial_number'),
    mac_address: detail('mac_address'),
    technologies: s(r?.technologies),
    expires_at: s(r?.expires_at).slice(0, 10),
    notes: s(r?.notes),
  };
}

/**
 * The details text: on create only the non-empty fields; on edit the stored
 * object with the three fields set or removed and every other member (the
 * plan's position and group, imported members) kept. Empty object → "".
 */
export function detailsText(f: InfraForm, stored?: unknown): string {
  const details: Record<string, unknown> = stored === undefined ? {} : { ...parseDetails(stored) };
  for (const member of DETAIL_FIELDS) {
    const value = f[member].trim();
    if (value) details[member] = value;
    else delete details[member];
  }
  return Object.keys(details).length > 0 ? JSON.stringify(details) : '';
}

export function infraInput(f: InfraForm, record?: api.Infrastructure, tenantId?: string): Record<string, unknown> {
  const input: Record<string, unknown> = record ? {} : { tenant_id: tenantId };
  input.name = f.name.trim();
  const details = detailsText(f, record ? (record.details_json ?? '') : undefined);
  const texts = { type: f.type, provider: f.provider, details_json: details, technologies: f.technologies, expires_at: f.expires_at, notes: f.notes };
  for (const [key, value] of Object.entries(texts)) {
    // An edit sends "" for a member that had a value and was emptied, so the stored one is cleared.
    if (record) changedText(input, key, value, record[key]);
    else if (value.trim()) input[key] = value.trim();
  }
  if (record?.version !== undefined && record?.version !== null) input.version = record.version;
  return input;
}

export function InfraDialog({ tenantId, record, onClose, onSaved }: { tenantId: string; record?: api.Infrastructure; onClose: () => void; onSaved: () => void }) {
  const { t } = useTranslation();
  const d = useRecordDialog(
    infraForm(record),
    (f) => (record ? api.updateInfrastructure(record.id, infraInput(f, record)) : api.createInfrastructure(infraInput(f, undefined, tenantId))),
    (f) => !!f.name.trim(),
    record ? t('infra.updated') : t('infra.created'),
    onSaved,
  );
  const set = (key: keyof InfraForm) => (e: React.ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>) =>
    d.setForm((f) => ({ ...f, [key]: e.target.value }));
  const title = record ? t('infra.editTitle') : t('infra.newTitle');
  // A type brought by an import stays choosable, so an edit does not change it.
  const types: string[] = [...DIALOG_TYPES];
  if (!types.includes(d.form.type)) types.push(d.form.type);
  const text = (key: keyof InfraForm, label: string, placeholder?: string) => (
    <Field label={label}>
      <input aria-label={label} className={inputClass} value={d.form[key]} onChange={set(key)} placeholder={placeholder} />
    </Field>
  );
  return (
    <Modal onClose={onClose} dirty={d.dirty} ariaLabel={title}>
      <form className="space-y-3 p-5" onSubmit={(e) => void d.submit(e)} data-testid="infra-dialog">
        <h2 className="text-lg font-semibold">{title}</h2>
        <Field label={`${t('infra.form.name')} *`} error={d.missing ? t('tenants.form.required') : null}>
          <input aria-label={t('infra.form.name')} className={inputClass} value={d.form.name} onChange={set('name')} placeholder={record ? undefined : t('infra.form.namePlaceholder')} data-autofocus />
        </Field>
        <Field label={t('infra.form.type')}>
          <select aria-label={t('infra.form.type')} className={inputClass} value={d.form.type} onChange={set('type')}>
            {types.map((v) => (
              <option key={v} value={v}>
                {(DIALOG_TYPES as readonly string[]).includes(v) ? t(`infra.types.${v}`) : v}
              </option>
            ))}
          </select>
        </Field>
        {text('provider', t('infra.form.provider'), t('infra.form.providerPlaceholder'))}
        <div className="grid grid-cols-2 gap-2">
          {text('ip_address', t('infra.form.ip'), '192.168.1.1')}
          {text('serial_number', t('infra.form.serial'), 'SN-...')}
        </div>
        {text('mac_address', t('infra.form.mac'), 'AA:BB:CC:DD:EE:FF')}
        {text('technologies', t('infra.form.technologies'), t('infra.form.technologiesPlaceholder'))}
        <Field label={t('infra.form.expires')}>
          <input aria-label={t('infra.form.expires')} type="date" className={inputClass} value={d.form.expires_at} onChange={set('expires_at')} />
        </Field>
        <Field label={t('infra.form.notes')}>
          <textarea aria-label={t('infra.form.notes')} className={inputClass} rows={2} value={d.form.notes} onChange={set('notes')} placeholder={t('infra.form.notesPlaceholder')} />
        </Field>
        <DialogButtons saving={d.saving} onClose={onClose} missing={d.missing} />
      </form>
    </Modal>
  );
}
