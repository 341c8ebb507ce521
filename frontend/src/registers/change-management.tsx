import { Check, CircleX, GitPullRequest, Pencil, Plus, Trash2 } from 'lucide-react';
import type { TFunction } from 'i18next';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ActionDialog, Choice, RegisterAddButton, RegisterDeleteConfirm, RegisterForm, RegisterFrame, RowAction, Tag, TextArea, TextInput, TintText, filterClass, formatRegisterDate, runRegisterChange, useRegisterList } from '../components/record';
import {
  approveChangeRequest,
  createChangeRequest,
  deleteChangeRequest,
  getChangeRequests,
  rejectChangeRequest,
  type ChangeRequest,
} from './api';
import {
  ALL,
  EMPTY_CHANGE_REQUEST_FORM,
  NO_CHANGE_FILTER,
  changeRequestInput,
  filterChangeRequests,
  isOpenForDecision,
  type ChangeRequestForm,
} from './model';
import { CHANGE_RISK_LEVELS, CHANGE_STATUSES, CHANGE_TYPES, changeStatusShown, changeTypeShown, riskLevelShown, shownTag, valueOptions } from './values';
import { useSettingsStore } from '../lib/settings-store';
import { ChangeRequestEditDialog } from './record-dialogs';

export interface ChangeManagementProps {
  /** Without one (the settings view) every tenant's requests are listed. */
  tenantId?: string | null;
}

/** Change requests with their approval and rejection. */
export function ChangeManagement({ tenantId = null }: ChangeManagementProps) {
  const { t, i18n } = useTranslation();
  const list = useRegisterList<ChangeRequest>('ChangeManagement', getChangeRequests, tenantId);
  const [filter, setFilter] = useState(NO_CHANGE_FILTER);
  const [form, setForm] = useState<ChangeRequestForm>(EMPTY_CHANGE_REQUEST_FORM);
  const [formOpen, setFormOpen] = useState(false);
  const [approving, setApproving] = useState<ChangeRequest | null>(null);
  const [rejecting, setRejecting] = useState<ChangeRequest | null>(null);
  const [deleting, setDeleting] = useState<ChangeRequest | null>(null);
  const [editing, setEditing] = useState<ChangeRequest | null>(null);
  const [busy, setBusy] = useState(false);
  const shown = filterChangeRequests(list.items, filter);
  const set = (key: keyof ChangeRequestForm) => (value: string) => setForm((f) => ({ ...f, [key]: value }));

  const save = async () => {
    const saved = await runRegisterChange(() => createChangeRequest(changeRequestInput(form, tenantId)), list.reload, t('common.saved'));
    if (saved) {
      setFormOpen(false);
      setForm(EMPTY_CHANGE_REQUEST_FORM);
    }
  };

  const decide = async (change: () => Promise<unknown>, success: string) => {
    setBusy(true);
    const done = await runRegisterChange(change, list.reload, success);
    setBusy(false);
    return done;
  };

  const remove = async (c: ChangeRequest) => {
    await decide(() => deleteChangeRequest(c.id), t('common.saved'));
    setDeleting(null);
  };

  return (
    <section data-testid="change-management">
      <RegisterFrame
        heading={{
          icon: <GitPullRequest size={20} />,
          title: t('changeManagement.title'),
          count: list.items.length,
          action: <RegisterAddButton icon={<Plus size={16} aria-hidden="true" />} label={t('changeManagement.create')} onClick={() => setFormOpen(true)} />,
        }}
        search={{ value: filter.search, onChange: (search) => setFilter((f) => ({ ...f, search })) }}
        filters={
          <Choice
            label={t('changeManagement.status')}
            value={filter.status}
            onChange={(status) => setFilter((f) => ({ ...f, status }))}
            options={valueOptions(t, CHANGE_STATUSES)}
            first={{ value: ALL, text: t('changeManagement.all') }}
            className={filterClass}
          />
        }
        loading={list.loading}
        empty={shown.length === 0}
        emptyText={t('changeManagement.empty')}
      >
        <ul className="space-y-2">
          {shown.map((c) => (
            <ChangeCard
              key={c.id}
              t={t}
              language={i18n.language}
              change={c}
              busy={busy}
              onApprove={() => setApproving(c)}
              onReject={() => setRejecting(c)}
              onEdit={() => setEditing(c)}
              onDelete={() => setDeleting(c)}
            />
          ))}
        </ul>
      </RegisterFrame>
      {formOpen && (
        <RegisterForm
          title={t('changeManagement.create')}
          editing={false}
          required={[form.title]}
          onSave={save}
          onClose={() => setFormOpen(false)}
          testId="change-request-form"
        >
          <TextInput label={t('changeManagement.titleField')} required value={form.title} onChange={set('title')} />
          <TextArea label={t('changeManagement.description')} rows={3} value={form.description} onChange={set('description')} />
          <div className="grid grid-cols-2 gap-2">
            <Choice label={t('changeManagement.changeType')} value={form.change_type} onChange={set('change_type')} options={valueOptions(t, CHANGE_TYPES)} />
            <Choice label={t('changeManagement.riskLevel')} value={form.risk_level} onChange={set('risk_level')} options={valueOptions(t, CHANGE_RISK_LEVELS)} />
          </div>
          <TextArea label={t('changeManagement.rollbackPlan')} rows={2} value={form.rollback_plan} onChange={set('rollback_plan')} />
        </RegisterForm>
      )}
      {approving && (
        <ApproveDialog
          onApprove={(approver) => decide(() => approveChangeRequest(approving.id, approver), t('changeManagement.approved'))}
          onClose={() => setApproving(null)}
        />
      )}
      {rejecting && (
        <RejectDialog
          onReject={(reason) => decide(() => rejectChangeRequest(rejecting.id, reason), t('changeManagement.rejected'))}
          onClose={() => setRejecting(null)}
        />
      )}
      {editing && (
        <ChangeRequestEditDialog
          tenantId={editing.tenant_id ?? ''}
          record={editing}
          decision={decisionText(t, i18n.language, editing)}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void list.reload();
          }}
        />
      )}
      {deleting && <RegisterDeleteConfirm onConfirm={() => void remove(deleting)} onCancel={() => setDeleting(null)} />}
    </section>
  );
}

