import { AlertTriangle, Check, ShieldAlert, Wrench } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ActionDialog, DeleteButton, Labelled, RegisterEmpty, RegisterForm, RegisterFrame, RegisterHeading, RegisterLoading, RegisterSearch, RunButton, SubTabs, Tag, Td, Th, TintText, VirtualTableBody, buttonClass, filterRegister, formatRegisterDateTime, inputClass, runRegisterChange, useOnChange, useRegisterList, warnReadFailure } from '../components/record';
import { toast } from '../lib/toast';
import {
  acknowledgeSecurityAlert,
  checkLoginAnomalies,
  createAnomalyRule,
  deleteAnomalyRule,
  getAnomalyRules,
  getLoginHistory,
  getSecurityAlerts,
  resolveSecurityAlert,
  type AnomalyRule,
  type LoginHistoryEntry,
  type SecurityAlert,
} from './api';
import { levelTone, textOrNull, toned, wholeNumber } from './security-view';

type Sub = 'alerts' | 'history' | 'rules';

const RULE_TYPES = ['failed_logins', 'unusual_time', 'new_device', 'brute_force'] as const;
const HISTORY_ROWS = 20;
const DEFAULT_WINDOW = 60;

/** Anomaly detection over the login history: its alerts, the history and the rules. */
export function AnomalyDetection() {
  const { t } = useTranslation();
  const [sub, setSub] = useState<Sub>('alerts');
  // Bumped after a check, so the alert list reads again.
  const [checks, setChecks] = useState(0);

  const check = async () => {
    const raised = await checkLoginAnomalies();
    if (Array.isArray(raised) && raised.length > 0) toast('warning', t('anomaly.newAlerts'));
    else toast('success', t('anomaly.noAnomalies'));
    setChecks((n) => n + 1);
  };

  return (
    <section data-testid="anomaly-detection">
      <RegisterHeading
        icon={<ShieldAlert size={20} />}
        title={t('anomaly.title')}
        action={<RunButton label={t('anomaly.check')} run={check} />}
      />
      <SubTabs
        tabs={[
          ['alerts', t('anomaly.tabs.alerts')],
          ['history', t('anomaly.tabs.history')],
          ['rules', t('anomaly.tabs.rules')],
        ]}
        active={sub}
        onChoose={setSub}
      />
      {sub === 'alerts' && <Alerts checks={checks} />}
      {sub === 'history' && <LoginHistory />}
      {sub === 'rules' && <Rules />}
    </section>
  );
}

