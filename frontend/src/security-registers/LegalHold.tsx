import { FileText, Plus, Search, Shield } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Labelled, RegisterEmpty, RegisterForm, RegisterFrame, RegisterHeading, RegisterLoading, SubTabs, Tag, Td, Th, VirtualTableBody, buttonClass, errorText, fieldLabel, formatRegisterDate, inputClass, runRegisterChange, useOnChange, useRegisterList, warnReadFailure } from '../components/record';
import { toast } from '../lib/toast';
import {
  createLegalHold,
  exportDiscoveryResults,
  getDiscoveryExports,
  getLegalHolds,
  releaseLegalHold,
  searchForDiscovery,
  type DiscoveryExport,
  type DiscoveryFilter,
  type DiscoveryResult,
  type LegalHold as Hold,
} from './api';
import { discoveryType, textOrNull, toned } from './security-view';

type Sub = 'holds' | 'discovery' | 'exports';

export const ENTITY_TYPES = ['credential', 'license', 'contract', 'infrastructure', 'ticket'] as const;

/** Legal holds, the e-discovery search over the vault and the log of its exports. */
export function LegalHold() {
  const { t } = useTranslation();
  const [sub, setSub] = useState<Sub>('holds');
  const [creating, setCreating] = useState(false);
  return (
    <section data-testid="legal-hold">
      <RegisterHeading
        icon={<Shield size={20} />}
        title={t('legalHold.title')}
        action={
          sub === 'holds' && (
            <button type="button" onClick={() => setCreating(true)} className={buttonClass}>
              <Plus size={16} aria-hidden="true" />
              {t('legalHold.create')}
            </button>
          )
        }
      />
      <SubTabs
        tabs={[
          ['holds', t('legalHold.tabs.holds')],
          ['discovery', t('legalHold.tabs.discovery')],
          ['exports', t('legalHold.tabs.exports')],
        ]}
        active={sub}
        onChoose={setSub}
      />
      {sub === 'holds' && <Holds creating={creating} onCloseForm={() => setCreating(false)} />}
      {sub === 'discovery' && <Discovery />}
      {sub === 'exports' && <Exports />}
    </section>
  );
}

const HOLD_PRESET = { title: '', reason: '', description: '', entityType: '', tenantId: '' };

