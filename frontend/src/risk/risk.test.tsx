import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import { useFocusStore } from '../lib/focus-store';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import { TenantView } from '../workspace/TenantView';
import type { RiskDashboard, RiskTemplate } from './api';
import { RiskPanel, type RiskNavigate } from './RiskPanel';
import {
  ORANGE,
  backupInput,
  BACKUP_FORM_START,
  focusRequestFor,
  isNoBackupFinding,
  levelOf,
  levelStyle,
  percentColour,
  productChipText,
  scoreBarPercent,
  scoreColour,
  scoreText,
  severityWordKey,
  wholeNumber,
} from './risk-view';
import { useRiskPanel } from './useRiskPanel';

setUpPanelTests();
afterEach(async () => {
  await i18n.changeLanguage('de');
  useFocusStore.setState({ pendingFocus: null });
  // The person's open or collapsed panel is kept per tenant.
  localStorage.clear();
});

const SUCCESS = 'var(--color-success)';
const WARNING = 'var(--color-warning)';
const ERROR = 'var(--color-error)';

const dash = (over: Record<string, unknown> = {}) => ({
  overall_score: 2,
  total_risks: 0,
  critical_count: 0,
  high_count: 0,
  medium_count: 0,
  low_count: 0,
  backup_coverage_percent: 100,
  auto_risks: [],
  unprotected_infra: [],
  ...over,
});

const NO_BACKUP = {
  source_type: 'infrastructure',
  source_id: 'i1',
  risk_name: 'No backup configured',
  description: 'NAS: Keine Backup-Lösung hinterlegt',
  level: 'red',
  severity: 20,
};
const NO_2FA = { source_type: 'credential', source_id: 'c1', risk_name: 'No 2FA', description: 'Router: Kein 2FA konfiguriert', level: 'yellow', severity: 6 };

const template = (category: string, name: string, p: number, i: number): RiskTemplate => ({
  category,
  risk_name: name,
  risk_name_en: `${name} (en)`,
  default_probability: p,
  default_impact: i,
  suggested_mitigation: `gegen ${name}`,
});
const TEMPLATES = [template('physical', 'Brand', 2, 5), template('cyber', 'Phishing', 4, 4), template('physical', 'Einbruch', 3, 3)];

/**
 * A small risk back end: the lists change with the creates and deletes, the
 * dashboard is what the test sets; any command may be overridden.
 */
function backEnd(start: { dashboard?: unknown; assessments?: unknown[]; backups?: unknown[] } = {}, over: Record<string, unknown> = {}) {
  const state = {
    dashboard: start.dashboard ?? dash(),
    assessments: [...(start.assessments ?? [])] as Record<string, unknown>[],
    backups: [...(start.backups ?? [])] as Record<string, unknown>[],
  };
  let next = 1;
  const handler = answering({
    get_risk_dashboard: () => state.dashboard,
    get_risk_assessments: () => state.assessments,
    get_backup_solutions: () => state.backups,
    get_risk_templates: TEMPLATES,
    create_risk_assessment: ({ input }: { input: Record<string, number> }) => {
      const row = { id: `r${next++}`, status: 'open', severity: input.probability * input.impact, ...input };
      state.assessments.push(row);
      return row;
    },
    delete_risk_assessment: ({ id }: { id: string }) => {
      state.assessments = state.assessments.filter((r) => r.id !== id);
      return null;
    },
    create_backup_solution: ({ input }: { input: Record<string, unknown> }) => {
      const row = { id: `b${next++}`, is_overdue: true, integrity_check_status: 'pending', ...input };
      state.backups.push(row);
      return row;
    },
    delete_backup_solution: ({ id }: { id: string }) => {
      state.backups = state.backups.filter((b) => b.id !== id);
      return null;
    },
    ...over,
  });
  return { state, handler };
}

/**
 * The panel as the frame holds it, with the frame's dashboard; "redraw" hides
 * and shows it again, as the frame does while it reloads.
 */
function Harness({ navigate, frame }: { navigate?: RiskNavigate; frame?: (d: unknown) => void }) {
  const [shown, setShown] = useState(true);
  const [dashboard, setDashboard] = useState<RiskDashboard | null>(null);
  const panel = useRiskPanel('t1', shown, dashboard, (d) => {
    setDashboard(d);
    frame?.(d);
  });
  return (
    <>
      <button type="button" data-testid="redraw" onClick={() => setShown((s) => !s)} />
      {shown && <RiskPanel panel={panel} onNavigate={navigate ?? (() => undefined)} />}
    </>
  );
}

async function showPanel(b = backEnd(), props: { navigate?: RiskNavigate; frame?: (d: unknown) => void } = {}) {
  const host = await mountPanel(<Harness {...props} />, b.handler);
  return { host, state: b.state, calls: (command: string) => host.commandCalls().filter((c) => c.command === command) };
}

/** The frame's redraw: the panel hidden and shown again, which loads it. */
async function redraw() {
  await click(document.querySelector('[data-testid="redraw"]')!);
  await click(document.querySelector('[data-testid="redraw"]')!);
}

const q = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const testId = (id: string) => q(`[data-testid="${id}"]`);
const type = async (label: string, value: string) => {
  await act(async () => {
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
  });
};
const saveButton = (form: string) => q(`[data-testid="${form}"] button[type="submit"]`) as HTMLButtonElement;
const expandPanel = () => click(testId('risk-panel-toggle')!);
/** Opens the list of a group of findings (its kind, e.g. "noBackup"). */
const openGroup = (kind: string) => click(q(`[data-finding-group="${kind}"] > button`)!);

