// The system tab's pure rules: how a backup's size and reason read, and when
// an integration counts as set up.
import type { ApiCredentialInfo } from '../../integrations/api';

const MB = 1024 * 1024;

/** From 1 MB on in MB with one decimal; below in KB, rounded, at least 1. */
export function sizeText(bytes: number): string {
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

const REASONS: Record<string, string> = {
  manual: 'settings.system.reasons.manual',
  auto: 'settings.system.reasons.auto',
  pre_update: 'settings.system.reasons.preUpdate',
  'pre-restore': 'settings.system.reasons.preRestore',
  onboarding_complete: 'settings.system.reasons.onboarding',
};

/** The text key of a backup's reason; any reason not listed reads "Unbekannt". */
export const reasonKey = (reason: string): string => REASONS[reason] ?? 'settings.system.reasons.unknown';

/** A stored key or a stored address is enough. */
export const isConfigured = (info: ApiCredentialInfo | null): boolean => !!info && (info.has_key || !!info.api_url);

/** Refusals after which the vault stays open, so that another attempt can follow. */
export const restoreMayRetry = (failure: string): boolean => failure.startsWith('E_AUTH') || failure.startsWith('2FA_REQUIRED');

/** The back end names the database's state in German; the page shows it in its own language, an unknown one as it came. */
const HINTS: Record<string, string> = { Optimal: 'optimal', 'Guter Zustand': 'good', 'Aufräumen empfohlen': 'cleanUp' };
export const hintKey = (hint: string): string | null => HINTS[hint] ?? null;
