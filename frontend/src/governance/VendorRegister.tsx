import { AlertTriangle, ClipboardList, Gauge, Plus, Truck } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../components/Modal';
import { RegisterAddButton, RegisterForm, RegisterFrame, RowActions, TextArea, TextInput, cellClass, fieldText, filterRegister, formatRegisterDate, runRegisterChange, toastReadFailure, useRegisterEditor, useRegisterList } from '../components/record';
import { assessVendorRisk, createVendor, deleteVendor, getVendors, updateVendor, type RegisterInput, type Vendor } from './api';
import { TONES, barPercent, certificationsText, commaParts, localToday, nextAudit, putOptional, putWhole, riskTone, type Mode } from './rules';
import { DialogButtons } from '../components/DialogButtons';
import { VendorAssessments } from './VendorAssessments';

interface VendorForm {
  name: string;
  contact_name: string;
  contact_email: string;
  contact_phone: string;
  website: string;
  certifications: string;
  assessment_frequency_months: string;
  compliance_gaps: string;
  notes: string;
}

const PRESETS: VendorForm = {
  name: '',
  contact_name: '',
  contact_email: '',
  contact_phone: '',
  website: '',
  certifications: '',
  assessment_frequency_months: '',
  compliance_gaps: '',
  notes: '',
};

const fromVendor = (v: Vendor): VendorForm => ({
  name: v.name,
  contact_name: fieldText(v.contact_name),
  contact_email: fieldText(v.contact_email),
  contact_phone: fieldText(v.contact_phone),
  website: fieldText(v.website),
  certifications: commaParts(v.certifications).join(', '),
  assessment_frequency_months: fieldText(v.assessment_frequency_months),
  compliance_gaps: fieldText(v.compliance_gaps),
  notes: fieldText(v.notes),
});

/** The certifications go as the one stored text; an update also carries the version as read. */
export function vendorInput(f: VendorForm, mode: Mode, record?: Vendor): RegisterInput {
  const input: RegisterInput = { name: f.name.trim() };
  putOptional(
    input,
    {
      contact_name: f.contact_name,
      contact_email: f.contact_email,
      contact_phone: f.contact_phone,
      website: f.website,
      notes: f.notes,
      compliance_gaps: f.compliance_gaps,
    },
    mode,
  );
  const certifications = certificationsText(f.certifications);
  if (certifications !== undefined) input.certifications = certifications;
  else if (mode === 'update') input.certifications = null;
  putWhole(input, 'assessment_frequency_months', f.assessment_frequency_months, mode);
  if (mode === 'update' && record?.version !== undefined) input.version = record.version;
  return input;
}

function RiskDialog({ vendor, onClose, onSaved }: { vendor: Vendor; onClose: () => void; onSaved: () => Promise<void> }) {
  const { t } = useTranslation();
  const [score, setScore] = useState(barPercent(vendor.risk_score));
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    const ok = await runRegisterChange(() => assessVendorRisk(vendor.id, score), onSaved, t('common.saved'));
    setSaving(false);
    if (ok) onClose();
  };
  return (
    <Modal onClose={onClose} ariaLabel={t('vendors.assess')} panelClassName="dialog-content w-full max-w-sm">
      <div className="space-y-4 p-5" data-testid="vendor-risk-dialog">
        <h2 className="text-lg font-semibold">
          {t('vendors.assess')}: {vendor.name}
        </h2>
        <p className="text-center text-4xl font-bold" style={{ color: TONES[riskTone(score)] }} data-testid="vendor-risk-value">
          {score}
        </p>
        <input
          type="range"
          min={0}
          max={100}
          step={1}
          value={score}
          onChange={(e) => setScore(Number(e.target.value))}
          aria-label={t('vendors.riskScore')}
          className="w-full"
        />
        <div className="flex justify-between text-xs text-muted">
          <span>0</span>
          <span>100</span>
        </div>
        <DialogButtons onCancel={onClose} onConfirm={() => void save()} confirmLabel={t('common.save')} disabled={saving} />
      </div>
    </Modal>
  );
}

interface VendorRowProps {
  vendor: Vendor;
  today: string;
  onAssess: (v: Vendor) => void;
  onReview: (v: Vendor) => void;
  onEdit: (v: Vendor) => void;
  onDelete: (v: Vendor) => void;
}