describe('risk scales', () => {
  it.each([
    [0, SUCCESS],
    [2.9, SUCCESS],
    [3, WARNING],
    [4.9, WARNING],
    [5, ORANGE],
    [6.95, ORANGE],
    [7, ERROR],
    [10, ERROR],
  ])('score %s is drawn in %s', (score, colour) => {
    expect(scoreColour(score)).toBe(colour);
  });

  it('a score of 6.95 reads 7.0 / 10 in orange with a bar of 69.5 %', async () => {
    expect([scoreText(6.95), scoreBarPercent(6.95), scoreBarPercent(12)]).toEqual(['7.0', 69.5, 100]);
    await showPanel(backEnd({ dashboard: dash({ overall_score: 6.95 }) }));
    const badge = testId('risk-score-badge')!;
    expect(badge.textContent).toBe('7.0 / 10');
    expect(badge.style.backgroundColor).toBe(ORANGE.replace('#e67e22', 'rgb(230, 126, 34)'));
    await expandPanel();
    expect(testId('risk-score-bar')!.style.width).toBe('69.5%');
  });

  it.each([
    [4, 'green', 'Gering', 'Low', SUCCESS, 'rgba(74,140,92,0.12)'],
    [9, 'yellow', 'Mittel', 'Medium', WARNING, 'rgba(196,149,58,0.12)'],
    [15, 'orange', 'Hoch', 'High', ORANGE, 'rgba(230,126,34,0.12)'],
    [16, 'red', 'Kritisch', 'Critical', ERROR, 'rgba(184,84,80,0.12)'],
  ])('severity %s: level %s, "%s" / "%s", %s on %s', (severity, level, de, en, colour, tint) => {
    expect(levelOf(severity)).toBe(level);
    expect(i18n.getFixedT('de')(severityWordKey(severity))).toBe(de);
    expect(i18n.getFixedT('en')(severityWordKey(severity))).toBe(en);
    expect(levelStyle(level)).toEqual({ colour, tint });
  });

  it('an unknown level is grey', () => {
    expect(levelStyle('purple')).toEqual({ colour: 'var(--color-text-muted)', tint: 'rgba(128,128,128,0.08)' });
  });

  it.each([
    [100, SUCCESS],
    [80, SUCCESS],
    [79, WARNING],
    [50, WARNING],
    [49, ERROR],
    [0, ERROR],
  ])('coverage of %s %% is %s', (percent, colour) => {
    expect(percentColour(percent)).toBe(colour);
  });

  it('the product chip names the product and the word', () => {
    expect(productChipText(4, 3, 'Hoch')).toMatch(/^4 x 3 = 12 ?\(Hoch\)$/);
  });

  it.each([
    ['', 0],
    ['12', 12],
    [' 7 ', 7],
    ['2.5', 0],
    ['1e3', 0],
    ['abc', 0],
    ['-3', -3],
  ])('the field %j is sent as %s', (text, value) => {
    expect(wholeNumber(text)).toBe(value);
  });
});

describe('the collapsed line', () => {
  it('without critical risks: collapsed, the score badge and chips only for counts above 0, no dot', async () => {
    await showPanel(backEnd({ dashboard: dash({ overall_score: 4, high_count: 2, low_count: 1 }) }));
    expect(testId('risk-panel-toggle')!.getAttribute('aria-expanded')).toBe('false');
    expect(testId('risk-panel-body')).toBeNull();
    expect(testId('risk-score-badge')!.textContent).toBe('4.0 / 10');
    const chips = [...document.querySelectorAll('[data-testid^="risk-count-"]')].map((c) => [c.getAttribute('data-testid'), c.textContent]);
    expect(chips).toEqual([
      ['risk-count-orange', '2 hoch'],
      ['risk-count-green', '1 niedrig'],
    ]);
    expect(testId('risk-pulse')).toBeNull();
  });

  it('with a critical risk it opens expanded with the automatic risks and the dot, on every load', async () => {
    await showPanel(backEnd({ dashboard: dash({ overall_score: 10, critical_count: 1, auto_risks: [NO_BACKUP] }) }));
    expect(testId('risk-panel-body')).not.toBeNull();
    expect(testId('risk-auto-list')).not.toBeNull();
    expect(testId('risk-pulse')).not.toBeNull();
    expect(testId('risk-count-red')!.textContent).toBe('1 kritisch');

    await click(testId('risk-auto-toggle')!);
    expect(testId('risk-auto-list')).toBeNull();
    // A change loads again, and the critical risk opens the list again.
    await click(screen.getByLabelText('Vorlagen'));
    await click(q('[data-template="Brand"]')!);
    expect(testId('risk-auto-list')).not.toBeNull();
    // The frame redrawing the panel is no load: what the user closed stays closed.
    await expandPanel();
    await redraw();
    expect(testId('risk-panel-body')).toBeNull();
  });

  it('keeps the collapsed line\'s room, showing nothing, while its first load runs; a failed load leaves no room', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const held = new Promise((resolve) => (answer = resolve));
    await showPanel(backEnd({}, { get_risk_dashboard: () => held }));
    const room = testId('risk-panel-placeholder')!;
    expect([room.getAttribute('aria-hidden'), room.className.split(' ').includes('invisible'), room.textContent?.trim()]).toEqual(['true', true, '']);
    expect(testId('risk-panel')).toBeNull();
    // The panel's frame and line take the same classes, so the same height.
    await act(async () => answer(dash()));
    const line = testId('risk-panel-toggle')!;
    expect([testId('risk-panel-placeholder'), line.parentElement!.className]).toEqual([null, room.className.replace('invisible ', '')]);
    expect(line.className).toBe((room.firstElementChild as HTMLElement).className);

    cleanup();
    await showPanel(backEnd({}, { get_risk_dashboard: () => Promise.reject('E_DB: database is locked') }));
    expect([testId('risk-panel-placeholder'), testId('risk-panel')]).toEqual([null, null]);
  });

  it('shows nothing until a load succeeds; a failing load keeps what it showed and logs it', async () => {
    const warn = vi.mocked(console.warn);
    const failing = () => warn.mock.calls.filter((c) => c[0] === '[risk-dashboard]').length;
    let fail = true;
    const b = backEnd(
      { backups: [{ id: 'b1', name: 'Nachtsicherung', type: 'backup', is_overdue: false }] },
      {
        get_backup_solutions: () => {
          if (fail) throw 'E_DB: database is locked';
          return b.state.backups;
        },
      },
    );
    const { host } = await showPanel(b);
    expect(testId('risk-panel')).toBeNull();
    expect(failing()).toBe(1);
    expect(host.calls.some((c) => c.command === 'frontend_log' && c.args.context === 'risk-dashboard')).toBe(true);

    // Shown again, the panel tries again.
    fail = false;
    await redraw();
    expect(testId('risk-panel')).not.toBeNull();
    await expandPanel();
    expect(q('[data-backup="b1"]')).not.toBeNull();

    fail = true;
    b.state.dashboard = dash({ overall_score: 9 });
    await click(screen.getByLabelText('Löschen'));
    expect(toasts().at(-1)).toEqual(['info', 'Backup-Lösung gelöscht']);
    expect(failing()).toBe(2);
    expect(testId('risk-score-badge')!.textContent).toBe('2.0 / 10');
    expect(q('[data-backup="b1"]')).not.toBeNull();
  });
});

