import { Suspense, lazy, useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { useConnectionStore } from '../lib/connection-store';
import { AiTab } from './ai/AiTab';
import { DisplayTab } from './DisplayTab';
import { TimeTab } from './TimeTab';
import { EmailTab } from './email/EmailTab';
import { SecurityTab } from './security/SecurityTab';
import { SyncTab } from './sync/SyncTab';
import { SystemTab } from './system/SystemTab';
import { SECTIONS, firstTabOf, listedSections, listedTabs, type SectionKey, type TabKey } from './tabs';

// The panels this build has. A tab joins the frame when its panel is added
// here; tabs without one are not listed, and a section without a listed tab
// is not shown.
// The registers are modules of their own, loaded the first time their tab is shown.
const PANELS: Partial<Record<TabKey, ComponentType>> = {
  display: DisplayTab,
  time: TimeTab,
  sync: SyncTab,
  security: SecurityTab,
  email: EmailTab,
  ai: AiTab,
  server: lazy(() => import('./server/ServerTab').then((m) => ({ default: m.ServerTab }))),
  admin: lazy(() => import('./admin/AdminTab').then((m) => ({ default: m.AdminTab }))),
  system: SystemTab,
  sla: lazy(() => import('../sla/sla-monitoring').then((m) => ({ default: m.SlaMonitoring }))),
  classification: lazy(() => import('../governance/ClassificationRegister').then((m) => ({ default: m.ClassificationRegister }))),
  runbooks: lazy(() => import('../governance/RunbookRegister').then((m) => ({ default: m.RunbookRegister }))),
  vendors: lazy(() => import('../governance/VendorRegister').then((m) => ({ default: m.VendorRegister }))),
  services: lazy(() => import('../governance/ServiceRegister').then((m) => ({ default: m.ServiceRegister }))),
  problems: lazy(() => import('../governance/ProblemRegister').then((m) => ({ default: m.ProblemRegister }))),
  bia: lazy(() => import('../governance/BiaRegister').then((m) => ({ default: m.BiaRegister }))),
  vulnerabilities: lazy(() => import('../registers/vulnerability-management').then((m) => ({ default: m.VulnerabilityManagement }))),
  changeManagement: lazy(() => import('../registers/change-management').then((m) => ({ default: m.ChangeManagement }))),
  drTests: lazy(() => import('../registers/dr-test-tracking').then((m) => ({ default: m.DrTestTracking }))),
  anomaly: lazy(() => import('../security-registers/AnomalyDetection').then((m) => ({ default: m.AnomalyDetection }))),
  legalHold: lazy(() => import('../security-registers/LegalHold').then((m) => ({ default: m.LegalHold }))),
  appSecurity: lazy(() => import('../security-registers/AppSecurity').then((m) => ({ default: m.AppSecurity }))),
  aiManagement: lazy(() => import('../security-registers/AiManagement').then((m) => ({ default: m.AiManagement }))),
  audit: lazy(() => import('../audit/AuditTrail').then((m) => ({ default: m.AuditTrail }))),
  investigations: lazy(() => import('../security-registers/Investigations').then((m) => ({ default: m.Investigations }))),
  complianceReports: lazy(() => import('../compliance/ComplianceReports').then((m) => ({ default: m.ComplianceReports }))),
  compliance: lazy(() => import('../compliance/ComplianceOverview').then((m) => ({ default: m.ComplianceOverview }))),
};

const hasPanel = (key: TabKey) => PANELS[key] !== undefined;

const tabClass = (active: boolean) =>
  `whitespace-nowrap rounded px-3 py-1.5 text-sm ${active ? 'bg-accent text-white' : 'text-muted hover:bg-sidebar hover:text-fg'}`;

/** The settings view: sections, the tab row of the active section, one panel; it opens at the given tab. */
export function SettingsView({
  initialSection = 'general',
  initialTab = 'display',
}: { initialSection?: SectionKey; initialTab?: TabKey } = {}) {
  const { t } = useTranslation();
  const serverMode = useConnectionStore((s) => s.mode === 'server');
  const role = useConnectionStore((s) => s.userRole);
  const [section, setSection] = useState<SectionKey>(initialSection);
  const [tab, setTab] = useState<TabKey>(initialTab);

  const listed = listedTabs({ serverMode, role }, hasPanel);
  const sections = listedSections(listed);
  // A tab that a mode or role change hid gives way to its section's first one.
  const activeSection = sections.includes(section) ? section : (sections[0] ?? section);
  const inSection = listed.filter((x) => x.section === activeSection);
  const activeTab = inSection.some((x) => x.key === tab) ? tab : firstTabOf(activeSection, listed);
  const Panel = activeTab ? PANELS[activeTab] : undefined;

  const chooseSection = (key: SectionKey) => {
    setSection(key);
    const first = firstTabOf(key, listed);
    if (first) setTab(first);
  };

  return (
    <div className="flex h-full flex-col" data-view="settings" data-testid="settings-view">
      <div className="border-b border-line px-6 pt-4">
        <h1 className="text-xl font-semibold">{t('settings.title')}</h1>
        <div role="tablist" aria-label={t('settings.title')} className="mt-3 flex gap-4">
          {sections.map((key) => (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={key === activeSection}
              data-section={key}
              onClick={() => chooseSection(key)}
              className={`border-b-2 pb-2 text-sm font-medium ${
                key === activeSection ? 'border-accent text-fg' : 'border-transparent text-muted hover:text-fg'
              }`}
            >
              {t(SECTIONS.find((s) => s.key === key)!.label)}
            </button>
          ))}
        </div>
      </div>
      <div
        role="tablist"
        aria-label={t(SECTIONS.find((s) => s.key === activeSection)!.label)}
        className="flex flex-wrap gap-1 border-b border-line px-6 py-2"
      >
        {inSection.map((x) => (
          <button
            key={x.key}
            type="button"
            role="tab"
            aria-selected={x.key === activeTab}
            data-tab={x.key}
            onClick={() => setTab(x.key)}
            className={tabClass(x.key === activeTab)}
          >
            {t(x.label)}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto px-6 py-4" data-panel={activeTab ?? ''}>
        <div className="mx-auto max-w-3xl">
          {/* Keyed by tab: a panel mounts when shown and reloads its data each time. */}
          <Suspense fallback={<p className="text-sm text-muted">{t('common.loading')}</p>}>
            {Panel && <Panel key={activeTab} />}
          </Suspense>
        </div>
      </div>
    </div>
  );
}
