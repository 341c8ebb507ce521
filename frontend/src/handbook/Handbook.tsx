import { useMemo, useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Book,
  BookOpen,
  Building2,
  Calendar,
  ChevronDown,
  ChevronRight,
  Clock,
  CloudOff,
  Database,
  Dices,
  Download,
  FileText,
  Filter,
  FingerprintPattern,
  HardDrive,
  History,
  Info,
  Key,
  KeyRound,
  Keyboard,
  Languages,
  Lightbulb,
  Link,
  Lock,
  MessageCircleQuestion,
  Moon,
  Network,
  Palette,
  RefreshCw,
  Rocket,
  ScrollText,
  Search,
  Server,
  Settings2,
  Shield,
  ShieldAlert,
  ShieldCheck,
  Smartphone,
  Timer,
  Trash2,
  Type,
  Upload,
  Usb,
  Users,
  Vault,
  Wifi,
  Wrench,
  X,
} from 'lucide-react';
import { APP_VERSION } from '../version';
import { ARTICLES } from './articles';
import { categoriesWithHits, filterHandbook, type CategoryKey, type HandbookArticle } from './model';

// The built-in help: short articles in the page language, grouped by
// category, with a search over titles and contents.

type Icon = ComponentType<{ size?: number; className?: string }>;

const CATEGORY_ICONS: Record<CategoryKey, Icon> = {
  start: Rocket,
  data: Database,
  tools: Wrench,
  security: Shield,
  ui: Palette,
  advanced: Settings2,
};

export const ARTICLE_ICONS: Record<string, Icon> = {
  info: Info,
  rocket: Rocket,
  key: Key,
  'key-round': KeyRound,
  users: Users,
  building: Building2,
  dices: Dices,
  scroll: ScrollText,
  server: Server,
  network: Network,
  file: FileText,
  clock: Clock,
  history: History,
  search: Search,
  calendar: Calendar,
  upload: Upload,
  download: Download,
  lightbulb: Lightbulb,
  'shield-alert': ShieldAlert,
  'hard-drive': HardDrive,
  trash: Trash2,
  filter: Filter,
  link: Link,
  help: MessageCircleQuestion,
  lock: Lock,
  'shield-check': ShieldCheck,
  usb: Usb,
  fingerprint: FingerprintPattern,
  timer: Timer,
  database: Database,
  moon: Moon,
  languages: Languages,
  type: Type,
  keyboard: Keyboard,
  wifi: Wifi,
  smartphone: Smartphone,
  vault: Vault,
  'refresh-cw': RefreshCw,
  'cloud-off': CloudOff,
};

const articleKey = (a: HandbookArticle) => `${a.category}/${a.title}`;

function ArticleRow({ article, open, onToggle }: { article: HandbookArticle; open: boolean; onToggle: () => void }) {
  const ArticleIcon = ARTICLE_ICONS[article.icon] ?? Book;
  return (
    <li className="rounded-lg border border-line bg-surface" data-handbook-article={article.title}>
      <button
        type="button"
        aria-expanded={open}
        onClick={onToggle}
        className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-sidebar"
      >
        <ArticleIcon size={16} className="shrink-0 text-accent" />
        <span className="flex-1 font-medium">{article.title}</span>
        {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
      </button>
      {open && (
        <p className="whitespace-pre-line border-t border-line px-3 py-2 text-sm" data-testid="handbook-content">
          {article.content}
        </p>
      )}
    </li>
  );
}

export function Handbook() {
  const { t, i18n } = useTranslation();
  const language = i18n.language === 'en' ? 'en' : 'de';
  const articles = ARTICLES[language];
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<CategoryKey | null>(null);
  const [openKey, setOpenKey] = useState<string | null>(null);

  const groups = useMemo(() => filterHandbook(articles, search, category, language), [articles, search, category, language]);
  const chips = useMemo(() => categoriesWithHits(articles, search, language), [articles, search, language]);
  const searching = search.trim() !== '';
  const hits = useMemo(
    () => (searching ? filterHandbook(articles, search, null, language).reduce((n, g) => n + g.articles.length, 0) : 0),
    [articles, search, searching, language],
  );

  const chipClass = (active: boolean) =>
    `flex items-center gap-1 rounded-full border px-3 py-1 text-xs ${active ? 'border-accent bg-accent-light text-accent' : 'border-line hover:bg-sidebar'}`;

  return (
    <div className="mx-auto max-w-3xl p-6" data-view="handbook" data-testid="handbook">
      <div className="mb-4 flex items-center gap-2">
        <BookOpen size={20} aria-hidden="true" />
        <h1 className="text-xl font-semibold">{t('handbook.title')}</h1>
      </div>
      <div className="mb-3 flex items-center gap-2">
        <div className="relative flex-1">
          <Search size={16} className="absolute left-2 top-1/2 -translate-y-1/2 text-muted" aria-hidden="true" />
          <input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t('handbook.search')}
            aria-label={t('handbook.searchLabel')}
            className="w-full rounded border border-line bg-surface py-1.5 pl-8 pr-8 text-sm"
          />
          {search && (
            <button
              type="button"
              onClick={() => setSearch('')}
              aria-label={t('handbook.clearSearch')}
              className="absolute right-2 top-1/2 -translate-y-1/2 text-muted hover:text-fg"
            >
              <X size={14} />
            </button>
          )}
        </div>
        {searching && (
          <span className="text-xs text-muted" data-testid="handbook-hits">
            {t('handbook.results', { count: hits })}
          </span>
        )}
      </div>
      <div className="mb-4 flex flex-wrap gap-2" data-testid="handbook-chips">
        <button type="button" className={chipClass(category === null)} onClick={() => setCategory(null)} data-handbook-chip="all">
          {t('handbook.all')}
        </button>
        {chips.map((key) => {
          const ChipIcon = CATEGORY_ICONS[key];
          return (
            <button
              key={key}
              type="button"
              className={chipClass(category === key)}
              onClick={() => setCategory(key)}
              data-handbook-chip={key}
            >
              <ChipIcon size={12} /> {t(`handbook.categories.${key}`)}
            </button>
          );
        })}
      </div>
      {groups.length === 0 ? (
        <p className="text-sm text-muted" data-testid="handbook-nothing">
          {t('handbook.nothingFound')}
        </p>
      ) : (
        groups.map((group) => (
          <section key={group.category} className="mb-4" data-handbook-category={group.category}>
            {category === null && (
              <h2 className="mb-2 text-xs font-semibold uppercase text-muted">{t(`handbook.categories.${group.category}`)}</h2>
            )}
            <ul className="flex flex-col gap-1">
              {group.articles.map((article) => {
                const key = articleKey(article);
                return (
                  <ArticleRow
                    key={key}
                    article={article}
                    open={openKey === key}
                    onToggle={() => setOpenKey((current) => (current === key ? null : key))}
                  />
                );
              })}
            </ul>
          </section>
        ))
      )}
      <p className="mt-6 text-center text-xs text-muted">BRISEL v{APP_VERSION}</p>
    </div>
  );
}

export default Handbook;
