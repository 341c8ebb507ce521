import { useTranslation } from 'react-i18next';
import * as api from './api';
import { Field, NotesField, RecordDialog, RequiredField, TextField, fieldText as s, inputClass, putTexts, putVersion, useRecordEditor, type RecordEditorProps, type RecordEditorSpec } from '../components/record';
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
  // An edit sends "" for a member that had a value and was emptied, so the stored one is cleared.
  putTexts(input, texts, record);
  putVersion(input, record);
  return input;
}

const INFRA_EDITOR: RecordEditorSpec<api.Infrastructure, InfraForm> = {
  form: infraForm, input: infraInput, create: api.createInfrastructure, update: api.updateInfrastructure,
  required: (f) => !!f.name.trim(), texts: 'infra',
};

export function InfraDialog({ tenantId, record, onClose, onSaved }: RecordEditorProps<api.Infrastructure>) {
  const { t } = useTranslation();
  const d = useRecordEditor(INFRA_EDITOR, { tenantId, record, onClose, onSaved });
  const set = d.set;
  // A type brought by an import stays choosable, so an edit does not change it.
  const types: string[] = [...DIALOG_TYPES];
  if (!types.includes(d.form.type)) types.push(d.form.type);
  const text = (key: keyof InfraForm, label: string, placeholder?: string) => <TextField dialog={d} name={key} label={label} placeholder={placeholder} />;
  return (
    <RecordDialog title={d.title} testId="infra-dialog" dialog={d} onClose={onClose}>
      <RequiredField label={t('infra.form.name')} value={d.form.name} onChange={set('name')} placeholder={record ? undefined : t('infra.form.namePlaceholder')} missing={d.missing} />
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
      <TextField dialog={d} name="expires_at" label={t('infra.form.expires')} type="date" />
      <NotesField dialog={d} label={t('infra.form.notes')} placeholder={t('infra.form.notesPlaceholder')} />
    </RecordDialog>
  );
}
