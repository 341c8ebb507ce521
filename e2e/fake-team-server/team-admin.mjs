// The fake team server's administration of the team: its users (listed,
// invited, deactivated) and its machine API tokens (issued once, listed by
// preview, revoked). Only administrators change either.
import { createHash, randomBytes, randomUUID } from 'node:crypto';

const now = () => new Date().toISOString();
const json = (status, body) => ({ status, body });

export const API_TOKEN_SCOPES = new Set([
  'read:tenants', 'read:credentials_meta', 'read:licenses', 'read:contracts', 'read:infrastructure', 'read:tickets',
  'read:risks', 'read:calendar', 'read:search', 'read:compliance', 'write:tenants', 'write:tickets', 'write:risk_measures',
]);
export const TEAM_ROLES = new Set(['admin', 'techniker', 'readonly']);

/** A user as the team's list shows it: never its keys or salts. */
export const publicUser = (u) => ({
  id: u.id, email: u.email, display_name: u.display_name, role: u.role, is_active: u.is_active !== false,
  last_login: u.last_login ?? null, created_at: u.created_at,
});

// What a token's list entry shows: never the token, nor its hash.
const listedToken = ({ token_hash: _h, ...rest }) => rest;

/**
 * `/api/users` and `/api/api-tokens` for the signed-in `user`; undefined for
 * any other path. `users` is the fake's map by e-mail, `tokens` its map by
 * id, `seed(body)` makes a user the way the fake's own seeding does. The
 * answer is { status, body } with a JSON body or a text.
 */
export function teamAdminRoute({ method, seg, body, user, users, tokens, seed }) {
  const [head, id, sub] = seg;
  if (head === 'users' && !sub) {
    const team = () => [...users.values()].filter((u) => u.org_id === user.org_id);
    if (method === 'GET' && !id) return json(200, team().map(publicUser));
    if (user.role !== 'admin' && method !== 'GET') return json(403, 'admin only');
    if (method === 'POST' && !id) {
      const email = String(body.email ?? '').trim().toLowerCase();
      if (!email.includes('@')) return json(400, 'valid email required');
      if (!TEAM_ROLES.has(body.role)) return json(400, 'role must be admin, techniker or readonly');
      if (users.has(email)) return json(409, 'user exists');
      const invited = seed({
        email, display_name: body.display_name || email.split('@')[0], role: body.role, org_id: user.org_id,
        auth_key_hex: null, wrapped_org_key: null,
      });
      return json(200, { user_id: invited.id });
    }
    if (method === 'DELETE' && id) {
      const found = team().find((u) => u.id === id);
      if (!found) return json(404, 'not found');
      if (found.id === user.id) return json(400, 'cannot deactivate yourself');
      found.is_active = false;
      return json(200, publicUser(found));
    }
  }
  if (head === 'api-tokens' && !sub) {
    if (user.role !== 'admin') return json(403, 'admin only');
    if (method === 'GET' && !id) return json(200, [...tokens.values()].map(listedToken));
    if (method === 'POST' && !id) {
      const name = typeof body.name === 'string' ? body.name.trim() : '';
      const scopes = Array.isArray(body.scopes) ? body.scopes : [];
      const days = body.expires_days;
      if (!name) return json(400, 'name required');
      if (scopes.length === 0 || !scopes.every((s) => API_TOKEN_SCOPES.has(s))) return json(400, 'known scopes required');
      if (!Number.isInteger(days) || days < 1 || days > 365) return json(400, 'expires_days must be 1 to 365');
      const token = `brisel_${randomBytes(24).toString('hex')}`;
      const row = {
        id: randomUUID(), name, token_preview: `${token.slice(0, 14)}…`, scopes,
        expires_at: new Date(Date.now() + days * 86_400_000).toISOString(), revoked_at: null, last_used_at: null,
        created_at: now(), token_hash: createHash('sha256').update(token).digest('hex'),
      };
      tokens.set(row.id, row);
      return json(200, { ...listedToken(row), token });
    }
    if (method === 'DELETE' && id) {
      const row = tokens.get(id);
      if (!row) return json(404, 'not found');
      row.revoked_at ??= now();
      return json(200, listedToken(row));
    }
  }
  return undefined;
}

/** The test control `/__fake/api-tokens`: stores the given token rows as they are (expired, used, revoked). */
export function seedApiTokens(tokens, rows = []) {
  return rows.map((row) => {
    const stored = {
      id: randomUUID(), name: '', token_preview: 'brisel_seeded…', scopes: ['read:tenants'], expires_at: null,
      revoked_at: null, last_used_at: null, created_at: now(), ...row,
    };
    tokens.set(stored.id, stored);
    return listedToken(stored);
  });
}
