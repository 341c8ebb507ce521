import { Tag } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import { RegisterForm, errorText, inputClass, runRegisterChange } from '../components/record';
import { log } from '../lib/logger';
import { getActivityFeed, type ActivityEntry } from '../workspace/api';
import { classifyEntity, getClassificationPolicies, type ClassificationPolicy } from './api';

// "Klassifizieren" on the cards of the four record types a classification is
// written for, and the small label that shows a record's classification. The
// record listings do not carry the classification; each stamp writes an
// audit entry ("classified", "classification=<level>"), so a tenant's
// classifications are read from its newest activity once per visit of its
// workspace (which forgets them when it closes) and kept up to date by the
// stamps made here.

export type ClassifiedType = 'credential' | 'license' | 'document' | 'infrastructure';

/** How many of a tenant's newest activity entries are searched for stamps. */
const FEED_DEPTH = 1000;
const PREFIX = 'classification=';

/** The newest stamp of each record among activity entries given newest first. */
export function classificationsOf(entries: readonly ActivityEntry[]): Record<string, string> {
  const found: Record<string, string> = {};
  for (const e of entries) {
    const id = typeof e.entity_id === 'string' ? e.entity_id : null;
    const details = typeof e.details === 'string' ? e.details : '';
    if (e.action !== 'classified' || !id || id in found || !details.startsWith(PREFIX)) continue;
    found[id] = details.slice(PREFIX.length);
  }
  return found;
}

/** The label and colour of a level: its policy's, or the level itself in grey. */
export function levelLook(level: string, policies: readonly ClassificationPolicy[]): { label: string; colour: string } {
  const policy = policies.find((p) => p.level === level);
  return { label: policy?.label || level, colour: policy?.color || 'var(--color-text-muted)' };
}

interface ClassificationState {
  byTenant: Record<string, Record<string, string>>;
  policies: ClassificationPolicy[] | null;
  load: (tenantId: string) => Promise<void>;
  loadPolicies: () => Promise<void>;
  stamp: (tenantId: string, entityId: string, level: string) => void;
  /** Drops what was read of a tenant, so the next card of it reads again. */
  forget: (tenantId: string) => void;
}

const loading = new Set<string>();
let policiesRead: Promise<void> | null = null;

export const useClassificationStore = create<ClassificationState>()((set, get) => ({
  byTenant: {},
  policies: null,
  load: async (tenantId) => {
    if (loading.has(tenantId)) return;
    loading.add(tenantId);
    try {
      const feed = await getActivityFeed(FEED_DEPTH, 0, tenantId);
      const read = classificationsOf(Array.isArray(feed) ? feed : []);
      // A stamp made while the feed was read is newer than the feed.
      set((s) => ({ byTenant: { ...s.byTenant, [tenantId]: { ...read, ...s.byTenant[tenantId] } } }));
    } catch (failure) {
      log.warn('classifications', errorText(failure));
    } finally {
      loading.delete(tenantId);
    }
  },
  loadPolicies: () => {
    if (get().policies !== null) return Promise.resolve();
    // One read for all the cards that ask at once; a failed one may be tried again.
    policiesRead ??= getClassificationPolicies()
      .then((list) => set({ policies: Array.isArray(list) ? [...list].sort((a, b) => a.sort_order - b.sort_order) : [] }))
      .catch((failure: unknown) => log.warn('classification-policies', errorText(failure)))
      .finally(() => {
        policiesRead = null;
      });
    return policiesRead;
  },
  stamp: (tenantId, entityId, level) => set((s) => ({ byTenant: { ...s.byTenant, [tenantId]: { ...s.byTenant[tenantId], [entityId]: level } } })),
  forget: (tenantId) =>
    set((s) => {
      const { [tenantId]: _dropped, ...rest } = s.byTenant;
      return { byTenant: rest };
    }),
}));

/** The small label of a classification in its policy's colour. */
export function ClassificationLabel({ level }: { level: string | undefined }) {
  const policies = useClassificationStore((s) => s.policies);
  if (!level) return null;
  const { label, colour } = levelLook(level, policies ?? []);
  return (
    <span
      className="inline-flex items-center gap-1 whitespace-nowrap rounded border px-1.5 py-0.5 text-[10px] font-medium"
      style={{ color: colour, borderColor: colour }}
      data-testid="classification-label"
      data-level={level}
    >
      <Tag size={10} aria-hidden="true" />
      {label}
    </span>
  );
}

