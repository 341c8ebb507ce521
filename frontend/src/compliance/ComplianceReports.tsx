import { ChevronDown, ChevronRight, ClipboardCheck, FileDown, Plus, X } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../components/Modal';
import {
  RegisterHeading,
  RegisterLoading,
  errorText,
  formatRegisterDate,
  runRegisterChange,
  useRegisterList,
} from '../components/record/register-view';
import { openPath, saveDialog, writeTextFile } from '../lib/host-files';
import { toast } from '../lib/toast';
import { buildComplianceReportHtml, complianceReportFileName } from './report-html';
import {
  generateComplianceReport,
  getComplianceReport,
  getComplianceReports,
  type ComplianceReport,
} from './api';
import {
  complianceBarPercent,
  complianceScoreColour,
  complianceScoreText,
  findingsText,
  hasFindings,
  shownFindings,
} from './compliance-view';
import { DialogButtons } from '../components/DialogButtons';

/** The standards a new report can be generated for, in offer order. */
export const REPORT_STANDARDS = [
  ['iso27001', 'ISO 27001'],
  ['iso20000', 'ISO 20000'],
  ['iso22301', 'ISO 22301'],
  ['iso31000', 'ISO 31000'],
  ['iso27035', 'ISO 27035'],
] as const;

export interface ComplianceReportsProps {
  /** Without one (the settings view) every tenant's reports are listed and new ones have no tenant. */
  tenantId?: string | null;
}

function ScoreBar({ score }: { score: number | null }) {
  const colour = complianceScoreColour(score);
  return (
    <span className="flex shrink-0 items-center gap-2">
      <span className="block h-2 w-24 overflow-hidden rounded bg-sidebar">
        <span
          className="block h-full rounded"
          data-testid="compliance-score-bar"
          style={{ width: `${complianceBarPercent(score)}%`, backgroundColor: colour }}
        />
      </span>
      <span className="w-10 text-right text-sm font-medium" style={{ color: colour }} data-testid="compliance-score">
        {complianceScoreText(score)}
      </span>
    </span>
  );
}

function Tile({ value, label, colour }: { value: number | null; label: string; colour?: string }) {
  return (
    <div className="rounded border border-line p-2 text-center" data-testid="compliance-tile">
      <div className="text-lg font-semibold" style={colour ? { color: colour } : undefined}>
        {value ?? 0}
      </div>
      <div className="text-xs text-muted">{label}</div>
    </div>
  );
}

const CONTROL_STATUS: Record<string, { key: string; colour: string }> = {
  fulfilled: { key: 'complianceReports.fulfilled', colour: 'var(--color-success)' },
  partial: { key: 'complianceReports.partial', colour: 'var(--color-warning)' },
  gap: { key: 'complianceReports.gap', colour: 'var(--color-error)' },
};

