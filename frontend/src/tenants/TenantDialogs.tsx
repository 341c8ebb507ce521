import { useEffect, useId, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ImageOff, X } from 'lucide-react';
import { Modal } from '../components/Modal';
import * as api from './api';
import { isOfflineResult } from '../lib/invoke';
import { toast } from '../lib/toast';
import { openFileDialog } from '../lib/host-files';
import { useTenantStore } from '../lib/tenant-store';
import { userErrorMessage } from '../i18n/user-error';
import {
  TENANT_PALETTE, createInput, emptyForm, formFromTenant, isPristineNew, tenantLogoUrl, updateInput,
  type TenantFormValues, type TextField,
} from './tenant-form';
import { DialogButtons } from '../components/DialogButtons';

const input = 'w-full rounded border bg-surface px-2 py-1 text-sm text-fg';

function Field({ label, name, values, set, placeholder, type = 'text', extra }: {
  label: string; name: TextField; values: TenantFormValues; set: (v: TenantFormValues) => void;
  placeholder?: string; type?: string; extra?: Record<string, string | number>;
}) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="text-muted">{label}</span>
      <input
        className={input}
        type={type}
        placeholder={placeholder}
        value={values.fields[name]}
        onChange={(e) => set({ ...values, fields: { ...values.fields, [name]: e.target.value } })}
        {...extra}
      />
    </label>
  );
}

function TenantForm({ values, set, nameMissing, withTerms, logo }: {
  values: TenantFormValues; set: (v: TenantFormValues) => void; nameMissing: boolean; withTerms: boolean;
  logo?: React.ReactNode;
}) {
  const { t } = useTranslation();
  const f = (label: string, name: TextField, placeholder?: string, type?: string, extra?: Record<string, string | number>) => (
    <Field label={label} name={name} values={values} set={set} placeholder={placeholder} type={type} extra={extra} />
  );
  const setRow = (i: number, key: 'key' | 'value', value: string) =>
    set({ ...values, rows: values.rows.map((r, j) => (j === i ? { ...r, [key]: value } : r)) });
  return (
    <div className="flex flex-col gap-3">
      <label className="flex flex-col gap-1 text-sm">
        <span className="text-muted">{t('tenants.form.name')} *</span>
        <input
          autoFocus
          data-autofocus
          className={input}
          aria-label={t('tenants.form.name')}
          value={values.name}
          onChange={(e) => set({ ...values, name: e.target.value })}
        />
        {nameMissing && <span className="text-xs text-error">{t('tenants.form.required')}</span>}
      </label>
      {f(t('tenants.form.customerNumber'), 'customer_number', 'K-001')}
      {/* Padding for the chosen swatch's enlargement and ring, so it stays inside the form. */}
      <div className="flex flex-wrap gap-2 p-1.5" data-testid="colour-swatches">
        {TENANT_PALETTE.map((c) => (
          <button
            key={c}
            type="button"
            aria-label={`${t('tenants.form.colour')} ${c}`}
            onClick={() => set({ ...values, color: c })}
            className={`h-6 w-6 rounded-full ${values.color === c ? 'scale-125 ring-2 ring-accent' : ''}`}
            style={{ backgroundColor: c }}
          />
        ))}
      </div>
      {logo}
      {f(t('tenants.form.street'), 'address')}
      <div className="grid grid-cols-3 gap-2">
        {f(t('tenants.form.zip'), 'zip', '12345')}
        {f(t('tenants.form.city'), 'city')}
        {f(t('tenants.form.country'), 'country', 'DE')}
      </div>
      {f('Website', 'website', undefined, 'url')}
      <h3 className="text-sm font-semibold">{t('tenants.form.contactSection')}</h3>
      <div className="grid grid-cols-2 gap-2">
        {f(t('tenants.form.contact'), 'contact_name')}
        {f(t('tenants.form.deputy'), 'contact_deputy')}
        {f(t('tenants.form.email'), 'contact_email', t('common.emailPlaceholder'), 'email')}
        {f(t('tenants.form.phone'), 'contact_phone', '+49...')}
      </div>
      {f(t('tenants.form.openingHours'), 'opening_hours')}
      {withTerms && (
        <div className="grid grid-cols-2 gap-2">
          {f(t('tenants.form.slaResponse'), 'sla_response_hours', t('tenants.form.slaResponsePlaceholder'), 'number', { min: 0, step: 1 })}
          {f(t('tenants.form.slaResolve'), 'sla_resolve_hours', t('tenants.form.slaResolvePlaceholder'), 'number', { min: 0, step: 1 })}
          {f(t('tenants.form.vatRate'), 'vat_rate', '19', 'number', { min: 0, step: 0.1 })}
          {f(t('tenants.form.vatNumber'), 'vat_number', 'DE123456789')}
          {f(t('tenants.form.paymentTerms'), 'payment_terms')}
        </div>
      )}
      {values.rows.length > 0 && (
        <div className="flex flex-col gap-2" data-testid="custom-fields">
          <h3 className="text-sm font-semibold">{t('tenants.form.addCustom')}</h3>
          {values.rows.map((row, i) => (
            <div key={i} className="flex items-end gap-2">
              <label className="flex flex-1 flex-col text-sm">
                {i === 0 && <span className="text-muted">{t('tenants.form.customLabel')}</span>}
                <input className={input} aria-label={`${t('tenants.form.customLabel')} ${i + 1}`} value={row.key} onChange={(e) => setRow(i, 'key', e.target.value)} />
              </label>
              <label className="flex flex-1 flex-col text-sm">
                {i === 0 && <span className="text-muted">{t('tenants.form.customValue')}</span>}
                <input className={input} aria-label={`${t('tenants.form.customValue')} ${i + 1}`} value={row.value} onChange={(e) => setRow(i, 'value', e.target.value)} />
              </label>
              <button
                type="button"
                aria-label={t('common.delete')}
                onClick={() => set({ ...values, rows: values.rows.filter((_, j) => j !== i) })}
              >
                <X size={16} />
              </button>
            </div>
          ))}
        </div>
      )}
      <button
        type="button"
        className="self-start text-sm text-accent"
        onClick={() => set({ ...values, rows: [...values.rows, { key: '', value: '' }] })}
      >
        + {t('tenants.form.addCustom')}
      </button>
      <label className="flex flex-col gap-1 text-sm">
        <span className="text-muted">{t('tenants.form.notes')}</span>
        <textarea
          rows={2}
          className={input}
          value={values.fields.notes}
          onChange={(e) => set({ ...values, fields: { ...values.fields, notes: e.target.value } })}
        />
      </label>
    </div>
  );
}

