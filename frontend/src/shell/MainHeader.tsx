import type { RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { Plus } from 'lucide-react';
import { GlobalSearch } from '../search/GlobalSearch';
import { APP_VERSION } from '../version';

/** The main screen's header: the logo (back to the dashboard), the version, an update's badge, the search and "Neu". */
export function MainHeader({ searchRef, onHome, onNew, onUpdate }: {
  searchRef: RefObject<HTMLInputElement | null>;
  onHome: () => void;
  onNew: () => void;
  /** Opens the update's dialog; none while no update is offered. */
  onUpdate: (() => void) | null;
}) {
  const { t } = useTranslation();
  return (
    <header className="flex items-center gap-3 border-b px-4 py-2">
      <button type="button" className="shrink-0 rounded" aria-label={t('dashboard.title')} title={t('dashboard.title')} onClick={onHome} data-testid="header-logo">
        <img src="/brisel-logo.png" alt="BRISEL" width={32} height={32} />
      </button>
      <span className="uppercase tracking-[0.3em] text-accent">BRISEL</span>
      <span className="text-xs text-muted">v{APP_VERSION}</span>
      {onUpdate && (
        <button type="button" onClick={onUpdate} className="animate-pulse rounded-full bg-accent px-2 py-0.5 text-xs text-white" data-testid="update-badge">
          {t('common.update')}
        </button>
      )}
      <GlobalSearch inputRef={searchRef} />
      <button type="button" className="flex items-center gap-1 rounded bg-accent px-3 py-1 text-sm text-white hover:bg-accent-hover" onClick={onNew}>
        <Plus size={16} /> {t('common.new')}
      </button>
    </header>
  );
}