function Holds({ creating, onCloseForm }: { creating: boolean; onCloseForm: () => void }) {
  const { t, i18n } = useTranslation();
  const [activeOnly, setActiveOnly] = useState(true);
  const [form, setForm] = useState(HOLD_PRESET);
  const list = useRegisterList<Hold>('LegalHolds', () => getLegalHolds(activeOnly ? true : null), null, warnReadFailure);
  useOnChange(activeOnly, () => void list.reload());

  const save = async () => {
    const done = await runRegisterChange(
      () =>
        createLegalHold({
          title: form.title.trim(),
          holdReason: form.reason.trim(),
          entityType: textOrNull(form.entityType),
          tenantId: textOrNull(form.tenantId),
          description: textOrNull(form.description),
        }),
      list.reload,
      t('common.saved'),
    );
    if (done) setForm(HOLD_PRESET);
    return done;
  };

  return (
    <div data-testid="legal-holds">
      <label className="mb-3 flex items-center gap-2 text-sm">
        <input type="checkbox" checked={activeOnly} onChange={(e) => setActiveOnly(e.target.checked)} />
        {t('legalHold.activeOnly')}
      </label>
      <RegisterFrame loading={list.loading} empty={list.items.length === 0} emptyText={t('legalHold.noHolds')}>
        <ul className="space-y-2">
          {list.items.map((h) => (
            <li key={h.id} data-testid="legal-hold-item" className="flex items-start gap-3 rounded-lg border border-line bg-surface p-3">
              <Shield size={18} className="mt-0.5 text-accent" aria-hidden="true" />
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium">{h.title}</span>
                  {h.is_active ? <Tag {...toned('red')}>{t('legalHold.active')}</Tag> : <Tag {...toned('green')}>{t('legalHold.released')}</Tag>}
                </div>
                <p className="mt-1 text-sm">{h.hold_reason}</p>
                {h.description && <p className="mt-1 text-sm text-muted">{h.description}</p>}
                <p className="mt-1 flex flex-wrap gap-3 text-xs text-muted">
                  <span>{formatRegisterDate(h.hold_start, i18n.language)}</span>
                  {h.entity_type && <span>{h.entity_type}</span>}
                  {h.hold_end && <span>{`${t('legalHold.releasedAt')}: ${formatRegisterDate(h.hold_end, i18n.language)}`}</span>}
                </p>
              </div>
              {h.is_active && (
                <button
                  type="button"
                  onClick={() => void runRegisterChange(() => releaseLegalHold(h.id), list.reload, t('common.saved'))}
                  className="rounded border border-line px-2 py-1 text-xs hover:bg-sidebar"
                >
                  {t('legalHold.release')}
                </button>
              )}
            </li>
          ))}
        </ul>
      </RegisterFrame>
      {creating && (
        <RegisterForm
          title={t('legalHold.create')}
          editing={false}
          required={[form.title, form.reason]}
          testId="legal-hold-form"
          onClose={onCloseForm}
          onSave={async () => (await save()) && onCloseForm()}
        >
          <Labelled label={fieldLabel(t('legalHold.holdTitle'), true)}>
            <input value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} placeholder={fieldLabel(t('legalHold.holdTitle'), true)} className={inputClass} />
          </Labelled>
          <Labelled label={fieldLabel(t('legalHold.reason'), true)}>
            <input value={form.reason} onChange={(e) => setForm({ ...form, reason: e.target.value })} placeholder={fieldLabel(t('legalHold.reason'), true)} className={inputClass} />
          </Labelled>
          <Labelled label={t('legalHold.description')}>
            <textarea value={form.description} onChange={(e) => setForm({ ...form, description: e.target.value })} placeholder={t('legalHold.description')} rows={2} className={inputClass} />
          </Labelled>
          <select value={form.entityType} onChange={(e) => setForm({ ...form, entityType: e.target.value })} className={inputClass} aria-label={t('legalHold.entityRef')}>
            <option value="">{t('legalHold.entityRef')}</option>
            <EntityOptions />
          </select>
          <Labelled label={t('legalHold.tenantRef')}>
            <input value={form.tenantId} onChange={(e) => setForm({ ...form, tenantId: e.target.value })} placeholder={t('legalHold.tenantRef')} className={inputClass} />
          </Labelled>
        </RegisterForm>
      )}
    </div>
  );
}

function EntityOptions() {
  const { t } = useTranslation();
  return (
    <>
      {ENTITY_TYPES.map((type) => (
        <option key={type} value={type}>
          {t(`legalHold.entityTypes.${type}`)}
        </option>
      ))}
    </>
  );
}

