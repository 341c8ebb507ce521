import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FileDown, Receipt, Trash2 } from 'lucide-react';
import * as api from './api';
import { isCommandAvailable } from '../lib/invoke';
import { downloadText } from '../lib/host-files';
import { toast } from '../lib/toast';
import { toastSaved } from '../components/record';
import { log } from '../lib/logger';
import { userErrorMessage } from '../i18n/user-error';
import { useSettingsStore } from '../lib/settings-store';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { entryDate, formatAmount } from '../time/format';
import type { Invoice, UnbilledTimeEntry } from './api';
import { CSV_TYPE, buildInvoiceCsv, invoiceCsvName } from './csv';

/** The VAT field's rate; a field that holds no number bills at 0. */
export function vatRateOf(text: string): number {
  const trimmed = text.trim().replace(',', '.');
  const rate = trimmed === '' ? Number.NaN : Number(trimmed);
  return Number.isFinite(rate) ? rate : 0;
}

/** A database time without a zone ("2026-03-02 09:30:00") read as UTC. */
export function utcDate(text: string): Date {
  return new Date(/[zZ]|[+-]\d\d:?\d\d$/.test(text) ? text : `${text.replace(' ', 'T')}Z`);
}

/** The tenant's open time, billed into invoices, and its invoices with CSV export and delete. */
export function InvoicingPanel({ tenantId }: { tenantId: string }) {
  const { t, i18n } = useTranslation();
  const currency = useSettingsStore((s) => s.currency || '€');
  const language = i18n.language === 'de' ? 'de' : 'en';
  const [open, setOpen] = useState<UnbilledTimeEntry[]>([]);
  const [invoices, setInvoices] = useState<Invoice[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [vatText, setVatText] = useState('19');
  const [working, setWorking] = useState(false);
  const [deleting, setDeleting] = useState<Invoice | null>(null);
  const available = isCommandAvailable('create_invoice');

  const load = useCallback(async () => {
    try {
      const [entries, list] = await Promise.all([api.getUnbilledTimeEntries(tenantId), api.getInvoices(tenantId)]);
      setOpen(entries);
      setInvoices(list);
    } catch (e) {
      log.warn('load invoicing', e);
    }
  }, [tenantId]);

  useEffect(() => {
    if (available) void load();
  }, [load, available]);

  const net = useMemo(() => open.filter((e) => selected.has(e.id)).reduce((s, e) => s + e.amount, 0), [open, selected]);
  const rate = vatRateOf(vatText);

  if (!available) return <p className="py-6 text-center text-sm text-muted">{t('invoicing.serverMode')}</p>;

  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const create = async () => {
    setWorking(true);
    try {
      const created = await api.createInvoice({
        tenant_id: tenantId,
        time_entry_ids: open.filter((e) => selected.has(e.id)).map((e) => e.id),
        vat_rate_override: rate,
      });
      toastSaved(created, t('invoicing.created'));
      setSelected(new Set());
      await load();
    } catch (e) {
      toast('error', userErrorMessage(e));
    } finally {
      setWorking(false);
    }
  };

  const exportCsv = async (invoice: Invoice) => {
    try {
      const doc = await api.exportInvoice(invoice.id);
      downloadText(invoiceCsvName(doc.invoice_number), buildInvoiceCsv(doc), CSV_TYPE);
    } catch (e) {
      toast('error', userErrorMessage(e));
    }
  };

  const runDelete = async (invoice: Invoice) => {
    setDeleting(null);
    try {
      await api.deleteInvoice(invoice.id);
      toast('success', t('invoicing.deleted'));
      await load();
    } catch (e) {
      toast('error', userErrorMessage(e));
    }
  };

  const count = selected.size;
  return (
    <div className="space-y-6" data-testid="invoicing-panel">
      <section className="space-y-2">
        <h3 className="flex items-center gap-2 text-sm font-medium">
          <Receipt size={14} /> {t('invoicing.openHours')}
        </h3>
        {open.length === 0 ? (
          <p className="text-sm text-muted" data-testid="invoicing-open-empty">{t('invoicing.noOpen')}</p>
        ) : (
          <ul className="max-h-64 divide-y divide-line overflow-y-auto rounded border border-line" data-testid="invoicing-open">
            {open.map((e) => (
              <li key={e.id} data-entity-id={e.id} className="flex items-center gap-3 px-3 py-2 text-sm">
                <input type="checkbox" aria-label={e.task} checked={selected.has(e.id)} onChange={() => toggle(e.id)} />
                <span className="min-w-0 flex-1 truncate" data-open-task>{e.task}</span>
                <span className="text-xs text-muted" data-open-rate>
                  {(e.duration_seconds / 3600).toFixed(2)} h × {formatAmount(e.hourly_rate, currency)}
                </span>
                <span className="w-24 text-right" data-open-amount>{formatAmount(e.amount, currency)}</span>
              </li>
            ))}
          </ul>
        )}
        <div className="flex flex-wrap items-center gap-3 text-sm">
          <label className="flex items-center gap-1">
            {t('invoicing.vatRate')}
            <input
              type="number"
              step="any"
              aria-label={t('invoicing.vatRate')}
              value={vatText}
              onChange={(e) => setVatText(e.target.value)}
              className="w-16 rounded border border-line bg-surface px-2 py-0.5 text-right"
            />
            %
          </label>
          <span data-testid="invoicing-sums">
            {t('invoicing.net')}: {formatAmount(net, currency)} · {t('invoicing.gross')}: {formatAmount(net * (1 + rate / 100), currency)}
          </span>
          <button
            type="button"
            disabled={working || count === 0}
            onClick={() => void create()}
            className="ml-auto rounded bg-accent px-3 py-1 text-white disabled:opacity-50"
            data-testid="invoicing-create"
          >
            {t('invoicing.bill', { count })}
          </button>
        </div>
      </section>

      <section className="space-y-2">
        <h3 className="text-sm font-medium">{t('invoicing.invoices')}</h3>
        {invoices.length === 0 ? (
          <p className="text-sm text-muted" data-testid="invoicing-none">{t('invoicing.noInvoices')}</p>
        ) : (
          <ul className="divide-y divide-line rounded border border-line" data-testid="invoicing-list">
            {invoices.map((inv) => (
              <li key={inv.id} data-entity-id={inv.id} className="flex items-center gap-3 px-3 py-2 text-sm">
                <span className="font-mono" data-invoice-number>{inv.invoice_number}</span>
                <span className="flex-1 text-xs text-muted" data-invoice-details>
                  {t('invoicing.positions', { count: inv.entry_count })} · {entryDate(utcDate(inv.created_at), language)}
                </span>
                <span data-invoice-gross>{formatAmount(inv.gross_amount, currency)}</span>
                <button type="button" aria-label={t('invoicing.exportCsv')} title={t('invoicing.exportCsv')} onClick={() => void exportCsv(inv)} data-invoice-csv>
                  <FileDown size={14} />
                </button>
                <button type="button" aria-label={t('invoicing.deleteTitle')} title={t('invoicing.deleteTitle')} onClick={() => setDeleting(inv)} data-invoice-delete>
                  <Trash2 size={14} />
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      {deleting && (
        <ConfirmDialog
          title={t('invoicing.deleteTitle')}
          message={t('invoicing.deleteText')}
          confirmLabel={t('common.delete')}
          danger
          onConfirm={() => void runDelete(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </div>
  );
}
