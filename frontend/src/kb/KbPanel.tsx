import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, BookOpen, History, Plus, Trash2 } from 'lucide-react';
import * as api from './api';
import { isCommandAvailable, isOfflineResult } from '../lib/invoke';
import { log } from '../lib/logger';
import { formatDateIn, formatDateTimeIn } from '../lib/times';
import { toast } from '../lib/toast';
import { userErrorMessage } from '../i18n/user-error';
import { DeleteConfirm } from '../components/record';

// The knowledge base of one tenant: the list of its articles, or one article
// in the editor with its versions.

/** The single tags of the free tags text, for the chips: split at commas, trimmed, blanks left out. */
export function tagChips(tags: string | null | undefined): string[] {
  if (!tags) return [];
  return tags
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

/** The input sent on save: the trimmed title, the content as typed, the tags or null when blank. */
export function articleInput(tenantId: string, draft: { title: string; content: string; tags: string }): api.KbArticleInput {
  return {
    tenant_id: tenantId,
    title: draft.title.trim(),
    content: draft.content,
    tags: draft.tags.trim() === '' ? null : draft.tags,
  };
}

interface Draft {
  id: string | null;
  title: string;
  content: string;
  tags: string;
}

const emptyDraft = (): Draft => ({ id: null, title: '', content: '', tags: '' });

export interface KbPanelProps {
  tenantId: string;
  canWrite: boolean;
  /** An article the frame asks to open. */
  focusId?: string | null;
  /** Told once the request for `focusId` is handled, whether or not the article opened. */
  onFocusHandled?: () => void;
}

export function KbPanel({ tenantId, canWrite, focusId, onFocusHandled }: KbPanelProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const [articles, setArticles] = useState<api.KbArticleSummary[]>([]);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [saving, setSaving] = useState(false);
  const [versions, setVersions] = useState<api.KbArticleVersion[] | null>(null);
  const [confirming, setConfirming] = useState(false);
  const available = isCommandAvailable('get_kb_articles');

  const load = async () => {
    try {
      const list = await api.getKbArticles(tenantId);
      setArticles(Array.isArray(list) ? list : []);
    } catch (e) {
      log.warn('load kb articles', e);
    }
  };
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    if (available) void loadRef.current();
  }, [tenantId, available]);

  const open = async (id: string) => {
    try {
      const a = await api.getKbArticle(id);
      setVersions(null);
      setDraft({ id: a.id, title: a.title, content: a.content ?? '', tags: a.tags ?? '' });
    } catch (e) {
      toast('error', userErrorMessage(e));
    }
  };

  const handledFocus = useRef<string | null>(null);
  useEffect(() => {
    if (!focusId) {
      handledFocus.current = null;
      return;
    }
    if (!available || handledFocus.current === focusId) return;
    handledFocus.current = focusId;
    void open(focusId).finally(() => onFocusHandled?.());
  }, [focusId, available]);

  if (!available) return <p className="text-sm text-muted">{t('kb.serverMode')}</p>;

  const backToList = () => {
    setDraft(null);
    setVersions(null);
    void load();
  };

  const save = async () => {
    if (!draft || saving || draft.title.trim() === '') return;
    setSaving(true);
    try {
      const input = articleInput(tenantId, draft);
      const answer = draft.id ? await api.updateKbArticle(draft.id, input) : await api.createKbArticle(input);
      if (isOfflineResult(answer)) toast('info', t('offline.queued'));
      else toast('success', t('kb.saved'));
      backToList();
    } catch (e) {
      toast('error', userErrorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  const showVersions = async () => {
    if (!draft?.id) return;
    try {
      setVersions(await api.getKbArticleVersions(draft.id));
    } catch (e) {
      toast('error', userErrorMessage(e));
    }
  };

  const restore = async (version: number) => {
    if (!draft?.id) return;
    try {
      const a = await api.restoreKbArticleVersion(draft.id, version);
      setDraft((d) => (d ? { ...d, title: a.title, content: a.content ?? '' } : d));
      setVersions(null);
      toast('success', t('versions.restored', { version }));
    } catch (e) {
      toast('error', userErrorMessage(e));
    }
  };

  const remove = async () => {
    if (!draft?.id) return;
    try {
      await api.deleteKbArticle(draft.id);
      setConfirming(false);
      toast('success', t('kb.deleted'));
      backToList();
    } catch (e) {
      setConfirming(false);
      toast('error', userErrorMessage(e));
    }
  };

  if (draft) {
    const readOnly = !canWrite;
    return (
      <div className="flex flex-col gap-3" data-testid="kb-editor">
        <div className="flex items-center gap-2">
          <button type="button" onClick={backToList} className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-sidebar">
            <ArrowLeft size={16} aria-hidden="true" />
            {t('common.back')}
          </button>
          <input
            value={draft.title}
            readOnly={readOnly}
            aria-label={t('kb.titlePlaceholder')}
            placeholder={t('kb.titlePlaceholder')}
            onChange={(e) => setDraft({ ...draft, title: e.target.value })}
            className="min-w-0 flex-1 rounded border border-line bg-surface px-2 py-1 text-base font-semibold"
          />
          {draft.id && (
            <button type="button" onClick={() => void showVersions()} className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-sidebar">
              <History size={16} aria-hidden="true" />
              {t('versions.title')}
            </button>
          )}
          {draft.id && canWrite && (
            <button
              type="button"
              aria-label={t('common.delete')}
              title={t('common.delete')}
              onClick={() => setConfirming(true)}
              className="rounded p-1.5 text-error hover:bg-sidebar"
            >
              <Trash2 size={16} />
            </button>
          )}
        </div>
        {versions && (
          <div className="rounded-lg border border-line bg-sidebar p-3 text-sm" data-testid="kb-versions">
            <h3 className="mb-2 font-semibold">{t('versions.title')}</h3>
            {versions.length === 0 ? (
              <p className="text-muted">{t('kb.noVersions')}</p>
            ) : (
              <ul className="flex flex-col gap-1">
                {versions.map((v) => (
                  <li key={v.version} data-kb-version={v.version} className="flex items-center gap-2">
                    <span>
                      v{v.version} · {v.title} · {formatDateTimeIn(language, v.created_at)}
                    </span>
                    {canWrite && (
                      <button type="button" onClick={() => void restore(v.version)} className="ml-auto text-accent hover:underline">
                        {t('versions.restore')}
                      </button>
                    )}
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
        <textarea
          value={draft.content}
          readOnly={readOnly}
          rows={16}
          aria-label={t('kb.contentPlaceholder')}
          placeholder={t('kb.contentPlaceholder')}
          onChange={(e) => setDraft({ ...draft, content: e.target.value })}
          className="rounded border border-line bg-surface p-2 font-mono text-sm"
        />
        <input
          value={draft.tags}
          readOnly={readOnly}
          aria-label={t('kb.tagsPlaceholder')}
          placeholder={t('kb.tagsPlaceholder')}
          onChange={(e) => setDraft({ ...draft, tags: e.target.value })}
          className="rounded border border-line bg-surface px-2 py-1 text-sm"
        />
        {canWrite && (
          <div className="flex justify-end">
            <button
              type="button"
              onClick={() => void save()}
              disabled={saving || draft.title.trim() === ''}
              className="rounded bg-accent px-4 py-1.5 text-sm text-white disabled:opacity-50"
            >
              {saving ? '...' : t('common.save')}
            </button>
          </div>
        )}
        {confirming && (
          <DeleteConfirm onConfirm={() => void remove()} onCancel={() => setConfirming(false)} />
        )}
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-2" data-testid="kb-list">
      {canWrite && (
        <div>
          <button type="button" onClick={() => setDraft(emptyDraft())} className="flex items-center gap-1 rounded bg-accent px-3 py-1 text-sm text-white">
            <Plus size={14} aria-hidden="true" />
            {t('kb.newArticle')}
          </button>
        </div>
      )}
      {articles.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-8 text-sm text-muted" data-testid="kb-empty">
          <BookOpen size={28} aria-hidden="true" />
          <p>{t('kb.empty')}</p>
        </div>
      ) : (
        articles.map((a) => (
          <button
            key={a.id}
            type="button"
            data-entity-id={a.id}
            data-kb-article={a.title}
            onClick={() => void open(a.id)}
            className="flex w-full items-start gap-3 rounded-lg border border-line bg-surface p-3 text-left hover:bg-sidebar"
          >
            <BookOpen size={18} className="mt-0.5 shrink-0 text-accent" aria-hidden="true" />
            <span className="min-w-0 flex-1">
              <span className="block font-medium">{a.title}</span>
              <span className="block text-xs text-muted">
                v{a.version} · {formatDateIn(language, a.updated_at)}
              </span>
              {a.preview && <span className="mt-1 line-clamp-2 block whitespace-pre-line text-sm text-muted" data-kb-preview>{a.preview}</span>}
              {tagChips(a.tags).length > 0 && (
                <span className="mt-1 flex flex-wrap gap-1">
                  {tagChips(a.tags).map((tag) => (
                    <span key={tag} data-kb-tag className="rounded-full bg-sidebar px-2 py-0.5 text-xs">
                      {tag}
                    </span>
                  ))}
                </span>
              )}
            </span>
          </button>
        ))
      )}
    </div>
  );
}