/** The chooser: the policies' levels with their label and colour, or a level of one's own where none fits or none exist. */
function ClassifyDialog({ current, onSave, onClose }: { current: string | undefined; onSave: (level: string) => Promise<boolean>; onClose: () => void }) {
  const { t } = useTranslation();
  const policies = useClassificationStore((s) => s.policies) ?? [];
  const known = current !== undefined && policies.some((p) => p.level === current);
  const [level, setLevel] = useState(current ?? '');
  const [free, setFree] = useState(policies.length === 0 || (current !== undefined && !known));
  return (
    <RegisterForm title={t('classify.title')} editing={false} required={[level]} testId="classify-form" onClose={onClose} onSave={async () => (await onSave(level.trim())) && onClose()}>
      {policies.length > 0 && (
        <div role="radiogroup" aria-label={t('classify.levels')} className="space-y-1">
          {policies.map((p) => (
            <label key={p.id} className="flex items-center gap-2 text-sm">
              <input
                type="radio"
                name="classification"
                checked={!free && level === p.level}
                onChange={() => {
                  setFree(false);
                  setLevel(p.level);
                }}
              />
              <span className="h-3 w-3 rounded-full" style={{ backgroundColor: p.color || 'var(--color-text-muted)' }} aria-hidden="true" />
              <span>{p.label || p.level}</span>
              <span className="text-xs text-muted">({p.level})</span>
            </label>
          ))}
          <label className="flex items-center gap-2 text-sm">
            <input
              type="radio"
              name="classification"
              checked={free}
              onChange={() => {
                setFree(true);
                setLevel('');
              }}
            />
            {t('classify.other')}
          </label>
        </div>
      )}
      {policies.length === 0 && <p className="text-xs text-muted">{t('classify.noPolicies')}</p>}
      {free && <input aria-label={`${t('classify.level')} *`} placeholder={`${t('classify.level')} *`} className={inputClass} value={level} onChange={(e) => setLevel(e.target.value)} data-autofocus />}
    </RegisterForm>
  );
}

/**
 * What a card needs to offer "Klassifizieren": the menu entry, the label to
 * show and the dialog while it is open.
 */
export function useClassification(entityType: ClassifiedType, entityId: string, tenantId: string | null | undefined): {
  menuItem: { label: string; icon: ReactNode; action: () => void };
  label: ReactNode;
  dialog: ReactNode;
} {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const tenant = tenantId ?? '';
  const level = useClassificationStore((s) => s.byTenant[tenant]?.[entityId]);
  const known = useClassificationStore((s) => tenant in s.byTenant);
  const { load, loadPolicies, stamp } = useClassificationStore.getState();
  useEffect(() => {
    if (!tenant || known) return;
    void load(tenant);
    void loadPolicies();
  }, [tenant, known, load, loadPolicies]);
  const save = (chosen: string) =>
    runRegisterChange(
      () => classifyEntity(entityType, entityId, chosen),
      async () => stamp(tenant, entityId, chosen),
      t('classify.saved'),
      'error',
    );
  return {
    menuItem: {
      label: t('classify.menu'),
      icon: <Tag size={14} />,
      action: () => {
        void loadPolicies().then(() => setOpen(true));
      },
    },
    label: <ClassificationLabel level={level} />,
    dialog: open ? <ClassifyDialog current={level} onSave={save} onClose={() => setOpen(false)} /> : null,
  };
}

/** For a row without a card menu: its label and a "Klassifizieren" button among the row's symbols. */
export function ClassifyControls({ entityType, entityId, tenantId, label: withLabel = true, button = true }: {
  entityType: ClassifiedType;
  entityId: string;
  tenantId: string;
  label?: boolean;
  button?: boolean;
}) {
  const classification = useClassification(entityType, entityId, tenantId);
  return (
    <>
      {withLabel && classification.label}
      {button && (
        <button type="button" aria-label={classification.menuItem.label} title={classification.menuItem.label} onClick={classification.menuItem.action} className="rounded p-1.5 hover:bg-sidebar">
          <Tag size={16} />
        </button>
      )}
      {/* The row's symbols fade with the pointer: the dialog stands outside them. */}
      {classification.dialog && createPortal(classification.dialog, document.body)}
    </>
  );
}
