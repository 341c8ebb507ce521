import { FileText, Plus, Search, Shield } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Labelled, RegisterEmpty, RegisterForm, RegisterFrame, RegisterHeading, RegisterLoading, SubTabs, Tag, Td, Th, VirtualTableBody, buttonClass, errorText, fieldLabel, formatRegisterDate, inputClass, runRegisterChange, useOnChange, useRegisterList, warnReadFailure } from '../components/record';
import { toast } from '../lib/toast';
import { getTenants, type Tenant } from '../tenants/api';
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
  type LegalHoldScope,
} from './api';
import { HOLD_RECORD_TYPES, holdRecordsOf, holdScopeKind, holdScopeText, isHoldRecordType, recordKey, type HoldRecord, type HoldRecordType } from './hold-scope';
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

type ScopeKind = LegalHoldScope['kind'];
const HOLD_PRESET = { title: '', reason: '', description: '', scope: 'vault' as ScopeKind, tenantId: '', entityType: 'credential' as HoldRecordType, entityId: '' };
type HoldForm = typeof HOLD_PRESET;

function scopeOf(form: HoldForm): LegalHoldScope {
  if (form.scope === 'tenant') return { kind: 'tenant', tenantId: form.tenantId };
  if (form.scope === 'record') return { kind: 'record', tenantId: form.tenantId, entityType: form.entityType, entityId: form.entityId };
  return { kind: 'vault' };
}

/** The fields a scope needs before the hold can be saved. */
function scopeFields(form: HoldForm): string[] {
  if (form.scope === 'tenant') return [form.tenantId];
  if (form.scope === 'record') return [form.tenantId, form.entityId];
  return [];
}

/** The tenants by id with their names, read once for the form and the list. */
function useTenantNames() {
  const [tenants, setTenants] = useState<Tenant[]>([]);
  useEffect(() => {
    let live = true;
    getTenants()
      .then((all) => live && Array.isArray(all) && setTenants([...all].sort((a, b) => a.name.localeCompare(b.name))))
      .catch((failure) => warnReadFailure(errorText(failure)));
    return () => {
      live = false;
    };
  }, []);
  return tenants;
}

/** The names of the records the listed holds name, read per tenant and type. */
function useHeldRecordNames(holds: Hold[]) {
  const [names, setNames] = useState<Map<string, string>>(new Map());
  const wanted = [...new Set(holds.filter((h) => holdScopeKind(h) === 'record' && h.tenant_id && isHoldRecordType(h.entity_type)).map((h) => `${h.entity_type}\n${h.tenant_id}`))]
    .sort()
    .join('\t');
  useEffect(() => {
    if (wanted === '') return;
    let live = true;
    void Promise.all(
      wanted.split('\t').map(async (pair) => {
        const [type, tenantId] = pair.split('\n') as [HoldRecordType, string];
        try {
          return (await holdRecordsOf(type, tenantId)).map((r) => [recordKey(type, r.id), r.name] as const);
        } catch {
          return [];
        }
      }),
    ).then((lists) => live && setNames(new Map(lists.flat())));
    return () => {
      live = false;
    };
  }, [wanted]);
  return names;
}

function Holds({ creating, onCloseForm }: { creating: boolean; onCloseForm: () => void }) {
  const { t, i18n } = useTranslation();
  const [activeOnly, setActiveOnly] = useState(true);
  const [form, setForm] = useState(HOLD_PRESET);
  const list = useRegisterList<Hold>('LegalHolds', () => getLegalHolds(activeOnly ? true : null), null, warnReadFailure);
  useOnChange(activeOnly, () => void list.reload());
  const tenants = useTenantNames();
  const tenantNames = new Map(tenants.map((x) => [x.id, x.name]));
  const recordNames = useHeldRecordNames(list.items);

  const save = async () => {
    const done = await runRegisterChange(
      () =>
        createLegalHold({
          title: form.title.trim(),
          holdReason: form.reason.trim(),
          scope: scopeOf(form),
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
                <p className="mt-1 text-sm" data-testid="legal-hold-scope">
                  {holdScopeText(t, h, tenantNames, recordNames)}
                </p>
                <p className="mt-1 text-sm">{h.hold_reason}</p>
                {h.description && <p className="mt-1 text-sm text-muted">{h.description}</p>}
                <p className="mt-1 flex flex-wrap gap-3 text-xs text-muted">
                  <span>{formatRegisterDate(h.hold_start, i18n.language)}</span>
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
          required={[form.title, form.reason, ...scopeFields(form)]}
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
          <HoldScopeFields form={form} setForm={setForm} tenants={tenants} />
        </RegisterForm>
      )}
    </div>
  );
}

/** The scope of a new hold: the whole vault, one customer, or one record of a customer. */
function HoldScopeFields({ form, setForm, tenants }: { form: HoldForm; setForm: (f: HoldForm) => void; tenants: Tenant[] }) {
  const { t } = useTranslation();
  const [records, setRecords] = useState<HoldRecord[] | null>(null);
  const wantsRecords = form.scope === 'record' && form.tenantId !== '';
  useEffect(() => {
    setRecords(null);
    if (!wantsRecords) return;
    let live = true;
    holdRecordsOf(form.entityType, form.tenantId)
      .then((found) => live && setRecords(found))
      .catch((failure) => {
        if (live) setRecords([]);
        warnReadFailure(errorText(failure));
      });
    return () => {
      live = false;
    };
  }, [wantsRecords, form.entityType, form.tenantId]);

  return (
    <>
      <fieldset className="space-y-1 text-sm">
        <legend className="mb-1 text-xs text-muted">{t('legalHold.scope.legend')}</legend>
        {(['vault', 'tenant', 'record'] as const).map((kind) => (
          <label key={kind} className="flex items-center gap-2">
            <input type="radio" name="legal-hold-scope" value={kind} checked={form.scope === kind} onChange={() => setForm({ ...form, scope: kind, entityId: '' })} />
            {t(`legalHold.scope.${kind}`)}
          </label>
        ))}
      </fieldset>
      {form.scope !== 'vault' && (
        <Labelled label={fieldLabel(t('legalHold.scope.tenantField'), true)}>
          <select value={form.tenantId} onChange={(e) => setForm({ ...form, tenantId: e.target.value, entityId: '' })} className={inputClass}>
            <option value="">{t('legalHold.scope.chooseTenant')}</option>
            {tenants.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name}
              </option>
            ))}
          </select>
        </Labelled>
      )}
      {form.scope === 'record' && (
        <>
          <Labelled label={t('legalHold.scope.recordType')}>
            <select value={form.entityType} onChange={(e) => setForm({ ...form, entityType: e.target.value as HoldRecordType, entityId: '' })} className={inputClass}>
              {HOLD_RECORD_TYPES.map((type) => (
                <option key={type} value={type}>
                  {t(`legalHold.recordTypes.${type}`)}
                </option>
              ))}
            </select>
          </Labelled>
          <Labelled label={fieldLabel(t('legalHold.scope.recordField'), true)}>
            <select value={form.entityId} onChange={(e) => setForm({ ...form, entityId: e.target.value })} disabled={!wantsRecords} className={inputClass}>
              <option value="">
                {!wantsRecords ? t('legalHold.scope.tenantFirst') : records === null ? t('common.loading') : records.length === 0 ? t('legalHold.scope.noRecords') : t('legalHold.scope.chooseRecord')}
              </option>
              {(records ?? []).map((r) => (
                <option key={r.id} value={r.id}>
                  {r.name}
                </option>
              ))}
            </select>
          </Labelled>
        </>
      )}
    </>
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