describe('automatic findings', () => {
  it.each(['No backup configured', 'Kein Backup konfiguriert'])('"%s" is the no-backup finding: its row opens the backup form for the item', async (name) => {
    expect(isNoBackupFinding({ risk_name: name })).toBe(true);
    const navigate = vi.fn();
    await showPanel(backEnd({ dashboard: dash({ critical_count: 1, auto_risks: [{ ...NO_BACKUP, risk_name: name }], unprotected_infra: [{ id: 'i1', name: 'NAS', type: 'nas' }] }) }), { navigate });
    await openGroup('noBackup');
    const row = q(`[data-auto-risk="${name}"]`)!;
    expect(row.textContent).toContain('Keine Backup-Lösung');
    expect(screen.getAllByText('Backup einrichten')).toHaveLength(1);
    await click(row);
    expect(navigate).not.toHaveBeenCalled();
    expect(testId('backup-form')).not.toBeNull();
    expect(testId('risk-unprotected')).not.toBeNull();
    // under the item's row, as its own button would open it
    expect(q('[data-unprotected="i1"]')!.parentElement!.querySelector('[data-testid="backup-form"]')).not.toBeNull();
  });

  it('any other finding navigates to its record and has no backup button', async () => {
    expect(isNoBackupFinding({ risk_name: 'No 2FA' })).toBe(false);
    const navigate = vi.fn();
    await showPanel(backEnd({ dashboard: dash({ auto_risks: [NO_2FA] }) }), { navigate });
    await expandPanel();
    await click(testId('risk-auto-toggle')!);
    await openGroup('noSecondFactor');
    const row = q('[data-auto-risk="No 2FA"]')!;
    expect(row.querySelector('button')).toBeNull();
    expect(row.querySelector('[data-testid="severity-chip"]')!.textContent).toBe('Mittel');
    await click(row);
    expect(navigate).toHaveBeenCalledWith('credential', 'c1');
    expect(testId('backup-form')).toBeNull();
  });

  it.each([
    ['the unprotected item\'s name', [{ id: 'i1', name: 'NAS Keller', type: 'nas' }], 'Backup - NAS Keller'],
    ['the name the finding starts with', [], 'Backup - NAS'],
  ])('the finding\'s button names the backup after %s, not the finding, and the click stops there', async (_case, items, name) => {
    const navigate = vi.fn();
    await showPanel(backEnd({ dashboard: dash({ critical_count: 1, auto_risks: [NO_BACKUP], unprotected_infra: items }) }), { navigate });
    await openGroup('noBackup');
    await click(q('[data-auto-risk="No backup configured"] button')!);
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe(name);
    expect(screen.getByText('Ohne Test oder nach mehr als 90 Tagen gilt das Backup als überfällig.')).toBeTruthy();
    expect(navigate).not.toHaveBeenCalled();
  });

  it.each([
    ['credential', { section: 'credentials', action: 'edit' }],
    ['license', { section: 'licenses', action: 'edit' }],
    ['contract', { section: 'contracts', action: 'highlight' }],
    ['infrastructure', { section: 'infrastructure', action: 'highlight' }],
  ])('a %s finding opens its section', (source, target) => {
    expect(focusRequestFor('t1', source, 'x1')).toEqual({ tenantId: 't1', entityId: 'x1', ...target });
  });

  it('a finding of a source without a section navigates nowhere', () => {
    expect(focusRequestFor('t1', 'tenant', 'x1')).toBeNull();
  });
});

