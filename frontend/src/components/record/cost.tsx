import { useTranslation } from 'react-i18next';
import { costText } from './rules';
import { Field, inputClass, type RecordDialogState } from './RecordDialog';

// A record's cost and its interval: the line on the card and the two fields of
// the dialog (texts of the licences' group, which every costed record shares).

/** The cost line of a card: "12.50 €/Mo". */
export function useCostText(currency: string) {
  const { t } = useTranslation();
  return (cost: unknown, interval: unknown) => costText(cost, interval, currency, t('licenses.perMonth'), t('licenses.perYear'));
}

/** Cost and interval side by side; `min` bounds the cost field where the dialog asks for it. */
export function CostFields<F extends { cost: string; cost_interval: string }>({ dialog, min }: { dialog: RecordDialogState<F>; min?: number }) {
  const { t } = useTranslation();
  return (
    <div className="grid grid-cols-2 gap-2">
      <Field label={t('licenses.form.cost')}>
        <input aria-label={t('licenses.form.cost')} type="number" step="0.01" min={min} className={inputClass} value={dialog.form.cost} onChange={dialog.set('cost')} placeholder="0.00" />
      </Field>
      <Field label={t('licenses.form.interval')}>
        <select aria-label={t('licenses.form.interval')} className={inputClass} value={dialog.form.cost_interval} onChange={dialog.set('cost_interval')}>
          <option value="monthly">{t('licenses.form.monthly')}</option>
          <option value="yearly">{t('licenses.form.yearly')}</option>
          <option value="once">{t('licenses.form.once')}</option>
        </select>
      </Field>
    </div>
  );
}
