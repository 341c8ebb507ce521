// The settings frame's sections and tabs as data, in display order. Which
// tabs a user sees follows from the connection mode and the signed-in role
// alone; which of them are listed also depends on whether their panel exists
// in this build (the frame's panel table).

export type SectionKey = 'general' | 'compliance' | 'system';

export type TabKey =
  | 'display'
  | 'time'
  | 'sync'
  | 'security'
  | 'email'
  | 'ai'
  | 'compliance'
  | 'classification'
  | 'runbooks'
  | 'vendors'
  | 'services'
  | 'problems'
  | 'bia'
  | 'vulnerabilities'
  | 'sla'
  | 'changeManagement'
  | 'complianceReports'
  | 'drTests'
  | 'anomaly'
  | 'legalHold'
  | 'appSecurity'
  | 'aiManagement'
  | 'audit'
  | 'investigations'
  | 'server'
  | 'admin'
  | 'system';

/**
 * When a tab is shown: always, only outside server mode, only to a
 * server-mode admin, or to whoever holds the vault outside server mode and to
 * a server-mode admin (the user management of either mode).
 */
export type TabRule = 'always' | 'localOnly' | 'serverAdmin' | 'admin';

export interface SettingsTab {
  key: TabKey;
  section: SectionKey;
  /** Text key of the tab's label. */
  label: string;
  rule: TabRule;
}

export const SECTIONS: ReadonlyArray<{ key: SectionKey; label: string }> = [
  { key: 'general', label: 'settings.sections.general' },
  { key: 'compliance', label: 'settings.sections.compliance' },
  { key: 'system', label: 'settings.sections.system' },
];

const tab = (section: SectionKey, key: TabKey, rule: TabRule = 'always'): SettingsTab => ({
  key,
  section,
  label: `settings.tabs.${key}`,
  rule,
});

export const SETTINGS_TABS: readonly SettingsTab[] = [
  tab('general', 'display'),
  tab('general', 'time'),
  tab('general', 'sync', 'localOnly'),
  tab('general', 'security'),
  tab('general', 'email'),
  tab('general', 'ai'),
  tab('compliance', 'compliance'),
  tab('compliance', 'classification'),
  tab('compliance', 'runbooks'),
  tab('compliance', 'vendors'),
  tab('compliance', 'services'),
  tab('compliance', 'problems'),
  tab('compliance', 'bia'),
  tab('compliance', 'vulnerabilities'),
  tab('compliance', 'sla'),
  tab('compliance', 'changeManagement'),
  tab('compliance', 'complianceReports'),
  tab('compliance', 'drTests'),
  tab('compliance', 'anomaly'),
  tab('compliance', 'legalHold'),
  tab('compliance', 'appSecurity'),
  tab('compliance', 'aiManagement'),
  tab('compliance', 'audit', 'localOnly'),
  tab('compliance', 'investigations'),
  tab('system', 'server'),
  tab('system', 'admin', 'admin'),
  tab('system', 'system'),
];

export interface Viewer {
  serverMode: boolean;
  /** The signed-in user's role in server mode; null when nobody is signed in. */
  role: string | null;
}

/** The tabs a viewer may see, in order, whether or not their panels exist. */
export function visibleTabs(viewer: Viewer, tabs: readonly SettingsTab[] = SETTINGS_TABS): SettingsTab[] {
  return tabs.filter((t) => {
    switch (t.rule) {
      case 'always':
        return true;
      case 'localOnly':
        return !viewer.serverMode;
      case 'serverAdmin':
        return viewer.serverMode && viewer.role === 'admin';
      case 'admin':
        return !viewer.serverMode || viewer.role === 'admin';
    }
  });
}

/** The listed tabs: visible ones whose panel this build has. */
export function listedTabs(viewer: Viewer, hasPanel: (key: TabKey) => boolean): SettingsTab[] {
  return visibleTabs(viewer).filter((t) => hasPanel(t.key));
}

/** The sections that hold at least one listed tab, in order. */
export function listedSections(listed: readonly SettingsTab[]): SectionKey[] {
  return SECTIONS.map((s) => s.key).filter((key) => listed.some((t) => t.section === key));
}

/** The first listed tab of a section, or null when it has none. */
export function firstTabOf(section: SectionKey, listed: readonly SettingsTab[]): TabKey | null {
  return listed.find((t) => t.section === section)?.key ?? null;
}
