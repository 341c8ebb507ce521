import { useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { BookOpen } from 'lucide-react';
import { BACKDROP } from '../components/backdrop';
import { glossaryEntry } from './glossary';
import { DialogButtons } from '../components/DialogButtons';

/** Wraps `children` as a glossary term; a term the glossary lacks shows them unchanged. */
export function GlossaryTerm({ term, children }: { term: string; children: ReactNode }) {
  const { t, i18n } = useTranslation();
  const entry = glossaryEntry(i18n.language, term);
  const ref = useRef<HTMLSpanElement>(null);
  const [tip, setTip] = useState<{ x: number; y: number } | null>(null);
  const [open, setOpen] = useState(false);
  if (!entry) return <>{children}</>;

  const show = () => {
    const r = ref.current?.getBoundingClientRect();
    if (r) setTip({ x: r.left + r.width / 2, y: r.top - 8 });
  };

  return (
    <>
      <span
        ref={ref}
        data-glossary-term={term}
        className="cursor-help border-b border-dotted border-current"
        onMouseEnter={show}
        onMouseLeave={() => setTip(null)}
        onClick={(e) => {
          e.stopPropagation();
          e.preventDefault();
          setTip(null);
          setOpen(true);
        }}
      >
        {children}
      </span>
      {tip &&
        createPortal(
          <div
            role="tooltip"
            data-testid="glossary-tooltip"
            className="pointer-events-none fixed z-[100] max-w-[240px] -translate-x-1/2 -translate-y-full rounded bg-surface p-2 text-xs text-fg shadow-lg"
            style={{ left: tip.x, top: tip.y }}
          >
            <span className="font-semibold text-accent">{term}</span>
            <br />
            {entry.short}
          </div>,
          document.body,
        )}
      {open &&
        createPortal(
          <div
            className={`${BACKDROP} z-[100]`}
            onMouseDown={(e) => {
              if (e.target === e.currentTarget) setOpen(false);
            }}
          >
            <div role="dialog" aria-modal="true" aria-label={term} data-testid="glossary-dialog" className="w-full max-w-md rounded-xl border border-line bg-surface p-5 text-fg shadow-xl">
              <h2 className="flex items-center gap-2 text-base font-semibold">
                <BookOpen size={18} className="text-accent" aria-hidden="true" /> {term}
              </h2>
              <p className="mt-2 text-sm">{entry.detail}</p>
              <DialogButtons className="mt-4" onCancel={() => setOpen(false)} cancelLabel={t('common.close')} />
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