function Alerts({ checks }: { checks: number }) {
  const { t, i18n } = useTranslation();
  const [showAcknowledged, setShowAcknowledged] = useState(false);
  const [search, setSearch] = useState('');
  const [resolving, setResolving] = useState<SecurityAlert | null>(null);
  const [notes, setNotes] = useState('');
  const list = useRegisterList<SecurityAlert>(
    'AnomalyAlerts',
    () => getSecurityAlerts(showAcknowledged ? null : false),
    null,
    warnReadFailure,
  );
  useOnChange(`${showAcknowledged}-${checks}`, () => void list.reload());

  const shown = filterRegister(list.items, search, (a) => [a.title, a.alert_type, a.description]);
  const acknowledge = (a: SecurityAlert) => runRegisterChange(() => acknowledgeSecurityAlert(a.id), list.reload, t('common.saved'));
  const resolve = async () => {
    if (!resolving) return false;
    return runRegisterChange(() => resolveSecurityAlert(resolving.id, textOrNull(notes)), list.reload, t('common.saved'));
  };

  return (
    <div data-testid="anomaly-alerts">
      <div className="mb-3 flex items-center gap-3">
        <RegisterSearch value={search} onChange={setSearch} />
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={showAcknowledged} onChange={(e) => setShowAcknowledged(e.target.checked)} />
          {t('anomaly.showAcknowledged')}
        </label>
      </div>
      <RegisterFrame loading={list.loading} empty={shown.length === 0} emptyText={t('anomaly.noAlerts')}>
        <ul className="space-y-2">
          {shown.map((a) => (
            <li key={a.id} data-testid="security-alert" className="flex items-start gap-3 rounded-lg border border-line bg-surface p-3">
              <TintText {...toned(levelTone(a.severity))}>
                <AlertTriangle size={18} aria-hidden="true" />
              </TintText>
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium">{a.title}</span>
                  <Tag {...toned(levelTone(a.severity))}>{a.severity}</Tag>
                  {a.is_acknowledged && <Tag {...toned('blue')}>{t('anomaly.acknowledged')}</Tag>}
                  {a.is_resolved && <Tag {...toned('green')}>{t('anomaly.resolved')}</Tag>}
                </div>
                {a.description && <p className="mt-1 text-sm text-muted">{a.description}</p>}
                <p className="mt-1 text-xs text-muted">
                  {formatRegisterDateTime(a.created_at, i18n.language)} · {a.alert_type}
                </p>
              </div>
              <div className="flex gap-1">
                {!a.is_acknowledged && (
                  <button type="button" title={t('anomaly.acknowledge')} aria-label={t('anomaly.acknowledge')} onClick={() => void acknowledge(a)} className="rounded p-1 text-muted hover:text-success">
                    <Check size={16} aria-hidden="true" />
                  </button>
                )}
                {!a.is_resolved && (
                  <button
                    type="button"
                    title={t('anomaly.resolve')}
                    aria-label={t('anomaly.resolve')}
                    onClick={() => {
                      setNotes('');
                      setResolving(a);
                    }}
                    className="rounded p-1 text-muted hover:text-accent"
                  >
                    <Wrench size={16} aria-hidden="true" />
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
      </RegisterFrame>
      {resolving && (
        <ActionDialog title={t('anomaly.resolve')} testId="resolve-alert" actionLabel={t('anomaly.resolve')} onClose={() => setResolving(null)} onAction={resolve}>
          <Labelled label={t('anomaly.resolveNotes')}>
            <textarea value={notes} onChange={(e) => setNotes(e.target.value)} placeholder={t('anomaly.resolveNotes')} rows={3} className={inputClass} />
          </Labelled>
        </ActionDialog>
      )}
    </div>
  );
}

function LoginHistory() {
  const { t, i18n } = useTranslation();
  const list = useRegisterList<LoginHistoryEntry>('LoginHistory', () => getLoginHistory(HISTORY_ROWS), null, warnReadFailure);
  if (list.loading) return <RegisterLoading />;
  if (list.items.length === 0) return <RegisterEmpty text={t('anomaly.noHistory')} />;
  return (
    <table className="w-full text-sm" data-testid="login-history">
      <thead>
        <tr>
          <Th>{t('anomaly.time')}</Th>
          <Th>{t('anomaly.method')}</Th>
          <Th>{t('anomaly.status')}</Th>
          <Th>{t('anomaly.ipAddress')}</Th>
          <Th>{t('anomaly.userAgent')}</Th>
        </tr>
      </thead>
      <VirtualTableBody>
        {list.items.slice(0, HISTORY_ROWS).map((e) => (
          <tr key={e.id} className="border-t border-line">
            <Td>{formatRegisterDateTime(e.created_at, i18n.language)}</Td>
            <Td>{e.method}</Td>
            <Td>{e.success ? <Tag {...toned('green')}>{t('anomaly.success')}</Tag> : <Tag {...toned('red')}>{t('anomaly.failed')}</Tag>}</Td>
            <Td className="font-mono text-xs">{e.ip_address || '-'}</Td>
            <Td className="max-w-xs truncate">{e.user_agent || '-'}</Td>
          </tr>
        ))}
      </VirtualTableBody>
    </table>
  );
}

const RULE_PRESET = { ruleType: 'failed_logins', threshold: '5', window: String(DEFAULT_WINDOW) };

function Rules() {
  const { t } = useTranslation();
  const list = useRegisterList<AnomalyRule>('AnomalyRules', getAnomalyRules, null, warnReadFailure);
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState(RULE_PRESET);

  // "Speichern" is always enabled: an unreadable window is sent as 60 minutes.
  const save = async () => {
    const done = await runRegisterChange(
      () => createAnomalyRule(form.ruleType, Number.parseInt(form.threshold, 10), wholeNumber(form.window, DEFAULT_WINDOW)),
      list.reload,
      t('common.saved'),
    );
    if (done) setForm(RULE_PRESET);
    return done;
  };

  return (
    <div data-testid="anomaly-rules">
      <div className="mb-3 flex justify-end">
        <button type="button" onClick={() => setAdding(true)} className={buttonClass}>
          {t('anomaly.addRule')}
        </button>
      </div>
      <RegisterFrame loading={list.loading} empty={list.items.length === 0} emptyText={t('anomaly.noRules')}>
        <table className="w-full text-sm">
          <thead>
            <tr>
              <Th>{t('anomaly.ruleType')}</Th>
              <Th>{t('anomaly.threshold')}</Th>
              <Th>{t('anomaly.window')}</Th>
              <Th>{t('anomaly.status')}</Th>
              <Th />
            </tr>
          </thead>
          <VirtualTableBody>
            {list.items.map((r) => (
              <tr key={r.id} data-testid="anomaly-rule" className="border-t border-line">
                <Td>{r.rule_type}</Td>
                <Td>{r.threshold}</Td>
                <Td>{t('anomaly.minutes', { count: r.time_window_minutes })}</Td>
                <Td>{r.is_active ? t('anomaly.active') : t('anomaly.inactive')}</Td>
                <Td>
                  <DeleteButton onDelete={() => runRegisterChange(() => deleteAnomalyRule(r.id), list.reload, t('common.saved'))} />
                </Td>
              </tr>
            ))}
          </VirtualTableBody>
        </table>
      </RegisterFrame>
      {adding && (
        <RegisterForm title={t('anomaly.addRule')} editing={false} required={[]} testId="anomaly-rule-form" onClose={() => setAdding(false)} onSave={async () => (await save()) && setAdding(false)}>
          <Labelled label={t('anomaly.ruleType')}>
            <select value={form.ruleType} onChange={(e) => setForm({ ...form, ruleType: e.target.value })} className={inputClass}>
              {RULE_TYPES.map((type) => (
                <option key={type} value={type}>
                  {t(`anomaly.ruleTypes.${type}`)}
                </option>
              ))}
            </select>
          </Labelled>
          <Labelled label={t('anomaly.threshold')}>
            <input type="number" min={1} value={form.threshold} onChange={(e) => setForm({ ...form, threshold: e.target.value })} placeholder={t('anomaly.threshold')} aria-label={t('anomaly.threshold')} className={inputClass} />
          </Labelled>
          <Labelled label={t('anomaly.window')}>
            <input type="number" min={1} value={form.window} onChange={(e) => setForm({ ...form, window: e.target.value })} placeholder={`${t('anomaly.window')} (min)`} aria-label={t('anomaly.window')} className={inputClass} />
          </Labelled>
        </RegisterForm>
      )}
    </div>
  );
}
