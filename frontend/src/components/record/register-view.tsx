import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { log } from '../../lib/logger';
import { formatDate, formatDateTime, parseTime } from '../../lib/times';
import { toast } from '../../lib/toast';

// What the settings registers share: the list read on showing and whenever
// the tenant changes (a failed read keeps what was shown), the heading line,
// the outcome of a change, and dates in the page's locale.

/** Error text of a rejected command: the bridge rejects with the plain text. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export interface RegisterList<T> {
  items: T[];
  loading: boolean;
  /** Reads the list again (after a change, without the loading text); a failure leaves the shown items. */
  reload: () => Promise<void>;
  /** Shows other items until the next read (a check's own answer). */
  replace: (items: T[]) => void;
}

/**
 * The list of a register view. `read` is called with the tenant id (null: all
 * tenants) on showing and on every change of it.
 */
export function useRegisterList<T>(
  context: string,
  read: (tenantId: string | null) => Promise<T[]>,
  tenantId: string | null = null,
): RegisterList<T> {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const latestRead = useRef(read);
  latestRead.current = read;
  // Only the newest read may set the list: an older answer arriving late is dropped.
  const generation = useRef(0);

  const fetchList = useCallback(async (showLoading: boolean) => {
    const mine = ++generation.current;
    if (showLoading) setLoading(true);
    try {
      const answer = await latestRead.current(tenantId);
      if (mine === generation.current && Array.isArray(answer)) setItems(answer);
    } catch (failure) {
      log.warn(context, errorText(failure));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [context, tenantId]);

  useEffect(() => {
    void fetchList(true);
  }, [fetchList]);
  const reload = useCallback(() => fetchList(false), [fetchList]);

  const replace = useCallback((next: T[]) => {
    generation.current++;
    setItems(next);
    setLoading(false);
  }, []);

  return { items, loading, reload, replace };
}

/**
 * Runs a change: on success the "Gespeichert" toast (or `success`) and a new
 * read; on failure a warning toast with the error text. Answers whether it
 * succeeded, so a form can stay open.
 */
export async function runRegisterChange(
  change: () => Promise<unknown>,
  reload: () => Promise<void>,
  success: string,
): Promise<boolean> {
  try {
    await change();
  } catch (failure) {
    toast('warning', errorText(failure));
    return false;
  }
  toast('success', success);
  await reload();
  return true;
}

export interface RegisterHeadingProps {
  icon: ReactNode;
  title: string;
  /** The number of loaded records, not of those shown after filtering. */
  count: number;
  action?: ReactNode;
}

/** The heading line: symbol in the accent colour, title, "(count)", the action at the right. */
export function RegisterHeading({ icon, title, count, action }: RegisterHeadingProps) {
  return (
    <div className="mb-4 flex items-center justify-between gap-3">
      <h2 className="flex items-center gap-2 text-lg font-semibold">
        <span className="text-accent" aria-hidden="true">
          {icon}
        </span>
        <span>{title}</span>
        <span className="text-sm font-normal text-muted" data-testid="register-count">
          ({count})
        </span>
      </h2>
      {action}
    </div>
  );
}

/** "Wird geladen..." while the first read runs. */
export function RegisterLoading() {
  const { t } = useTranslation();
  return <p className="text-sm text-muted">{t('common.loading')}</p>;
}

const WALL_CLOCK = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/;

/**
 * Milliseconds of a time text. Texts with a zone are read with it; zoneless
 * "YYYY-MM-DD HH:MM:SS" texts are UTC (the database's form) unless
 * `zoneless` is "local" (wall-clock texts written in the local zone).
 */
function timeOf(text: string, zoneless: 'utc' | 'local'): number | null {
  if (zoneless === 'local') {
    const m = WALL_CLOCK.exec(text.trim());
    if (m) return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0)).getTime();
  }
  return parseTime(text);
}

/** A date in the page language's form; the text itself when it is no time. */
export function formatRegisterDate(text: string | null | undefined, language: string, zoneless: 'utc' | 'local' = 'utc') {
  if (!text) return '';
  const at = timeOf(text, zoneless);
  return at === null ? text : formatDate(new Date(at), language);
}

/** A date and time in the page language's form; the text itself when it is no time. */
export function formatRegisterDateTime(
  text: string | null | undefined,
  language: string,
  zoneless: 'utc' | 'local' = 'utc',
) {
  if (!text) return '';
  const at = timeOf(text, zoneless);
  return at === null ? text : formatDateTime(new Date(at), language);
}
