import { ChevronRight, ClipboardCheck, Plus, ShieldCheck } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, DeleteButton, Labelled, RegisterForm, RegisterFrame, RegisterHeading, RegisterLoading, RegisterSearch, RunButton, SubTabs, Tag, Td, Th, TintText, VirtualTableBody, buttonClass, errorText, fieldLabel, filterRegister, formatRegisterDate, inputClass, runRegisterChange, useOnChange, useRegisterList, warnReadFailure } from '../components/record';
import { toast } from '../lib/toast';
import {
  createDependencyVulnerability,
  createSecurityReview,
  deleteDependencyVulnerability,
  deleteSecurityReview,
  getAppSecuritySummary,
  getDependencyVulnerabilities,
  getSecurityReviews,
  scanDependencies,
  updateDependencyVulnerabilityStatus,
  type AppSecuritySummary,
  type DependencyVulnerability,
  type SecurityReview,
} from './api';
import { CryptoAudit } from './CryptoAudit';
import { TONE_COLOUR, appSecurityCards, countTone, levelTone, packageText, scoreTone, textOrNull, toned, vulnerabilityStatusTone, wholeNumber, type Tone } from './security-view';

type Sub = 'overview' | 'dependencies' | 'reviews' | 'crypto';

const SEVERITIES = ['critical', 'high', 'medium', 'low'] as const;
const STATUSES = ['open', 'investigating', 'patched', 'resolved'] as const;
const REVIEW_TYPES = ['code_review', 'pentest', 'sast'] as const;

/** A stored status, severity or type in the page's words; a value the page does not know as stored. */
const wordOf = (t: (key: string, fallback: string) => string, group: 'statuses' | 'severities' | 'reviewTypes' | 'reviewStatuses', value: string) =>
  t(`appSecurity.${group}.${value}`, value);
/** The package registries offered, each under its own name, and `other`. */
export const ECOSYSTEMS: Array<[string, string | null]> = [
  ['npm', 'npm'],
  ['pypi', 'PyPI'],
  ['crates.io', 'crates.io'],
  ['other', null],
];

/** Dependency vulnerabilities, security reviews and the score over both. */
export function AppSecurity() {
  const { t } = useTranslation();
  const [sub, setSub] = useState<Sub>('overview');
  const [summary, setSummary] = useState<AppSecuritySummary | null>(null);
  // Bumped after a scan, so the dependency list reads again.
  const [scans, setScans] = useState(0);

  const readSummary = useCallback(async () => {
    try {
      setSummary(await getAppSecuritySummary());
    } catch (failure) {
      toast('warning', errorText(failure));
    }
  }, []);
  useEffect(() => {
    void readSummary();
  }, [readSummary]);

  const scan = async () => {
    const result = await scanDependencies();
    toast('success', t('appSecurity.scanResult', { backend: result?.backend_dependencies ?? 0, frontend: result?.js_dependencies ?? 0 }));
    await readSummary();
    setScans((n) => n + 1);
  };

  return (
    <section data-testid="app-security">
      <RegisterHeading
        icon={<ShieldCheck size={20} />}
        title={t('appSecurity.title')}
        action={<RunButton label={t('appSecurity.scan')} run={scan} />}
      />
      <SubTabs
        tabs={[
          ['overview', t('appSecurity.tabs.overview')],
          ['dependencies', t('appSecurity.tabs.dependencies')],
          ['reviews', t('appSecurity.tabs.reviews')],
          ['crypto', t('cryptoAudit.tab')],
        ]}
        active={sub}
        onChoose={setSub}
      />
      {sub === 'overview' && <Overview summary={summary} />}
      {sub === 'dependencies' && <Dependencies scans={scans} onChanged={readSummary} />}
      {sub === 'reviews' && <Reviews onChanged={readSummary} />}
      {sub === 'crypto' && <CryptoAudit />}
    </section>
  );
}

function Overview({ summary }: { summary: AppSecuritySummary | null }) {
  const { t, i18n } = useTranslation();
  if (summary === null) return <RegisterLoading />;
  const cards = appSecurityCards(summary);
  const tone = scoreTone(cards.score);
  return (
    <div className="grid grid-cols-2 gap-3 lg:grid-cols-4" data-testid="app-security-overview">
      <Card label={t('appSecurity.score')} testId="app-security-score">
        <TintText {...toned(tone)}>{cards.score}</TintText>
        <TintText {...toned(tone)} className="ml-1 text-sm">
          /100
        </TintText>
      </Card>
      <Card label={t('appSecurity.openVulnerabilities')} testId="app-security-open">
        <TintText {...toned(countTone(cards.openVulnerabilities))}>{cards.openVulnerabilities}</TintText>
      </Card>
      <Card label={t('appSecurity.latestReview')} testId="app-security-latest">
        {cards.latestReview ? formatRegisterDate(cards.latestReview, i18n.language) : '-'}
      </Card>
      <Card label={t('appSecurity.nextReview')} testId="app-security-next">
        {cards.nextReview ? formatRegisterDate(cards.nextReview, i18n.language) : '-'}
      </Card>
    </div>
  );
}

