// The handbook's data: categories, articles of one language, and the search
// and grouping the view shows them with.

export const CATEGORY_KEYS = ['start', 'data', 'tools', 'security', 'ui', 'advanced'] as const;

export type CategoryKey = (typeof CATEGORY_KEYS)[number];

export interface HandbookArticle {
  category: CategoryKey;
  /** An icon name of ARTICLE_ICONS; any other name shows a book. */
  icon: string;
  title: string;
  /** Plain text; line breaks are kept, list lines begin with "• ". */
  content: string;
}

/**
 * The articles of `language` grouped by category in display order (empty
 * categories left out), each sorted by title in that language's collation,
 * keeping those whose title or content holds `search` ignoring case.
 */
export function filterHandbook(
  articles: readonly HandbookArticle[],
  search: string,
  category: CategoryKey | null,
  language: string,
): { category: CategoryKey; articles: HandbookArticle[] }[] {
  const needle = search.trim() ? search.toLowerCase() : '';
  const kept = needle
    ? articles.filter((a) => a.title.toLowerCase().includes(needle) || a.content.toLowerCase().includes(needle))
    : [...articles];
  const collator = new Intl.Collator(language);
  return CATEGORY_KEYS.filter((key) => category === null || key === category)
    .map((key) => ({
      category: key,
      articles: kept.filter((a) => a.category === key).sort((a, b) => collator.compare(a.title, b.title)),
    }))
    .filter((group) => group.articles.length > 0);
}

/** The categories that still hold an article for the search, in display order. */
export function categoriesWithHits(articles: readonly HandbookArticle[], search: string, language: string): CategoryKey[] {
  return filterHandbook(articles, search, null, language).map((g) => g.category);
}
