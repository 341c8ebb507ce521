import type { HandbookArticle } from './model';
import { ARTICLES_DE } from './articles-de';
import { ARTICLES_EN } from './articles-en';

/** The handbook's articles per page language; other languages read German. */
export const ARTICLES: Record<'de' | 'en', readonly HandbookArticle[]> = { de: ARTICLES_DE, en: ARTICLES_EN };