describe('the backup form', () => {
  const unprotected = () =>
    backEnd({ dashboard: dash({ backup_coverage_percent: 0, unprotected_infra: [{ id: 'i1', name: 'NAS', type: 'nas' }, { id: 'i2', name: 'Web', type: null }] }) });

  it('an item\'s button fills the name; saving sends the item, retention 30, whole hours and an emptied RPO as 0', async () => {
    const b = unprotected();
    b.handler = ((h) => (command: string, args: Record<string, unknown>) => {
      if (command === 'create_backup_solution') b.state.dashboard = dash({ unprotected_infra: [{ id: 'i2', name: 'Web', type: null }] });
      return h(command, args);
    })(b.handler);
    const { calls } = await showPanel(b);
    await expandPanel();
    expect(testId('risk-unprotected-link')!.textContent).toBe('2 Ohne Backup');
    await click(testId('risk-unprotected-link')!);
    await click(q('[data-unprotected="i1"] button')!);
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Backup - NAS');
    await type('RPO(h)', '');
    await type('RTO(h)', '2.5');
    await type('Anbieter', ' Veeam ');
    await click(saveButton('backup-form'));
    expect(calls('create_backup_solution').map((c) => c.args.input)).toEqual([
      { tenant_id: 't1', name: 'Backup - NAS', infra_id: 'i1', type: 'backup', provider: 'Veeam', schedule: 'daily', retention_days: 30, rpo_hours: 0, rto_hours: 0 },
    ]);
    expect(toasts().at(-1)).toEqual(['success', 'Backup-Lösung erstellt']);
    expect(testId('backup-form')).toBeNull();
    expect(q('[data-unprotected="i1"]')).toBeNull();
    expect(q('[data-backup]')!.textContent).toContain('Test überfällig');
    // the values are back at their start
    await click(q('[data-unprotected="i2"] button')!);
    expect((screen.getByLabelText('RPO(h)') as HTMLInputElement).value).toBe('24');
    expect((screen.getByLabelText('Anbieter') as HTMLInputElement).value).toBe('');
  });

  it('takes the form\'s own item before the one it was opened for', () => {
    expect(backupInput({ ...BACKUP_FORM_START, name: 'x', infra_id: 'own' }, 't1', 'opened').infra_id).toBe('own');
    expect(backupInput({ ...BACKUP_FORM_START, name: 'x' }, 't1', null)).not.toHaveProperty('infra_id');
  });

  it('"Speichern" stays disabled while the name is blank after trimming; closing keeps the typed values', async () => {
    await showPanel(unprotected());
    await expandPanel();
    await click(testId('risk-unprotected-link')!);
    await click(q('[data-unprotected="i2"] button')!);
    await type('Name', '   ');
    expect(saveButton('backup-form').disabled).toBe(true);
    await type('Name', ' Band ');
    expect(saveButton('backup-form').disabled).toBe(false);
    await click(q('[data-testid="backup-form"] button[aria-label="Schließen"]')!);
    expect(testId('backup-form')).toBeNull();
    await click(q('[data-unprotected="i2"] button')!);
    await type('RTO(h)', '8');
    await click(q('[data-testid="backup-form"] button[aria-label="Schließen"]')!);
    await click(testId('risk-unprotected-toggle')!);
    await click(testId('risk-unprotected-link')!);
    await click(q('[data-unprotected="i1"] button')!);
    expect((screen.getByLabelText('RTO(h)') as HTMLInputElement).value).toBe('8');
  });

  it('a refused create shows the user text alone, keeps the form with its input and lists nothing', async () => {
    const b = backEnd(
      { dashboard: dash({ unprotected_infra: [{ id: 'i1', name: 'NAS', type: 'nas' }] }) },
      {
        create_backup_solution: () => {
          throw 'E_NOT_FOUND: tenant not found';
        },
      },
    );
    await showPanel(b);
    await expandPanel();
    await click(testId('risk-unprotected-link')!);
    await click(q('[data-unprotected="i1"] button')!);
    await click(saveButton('backup-form'));
    expect(toasts()).toEqual([['error', i18n.t('errors.E_NOT_FOUND')]]);
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Backup - NAS');
    expect(testId('backup-list')).toBeNull();
  });
});

describe('the backup solutions', () => {
  it('show overdue, integrity, the last restore check and its minutes; the cross deletes at once', async () => {
    const backups = [
      { id: 'b1', name: 'Nacht', type: 'replication', schedule: 'weekly', provider: 'Veeam', is_overdue: true, integrity_check_status: 'failed', last_restore_verification_date: '2026-03-04', restore_time_achieved_minutes: 42 },
      { id: 'b2', name: 'Tag', type: 'raid', schedule: null, is_overdue: false, integrity_check_status: 'passed' },
      { id: 'b3', name: 'Band', type: 'tape', is_overdue: false, integrity_check_status: 'pending' },
    ];
    const { calls } = await showPanel(backEnd({ backups }));
    await expandPanel();
    const row = (id: string) => q(`[data-backup="${id}"]`)!;
    expect(testId('backup-list')!.textContent).toContain('Backup-Konfiguration (3)');
    expect(row('b1').textContent).toBe('NachtReplikation| Wöchentlich| VeeamFehlgeschlagenTest überfällig| Letzte Restore-Überprüfung: 04.03.2026| 42 min');
    expect((row('b1').querySelector('[data-overdue]') as HTMLElement).style.color).toBe(WARNING);
    expect((row('b2').querySelector('[data-overdue]') as HTMLElement).style.color).toBe(SUCCESS);
    const integrity = (id: string) => row(id).querySelector('[data-testid="integrity-chip"]')!;
    expect([integrity('b1'), integrity('b2'), integrity('b3')].map((c) => [c.textContent, c.getAttribute('data-level')])).toEqual([
      ['Fehlgeschlagen', 'red'],
      ['Bestanden', 'green'],
      ['Ausstehend', 'none'],
    ]);
    expect(row('b3').textContent).toContain('tape');
    await click(row('b2').querySelector('button[aria-label="Löschen"]')!);
    expect(calls('delete_backup_solution').map((c) => c.args)).toEqual([{ id: 'b2' }]);
    expect(q('[role="dialog"]')).toBeNull();
    expect(toasts().at(-1)).toEqual(['info', 'Backup-Lösung gelöscht']);
    expect(q('[data-backup="b2"]')).toBeNull();
  });
});

