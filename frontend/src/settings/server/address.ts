// The server address as the user types it and as the connection store keeps it.

/**
 * Trims, drops trailing slashes, and puts "https://" in front of an address
 * that names no HTTP or HTTPS scheme; a scheme typed in capitals stays as it is.
 */
export function normaliseServerUrl(typed: string): string {
  const rest = typed.trim().replace(/\/+$/, '');
  if (rest === '') return '';
  return /^https?:\/\//i.test(rest) ? rest : `https://${rest}`;
}