const VULN_PRESET = { packageName: '', packageVersion: '', ecosystem: ECOSYSTEMS[0][0], severity: 'medium', cvss: '', cveId: '', description: '', fixedVersion: '' };

function Dependencies({ scans, onChanged }: { scans: number; onChanged: () => Promise<void> }) {
  const { t } = useTranslation();
  const [status, setStatus] = useState('');
  const [search, setSearch] = useState('');
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState(VULN_PRESET);
  const list = useRegisterList<DependencyVulnerability>(
    'DependencyVulnerabilities',
    () => getDependencyVulnerabilities(textOrNull(status)),
    null,
    warnReadFailure,
  );
  useOnChange(`${status}-${scans}`, () => void list.reload());
  const reloadBoth = async () => {
    await Promise.all([list.reload(), onChanged()]);
  };
  const ecosystemLabel = (id: string) => ECOSYSTEMS.find(([key]) => key === id)?.[1] ?? t('appSecurity.other');

  const save = async () => {
    const cvss = Number.parseFloat(form.cvss);
    const done = await runRegisterChange(
      () =>
        createDependencyVulnerability({
          packageName: form.packageName.trim(),
          packageVersion: textOrNull(form.packageVersion),
          ecosystem: textOrNull(form.ecosystem),
          cveId: textOrNull(form.cveId),
          severity: textOrNull(form.severity),
          cvssScore: Number.isFinite(cvss) ? cvss : null,
          description: textOrNull(form.description),
          fixedVersion: textOrNull(form.fixedVersion),
        }),
      reloadBoth,
      t('common.saved'),
    );
    if (done) setForm(VULN_PRESET);
    return done;
  };

  const shown = filterRegister(list.items, search, (v) => [v.package_name, v.cve_id, v.description]);
  return (
    <div data-testid="dependency-vulnerabilities">
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <div className="w-full max-w-sm [&>input]:mb-0">
          <RegisterSearch value={search} onChange={setSearch} />
        </div>
        <select value={status} onChange={(e) => setStatus(e.target.value)} className={`${inputClass} w-auto`} aria-label={t('appSecurity.status')}>
          <option value="">{t('appSecurity.all')}</option>
          {STATUSES.map((s) => (
            <option key={s} value={s}>
              {wordOf(t, 'statuses', s)}
            </option>
          ))}
        </select>
        <button type="button" onClick={() => setAdding(true)} className={`${buttonClass} ml-auto`}>
          <Plus size={16} aria-hidden="true" />
          {t('appSecurity.addVulnerability')}
        </button>
      </div>
      <RegisterFrame loading={list.loading} empty={shown.length === 0} emptyText={t('appSecurity.noVulnerabilities')}>
        <table className="w-full text-sm">
          <thead>
            <tr>
              <Th>{t('appSecurity.package')}</Th>
              <Th>{t('appSecurity.cveId')}</Th>
              <Th>{t('appSecurity.severity')}</Th>
              <Th>{t('appSecurity.cvssScore')}</Th>
              <Th>{t('appSecurity.status')}</Th>
              <Th />
            </tr>
          </thead>
          <VirtualTableBody>
            {shown.map((v) => (
              <tr key={v.id} data-testid="dependency-vulnerability" className="border-t border-line">
                <Td>{packageText(v.package_name, v.package_version, v.ecosystem, v.ecosystem ? ecosystemLabel(v.ecosystem) : '')}</Td>
                <Td className={v.cve_id ? 'font-mono text-xs' : ''}>{v.cve_id || '-'}</Td>
                <Td>
                  <Tag {...toned(levelTone(v.severity))}>{wordOf(t, 'severities', v.severity)}</Tag>
                </Td>
                <Td>{typeof v.cvss_score === 'number' ? v.cvss_score.toFixed(1) : '-'}</Td>
                <Td>
                  <select
                    value={v.status}
                    aria-label={t('appSecurity.status')}
                    data-tone={vulnerabilityStatusTone(v.status)}
                    style={{ color: TONE_COLOUR[vulnerabilityStatusTone(v.status)] }}
                    onChange={(e) => void runRegisterChange(() => updateDependencyVulnerabilityStatus(v.id, e.target.value), reloadBoth, t('common.saved'))}
                    className="rounded border border-line bg-surface px-1 py-0.5 text-xs"
                  >
                    {STATUSES.map((s) => (
                      <option key={s} value={s}>
                        {wordOf(t, 'statuses', s)}
                      </option>
                    ))}
                  </select>
                </Td>
                <Td>
                  <DeleteButton onDelete={() => runRegisterChange(() => deleteDependencyVulnerability(v.id), reloadBoth, t('common.saved'))} />
                </Td>
              </tr>
            ))}
          </VirtualTableBody>
        </table>
      </RegisterFrame>
      {adding && (
        <RegisterForm
          title={t('appSecurity.addVulnerability')}
          editing={false}
          required={[form.packageName]}
          testId="vulnerability-form"
          onClose={() => setAdding(false)}
          onSave={async () => (await save()) && setAdding(false)}
        >
          <Labelled label={fieldLabel(t('appSecurity.package'), true)}>
            <input value={form.packageName} onChange={(e) => setForm({ ...form, packageName: e.target.value })} placeholder={fieldLabel(t('appSecurity.package'), true)} className={inputClass} />
          </Labelled>
          <Labelled label={t('appSecurity.version')}>
            <input value={form.packageVersion} onChange={(e) => setForm({ ...form, packageVersion: e.target.value })} placeholder={t('appSecurity.version')} className={inputClass} />
          </Labelled>
          <div className="grid grid-cols-2 gap-2">
            <Labelled label={t('appSecurity.ecosystem')}>
              <select value={form.ecosystem} onChange={(e) => setForm({ ...form, ecosystem: e.target.value })} className={inputClass}>
                {ECOSYSTEMS.map(([id, label]) => (
                  <option key={id} value={id}>
                    {label ?? t('appSecurity.other')}
                  </option>
                ))}
              </select>
            </Labelled>
            <Labelled label={t('appSecurity.severity')}>
              <select value={form.severity} onChange={(e) => setForm({ ...form, severity: e.target.value })} className={inputClass}>
                {SEVERITIES.map((s) => (
                  <option key={s} value={s}>
                    {wordOf(t, 'severities', s)}
                  </option>
                ))}
              </select>
            </Labelled>
          </div>
          <Labelled label={t('appSecurity.cvss')}>
            <input type="number" min={0} max={10} step={0.1} value={form.cvss} onChange={(e) => setForm({ ...form, cvss: e.target.value })} placeholder={t('appSecurity.cvss')} className={inputClass} />
          </Labelled>
          <Labelled label={t('appSecurity.cveId')}>
            <input value={form.cveId} onChange={(e) => setForm({ ...form, cveId: e.target.value })} placeholder="CVE-2024-12345" className={inputClass} />
          </Labelled>
          <Labelled label={t('appSecurity.description')}>
            <textarea value={form.description} onChange={(e) => setForm({ ...form, description: e.target.value })} placeholder={t('appSecurity.description')} rows={2} className={inputClass} />
          </Labelled>
          <Labelled label={t('appSecurity.fixedVersion')}>
            <input value={form.fixedVersion} onChange={(e) => setForm({ ...form, fixedVersion: e.target.value })} placeholder={t('appSecurity.fixedVersion')} className={inputClass} />
          </Labelled>
        </RegisterForm>
      )}
    </div>
  );
}

