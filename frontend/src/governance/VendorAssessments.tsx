import { Calculator } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../components/Modal';
import { DeleteButton, errorText, formatRegisterDate, inputClass, runRegisterChange } from '../components/record';
import { toast } from '../lib/toast';
import {
  calculateVendorRiskScore,
  createVendorAssessment,
  deleteVendorAssessment,
  getVendorAssessments,
  type Vendor,
  type VendorAssessment,
  type VendorRiskScore,
} from './api';
import { TONES, riskTone } from './rules';
import { ASSESSMENT_FORM, assessmentInput, scoreCalculation } from './vendor-assessments';
import { DialogButtons } from '../components/DialogButtons';

// A vendor's assessments: the list, a new one, a delete, and the risk score
// the back end calculates from the latest assessment of each category. Each
// change calculates the score again, so the register shows the new one.

export function VendorAssessments({ vendor, onClose, onScored }: { vendor: Vendor; onClose: () => void; onScored: () => Promise<void> }) {
  const { t, i18n } = useTranslation();
  const [items, setItems] = useState<VendorAssessment[] | null>(null);
  const [form, setForm] = useState(ASSESSMENT_FORM);
  const [result, setResult] = useState<VendorRiskScore | null>(null);

  const read = useCallback(async () => {
    try {
      const list = await getVendorAssessments(vendor.id);
      setItems(Array.isArray(list) ? list : []);
    } catch (failure) {
      toast('warning', errorText(failure));
    }
  }, [vendor.id]);
  useEffect(() => {
    void read();
  }, [read]);

  const calculate = async () => {
    try {
      setResult(await calculateVendorRiskScore(vendor.id));
      await onScored();
    } catch (failure) {
      toast('warning', errorText(failure));
    }
  };
  const afterChange = async () => {
    await read();
    await calculate();
  };

  const input = assessmentInput(form);
  const add = async () => {
    if (!input) return;
    if (await runRegisterChange(() => createVendorAssessment(vendor.id, input), afterChange, t('common.saved'))) setForm(ASSESSMENT_FORM);
  };

  const calculation = scoreCalculation(result);
  const shownScore = result ? calculation.riskScore : vendor.risk_score;
  const field = (key: keyof typeof form, label: string, extra: Record<string, unknown> = {}) => (
    <input aria-label={label} placeholder={label} className={inputClass} value={form[key]} onChange={(e) => setForm({ ...form, [key]: e.target.value })} {...extra} />
  );

  return (
    <Modal onClose={onClose} ariaLabel={t('vendorAssessments.title')}>
      <div className="space-y-4 p-5" data-testid="vendor-assessments">
        <div className="flex items-center justify-between gap-3">
          <h2 className="text-lg font-semibold">
            {t('vendorAssessments.title')}: {vendor.name}
          </h2>
          <span className="text-2xl font-bold" style={{ color: TONES[riskTone(shownScore)] }} data-testid="vendor-assessment-score" title={t('vendors.riskScore')}>
            {shownScore}
          </span>
        </div>

        {items !== null && items.length === 0 && <p className="text-sm text-muted">{t('vendorAssessments.empty')}</p>}
        {items !== null && items.length > 0 && (
          <table className="w-full text-left text-sm">
            <thead className="border-b border-line text-xs uppercase text-muted">
              <tr>
                <th className="px-2 py-1">{t('vendorAssessments.category')}</th>
                <th className="px-2 py-1">{t('vendorAssessments.score')}</th>
                <th className="px-2 py-1">{t('vendorAssessments.date')}</th>
                <th className="px-2 py-1">{t('vendorAssessments.assessor')}</th>
                <th className="px-2 py-1" />
              </tr>
            </thead>
            <tbody>
              {items.map((a) => (
                <tr key={a.id} className="border-b border-line" data-testid="vendor-assessment" data-id={a.id}>
                  <td className="px-2 py-1">
                    <div className="font-medium">{a.category}</div>
                    {a.evidence && <div className="text-xs text-muted">{a.evidence}</div>}
                  </td>
                  <td className="px-2 py-1">{`${a.score} / ${a.max_score}`}</td>
                  <td className="px-2 py-1">{formatRegisterDate(a.assessment_date, i18n.language, 'local')}</td>
                  <td className="px-2 py-1">{a.assessor || '-'}</td>
                  <td className="px-2 py-1 text-right">
                    <DeleteButton onDelete={() => runRegisterChange(() => deleteVendorAssessment(a.id), afterChange, t('common.saved'))} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}

        <form
          className="grid grid-cols-2 gap-2 rounded border border-line p-3 md:grid-cols-3"
          data-testid="vendor-assessment-form"
          onSubmit={(e) => {
            e.preventDefault();
            void add();
          }}
        >
          {field('category', `${t('vendorAssessments.category')} *`)}
          {field('score', `${t('vendorAssessments.points')} *`, { type: 'number', min: 0, step: 1 })}
          {field('maxScore', t('vendorAssessments.maxScore'), { type: 'number', min: 0, step: 1 })}
          {field('assessor', t('vendorAssessments.assessor'))}
          {field('evidence', t('vendorAssessments.evidence'))}
          <label className="flex items-center gap-2 text-xs text-muted">
            <span className="shrink-0">{t('vendorAssessments.next')}</span>
            {field('nextAssessmentDate', t('vendorAssessments.next'), { type: 'date' })}
          </label>
          <div className="col-span-full flex justify-end">
            <button type="submit" disabled={!input} className="rounded bg-accent px-3 py-1 text-sm text-white disabled:opacity-60">
              {t('vendorAssessments.add')}
            </button>
          </div>
        </form>

        <div className="rounded border border-line p-3" data-testid="vendor-score-calculation">
          <div className="mb-2 flex items-center justify-between">
            <h3 className="text-sm font-semibold">{t('vendorAssessments.calculation')}</h3>
            <button type="button" onClick={() => void calculate()} className="flex items-center gap-1 rounded border border-line px-2 py-1 text-xs">
              <Calculator size={14} aria-hidden="true" />
              {t('vendorAssessments.calculate')}
            </button>
          </div>
          {result === null ? (
            <p className="text-xs text-muted">{t('vendorAssessments.notCalculated')}</p>
          ) : calculation.lines.length === 0 ? (
            <p className="text-xs text-muted">{t('vendorAssessments.noCategories')}</p>
          ) : (
            <ul className="space-y-1 text-sm">
              {calculation.lines.map((l) => (
                <li key={l.category} className="flex gap-2" data-testid="vendor-score-line">
                  <span className="flex-1">{l.category}</span>
                  <span className="text-muted">{`${l.score} / ${l.maxScore}`}</span>
                  <span className="w-16 text-right">{`${l.percent.toLocaleString(i18n.language, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} %`}</span>
                </li>
              ))}
              <li className="border-t border-line pt-1 text-xs text-muted" data-testid="vendor-score-formula">
                {t('vendorAssessments.formula', { average: calculation.average ?? 0, score: calculation.riskScore, total: calculation.lines.length })}
              </li>
            </ul>
          )}
        </div>

        <DialogButtons onCancel={onClose} cancelLabel={t('common.close')} />
      </div>
    </Modal>
  );
}
