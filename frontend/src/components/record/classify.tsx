import { Tag } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { create } from 'zustand';
import { classifyEntity, getClassificationPolicies, type ClassificationPolicy } from '../../governance/api';
import { log } from '../../lib/logger';
import { inputClass } from './RecordDialog';
import { RegisterForm, errorText, runRegisterChange } from './register-view';

// "Klassifizieren" on the cards of the four record types a classification is
// written for, and the small label that shows a record's classification. The
// level comes with the record from its listing (its stored `classification`:
// the column's default until a stamp changes it); a stamp made here shows at
// once, until the listing is read again. The policies give a level its label
// and colour; the chooser reads them afresh each time it opens, so a policy
// made meanwhile is offered.

export type ClassifiedType = 'credential' | 'license' | 'document' | 'infrastructure';

/** A listed record as the cards hold it; `classification` is absent where the answer does not carry it. */
export interface ClassifiedRecord {
  id: string;
  classification?: string | null;
}

/** The stored levels the page has words for (the data-classification register's choices). */
export const CLASSIFICATION_LEVELS = ['public', 'internal', 'confidential', 'restricted'] as const;

/** A stored level in the page's words; a level of one's own as it stands. */
export function levelName(level: string, t: TFunction): string {
  return (CLASSIFICATION_LEVELS as readonly string[]).includes(level) ? t(`classify.levelNames.${level}`) : level;
}

/** The label and colour of a level: its policy's, or the level in the page's words in grey. */
export function levelLook(level: string, policies: readonly ClassificationPolicy[], t: TFunction): { label: string; colour: string } {
  const policy = policies.find((p) => p.level === level);
  return { label: policy?.label || levelName(level, t), colour: policy?.color || 'var(--color-text-muted)' };
}

/** A stamp made in this window, and the level the record was listed with when it was made. */
interface Stamp {
  level: string;
  over: string | null | undefined;
}

/**
 * The level a card shows: a stamp made here while the record still comes
 * with the level it was stamped over, else the listed one (a listing read
 * since carries the stamp itself, or a newer change made elsewhere).
 */
export function shownLevel(listed: string | null | undefined, stamp: Stamp | undefined): string | null {
  if (stamp && stamp.over === listed) return stamp.level;
  return listed ?? null;
}

interface ClassificationState {
  stamps: Record<string, Stamp>;
  policies: ClassificationPolicy[] | null;
  /** Whether the policies were read in this visit of the workspace. */
  policiesFresh: boolean;
  /** Reads the policies; calls made while a read runs share it. A failed read keeps what was there. */
  readPolicies: () => Promise<void>;
  /** The register's fresh list, so labels and the chooser follow its changes. */
  setPolicies: (policies: readonly ClassificationPolicy[]) => void;
  stamp: (entityId: string, stamp: Stamp) => void;
  /**
   * Drops the stamps and marks the policies for another read: the next
   * visit's cards show the ones known until that read answers.
   */
  forget: () => void;
}

const ordered = (list: readonly ClassificationPolicy[]) => [...list].sort((a, b) => a.sort_order - b.sort_order);
let policiesRead: Promise<void> | null = null;

export const useClassificationStore = create<ClassificationState>()((set) => ({
  stamps: {},
  policies: null,
  policiesFresh: false,
  readPolicies: () => {
    set({ policiesFresh: true });
    policiesRead ??= getClassificationPolicies()
      .then((list) => set({ policies: Array.isArray(list) ? ordered(list) : [] }))
      .catch((failure: unknown) => log.warn('classification-policies', errorText(failure)))
      .finally(() => {
        policiesRead = null;
      });
    return policiesRead;
  },
  setPolicies: (policies) => set({ policies: ordered(policies), policiesFresh: true }),
  stamp: (entityId, stamp) => set((s) => ({ stamps: { ...s.stamps, [entityId]: stamp } })),
  forget: () => set({ stamps: {}, policiesFresh: false }),
}));

/** The small label of a classification in its policy's colour. */
export function ClassificationLabel({ level }: { level: string | null }) {
  const { t } = useTranslation();
  const policies = useClassificationStore((s) => s.policies);
  if (level === null || level === '') return null;
  const { label, colour } = levelLook(level, policies ?? [], t);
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
function ClassifyDialog({ current, onSave, onClose }: { current: string | null; onSave: (level: string) => Promise<boolean>; onClose: () => void }) {
  const { t } = useTranslation();
  const policies = useClassificationStore((s) => s.policies) ?? [];
  const known = current !== null && policies.some((p) => p.level === current);
  const [level, setLevel] = useState(current ?? '');
  const [free, setFree] = useState(policies.length === 0 || (current !== null && !known));
  return (
    <RegisterForm title={t('classify.title')} editing={false} required={[level]} testId="classify-form" onClose={onClose} onSave={async () => (await onSave(level.trim())) && onClose()}>
      {policies.length > 0 && (
        <div role="radiogroup" aria-label={t('classify.levels')} className="space-y-1">
          {policies.map((p) => {
            const label = p.label || levelName(p.level, t);
            const stored = levelName(p.level, t);
            return (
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
                <span>{label}</span>
                {stored !== label && <span className="text-xs text-muted">({stored})</span>}
              </label>
            );
          })}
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
export function useClassification(entityType: ClassifiedType, record: ClassifiedRecord): {
  menuItem: { label: string; icon: ReactNode; action: () => void };
  label: ReactNode;
  dialog: ReactNode;
} {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const { id, classification: listed } = record;
  const level = shownLevel(listed, useClassificationStore((s) => s.stamps[id]));
  const policiesFresh = useClassificationStore((s) => s.policiesFresh);
  const { readPolicies, stamp } = useClassificationStore.getState();
  // The labels' words and colours: read with the first card, once per visit.
  useEffect(() => {
    if (!policiesFresh) void readPolicies();
  }, [policiesFresh, readPolicies]);
  const save = (chosen: string) =>
    runRegisterChange(
      () => classifyEntity(entityType, id, chosen),
      async () => stamp(id, { level: chosen, over: listed }),
      t('classify.saved'),
      'error',
    );
  return {
    menuItem: {
      label: t('classify.menu'),
      icon: <Tag size={14} />,
      action: () => {
        void readPolicies().then(() => setOpen(true));
      },
    },
    label: <ClassificationLabel level={level} />,
    dialog: open ? <ClassifyDialog current={level} onSave={save} onClose={() => setOpen(false)} /> : null,
  };
}

/** For a row without a card menu: its label and a "Klassifizieren" button among the row's symbols. */
export function ClassifyControls({ entityType, record, label: withLabel = true, button = true }: {
  entityType: ClassifiedType;
  record: ClassifiedRecord;
  label?: boolean;
  button?: boolean;
}) {
  const classification = useClassification(entityType, record);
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
