import { i18n } from './index';

// Turns an error text that begins with a known code into the user's text; any
// other text comes back as it is.

const CODE = /^(E_DB|E_IO|E_CRYPTO|E_VALIDATION|E_NOT_FOUND|E_CONFLICT|E_AUTH|E_FORBIDDEN|E_NETWORK|E_FIELDKEY|E_HTTP_\d+):/;

export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  return String(value);
}

function keyForCode(code: string): string {
  if (!code.startsWith('E_HTTP_')) return `errors.${code}`;
  const status = code.slice('E_HTTP_'.length);
  if (status === '409') return 'errors.conflict';
  if (status === '401' || status === '403') return 'errors.E_FORBIDDEN';
  return 'errors.E_SERVER';
}

export function userErrorMessage(value: unknown): string {
  const text = errorText(value);
  const match = CODE.exec(text);
  if (!match) return text;
  try {
    const key = keyForCode(match[1]);
    if (i18n.isInitialized && i18n.exists(key)) return i18n.t(key);
  } catch {
    // a failing text library leaves the message as it is
  }
  return text;
}