function Discovery() {
  const { t } = useTranslation();
  const [query, setQuery] = useState('');
  const [entityType, setEntityType] = useState('');
  const [dateFrom, setDateFrom] = useState('');
  const [dateTo, setDateTo] = useState('');
  const [searching, setSearching] = useState(false);
  const [answer, setAnswer] = useState<DiscoveryResult | null>(null);

  const filter = (): DiscoveryFilter => ({ entityTypes: textOrNull(entityType), dateFrom: textOrNull(dateFrom), dateTo: textOrNull(dateTo) });
  const search = async () => {
    if (query.trim() === '' || searching) return;
    setSearching(true);
    try {
      setAnswer(await searchForDiscovery(query, filter()));
    } catch (failure) {
      toast('warning', errorText(failure));
    } finally {
      setSearching(false);
    }
  };
  const exportResults = () =>
    runRegisterChange(() => exportDiscoveryResults(`${t('legalHold.exportPrefix')}${query}`, query, filter()), async () => {}, t('common.saved'));

  const hits = answer && Array.isArray(answer.results) ? answer.results : [];
  return (
    <div data-testid="discovery">
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <input
          type="search"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void search();
          }}
          placeholder={t('legalHold.searchPlaceholder')}
          className={`${inputClass} max-w-sm`}
        />
        <select value={entityType} onChange={(e) => setEntityType(e.target.value)} className={`${inputClass} w-auto`} aria-label={t('legalHold.type')}>
          <option value="">{t('legalHold.allTypes')}</option>
          <EntityOptions />
        </select>
        <input type="date" value={dateFrom} onChange={(e) => setDateFrom(e.target.value)} aria-label={t('legalHold.dateFrom')} className={`${inputClass} w-auto`} />
        <span>-</span>
        <input type="date" value={dateTo} onChange={(e) => setDateTo(e.target.value)} aria-label={t('legalHold.dateTo')} className={`${inputClass} w-auto`} />
        <button type="button" onClick={() => void search()} disabled={searching || query.trim() === ''} className={buttonClass}>
          <Search size={16} aria-hidden="true" />
          {t('legalHold.search')}
        </button>
      </div>
      {searching ? (
        <RegisterLoading />
      ) : answer === null ? (
        <RegisterEmpty text={t('legalHold.enterQuery')} />
      ) : (
        <div data-testid="discovery-result">
          <div className="mb-2 flex items-center justify-between">
            <p className="text-sm font-medium">{t('legalHold.hitsFound', { count: answer.total_results ?? hits.length })}</p>
            <button type="button" onClick={() => void exportResults()} className={buttonClass}>
              <FileText size={16} aria-hidden="true" />
              {t('legalHold.export')}
            </button>
          </div>
          {hits.length === 0 ? (
            <RegisterEmpty text={t('legalHold.noHits')} />
          ) : (
            <table className="w-full table-fixed text-sm">
              <thead>
                <tr>
                  <th className="w-10 px-2 py-1.5 text-left text-xs font-medium text-muted">{t('legalHold.rowNumber')}</th>
                  <th className="w-32 px-2 py-1.5 text-left text-xs font-medium text-muted">{t('legalHold.type')}</th>
                  <Th>{t('legalHold.data')}</Th>
                </tr>
              </thead>
              <VirtualTableBody>
                {hits.map((hit, i) => (
                  <tr key={i} data-testid="discovery-hit" className="border-t border-line">
                    <Td>{i + 1}</Td>
                    <Td>{discoveryType(hit)}</Td>
                    <Td className="truncate font-mono text-xs">{JSON.stringify(hit)}</Td>
                  </tr>
                ))}
              </VirtualTableBody>
            </table>
          )}
        </div>
      )}
    </div>
  );
}

function Exports() {
  const { t, i18n } = useTranslation();
  const list = useRegisterList<DiscoveryExport>('DiscoveryExports', getDiscoveryExports, null, warnReadFailure);
  if (list.loading) return <RegisterLoading />;
  if (list.items.length === 0) return <RegisterEmpty text={t('legalHold.noExports')} />;
  return (
    <table className="w-full text-sm" data-testid="discovery-exports">
      <thead>
        <tr>
          <Th>{t('legalHold.exportTitle')}</Th>
          <Th>{t('legalHold.records')}</Th>
          <Th>{t('legalHold.format')}</Th>
          <Th>{t('legalHold.exportedBy')}</Th>
          <Th>{t('legalHold.date')}</Th>
        </tr>
      </thead>
      <VirtualTableBody>
        {list.items.map((x) => (
          <tr key={x.id} data-testid="discovery-export" className="border-t border-line">
            <Td>
              <span className="flex items-center gap-2">
                <FileText size={14} aria-hidden="true" />
                {x.title}
              </span>
            </Td>
            <Td>{x.record_count}</Td>
            <Td>{x.export_format}</Td>
            <Td>{x.exported_by || '-'}</Td>
            <Td>{formatRegisterDate(x.created_at, i18n.language)}</Td>
          </tr>
        ))}
      </VirtualTableBody>
    </table>
  );
}