describe('manual risks and templates', () => {
  const slide = (label: string, value: number) =>
    act(async () => {
      fireEvent.change(screen.getByLabelText(label), { target: { value: String(value) } });
    });

  it('the chip follows the sliders; saving sends the filled texts, lists the risk, and the cross deletes it', async () => {
    const { calls } = await showPanel();
    await expandPanel();
    await click(testId('risk-manual-toggle')!);
    expect(testId('risk-manual-list')!.textContent).toBe('Keine manuellen Risiken erfasst.');
    await click(screen.getByLabelText('Risiko hinzufügen'));
    const chip = () => testId('risk-product-chip')!;
    expect(chip().textContent).toMatch(/^3 x 3 = 9 ?\(Mittel\)$/);
    await slide('Wahrscheinlichkeit', 4);
    await slide('Auswirkung', 4);
    expect(chip().textContent).toMatch(/^4 x 4 = 16 ?\(Kritisch\)$/);
    expect(chip().style.color).toBe(ERROR);
    expect(saveButton('risk-form').disabled).toBe(true);
    await type('Risiko-Name', '  ');
    expect(saveButton('risk-form').disabled).toBe(true);
    await type('Risiko-Name', ' Serverraum ohne Klima ');
    await type('Verantwortlich', 'Frau Meier');
    await act(async () => {
      fireEvent.change(screen.getByLabelText('Kategorie'), { target: { value: 'physical' } });
    });
    await click(saveButton('risk-form'));
    expect(calls('create_risk_assessment').map((c) => c.args.input)).toEqual([
      { tenant_id: 't1', category: 'physical', risk_name: 'Serverraum ohne Klima', probability: 4, impact: 4, responsible: 'Frau Meier' },
    ]);
    expect(toasts().at(-1)).toEqual(['success', 'Risiko erstellt']);
    expect(testId('risk-form')).toBeNull();
    const row = q('[data-risk="r1"]')!;
    expect(row.textContent).toBe('PhysischServerraum ohne Klima4x4KritischOffenFrau Meier');
    expect(row.style.borderLeft).toContain('var(--color-error)');
    await click(row.querySelector('button[aria-label="Löschen"]')!);
    expect(calls('delete_risk_assessment').map((c) => c.args)).toEqual([{ id: 'r1' }]);
    expect(toasts().at(-1)).toEqual(['info', 'Risiko gelöscht']);
    expect(q('[data-risk="r1"]')).toBeNull();
  });

  it('a refused create keeps the risk form with its input', async () => {
    await showPanel(backEnd({}, { create_risk_assessment: () => { throw 'E_VALIDATION: probability out of range'; } }));
    await expandPanel();
    await click(screen.getByLabelText('Risiko hinzufügen'));
    await type('Risiko-Name', 'Brand');
    await click(saveButton('risk-form'));
    expect(toasts()).toEqual([['error', i18n.t('errors.E_VALIDATION')]]);
    expect((screen.getByLabelText('Risiko-Name') as HTMLInputElement).value).toBe('Brand');
    expect(q('[data-risk]')).toBeNull();
  });

  it('a create kept offline says it is queued and closes the form', async () => {
    await showPanel(backEnd({}, { create_risk_assessment: { id: 'offline-queued', _offline: true } }));
    await expandPanel();
    await click(screen.getByLabelText('Risiko hinzufügen'));
    await type('Risiko-Name', 'Brand');
    await click(saveButton('risk-form'));
    expect(toasts()).toEqual([['info', 'Änderung gespeichert — wird synchronisiert, sobald die Verbindung wieder besteht.']]);
    expect(screen.queryByLabelText('Risiko-Name')).toBeNull();
  });

  it('templates load once, grouped by first category; the product is coloured by its level; a click creates with the defaults', async () => {
    const { calls } = await showPanel();
    await expandPanel();
    await click(screen.getByLabelText('Vorlagen'));
    expect(testId('risk-manual-list')).not.toBeNull();
    expect([...document.querySelectorAll('[data-template-group]')].map((g) => g.getAttribute('data-template-group'))).toEqual(['physical', 'cyber']);
    expect(q('[data-template-group="physical"]')!.textContent).toBe('PhysischBrand (10)Einbruch (9)');
    const button = (name: string) => q(`[data-template="${name}"]`)!;
    expect([button('Phishing').textContent, button('Phishing').style.color]).toEqual(['Phishing (16)', ERROR]);
    expect([button('Einbruch').textContent, button('Einbruch').style.color]).toEqual(['Einbruch (9)', WARNING]);
    expect(button('Brand').title).toBe('gegen Brand');
    await click(button('Phishing'));
    expect(calls('create_risk_assessment').map((c) => c.args.input)).toEqual([
      { tenant_id: 't1', category: 'cyber', risk_name: 'Phishing', probability: 4, impact: 4, mitigation: 'gegen Phishing' },
    ]);
    expect(toasts().at(-1)).toEqual(['success', 'Risiko erstellt']);
    expect(q('[data-risk="r1"]')).not.toBeNull();
    await click(screen.getByLabelText('Vorlagen'));
    expect(testId('risk-templates')).toBeNull();
    await click(screen.getByLabelText('Vorlagen'));
    expect(testId('risk-templates')).not.toBeNull();
    expect(calls('get_risk_templates')).toHaveLength(1);
  });

  it('a failing template load is logged and tried again on the next opening', async () => {
    let fail = true;
    const { calls } = await showPanel(backEnd({}, { get_risk_templates: () => { if (fail) throw 'E_IO: gone'; return TEMPLATES; } }));
    await expandPanel();
    await click(screen.getByLabelText('Vorlagen'));
    expect(testId('risk-templates')).toBeNull();
    expect(vi.mocked(console.warn).mock.calls.some((c) => c[0] === '[risk-templates]')).toBe(true);
    fail = false;
    await click(screen.getByLabelText('Vorlagen'));
    await click(screen.getByLabelText('Vorlagen'));
    expect(testId('risk-templates')).not.toBeNull();
    expect(calls('get_risk_templates')).toHaveLength(2);
  });

  it('in English severities read English and templates show their English names, which a click stores', async () => {
    await i18n.changeLanguage('en');
    const risks = [4, 9, 15, 16].map((severity, i) => ({ id: `r${i}`, category: 'cyber', risk_name: `R${i}`, probability: 1, impact: severity, severity, status: 'open' }));
    const { calls } = await showPanel(backEnd({ assessments: risks }));
    await expandPanel();
    await click(testId('risk-manual-toggle')!);
    expect([...document.querySelectorAll('[data-risk] [data-testid="severity-chip"]')].map((c) => c.textContent)).toEqual(['Low', 'Medium', 'High', 'Critical']);
    await click(screen.getByLabelText('Templates'));
    expect(q('[data-template="Brand"]')!.textContent).toBe('Brand (en) (10)');
    await click(q('[data-template="Brand"]')!);
    expect(calls('create_risk_assessment')[0].args.input).toMatchObject({ risk_name: 'Brand (en)' });
  });
});

