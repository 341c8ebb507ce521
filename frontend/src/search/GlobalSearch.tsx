import { useEffect, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Award,
  BookOpen,
  Building2,
  ChevronRight,
  File,
  FileText,
  KeyRound,
  Loader2,
  Lock,
  ScrollText,
  Search,
  Server,
  Ticket,
  X,
  type LucideIcon,
} from 'lucide-react';
import { VirtualChildren } from '../components/record';
import { TENANT_SECTIONS, useFocusStore } from '../lib/focus-store';
import type { SearchHit } from './api';
import {
  TITLE_FIELDS,
  groupHits,
  highlightParts,
  highlightTerms,
  searchOptions,
  type SearchOption,
} from './model';
import { useGlobalSearch } from './useGlobalSearch';

const TYPE_ICONS: Record<string, LucideIcon> = {
  tenant: Building2,
  credential: KeyRound,
  license: Award,
  contract: ScrollText,
  infrastructure: Server,
  document: FileText,
  kb: BookOpen,
  ticket: Ticket,
};

function Highlighted({ text, terms }: { text: string; terms: string[] }) {
  return (
    <>
      {highlightParts(text, terms).map((part, i) =>
        part.marked ? (
          <mark key={i} className="rounded-sm bg-accent-light text-inherit" data-search-mark="">
            {part.text}
          </mark>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
    </>
  );
}

/** Opens what an option stands for; a hit outside the workspace sections does nothing. */
function openOption(option: SearchOption) {
  const focus = useFocusStore.getState();
  if (option.kind === 'tenant') {
    if (option.group.tenantId) focus.focusEntity({ tenantId: option.group.tenantId, section: 'tenant', action: 'highlight' });
    return;
  }
  const hit = option.hit;
  if (hit.entity_type === 'ticket') {
    focus.openTicket(hit.entity_id);
  } else if (hit.entity_type === 'tenant' && hit.tenant_id) {
    focus.focusEntity({ tenantId: hit.tenant_id, section: 'tenant', action: 'edit' });
  } else if (hit.tenant_id && hit.section && (TENANT_SECTIONS as readonly string[]).includes(hit.section)) {
    focus.focusEntity({ tenantId: hit.tenant_id, section: hit.section, entityId: hit.entity_id, action: 'edit' });
  }
}

/** The search field in the header with its list of results. */
export function GlobalSearch({ inputRef }: { inputRef: React.RefObject<HTMLInputElement | null> }) {
  const { t, i18n } = useTranslation();
  const s = useGlobalSearch();
  const areaRef = useRef<HTMLDivElement>(null);

  const groups = useMemo(() => groupHits(s.hits), [s.hits]);
  const options = useMemo(() => searchOptions(groups), [groups]);
  const terms = useMemo(() => highlightTerms(s.query), [s.query]);
  const blank = s.query.trim() === '';
  const index = new Map(options.map((o, i) => [o.key, i]));
  const { setOpen, setActive, change } = s;

  const label = (prefix: string, key: string) => {
    const full = `${prefix}.${key}`;
    return i18n.exists(full) ? t(full) : key;
  };

  // A press outside closes the list and keeps the query.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (areaRef.current && !areaRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [setOpen]);

  useEffect(() => {
    if (!s.open) return;
    const el = document.getElementById(`search-opt-${s.active}`);
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [s.active, s.open]);

  const choose = (option: SearchOption) => {
    change('');
    setOpen(false);
    inputRef.current?.blur();
    openOption(option);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      if (options.length === 0) return;
      if (!s.open) setOpen(true);
      setActive(Math.min(s.active + 1, options.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (s.open) setActive(Math.max(s.active - 1, 0));
    } else if (e.key === 'Enter') {
      if (!s.open) return;
      e.preventDefault();
      const option = options[s.active];
      if (option) choose(option);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      change('');
      setOpen(false);
      inputRef.current?.blur();
    }
  };

  const secondLine = (hit: SearchHit) => {
    if (hit.masked) {
      return (
        <span className="flex items-center gap-1 text-muted" title={t('search.maskedHint')} data-search-masked="">
          <Lock size={12} aria-hidden="true" />
          {t('search.foundIn', { field: label('search.field', hit.match_field) })}
        </span>
      );
    }
    if (hit.snippet && !TITLE_FIELDS.includes(hit.match_field)) {
      return (
        <span className="truncate text-muted" data-search-snippet="">
          {label('search.field', hit.match_field)}: <Highlighted text={hit.snippet} terms={terms} />
        </span>
      );
    }
    return hit.subtitle ? <span className="truncate text-muted">{hit.subtitle}</span> : null;
  };

  const optionProps = (key: string) => {
    const i = index.get(key) ?? 0;
    return {
      id: `search-opt-${i}`,
      role: 'option' as const,
      'aria-selected': i === s.active,
      'data-search-option': key,
      onMouseMove: () => {
        if (i !== s.active) setActive(i);
      },
      onMouseDown: (e: React.MouseEvent) => e.preventDefault(),
      onClick: () => choose(options[i]),
    };
  };

  const listShown = s.open && !blank;

  return (
    <div ref={areaRef} className="relative ml-4 flex-1" data-testid="global-search">
      <div className="flex items-center gap-2 rounded border bg-surface px-2 py-1">
        {s.loading ? (
          <Loader2 size={16} className="animate-spin text-muted" aria-label={t('search.loading')} role="status" />
        ) : (
          <Search size={16} className="text-muted" aria-hidden="true" />
        )}
        <input
          ref={inputRef}
          className="min-w-0 flex-1 bg-transparent text-sm outline-none"
          placeholder={t('search.placeholder')}
          aria-label={t('search.label')}
          role="combobox"
          aria-expanded={listShown}
          aria-controls="global-search-results"
          aria-autocomplete="list"
          aria-activedescendant={listShown && options.length > 0 ? `search-opt-${s.active}` : undefined}
          maxLength={200}
          value={s.query}
          onChange={(e) => change(e.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => {
            if (!blank && (s.hits.length > 0 || s.error)) setOpen(true);
          }}
        />
        {s.query !== '' && (
          <button
            type="button"
            aria-label={t('search.close')}
            className="text-muted hover:text-fg"
            onClick={() => {
              change('');
              setOpen(false);
            }}
          >
            <X size={14} />
          </button>
        )}
        <kbd className="hidden rounded border px-1 text-xs text-muted xl:inline">{t('search.shortcut')}</kbd>
      </div>
      {listShown && (
        <VirtualChildren estimateSize={36}>
          <ul
            id="global-search-results"
            role="listbox"
            aria-label={t('search.label')}
            className="absolute left-0 right-0 z-40 mt-1 overflow-y-auto rounded border bg-surface py-1 text-sm shadow-lg"
            style={{ maxHeight: 'min(70vh, 560px)' }}
          >
            {groups.flatMap((group) => [
              group.tenantId ? (
                <li
                  key={`tenant-${group.tenantId}`}
                  {...optionProps(`tenant-${group.tenantId}`)}
                  data-search-group={group.tenantId}
                  title={t('search.openTenant')}
                  className={`flex cursor-pointer items-center gap-2 px-3 py-1.5 font-medium ${
                    index.get(`tenant-${group.tenantId}`) === s.active ? 'bg-sidebar' : ''
                  }`}
                >
                  <span
                    className={`h-2.5 w-2.5 shrink-0 rounded-full ${group.color ? '' : 'bg-muted'}`}
                    style={group.color ? { backgroundColor: group.color } : undefined}
                    aria-hidden="true"
                  />
                  <span className="flex-1 truncate">
                    <Highlighted text={group.tenantName ?? ''} terms={terms} />
                  </span>
                  {group.hits.length > 0 && <span className="text-xs text-muted">{t('search.hitCount', { count: group.hits.length })}</span>}
                  <ChevronRight size={14} className="text-muted" aria-hidden="true" />
                </li>
              ) : (
                <li key="no-tenant" data-search-group="" className="px-3 py-1.5 text-xs font-medium uppercase text-muted" role="presentation">
                  {t('search.noTenant')}
                </li>
              ),
              ...group.hits.map((hit) => {
                const key = `hit-${hit.entity_type}-${hit.entity_id}`;
                const Icon = TYPE_ICONS[hit.entity_type] ?? File;
                return (
                  <li
                    key={key}
                    {...optionProps(key)}
                    className={`flex cursor-pointer items-start gap-2 py-1.5 pl-8 pr-3 ${index.get(key) === s.active ? 'bg-sidebar' : ''}`}
                  >
                    <Icon size={14} className="mt-0.5 shrink-0 text-muted" aria-hidden="true" />
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate">
                        <Highlighted text={hit.title} terms={terms} />
                      </span>
                      {secondLine(hit)}
                    </span>
                    <span className="shrink-0 text-xs text-muted">{label('search.type', hit.entity_type)}</span>
                  </li>
                );
              }),
            ])}
            {s.truncated && <li key="truncated" className="px-3 py-1.5 text-xs text-muted">{t('search.truncated')}</li>}
            {s.error && <li key="failed" className="px-3 py-1.5 text-xs text-error">{t('search.failed')}</li>}
            {!s.error && s.hits.length === 0 && (
              <li key="empty" className="px-3 py-2 text-xs text-muted" data-testid="search-empty">
                {t('search.noResults')}
                {t('search.examples').split(' ').map((example) => (
                  <span key={example}>
                    {' '}
                    <code className="rounded bg-bg px-1">{example}</code>
                  </span>
                ))}
              </li>
            )}
          </ul>
        </VirtualChildren>
      )}
    </div>
  );
}