/** What a decided request's edit shows of its decision: who approved it and when, or that it was rejected. */
function decisionText(t: TFunction, language: string, c: ChangeRequest): string | null {
  if (c.status === 'approved') {
    const by = c.approver ? ` ${t('registerRecords.by', { name: c.approver })}` : '';
    const on = c.approval_date ? ` ${t('registerRecords.on', { date: formatRegisterDate(c.approval_date, language, 'local') })}` : '';
    return `${t('changeManagement.approved')}${by}${on}`;
  }
  if (c.status === 'rejected') return t('changeManagement.rejected');
  return null;
}

// A card takes the view's lookup function and language rather than a hook
// of its own: the list may hold hundreds.
function ChangeCard({
  t,
  language,
  change: c,
  busy,
  onApprove,
  onReject,
  onEdit,
  onDelete,
}: {
  t: TFunction;
  language: string;
  change: ChangeRequest;
  busy: boolean;
  onApprove: () => void;
  onReject: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const people = [
    c.requester ? `${t('changeManagement.requester')}: ${c.requester}` : null,
    c.approver ? `${t('changeManagement.approver')}: ${c.approver}` : null,
    // A request is stamped with the local wall-clock time.
    formatRegisterDate(c.created_at, language, 'local'),
  ].filter((x): x is string => !!x);
  return (
    <li className="rounded-lg border border-line p-3" data-testid="change-request" data-id={c.id} data-status={c.status}>
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-medium">{c.title}</span>
            <Tag nowrap {...shownTag(t, changeStatusShown(c.status))} testId="change-status" />
            <TintText className="text-xs font-medium" {...shownTag(t, riskLevelShown(c.risk_level))} testId="change-risk" />
            <Tag nowrap {...shownTag(t, changeTypeShown(c.change_type))} testId="change-type" />
          </div>
          {c.description && <p className="mt-1 line-clamp-2 text-sm text-muted">{c.description}</p>}
          <p className="mt-1 flex flex-wrap gap-x-3 text-xs text-muted">
            {people.map((p) => (
              <span key={p}>{p}</span>
            ))}
          </p>
          {c.rollback_plan && (
            <p className="mt-1 text-xs">
              {t('changeManagement.rollbackPlan')}: {c.rollback_plan}
            </p>
          )}
          {c.status === 'rejected' && c.rejection_reason && (
            <p className="mt-1 text-xs" data-testid="change-rejection-reason">
              {t('changeManagement.rejectionReason')}: {c.rejection_reason}
            </p>
          )}
        </div>
        <div className="flex shrink-0 items-center">
          {isOpenForDecision(c) && (
            <>
              <RowAction icon={Check} label={t('changeManagement.approve')} onClick={onApprove} disabled={busy} className="text-success" />
              <RowAction icon={CircleX} label={t('changeManagement.reject')} onClick={onReject} disabled={busy} className="text-error" />
            </>
          )}
          <RowAction icon={Pencil} label={t('common.edit')} onClick={onEdit} disabled={busy} />
          <RowAction icon={Trash2} label={t('common.delete')} onClick={onDelete} disabled={busy} className="text-muted hover:text-error" />
        </div>
      </div>
    </li>
  );
}

/**
 * The approval asks who approves: the name goes with the request as its
 * evidence. The last name given in this page is offered again.
 */
function ApproveDialog({ onApprove, onClose }: { onApprove: (approver: string) => Promise<boolean>; onClose: () => void }) {
  const { t } = useTranslation();
  const remembered = useSettingsStore((s) => s.changeApprover);
  const remember = useSettingsStore((s) => s.setChangeApprover);
  const [approver, setApprover] = useState(remembered);
  const approve = async () => {
    const name = approver.trim();
    const done = await onApprove(name);
    if (done && name !== remembered) remember(name);
    return done;
  };
  return (
    <ActionDialog title={t('changeManagement.approve')} testId="change-approve-form" actionLabel={t('changeManagement.approve')} required={[approver]} onClose={onClose} onAction={approve}>
      <TextInput label={t('changeManagement.approvedBy')} required value={approver} onChange={setApprover} autoFocus />
    </ActionDialog>
  );
}

/** The rejection: an optional reason, confirmed with "Ablehnen" in the error colour. */
function RejectDialog({ onReject, onClose }: { onReject: (reason: string) => Promise<boolean>; onClose: () => void }) {
  const { t } = useTranslation();
  const [reason, setReason] = useState('');
  return (
    <ActionDialog title={t('changeManagement.reject')} testId="change-reject-form" actionLabel={t('changeManagement.reject')} danger onClose={onClose} onAction={() => onReject(reason)}>
      <TextArea label={t('changeManagement.reason')} rows={3} value={reason} onChange={setReason} />
    </ActionDialog>
  );
}