const REVIEW_PRESET = { reviewType: 'code_review', reviewer: '', scope: '', findings: '0', critical: '0', high: '0', medium: '0', low: '0', nextReviewDate: '', notes: '' };

const COUNT_TONES: Array<['critical_count' | 'high_count' | 'medium_count' | 'low_count', string, Tone]> = [
  ['critical_count', 'C:', 'red'],
  ['high_count', 'H:', 'orange'],
  ['medium_count', 'M:', 'yellow'],
  ['low_count', 'L:', 'green'],
];

function Reviews({ onChanged }: { onChanged: () => Promise<void> }) {
  const { t, i18n } = useTranslation();
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState(REVIEW_PRESET);
  const list = useRegisterList<SecurityReview>('SecurityReviews', getSecurityReviews, null, warnReadFailure);
  const reloadBoth = async () => {
    await Promise.all([list.reload(), onChanged()]);
  };

  const save = async () => {
    const done = await runRegisterChange(
      () =>
        createSecurityReview({
          reviewType: form.reviewType,
          scope: textOrNull(form.scope),
          findingsCount: wholeNumber(form.findings, 0),
          criticalCount: wholeNumber(form.critical, 0),
          highCount: wholeNumber(form.high, 0),
          mediumCount: wholeNumber(form.medium, 0),
          lowCount: wholeNumber(form.low, 0),
          reviewer: textOrNull(form.reviewer),
          nextReviewDate: textOrNull(form.nextReviewDate),
          notes: textOrNull(form.notes),
        }),
      reloadBoth,
      t('common.saved'),
    );
    if (done) setForm(REVIEW_PRESET);
    return done;
  };

  const countField = (key: 'findings' | 'critical' | 'high' | 'medium' | 'low', label: string) => (
    <Labelled label={label}>
      <input type="number" min={0} value={form[key]} onChange={(e) => setForm({ ...form, [key]: e.target.value })} className={inputClass} />
    </Labelled>
  );

  return (
    <div data-testid="security-reviews">
      <div className="mb-3 flex justify-end">
        <button type="button" onClick={() => setAdding(true)} className={buttonClass}>
          <Plus size={16} aria-hidden="true" />
          {t('appSecurity.addReview')}
        </button>
      </div>
      <RegisterFrame loading={list.loading} empty={list.items.length === 0} emptyText={t('appSecurity.noReviews')}>
        <ul className="space-y-2">
          {list.items.map((r) => (
            <li key={r.id} data-testid="security-review" className="flex items-start gap-3 rounded-lg border border-line bg-surface p-3">
              <ClipboardCheck size={18} className="mt-0.5 text-accent" aria-hidden="true" />
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium">{wordOf(t, 'reviewTypes', r.review_type)}</span>
                  <Tag {...toned(r.status === 'completed' ? 'green' : 'yellow')}>{wordOf(t, 'reviewStatuses', r.status)}</Tag>
                </div>
                {r.scope && <p className="mt-1 text-sm text-muted">{r.scope}</p>}
                <p className="mt-1 flex flex-wrap gap-2 text-xs">
                  <span>{`${t('appSecurity.findings')}: ${r.findings_count}`}</span>
                  {COUNT_TONES.filter(([key]) => r[key] > 0).map(([key, tag, tone]) => (
                    <TintText key={key} {...toned(tone)}>{`${tag} ${r[key]}`}</TintText>
                  ))}
                </p>
                <p className="mt-1 flex flex-wrap items-center gap-3 text-xs text-muted">
                  {r.reviewer && <span>{r.reviewer}</span>}
                  {r.review_date && <span>{formatRegisterDate(r.review_date, i18n.language)}</span>}
                  {r.next_review_date && (
                    <span className="flex items-center gap-1">
                      <ChevronRight size={12} aria-hidden="true" />
                      {formatRegisterDate(r.next_review_date, i18n.language)}
                    </span>
                  )}
                </p>
              </div>
              <DeleteButton onDelete={() => runRegisterChange(() => deleteSecurityReview(r.id), reloadBoth, t('common.saved'))} />
            </li>
          ))}
        </ul>
      </RegisterFrame>
      {adding && (
        <RegisterForm title={t('appSecurity.addReview')} editing={false} required={[]} testId="review-form" onClose={() => setAdding(false)} onSave={async () => (await save()) && setAdding(false)}>
          <Labelled label={t('appSecurity.reviewType')}>
            <select value={form.reviewType} onChange={(e) => setForm({ ...form, reviewType: e.target.value })} className={inputClass}>
              {REVIEW_TYPES.map((type) => (
                <option key={type} value={type}>
                  {wordOf(t, 'reviewTypes', type)}
                </option>
              ))}
            </select>
          </Labelled>
          <Labelled label={t('appSecurity.reviewer')}>
            <input value={form.reviewer} onChange={(e) => setForm({ ...form, reviewer: e.target.value })} placeholder={t('appSecurity.reviewer')} className={inputClass} />
          </Labelled>
          <Labelled label={t('appSecurity.scope')}>
            <input value={form.scope} onChange={(e) => setForm({ ...form, scope: e.target.value })} placeholder={t('appSecurity.scope')} className={inputClass} />
          </Labelled>
          <div className="grid grid-cols-5 gap-2">
            {countField('findings', t('appSecurity.findings'))}
            {countField('critical', 'C')}
            {countField('high', 'H')}
            {countField('medium', 'M')}
            {countField('low', 'L')}
          </div>
          <Labelled label={t('appSecurity.nextReviewDate')}>
            <input type="date" value={form.nextReviewDate} onChange={(e) => setForm({ ...form, nextReviewDate: e.target.value })} className={inputClass} />
          </Labelled>
          <Labelled label={t('appSecurity.notes')}>
            <textarea value={form.notes} onChange={(e) => setForm({ ...form, notes: e.target.value })} placeholder={t('appSecurity.notes')} rows={2} className={inputClass} />
          </Labelled>
        </RegisterForm>
      )}
    </div>
  );
}
