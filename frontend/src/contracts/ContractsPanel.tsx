import { memo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Paperclip } from 'lucide-react';
import * as api from './api';
import { formatDate } from '../lib/times';
import { Modal } from '../components/Modal';
import { AttachmentPanel } from '../attachments/attachment-panel';
import { RecordList, STATUS, StatusCard, statusOf, useCostText, type RecordPanelProps } from '../components/record';
import { CostFields, NotesField, RecordDialog, RequiredField, TextField, fieldText as s, putNumber, putTexts, putVersion, useRecordEditor, type RecordEditorProps, type RecordEditorSpec } from '../components/record';
import { DialogButtons } from '../components/DialogButtons';

// A tenant's contracts: the cards with the cancellation deadline and the
// create and edit dialog.

const ContractCard = memo(function ContractCard({ contract: c, onEdit, onDelete, openVersions, currency }: Omit<RecordPanelProps<api.Contract>, 'records'> & { contract: api.Contract }) {
  const { t } = useTranslation();
  const [attaching, setAttaching] = useState(false);
  const cost = useCostText(currency);
  const status = statusOf(c.status);
  const terms = [
    c.start_date ? t('contracts.from', { date: formatDate(c.start_date) }) : null,
    c.duration_months ? `${c.duration_months} ${t('contracts.months')}` : null,
    c.cancellation_months ? t('contracts.notice', { months: c.cancellation_months }) : null,
  ].filter(Boolean);
  const costLine = cost(c.cost, c.cost_interval);
  const days = c.days_until_cancellation;

  return (
    <StatusCard
      id={c.id}
      attributes={{ 'data-contract': c.title }}
      status={status}
      onEdit={() => onEdit?.(c)}
      onDelete={() => onDelete?.(c)}
      menuAfter={[{ label: t('contracts.addAttachment'), icon: <Paperclip size={14} />, action: () => setAttaching(true) }]}
      onVersions={() => openVersions({ entityType: 'contract', entityId: c.id, name: c.title })}
    >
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
      {attaching && (
        <Modal onClose={() => setAttaching(false)} ariaLabel={t('contracts.addAttachment')}>
          <div className="space-y-3 p-5" onDoubleClick={(e) => e.stopPropagation()}>
            <h2 className="text-lg font-semibold">{c.title}</h2>
            <AttachmentPanel entityType="contract" entityId={c.id} />
            <DialogButtons onCancel={() => setAttaching(false)} cancelLabel={t('common.close')} />
          </div>
        </Modal>
      )}
    </StatusCard>
  );
});

export const ContractsPanel = memo(function ContractsPanel({ records, ...rest }: RecordPanelProps<api.Contract>) {
  return <RecordList records={records} testId="contract-list" card={(c) => <ContractCard contract={c} {...rest} />} />;
});

// ---- dialog ----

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

const wholeNumber = (text: string) => parseInt(text, 10);

export function contractInput(f: ContractForm, record?: api.Contract, tenantId?: string): Record<string, unknown> {
  const input: Record<string, unknown> = record ? {} : { tenant_id: tenantId };
  input.title = f.title.trim();
  const { type, provider, start_date, cost_interval, notes } = f;
  putTexts(input, { type, provider, start_date, cost_interval, notes }, record);
  putNumber(input, 'duration_months', f.duration_months, wholeNumber, record);
  putNumber(input, 'cancellation_months', f.cancellation_months, wholeNumber, record);
  input.auto_renew = f.auto_renew;
  putNumber(input, 'cost', f.cost, parseFloat, record);
  putVersion(input, record);
  return input;
}

const CONTRACT_EDITOR: RecordEditorSpec<api.Contract, ContractForm> = {
  form: contractForm, input: contractInput, create: api.createContract, update: api.updateContract,
  required: (f) => !!f.title.trim(), texts: 'contracts',
};

export function ContractDialog({ tenantId, record, onClose, onSaved }: RecordEditorProps<api.Contract>) {
  const { t } = useTranslation();
  const d = useRecordEditor(CONTRACT_EDITOR, { tenantId, record, onClose, onSaved });
  return (
    <RecordDialog title={d.title} testId="contract-dialog" dialog={d} onClose={onClose}>
      <RequiredField label={t('contracts.form.title')} value={d.form.title} onChange={d.set('title')} placeholder={record ? undefined : t('contracts.form.titlePlaceholder')} missing={d.missing} />
      <TextField dialog={d} name="provider" label={t('contracts.form.provider')} placeholder={t('contracts.form.providerPlaceholder')} />
      <TextField dialog={d} name="type" label={t('contracts.form.type')} placeholder={t('contracts.form.typePlaceholder')} />
      <TextField dialog={d} name="start_date" label={t('contracts.form.start')} type="date" />
      <div className="grid grid-cols-2 gap-2">
        <TextField dialog={d} name="duration_months" label={t('contracts.form.duration')} type="number" min={record ? undefined : 1} placeholder={record ? undefined : '12'} />
        <TextField dialog={d} name="cancellation_months" label={t('contracts.form.notice')} type="number" min={record ? undefined : 0} placeholder={record ? undefined : '3'} />
      </div>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={d.form.auto_renew} onChange={(e) => d.setForm((f) => ({ ...f, auto_renew: e.target.checked }))} />
        {t('contracts.form.autoRenew')}
      </label>
      <CostFields dialog={d} />
      <NotesField dialog={d} label={t('credentials.form.notes')} />
    </RecordDialog>
  );
}
