import { invokeCommand, type OfflineResult } from '../lib/invoke';

// The knowledge-base part of the command catalogue, composed by testing/command-api.ts.

export interface KbArticleSummary {
  id: string;
  tenant_id: string | null;
  title: string;
  tags: string | null;
  version: number;
  /** The first 150 characters of the content ("..." when cut); null when it does not open. */
  preview: string | null;
  created_at: string;
  updated_at: string;
}

export interface KbArticle {
  id: string;
  tenant_id: string | null;
  title: string;
  content: string;
  tags: string | null;
  version: number;
  created_at: string;
  updated_at: string;
}

export interface KbArticleVersion {
  version: number;
  title: string;
  created_at: string;
}

export interface KbArticleInput {
  tenant_id: string | null;
  title: string;
  content: string;
  tags: string | null;
}

/** Without a tenant: the global articles only. */
export const getKbArticles = (tenantId?: string | null) =>
  invokeCommand<KbArticleSummary[]>('get_kb_articles', { tenantId: tenantId ?? null });
export const getKbArticle = (id: string) => invokeCommand<KbArticle>('get_kb_article', { id });
export const createKbArticle = (input: KbArticleInput) =>
  invokeCommand<KbArticle | OfflineResult>('create_kb_article', { input });
export const updateKbArticle = (id: string, input: KbArticleInput) =>
  invokeCommand<KbArticle | OfflineResult>('update_kb_article', { id, input });
export const deleteKbArticle = (id: string) => invokeCommand<null>('delete_kb_article', { id });
export const getKbArticleVersions = (id: string) => invokeCommand<KbArticleVersion[]>('get_kb_article_versions', { id });
export const restoreKbArticleVersion = (id: string, version: number) =>
  invokeCommand<KbArticle>('restore_kb_article_version', { id, version });