function ReportDetail({ report }: { report: ComplianceReport }) {
  const { t } = useTranslation();
  const saveHtml = async () => {
    try {
      const path = await saveDialog({ defaultPath: complianceReportFileName(report.title), filters: [{ name: 'HTML', extensions: ['html'] }] });
      if (!path) return;
      await writeTextFile(path, buildComplianceReportHtml(report, new Date()));
      toast('success', t('complianceReports.saved'));
      await openPath(path);
    } catch (failure) {
      toast('error', `${t('complianceReports.saveFailed')}: ${errorText(failure)}`);
    }
  };
  return (
    <div className="space-y-3 border-t border-line px-3 py-3" data-testid="compliance-report-detail">
      <div className="grid grid-cols-4 gap-2">
        <Tile value={report.total_controls} label={t('complianceReports.controls')} />
        <Tile value={report.fulfilled_controls} label={t('complianceReports.fulfilled')} colour="var(--color-success)" />
        <Tile value={report.partial_controls} label={t('complianceReports.partial')} colour="var(--color-warning)" />
        <Tile value={report.gap_controls} label={t('complianceReports.gaps')} colour="var(--color-error)" />
      </div>
      {report.report_period_start && (
        <p className="text-sm">
          {t('complianceReports.period')}: {report.report_period_start} - {report.report_period_end ?? ''}
        </p>
      )}
      {report.signed_by && (
        <p className="text-sm">
          {t('complianceReports.signedBy')}: {report.signed_by}
        </p>
      )}
      {report.controls && report.controls.length > 0 && (
        <table className="w-full text-left text-sm" data-testid="compliance-controls">
          <thead className="border-b border-line text-xs text-muted">
            <tr>
              <th className="px-2 py-1">{t('complianceReports.control')}</th>
              <th className="px-2 py-1">{t('complianceReports.status')}</th>
              <th className="px-2 py-1">{t('complianceReports.evidence')}</th>
            </tr>
          </thead>
          <tbody>
            {report.controls.map((c, i) => {
              const status = CONTROL_STATUS[c.status];
              return (
                <tr key={`${c.control_id}-${i}`} className="border-b border-line" data-testid="compliance-report-control" data-status={c.status}>
                  <td className="whitespace-nowrap px-2 py-1 font-mono text-xs">{c.control_id}</td>
                  <td className="whitespace-nowrap px-2 py-1 text-xs font-medium" style={status ? { color: status.colour } : undefined}>
                    {status ? t(status.key) : c.status}
                  </td>
                  <td className="px-2 py-1">{c.evidence}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {hasFindings(report.findings) && (
        <div>
          <h4 className="mb-1 text-sm font-medium">{t('complianceReports.findings')}</h4>
          <pre className="max-h-48 overflow-auto whitespace-pre-wrap rounded bg-sidebar p-2 text-xs" data-testid="compliance-findings">
            {shownFindings(findingsText(report.findings), t('complianceReports.noDeviations'))}
          </pre>
        </div>
      )}
      <div className="flex justify-end">
        <button type="button" onClick={() => void saveHtml()} className="flex items-center gap-2 rounded border border-line px-3 py-1 text-sm hover:bg-sidebar">
          <FileDown size={14} aria-hidden="true" />
          {t('complianceReports.saveHtml')}
        </button>
      </div>
    </div>
  );
}

interface FormValues {
  standard: string;
  title: string;
  start: string;
  end: string;
}

function GenerateForm({
  values,
  onChange,
  onClose,
  onConfirm,
  busy,
}: {
  values: FormValues;
  onChange: (v: FormValues) => void;
  onClose: () => void;
  onConfirm: () => void;
  busy: boolean;
}) {
  const { t } = useTranslation();
  const input = 'w-full rounded border border-line bg-bg px-2 py-1 text-sm';
  return (
    <Modal onClose={onClose} labelledBy="compliance-generate-title">
      <div className="space-y-3 p-4" data-testid="compliance-generate-form">
        <div className="flex items-center justify-between">
          <h3 id="compliance-generate-title" className="text-lg font-semibold">
            {t('complianceReports.generate')}
          </h3>
          <button type="button" onClick={onClose} aria-label={t('common.close')} className="rounded p-1 text-muted hover:text-fg">
            <X size={16} />
          </button>
        </div>
        <label className="block text-sm">
          {t('complianceReports.standard')}
          <select
            className={input}
            value={values.standard}
            onChange={(e) => onChange({ ...values, standard: e.target.value })}
            data-testid="compliance-standard"
          >
            {REPORT_STANDARDS.map(([key, value]) => (
              <option key={key} value={value}>
                {t(`complianceReports.standards.${key}`)}
              </option>
            ))}
          </select>
        </label>
        <label className="block text-sm">
          {t('complianceReports.reportTitle')} *
          <input
            className={input}
            value={values.title}
            placeholder={`${values.standard} Audit`}
            onChange={(e) => onChange({ ...values, title: e.target.value })}
            data-testid="compliance-title"
          />
        </label>
        <div className="grid grid-cols-2 gap-2">
          <label className="block text-sm">
            {t('complianceReports.period')} ({t('complianceReports.start')})
            <input type="date" className={input} value={values.start} onChange={(e) => onChange({ ...values, start: e.target.value })} />
          </label>
          <label className="block text-sm">
            {t('complianceReports.period')} ({t('complianceReports.end')})
            <input type="date" className={input} value={values.end} onChange={(e) => onChange({ ...values, end: e.target.value })} />
          </label>
        </div>
        <DialogButtons
          onCancel={onClose}
          onConfirm={onConfirm}
          confirmLabel={busy ? t('common.loading') : t('complianceReports.generate')}
          disabled={busy || values.title.trim() === ''}
          confirmTestId="compliance-generate-confirm"
        />
      </div>
    </Modal>
  );
}

/** The stored compliance reports: the list, one open report's figures, and generating a new one. */
export function ComplianceReports({ tenantId = null }: ComplianceReportsProps) {
  const { t, i18n } = useTranslation();
  const list = useRegisterList<ComplianceReport>('ComplianceReports', getComplianceReports, tenantId);
  const [open, setOpen] = useState<ComplianceReport | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [values, setValues] = useState<FormValues>({ standard: 'ISO 27001', title: '', start: '', end: '' });

  const toggle = async (report: ComplianceReport) => {
    if (open?.id === report.id) {
      setOpen(null);
      return;
    }
    try {
      setOpen(await getComplianceReport(report.id));
    } catch (failure) {
      toast('warning', errorText(failure));
    }
  };

  const confirm = async () => {
    setBusy(true);
    const done = await runRegisterChange(
      () =>
        generateComplianceReport({
          tenant_id: tenantId,
          standard: values.standard,
          title: values.title,
          ...(values.start ? { report_period_start: values.start } : {}),
          ...(values.end ? { report_period_end: values.end } : {}),
        }),
      list.reload,
      t('common.saved'),
    );
    setBusy(false);
    if (done) {
      setFormOpen(false);
      setValues((v) => ({ ...v, title: '', start: '', end: '' }));
    }
  };

  return (
    <section data-testid="compliance-reports">
      <RegisterHeading
        icon={<ClipboardCheck size={20} />}
        title={t('complianceReports.title')}
        count={list.items.length}
        action={
          <button
            type="button"
            onClick={() => setFormOpen(true)}
            className="flex items-center gap-2 rounded bg-accent px-3 py-1.5 text-sm text-white hover:bg-accent-hover"
          >
            <Plus size={16} aria-hidden="true" />
            {t('complianceReports.generate')}
          </button>
        }
      />
      {list.loading ? (
        <RegisterLoading />
      ) : list.items.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted">{t('complianceReports.noReports')}</p>
      ) : (
        <ul className="space-y-2">
          {list.items.map((r) => {
            const isOpen = open?.id === r.id;
            return (
              <li key={r.id} className="rounded border border-line" data-testid="compliance-report" data-open={isOpen}>
                <button
                  type="button"
                  onClick={() => void toggle(r)}
                  aria-expanded={isOpen}
                  className="flex w-full items-center gap-2 px-3 py-2 text-left"
                >
                  {isOpen ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
                  <span className="min-w-0 flex-1">
                    <span className="flex items-center gap-2">
                      <span className="truncate font-medium" data-testid="compliance-report-title">
                        {r.title}
                      </span>
                      <span className="rounded bg-sidebar px-1.5 py-0.5 text-xs" data-testid="compliance-report-standard">
                        {r.standard}
                      </span>
                    </span>
                    <span className="block text-xs text-muted" data-testid="compliance-report-date">
                      {formatRegisterDate(r.created_at, i18n.language, 'local')}
                    </span>
                  </span>
                  <ScoreBar score={r.score_percent} />
                </button>
                {isOpen && open && <ReportDetail report={open} />}
              </li>
            );
          })}
        </ul>
      )}
      {formOpen && (
        <GenerateForm
          values={values}
          onChange={setValues}
          onClose={() => setFormOpen(false)}
          onConfirm={() => void confirm()}
          busy={busy}
        />
      )}
    </section>
  );
}