const LOGO_FILTERS = [{ name: 'Bilder', extensions: ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp'] }];

/** The edit form's logo: uploaded and removed at once, independent of saving the form. */
function LogoSection({ tenantId, logoPath, setLogoPath }: {
  tenantId: string; logoPath: string | null; setLogoPath: (path: string | null) => void;
}) {
  const { t } = useTranslation();
  const [version, setVersion] = useState(0);
  const [broken, setBroken] = useState(false);
  const url = tenantLogoUrl(logoPath, version);
  const changed = (path: string | null) => {
    setLogoPath(path);
    setVersion((v) => v + 1);
    setBroken(false);
    void useTenantStore.getState().fetchTenants();
  };
  const upload = async () => {
    try {
      const source = await openFileDialog({ filters: LOGO_FILTERS });
      if (source === null) return;
      changed(await api.uploadTenantLogo(tenantId, source));
      toast('success', t('common.saved'));
    } catch (failure) {
      toast('error', userErrorMessage(failure));
    }
  };
  const remove = async () => {
    try {
      await api.removeTenantLogo(tenantId);
      changed(null);
    } catch (failure) {
      toast('error', userErrorMessage(failure));
    }
  };
  return (
    <div className="flex flex-col gap-1 text-sm" data-testid="logo-section">
      <span className="text-muted">{t('tenants.form.logo')}</span>
      <div className="flex items-center gap-3">
        {url ? (
          <div className="group relative h-14 w-14 rounded border bg-white p-1">
            {broken ? (
              <ImageOff size={20} className="m-auto h-full text-muted" />
            ) : (
              <img src={url} alt="" className="h-full w-full object-contain" onError={() => setBroken(true)} />
            )}
            <button
              type="button"
              aria-label={t('tenants.form.removeLogo')}
              className="absolute -right-2 -top-2 hidden rounded-full bg-error p-0.5 text-white group-hover:block"
              onClick={() => void remove()}
            >
              <X size={12} />
            </button>
          </div>
        ) : (
          <div className="h-14 w-14 rounded border-2 border-dashed" />
        )}
        <button type="button" className="rounded border px-3 py-1" onClick={() => void upload()}>
          {url ? t('tenants.form.changeLogo') : t('tenants.form.uploadLogo')}
        </button>
      </div>
    </div>
  );
}

function FormFrame({ title, dirty, onClose, onSubmit, busy, nameMissing, children }: {
  title: string; dirty: boolean; onClose: () => void; onSubmit: () => void; busy: boolean; nameMissing: boolean;
  children: React.ReactNode;
}) {
  const { t } = useTranslation();
  const titleId = useId();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  return (
    <Modal onClose={onClose} dirty={dirty} labelledBy={titleId}>
      <form onSubmit={submit} className="flex flex-col gap-4 p-5" noValidate>
        <h2 id={titleId} className="text-lg font-semibold">
          {title}
        </h2>
        {children}
        {nameMissing && <p className="text-sm text-error">{t('tenants.form.requiredHint')}</p>}
        <DialogButtons onCancel={onClose} confirmLabel={busy ? '...' : t('common.save')} disabled={busy} />
      </form>
    </Modal>
  );
}

export function TenantCreateDialog({ onClose, onCreated }: { onClose: () => void; onCreated: () => void }) {
  const { t } = useTranslation();
  const [values, setValues] = useState<TenantFormValues>(emptyForm);
  const [busy, setBusy] = useState(false);
  const [nameMissing, setNameMissing] = useState(false);
  const submit = async () => {
    if (!values.name.trim()) {
      setNameMissing(true);
      return;
    }
    setNameMissing(false);
    setBusy(true);
    try {
      const created = await api.createTenant(createInput(values) as api.TenantInput);
      toast(isOfflineResult(created) ? 'info' : 'success', isOfflineResult(created) ? t('offline.queued') : t('tenants.created'));
      onCreated();
    } catch (failure) {
      toast('error', `${t('common.error')}: ${userErrorMessage(failure)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <FormFrame title={t('tenants.new')} dirty={!isPristineNew(values)} onClose={onClose} onSubmit={() => void submit()} busy={busy} nameMissing={nameMissing}>
      <TenantForm values={values} set={setValues} nameMissing={nameMissing} withTerms={false} />
    </FormFrame>
  );
}

export function TenantEditDialog({ tenantId, onClose, onUpdated }: { tenantId: string; onClose: () => void; onUpdated: () => void }) {
  const { t } = useTranslation();
  const [values, setValues] = useState<TenantFormValues | null>(null);
  const [snapshot, setSnapshot] = useState('');
  const [version, setVersion] = useState<number | null>(null);
  const [logoPath, setLogoPath] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [nameMissing, setNameMissing] = useState(false);

  useEffect(() => {
    let current = true;
    api.getTenant(tenantId).then(
      (record) => {
        if (!current) return;
        const loaded = formFromTenant(record);
        setValues(loaded);
        setSnapshot(JSON.stringify(loaded));
        setVersion(typeof record.version === 'number' ? record.version : null);
        setLogoPath(typeof record.logo_path === 'string' && record.logo_path ? record.logo_path : null);
      },
      (failure) => toast('error', `${t('common.error')}: ${userErrorMessage(failure)}`),
    );
    return () => {
      current = false;
    };
  }, [tenantId, t]);

  const submit = async () => {
    if (!values) return;
    if (!values.name.trim()) {
      setNameMissing(true);
      return;
    }
    setNameMissing(false);
    setBusy(true);
    try {
      await api.updateTenant(tenantId, updateInput(values, version));
      toast('success', t('common.saved'));
      onUpdated();
      onClose();
    } catch (failure) {
      toast('error', `${t('common.error')}: ${userErrorMessage(failure)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <FormFrame
      title={t('common.edit')}
      dirty={values !== null && JSON.stringify(values) !== snapshot}
      onClose={onClose}
      onSubmit={() => void submit()}
      busy={busy || values === null}
      nameMissing={nameMissing}
    >
      {values ? (
        <TenantForm
          values={values}
          set={setValues}
          nameMissing={nameMissing}
          withTerms
          logo={<LogoSection tenantId={tenantId} logoPath={logoPath} setLogoPath={setLogoPath} />}
        />
      ) : (
        <p className="text-sm text-muted">{t('common.loading')}</p>
      )}
    </FormFrame>
  );
}