describe('in the workspace', () => {
  const TENANT = { id: 't1', name: 'Meier AG' };
  function workspace(b: ReturnType<typeof backEnd>, frame: Record<string, unknown> = {}) {
    const answers: Record<string, unknown> = {
      get_tenant: TENANT,
      get_credentials: [{ id: 'c1', tenant_id: 't1', name: 'Router', username: 'admin' }],
      get_licenses: [],
      get_contracts: [],
      get_infrastructure: [{ id: 'i1', tenant_id: 't1', name: 'NAS', type: 'nas', details_json: null }],
      get_time_entries: [],
      get_documents: [],
      get_activity_feed: [],
      get_infra_connections: [],
      ...frame,
    };
    return (command: string, args: Record<string, unknown>) => (command in answers ? answers[command] : b.handler(command, args));
  }

  describe('opening on a critical finding', () => {
    // jsdom lays nothing out: the first card ends 300 px down with the panel
    // collapsed, 1,300 px down (past the 768 px window) with it open.
    const saved = Object.getOwnPropertyDescriptor(Element.prototype, 'getBoundingClientRect')!;
    beforeEach(() => {
      Element.prototype.getBoundingClientRect = function (this: Element) {
        const bottom = this.matches('[data-entity-id]') ? (testId('risk-panel-body') ? 1300 : 300) : 0;
        return { top: 0, bottom, left: 0, right: 0, width: 0, height: bottom, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
      };
    });
    afterEach(() => {
      Object.defineProperty(Element.prototype, 'getBoundingClientRect', saved);
    });
    const critical = () => backEnd({ dashboard: dash({ critical_count: 1, auto_risks: [NO_BACKUP] }) });
    const visit = async (tenantId = 't1') => {
      cleanup();
      await mountPanel(<TenantView tenantId={tenantId} />, workspace(critical()));
    };
    const isOpen = () => testId('risk-panel-toggle')!.getAttribute('aria-expanded') === 'true';

    it('stays on its line when opening would push the first record off the first screen; the person\'s choice holds per tenant', async () => {
      await visit();
      expect([isOpen(), testId('risk-panel-body')]).toEqual([false, null]);
      expect(testId('risk-pulse')).not.toBeNull();

      // Opened by the person: open at the tenant's next visit, though it pushes the records down.
      await expandPanel();
      await visit();
      expect(isOpen()).toBe(true);
      // Collapsed by the person: collapsed at the next visit, though it would fit now.
      await expandPanel();
      Object.defineProperty(Element.prototype, 'getBoundingClientRect', saved);
      await visit();
      expect(isOpen()).toBe(false);
      // Another tenant has its own: with room, its critical finding opens its panel.
      await visit('t2');
      expect(isOpen()).toBe(true);
    });

    it('a filter keystroke in the workspace does not draw the panel again', async () => {
      const memo = RiskPanel as unknown as { type: (props: object) => ReactNode };
      const draw = memo.type;
      let draws = 0;
      memo.type = (props) => {
        draws++;
        return draw(props);
      };
      try {
        const credentials = Array.from({ length: 8 }, (_, i) => ({ id: `c${i}`, tenant_id: 't1', name: `Zugang ${i}` }));
        await mountPanel(<TenantView tenantId="t1" />, workspace(critical(), { get_credentials: credentials }));
        const before = draws;
        await act(async () => {
          fireEvent.change(screen.getByLabelText('Suche...'), { target: { value: 'Zugang 3' } });
        });
        await act(async () => undefined);
        expect(document.querySelectorAll('[data-credential]')).toHaveLength(1);
        expect(draws).toBe(before);
      } finally {
        memo.type = draw;
      }
    });
  });

  it('a finding opens its credential\'s edit dialog through the frame', async () => {
    const b = backEnd({ dashboard: dash({ auto_risks: [NO_2FA] }) });
    await mountPanel(<TenantView tenantId="t1" />, workspace(b));
    await expandPanel();
    await click(testId('risk-auto-toggle')!);
    await openGroup('noSecondFactor');
    await click(q('[data-auto-risk="No 2FA"]')!);
    await act(async () => undefined);
    expect(q('[data-section="credentials"]')!.getAttribute('aria-selected')).toBe('true');
    expect(testId('credential-dialog')).not.toBeNull();
    expect((q('[data-testid="credential-dialog"] input') as HTMLInputElement).value).toBe('Router');
  });

  it('after a save the frame shows the panel\'s new dashboard, and a reload of the frame keeps the panel\'s state', async () => {
    const b = backEnd({ dashboard: dash() });
    const host = await mountPanel(<TenantView tenantId="t1" />, (command, args) => {
      if (command === 'create_risk_assessment') b.state.dashboard = dash({ critical_count: 1, auto_risks: [NO_BACKUP] });
      return workspace(b)(command, args);
    });
    await act(async () => fireEvent.click(q('[data-section="infrastructure"]')!));
    await act(async () => fireEvent.click(q('[data-infra-view="topology"]')!));
    await act(async () => undefined);
    expect(q('[data-map-item="i1"]')!.getAttribute('data-risk')).toBe('none');

    await expandPanel();
    await click(screen.getByLabelText('Risiko hinzufügen'));
    await type('Risiko-Name', 'Brand');
    await click(saveButton('risk-form'));
    await act(async () => undefined);
    expect(q('[data-map-item="i1"]')!.getAttribute('data-risk')).toBe('critical');

    await click(screen.getByLabelText('Risiko hinzufügen'));
    await type('Risiko-Name', 'Halb getippt');
    const tenantLoads = () => host.commandCalls().filter((c) => c.command === 'get_tenant').length;
    const before = tenantLoads();
    b.state.dashboard = dash({ overall_score: 5.5, critical_count: 1, auto_risks: [NO_BACKUP] });
    await act(async () => {
      window.dispatchEvent(new CustomEvent('brisel:refetch', { detail: { entities: ['credential'] } }));
    });
    await act(async () => undefined);
    // the frame loaded again, which draws its sections anew
    expect(tenantLoads()).toBe(before + 1);
    expect((screen.getByLabelText('Risiko-Name') as HTMLInputElement).value).toBe('Halb getippt');
    // and the frame's own new dashboard is the panel's too
    expect(testId('risk-score-badge')!.textContent).toBe('5.5 / 10');
  });
});

describe('findings at scale', () => {
  const noSecondFactor = (i: number) => ({ ...NO_2FA, source_id: `c${i}`, description: `Zugang ${i}: Kein 2FA konfiguriert` });
  const noBackup = (i: number) => ({ ...NO_BACKUP, source_id: `i${i}`, description: `Server ${i}: Keine Backup-Lösung hinterlegt` });
  const LARGE = dash({
    overall_score: 9.1,
    critical_count: 200,
    medium_count: 5000,
    auto_risks: [...Array.from({ length: 200 }, (_, i) => noBackup(i)), ...Array.from({ length: 5000 }, (_, i) => noSecondFactor(i))],
    unprotected_infra: Array.from({ length: 200 }, (_, i) => ({ id: `i${i}`, name: `Server ${i}`, type: 'server' })),
  });
  const groupLines = () => [...document.querySelectorAll('[data-finding-group] > button')].map((b) => b.textContent);

  it('findings of one kind are one line with their count; a group opens its findings as a long list', async () => {
    await showPanel(backEnd({ dashboard: LARGE }));
    expect(groupLines()).toEqual(['Keine Backup-Lösung: 200 SystemeKritisch', 'Kein zweiter Faktor: 5.000 ZugängeMittel']);
    expect(document.querySelectorAll('[data-auto-risk]')).toHaveLength(0);

    await openGroup('noSecondFactor');
    const list = q('[data-finding-group="noSecondFactor"] [data-testid="risk-finding-list"]')!;
    expect([list.hasAttribute('data-virtual-list'), list.getAttribute('data-rows')]).toEqual([true, '5000']);
    expect(document.querySelectorAll('[data-auto-risk]').length).toBeLessThan(100);
    // The items without a backup are a long list too.
    await click(testId('risk-unprotected-link')!);
    expect(q('[data-testid="risk-unprotected"] [data-virtual-list]')!.getAttribute('data-rows')).toBe('200');
    expect(document.querySelectorAll('[data-unprotected]').length).toBeLessThan(100);

    await act(async () => {
      await i18n.changeLanguage('en');
    });
    expect(groupLines()).toEqual(['No backup solution: 200 itemsCritical', 'No second factor: 5,000 credentialsMedium']);
  });

  it('words each finding from its kind in the page language; a kind it does not know shows as sent', async () => {
    const finding = (source_id: string, risk_name: string, description: string, source_type = 'credential') => ({ ...NO_2FA, source_type, source_id, risk_name, description });
    const cases = [
      [finding('a', 'Passwort veraltet', 'Mail: Passwort seit >365 Tagen nicht geändert'), 'Passwort veraltet', 'Mail: Passwort seit über 365 Tagen nicht geändert', 'Outdated password', 'Mail: password not changed for more than 365 days'],
      [finding('b', 'No 2FA', 'Router: Kein 2FA konfiguriert'), 'Kein zweiter Faktor', 'Router: kein zweiter Faktor eingerichtet', 'No second factor', 'Router: no second factor set up'],
      [finding('c', 'Lizenz abgelaufen', 'Office: seit 1 Tagen abgelaufen', 'license'), 'Lizenz abgelaufen', 'Office: seit 1 Tag abgelaufen', 'Licence expired', 'Office: expired 1 day ago'],
      [finding('d', 'Lizenz abgelaufen', 'Visio: seit 40 Tagen abgelaufen', 'license'), 'Lizenz abgelaufen', 'Visio: seit 40 Tagen abgelaufen', 'Licence expired', 'Visio: expired 40 days ago'],
      [finding('e', 'Lizenz läuft bald ab', 'CAD: läuft in 0 Tagen ab', 'license'), 'Lizenz läuft bald ab', 'CAD: läuft heute ab', 'Licence expires soon', 'CAD: expires today'],
      // A name holding the separator keeps it.
      [finding('f', 'Lizenz läuft bald ab', 'A: B: läuft in 12 Tagen ab', 'license'), 'Lizenz läuft bald ab', 'A: B: läuft in 12 Tagen ab', 'Licence expires soon', 'A: B: expires in 12 days'],
      [finding('g', 'Kündigungsfrist verpasst', 'Wartung: Kündigungsfrist bereits verstrichen', 'contract'), 'Kündigungsfrist verpasst', 'Wartung: Kündigungsfrist bereits verstrichen', 'Notice period missed', 'Wartung: the notice period has passed'],
      [finding('h', 'No backup configured', 'NAS: Keine Backup-Lösung hinterlegt', 'infrastructure'), 'Keine Backup-Lösung', 'NAS: keine Backup-Lösung hinterlegt', 'No backup solution', 'NAS: no backup solution recorded'],
      [finding('i', 'Zertifikat/Domain abgelaufen', 'example.org: Ablaufdatum überschritten', 'infrastructure'), 'Zertifikat/Domain abgelaufen', 'example.org: Ablaufdatum überschritten', 'Certificate/domain expired', 'example.org: past its expiry date'],
      // A known kind whose description has another form keeps the description.
      [finding('j', 'No 2FA', 'Router ohne Faktor'), 'Kein zweiter Faktor', 'Router ohne Faktor', 'No second factor', 'Router ohne Faktor'],
      [finding('k', 'Neue Prüfung', 'Etwas: ist auffällig'), 'Neue Prüfung', 'Etwas: ist auffällig', 'Neue Prüfung', 'Etwas: ist auffällig'],
    ] as const;
    await showPanel(backEnd({ dashboard: dash({ auto_risks: cases.map((c) => c[0]) }) }));
    await expandPanel();
    await click(testId('risk-auto-toggle')!);
    for (const button of [...document.querySelectorAll('[data-finding-group] > button')]) await click(button);
    const words = () =>
      cases.map(([risk]) => {
        const row = q(`[data-source-id="${risk.source_id}"]`)!;
        return [row.querySelector('.font-semibold')!.textContent, row.querySelector('.truncate')!.textContent];
      });
    expect(words()).toEqual(cases.map((c) => [c[1], c[2]]));
    await act(async () => {
      await i18n.changeLanguage('en');
    });
    expect(words()).toEqual(cases.map((c) => [c[3], c[4]]));
    // The stored names stay as sent.
    expect(q('[data-source-id="b"]')!.getAttribute('data-auto-risk')).toBe('No 2FA');
  });
});

describe("a risk's history", () => {
  // Each version keeps the state before its edit; the state after it is the
  // next version's, and for the newest the stored risk.
  const snap = (over: Record<string, unknown>) =>
    JSON.stringify({
      category: 'cyber', risk_name: 'Phishing', description: null, probability: 4, impact: 3, mitigation: null,
      status: 'open', responsible: null, review_date: null, description_encrypted: 'A1B2', mitigation_encrypted: null, ...over,
    });
  const versions = [
    { id: 'v3', version: 3, changed_fields: 'pre_restore', snapshot: snap({ category: 'physical', impact: 5, status: 'accepted', review_date: '2026-06-30', description_encrypted: 'C3D4' }), created_at: '2026-05-12 09:00:00' },
    { id: 'v2', version: 2, changed_fields: '["status","description","review_date"]', snapshot: snap({ category: 'physical', impact: 5 }), created_at: '2026-05-11 09:00:00' },
    { id: 'v1', version: 1, changed_fields: '["impact","category","responsible"]', snapshot: snap({}), created_at: '2026-05-10 09:00:00' },
  ];
  const current = { id: 'r1', category: 'cyber', risk_name: 'Phishing', description: 'Mails', probability: 4, impact: 3, severity: 12, level: 'medium', status: 'open', review_date: null };

  it('names per version each changed member with the value it held and the value after, in the page words', async () => {
    const { RiskHistoryDialog } = await import('./RiskRecordDialogs');
    await mountPanel(<RiskHistoryDialog risk={current} onClose={() => {}} onRestored={() => {}} />, answering({ get_risk_history: versions }));
    const lines = (version: number) =>
      [...document.querySelectorAll(`[data-version="${version}"] [data-testid="risk-version-changes"] li`)].map((li) => li.textContent);
    // a named member that holds the same after (empty before and after) is left out
    expect(lines(1)).toEqual(['Auswirkung: 3 → 5', 'Kategorie: Cyber → Physisch']);
    expect(lines(2)).toEqual(['Status: Offen → Akzeptiert', 'Beschreibung: geändert (verschlüsselt gespeichert)', 'Überprüfungsdatum: – → 30.06.2026']);
    // the restore names no members: the plain ones that differ from the stored risk
    expect(lines(3)).toEqual(['Kategorie: Physisch → Cyber', 'Auswirkung: 5 → 3', 'Status: Akzeptiert → Offen', 'Überprüfungsdatum: 30.06.2026 → –']);
  });
});