/** One vendor's row: its cells are worked out only once the row is drawn, not for every vendor of a long register. */
function VendorRow({ vendor: v, today, onAssess, onReview, onEdit, onDelete }: VendorRowProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const tone = TONES[riskTone(v.risk_score)];
  const tags = commaParts(v.certifications);
  const audit = nextAudit(v, today);
  return (
    <tr className="border-b border-line" data-testid="register-row">
      <td className={cellClass}>
        <div className="font-medium">{v.name}</div>
        {v.website && <div className="text-xs text-muted">{v.website}</div>}
      </td>
      <td className={cellClass}>
        <div>{v.contact_name || '-'}</div>
        {v.contact_email && <div className="text-xs text-muted">{v.contact_email}</div>}
      </td>
      <td className={cellClass}>
        <div className="flex items-center gap-2">
          <div className="h-2 w-20 rounded bg-sidebar">
            <div className="h-2 rounded" style={{ width: `${barPercent(v.risk_score)}%`, background: tone }} data-testid="vendor-risk-bar" />
          </div>
          <span style={{ color: tone }} data-testid="vendor-risk-score">
            {v.risk_score}
          </span>
        </div>
      </td>
      <td className={cellClass}>
        {tags.length === 0 ? (
          '-'
        ) : (
          <span className="flex flex-wrap gap-1">
            {tags.map((c) => (
              <span key={c} className="rounded bg-sidebar px-2 py-0.5 text-xs" data-testid="vendor-certification">
                {c}
              </span>
            ))}
          </span>
        )}
      </td>
      <td className={cellClass}>
        {audit.date === null ? (
          '-'
        ) : (
          <span className="flex items-center gap-1" style={audit.overdue ? { color: TONES.red } : undefined} data-testid="vendor-next-audit">
            {audit.overdue && <AlertTriangle size={14} aria-label={t('vendors.overdue')} role="img" />}
            {formatRegisterDate(audit.date, language)}
          </span>
        )}
      </td>
      <td className={cellClass}>
        <span className="inline-flex gap-1">
          <button
            type="button"
            onClick={() => onAssess(v)}
            title={t('vendors.assess')}
            aria-label={t('vendors.assess')}
            className="rounded p-1 text-accent hover:bg-sidebar"
          >
            <Gauge size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            onClick={() => onReview(v)}
            title={t('vendorAssessments.open')}
            aria-label={t('vendorAssessments.open')}
            className="rounded p-1 text-accent hover:bg-sidebar"
          >
            <ClipboardList size={16} aria-hidden="true" />
          </button>
          <RowActions onEdit={() => onEdit(v)} onDelete={() => onDelete(v)} />
        </span>
      </td>
    </tr>
  );
}

export function VendorRegister() {
  const { t } = useTranslation();
  const onFailure = useMemo(() => toastReadFailure('warning'), []);
  const list = useRegisterList<Vendor>('VendorRegister', getVendors, null, onFailure);
  const [query, setQuery] = useState('');
  const [assessing, setAssessing] = useState<Vendor | null>(null);
  const [reviewing, setReviewing] = useState<Vendor | null>(null);
  const editor = useRegisterEditor<Vendor, VendorForm>({
    presets: PRESETS,
    form: fromVendor,
    input: vendorInput,
    create: createVendor,
    update: updateVendor,
    remove: deleteVendor,
    reload: list.reload,
  });
  const f = editor.form;
  const shown = useMemo(() => filterRegister(list.items, query, (v) => [v.name, v.contact_name]), [list.items, query]);
  const today = localToday();

  return (
    <section data-testid="register-vendors">
      <RegisterFrame
        heading={{
          icon: <Truck size={20} />,
          title: t('vendors.title'),
          count: list.items.length,
          action: <RegisterAddButton label={t('vendors.add')} onClick={editor.openNew} icon={<Plus size={16} aria-hidden="true" />} />,
        }}
        search={{ value: query, onChange: setQuery }}
        loading={list.loading}
        empty={shown.length === 0}
        emptyText={t('vendors.empty')}
        columns={
          <tr>
            <th className={cellClass}>{t('vendors.name')}</th>
            <th className={cellClass}>{t('vendors.contact')}</th>
            <th className={cellClass}>{t('vendors.riskScore')}</th>
            <th className={cellClass}>{t('vendors.certifications')}</th>
            <th className={cellClass}>{t('vendors.nextAudit')}</th>
            <th className={cellClass}>{t('vendors.actions')}</th>
          </tr>
        }
      >
        {shown.map((v) => (
          <VendorRow key={v.id} vendor={v} today={today} onAssess={setAssessing} onReview={setReviewing} onEdit={editor.openEdit} onDelete={editor.askDelete} />
        ))}
      </RegisterFrame>
      {editor.open && (
        <RegisterForm title={t('vendors.add')} editing={editor.editing !== null} required={[f.name]} onSave={editor.save} onClose={editor.close} wide>
          <TextInput label={t('vendors.name')} required value={f.name} onChange={editor.put('name')} />
          <div className="grid grid-cols-2 gap-3">
            <TextInput label={t('vendors.contact')} value={f.contact_name} onChange={editor.put('contact_name')} />
            <TextInput label={t('vendors.email')} type="email" value={f.contact_email} onChange={editor.put('contact_email')} />
            <TextInput label={t('vendors.phone')} value={f.contact_phone} onChange={editor.put('contact_phone')} />
            <TextInput label={t('vendors.website')} value={f.website} onChange={editor.put('website')} />
          </div>
          <TextInput
            label={`${t('vendors.certifications')}${t('vendors.certificationsHint')}`}
            value={f.certifications}
            onChange={editor.put('certifications')}
          />
          <TextInput label={t('vendors.frequency')} type="number" min={1} step={1} value={f.assessment_frequency_months} onChange={editor.put('assessment_frequency_months')} />
          <TextArea label={t('vendors.gaps')} value={f.compliance_gaps} onChange={editor.put('compliance_gaps')} />
          <TextArea label={t('vendors.notes')} value={f.notes} onChange={editor.put('notes')} />
        </RegisterForm>
      )}
      {reviewing && <VendorAssessments vendor={reviewing} onClose={() => setReviewing(null)} onScored={list.reload} />}
      {assessing && <RiskDialog vendor={assessing} onClose={() => setAssessing(null)} onSaved={list.reload} />}
      {editor.deleteQuestion}
    </section>
  );
}
