// A small fake team server for the page's tests: Node's own HTTP server on
// 127.0.0.1, state in memory, test controls under /__fake/. It speaks only as
// much of the team-server protocol as the page sends and reads.
//   node server.mjs [--port N]     prints {"port":N} once listening; stops on SIGTERM
import http from 'node:http';
import { randomBytes, randomUUID } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { freshMigrationFaults, migrationTargets } from './migration-targets.mjs';
import { publicUser, seedApiTokens, teamAdminRoute } from './team-admin.mjs';

const now = () => new Date().toISOString();

// The members of the back end's rows for the same commands, in its order, with
// their empty values; a created row is this template filled from the body.
const TEMPLATES = {
  tenants: {
    name: '', color: null, customer_number: null, address: null, city: null, zip: null, country: null,
    website: null, contact_name: null, contact_deputy: null, contact_email: null, contact_phone: null,
    opening_hours: null, sla_response_hours: null, sla_resolve_hours: null, default_hourly_rate: null,
    vat_rate: null, vat_number: null, payment_terms: null, notes: null, custom_fields: null, logo_path: null,
    is_favorite: false,
  },
  credentials: {
    tenant_id: null, name: '', type: null, url: null, host: null, port: null, username: null, has_password: false,
    has_otp: false, notes_preview: null, tags: null, strength: null, password_changed_at: null, rotation_days: 0,
    last_used: null, encryption_algorithm: 'AES-256-GCM', last_crypto_review: null, classification: 'confidential',
  },
  licenses: {
    tenant_id: null, software_name: '', has_license_key: false, type: null, expires_at: null, cost: null,
    cost_interval: null, assigned_to: null, vendor: null, notes: null, days_until_expiry: null, status: 'green',
    classification: 'internal',
  },
  tickets: {
    tenant_id: null, tenant_name: null, email_account_id: null, subject: '', status: 'open', priority: 'normal',
    source: 'manual', sender_email: null, sender_name: null, assigned_to: null, message_count: 0, closed_at: null,
  },
};
const TRAILING = { tickets: { sla_deadline: null, sla_breached: false, first_response_at: null } };
const SECRET_MEMBERS = ['password_encrypted', 'notes_encrypted', 'otp_secret_encrypted', 'license_key_encrypted'];

function freshState() {
  return {
    users: new Map(), // email -> user
    access: new Map(), // token -> user id
    refresh: new Map(), // token -> user id
    collections: new Map(), // name -> Map(id -> row)
    files: new Map(), // owner id -> { bytes, type, name }
    idempotency: new Map(), // key -> { status, type, body } | 'in-flight'
    apiTokens: new Map(),
    log: [],
    failures: [], // { method, prefix, count, status, body }
    closes: [], // { method, prefix, count }
    delay: { ms: 0, count: 0 },
    counters: new Map(),
    migration: freshMigrationFaults(),
    // The organisation keys: version per organisation, and how the key endpoints behave.
    orgs: new Map(), // org id -> { org_key_version }
    keys: { missing: false, activate_failures: 0, omit_version: false, omit_field_key_salt: false },
  };
}
let state = freshState();

function collection(name) {
  if (!state.collections.has(name)) state.collections.set(name, new Map());
  return state.collections.get(name);
}

// The time of each collection's last change, with a sequence so that two changes in one millisecond differ.
let changeSeq = 0;
function bump(name) {
  state.counters.set(name, `${now()}#${++changeSeq}`);
}

// What a row shows: secrets become flags, and lists never carry the stored secret texts.
function shown(name, row, single) {
  const out = { ...row };
  if (name === 'credentials') {
    out.has_password = !!row.password_encrypted;
    out.has_otp = !!row.otp_secret_encrypted;
    out.notes_preview = row.notes_encrypted ? '' : (row.notes_preview ?? null);
  }
  if (name === 'licenses') out.has_license_key = !!row.license_key_encrypted;
  if (name === 'tickets' && row.tenant_id) out.tenant_name = collection('tenants').get(row.tenant_id)?.name ?? null;
  if (!single) for (const member of SECRET_MEMBERS) delete out[member];
  return out;
}

function createRow(name, body, extra = {}) {
  const id = randomUUID();
  const at = now();
  const row = { id, ...(TEMPLATES[name] ?? {}), ...body, ...extra };
  Object.assign(row, TRAILING[name] ?? {}, { created_at: at, updated_at: at, version: 1 });
  for (const key of Object.keys(TRAILING[name] ?? {})) if (key in body) row[key] = body[key];
  collection(name).set(id, row);
  bump(name);
  return row;
}

function sessionAnswer(user) {
  const access = randomBytes(16).toString('hex');
  const refresh = randomBytes(16).toString('hex');
  state.access.set(access, user.id);
  state.refresh.set(refresh, user.id);
  return {
    access_token: access,
    refresh_token: refresh,
    user: { id: user.id, org_id: user.org_id, role: user.role, email: user.email, display_name: user.display_name },
    auth_salt: user.auth_salt,
    ...(state.keys.omit_field_key_salt ? {} : { field_key_salt: user.field_key_salt }),
  };
}

function seedUser(body) {
  const user = {
    id: body.id ?? randomUUID(),
    email: String(body.email ?? '').toLowerCase(),
    display_name: body.display_name ?? body.email ?? '',
    role: body.role ?? 'admin',
    org_id: body.org_id ?? 'org-1',
    auth_key_hex: body.auth_key_hex ?? null,
    auth_salt: body.auth_salt ?? randomBytes(16).toString('hex'),
    field_key_salt: body.field_key_salt ?? randomBytes(16).toString('hex'),
    invite_code: body.invite_code ?? null,
    wrapped_org_key: body.wrapped_org_key ?? null,
    invite_wrapped_org_key: body.invite_wrapped_org_key ?? null,
    is_active: body.is_active ?? true,
    last_login: body.last_login ?? null,
    created_at: now(),
  };
  if (body.org_key_version !== undefined) orgOf(user).org_key_version = body.org_key_version;
  state.users.set(user.email, user);
  return user;
}

// multipart/form-data: the parts with their names, file names, types and bytes.
function multipart(buffer, contentType) {
  const m = /boundary=([^;]+)/.exec(contentType ?? '');
  if (!m) return [];
  const boundary = Buffer.from(`--${m[1].replace(/^"|"$/g, '')}`);
  const parts = [];
  let at = buffer.indexOf(boundary);
  while (at >= 0) {
    const start = at + boundary.length;
    if (buffer.slice(start, start + 2).toString() === '--') break;
    const next = buffer.indexOf(boundary, start);
    if (next < 0) break;
    const part = buffer.slice(start + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const head = part.slice(0, split).toString();
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? null;
    const filename = /filename="([^"]*)"/.exec(head)?.[1] ?? null;
    const type = /Content-Type: *([^\r\n]+)/i.exec(head)?.[1] ?? null;
    parts.push({ name, filename, content_type: type, bytes: part.slice(split + 4) });
    at = next;
  }
  return parts;
}

function matches(rule, req, path) {
  return (!rule.method || rule.method === req.method) && path.startsWith(rule.prefix ?? '') && rule.count > 0;
}

class Reply {
  constructor(status, body, type = 'application/json') {
    this.status = status;
    this.type = type;
    this.body = body === undefined ? '' : type === 'application/json' ? JSON.stringify(body) : body;
  }
}
const ok = (body) => new Reply(200, body);
const text = (status, body) => new Reply(status, body, 'text/plain');
const noContent = () => new Reply(204, undefined, 'text/plain');
const targets = migrationTargets({ collection, createRow, bump, shown, ok, text, noContent, faults: () => state.migration });

function control(path, body) {
  switch (path) {
    case '/__fake/reset':
      state = freshState();
      for (const ws of sockets.clients) ws.terminate();
      Object.assign(wsState, { closed: 0, auths: 0, refuse: 0 });
      return noContent();
    case '/__fake/expire-tokens':
      state.access.clear();
      return noContent();
    case '/__fake/fail':
      state.failures.push({ count: 1, ...body });
      return noContent();
    case '/__fake/close':
      state.closes.push({ count: 1, ...body });
      return noContent();
    case '/__fake/delay':
      state.delay = { ms: body.ms ?? 0, count: body.count ?? Infinity };
      return noContent();
    case '/__fake/users': // a known e-mail keeps what the body does not replace
      return ok(seedUser({ ...state.users.get(String(body.email ?? '').toLowerCase()), ...body }));
    case '/__fake/api-tokens':
      return ok(seedApiTokens(state.apiTokens, body.rows));
    case '/__fake/seed': {
      const rows = (body.rows ?? []).map((row) => createRow(body.collection, row));
      return ok(rows.map((row) => shown(body.collection, row, true)));
    }
    case '/__fake/keys':
      Object.assign(state.keys, body);
      return noContent();
    case '/__fake/state':
      return ok({
        users: [...state.users.values()],
        orgs: Object.fromEntries(state.orgs),
        rows: Object.fromEntries([...state.collections].map(([name, rows]) => [name, [...rows.values()]])),
      });
    case '/__fake/log':
      return ok(state.log);
    case '/__fake/clear-log':
      state.log = [];
      return noContent();
    case '/__fake/ws':
      // The live channel's sockets as the fake sees them.
      return ok({ open: [...sockets.clients].filter((ws) => ws.readyState === 1).length, authenticated: [...sockets.clients].filter((ws) => ws.authed).length, closed: wsState.closed, auths: wsState.auths });
    case '/__fake/ws-resync':
      for (const ws of sockets.clients) if (ws.authed) ws.send(JSON.stringify({ type: 'resync' }));
      return noContent();
    case '/__fake/ws-send':
      for (const ws of sockets.clients) if (ws.authed) ws.send(String(body.text ?? ''));
      return noContent();
    case '/__fake/ws-drop':
      for (const ws of sockets.clients) ws.terminate();
      return noContent();
    case '/__fake/ws-refuse':
      wsState.refuse += body.count ?? 1;
      return noContent();
    default:
      return targets.control(path, body) ?? text(404, 'no such control');
  }
}

function authRoute(req, path, body) {
  if (req.method === 'GET' && path.startsWith('/api/auth/salt/')) {
    const user = state.users.get(decodeURIComponent(path.slice('/api/auth/salt/'.length)).toLowerCase());
    if (!user) return text(404, 'unknown user');
    const salts = { auth_salt: user.auth_salt, field_key_salt: user.field_key_salt };
    if (state.keys.omit_field_key_salt) delete salts.field_key_salt;
    return ok({ ...salts, invite_required: !!user.invite_code && !user.auth_key_hex });
  }
  if (req.method === 'POST' && path === '/api/auth/register') {
    const email = String(body.email ?? '').toLowerCase();
    if (!email || !body.auth_key_hex) return text(400, 'email and auth_key_hex required');
    if (state.users.has(email) && state.users.get(email).auth_key_hex) return text(409, 'user exists');
    return ok(sessionAnswer(seedUser({ ...state.users.get(email), ...body, email, invite_code: null })));
  }
  if (req.method === 'POST' && path === '/api/auth/login') {
    const user = state.users.get(String(body.email ?? '').toLowerCase());
    if (user && user.invite_code && !user.auth_key_hex) {
      if (body.invite_code !== user.invite_code) return text(403, 'invite code required');
      user.auth_key_hex = body.auth_key_hex;
      user.invite_code = null;
    }
    if (!user || !body.auth_key_hex || user.auth_key_hex !== body.auth_key_hex) return text(401, 'invalid credentials');
    if (user.is_active === false) return text(403, 'user deactivated');
    user.last_login = now();
    return ok(sessionAnswer(user));
  }
  if (req.method === 'POST' && path === '/api/auth/refresh') {
    const userId = state.refresh.get(body.refresh_token);
    if (!userId) return text(401, 'invalid refresh token');
    state.refresh.delete(body.refresh_token);
    const user = [...state.users.values()].find((u) => u.id === userId);
    const { access_token, refresh_token } = sessionAnswer(user);
    return ok({ access_token, refresh_token });
  }
  return undefined;
}

function signedInUser(req) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  const id = m && state.access.get(m[1]);
  return id ? [...state.users.values()].find((u) => u.id === id) : undefined;
}

function listOf(name, filter) {
  let rows = [...collection(name).values()];
  for (const [key, value] of Object.entries(filter)) {
    if (value !== undefined && value !== null) rows = rows.filter((r) => String(r[key]) === String(value));
  }
  return rows.map((r) => shown(name, r, false));
}

function apiRoute(req, path, query, body, raw, user) {
  const seg = path.split('/').slice(2).map(decodeURIComponent); // after "/api"
  const [head, id, sub] = seg;
  const keyed = keyRoute(req, path, seg, body, user);
  if (keyed) return keyed;
  const target = targets.route(req, path, body);
  if (target) return target;
  if (path === '/api/auth/me') return ok({ ...publicUser(user), org_id: user.org_id });
  if (path === '/api/sync/state') {
    const entities = {};
    for (const [name, changed] of state.counters) {
      entities[name] = { count: collection(name).size, max_updated_at: changed };
    }
    return ok({ entities });
  }
  const team = teamAdminRoute({ method: req.method, seg, body, user, users: state.users, tokens: state.apiTokens, seed: seedUser });
  if (team) return typeof team.body === 'string' ? text(team.status, team.body) : new Reply(team.status, team.body);
  // Secret links: the server keeps the token's hash and the encrypted payload, never a token or a key.
  if (head === 'secret-links') {
    const links = collection('secret-links');
    const listed = ({ payload_encrypted: _p, token_hash: _h, ...rest }) => rest;
    if (req.method === 'POST' && !id) {
      if (!/^[0-9a-f]{64}$/.test(body.token_hash ?? '') || typeof body.payload_encrypted !== 'string') {
        return text(400, 'token_hash and payload_encrypted required');
      }
      const hours = Number(body.expires_hours ?? 24);
      const row = {
        id: randomUUID(), token_hash: body.token_hash, payload_encrypted: body.payload_encrypted,
        content_type: body.content_type ?? null, one_time: body.one_time !== false, expires_hours: hours,
        expires_at: new Date(Date.now() + hours * 3_600_000).toISOString(), created_at: now(),
      };
      links.set(row.id, row);
      return ok(listed(row));
    }
    if (req.method === 'GET' && !id) return ok([...links.values()].map(listed));
    if (req.method === 'DELETE' && id) return links.delete(id) ? noContent() : text(404, 'not found');
  }
  // Files: a document's content, a message's attachments.
  if (head === 'documents' && sub === 'upload' && req.method === 'POST') {
    const doc = collection('documents').get(id);
    if (!doc) return text(404, 'not found');
    const file = multipart(raw, req.headers['content-type']).find((p) => p.name === 'file');
    if (!file) return text(400, 'part "file" missing');
    state.files.set(id, { bytes: file.bytes, type: file.content_type, name: file.filename });
    Object.assign(doc, { file_name: file.filename, mime_type: file.content_type, file_size: file.bytes.length, updated_at: now() });
    return ok(shown('documents', doc, true));
  }
  if ((head === 'documents' || head === 'attachments') && sub === 'download' && req.method === 'GET') {
    const file = state.files.get(id);
    if (!file) return text(404, 'not found');
    return new Reply(200, file.bytes, file.type ?? 'application/octet-stream');
  }
  if (head === 'tickets' && seg[2] === 'messages' && seg[4] === 'attachments' && req.method === 'POST') {
    const file = multipart(raw, req.headers['content-type']).find((p) => p.name === 'file');
    if (!file) return text(400, 'part "file" missing');
    const row = createRow('attachments', {
      entity_type: 'ticket_message', entity_id: seg[3], ticket_id: id, filename: file.filename,
      mime_type: file.content_type, size_bytes: file.bytes.length,
    });
    state.files.set(row.id, { bytes: file.bytes, type: file.content_type, name: file.filename });
    return ok(row);
  }
  if (head === 'messages' && sub === 'attachments' && req.method === 'GET') return ok(listOf('attachments', { entity_id: id }));
  if (head === 'search') {
    const q = String(query.get('q') ?? '').toLowerCase();
    return ok(listOf('tenants', {}).filter((t) => t.name.toLowerCase().includes(q)).map((t) => ({ entity_type: 'tenant', entity_id: t.id, title: t.name })));
  }
  // A business function's asset links, read back as the local back end answers
  // them; one is removed through /api/function-assets/:id like any row.
  if (head === 'business-functions' && id && sub === 'assets' && seg.length === 3) {
    if (!collection('business-functions').has(id)) return text(404, 'not found');
    const links = collection('function-assets');
    const mine = [...links.values()].filter((l) => l.function_id === id);
    if (req.method === 'GET') return ok(mine.map(({ id: linkId, asset_type, asset_id, dependency_type, created_at }) => ({ id: linkId, asset_type, asset_id, dependency_type, created_at })));
    if (req.method === 'POST') {
      if (mine.some((l) => l.asset_type === body.assetType && l.asset_id === body.assetId)) return text(409, 'asset already linked');
      const row = { id: randomUUID(), function_id: id, asset_type: body.assetType, asset_id: body.assetId, dependency_type: body.dependencyType ?? 'required', created_at: now() };
      links.set(row.id, row);
      bump('function-assets');
      return ok(null);
    }
  }
  // A tenant's collection: /api/tenants/:tenantId/<name>
  if (head === 'tenants' && id && sub) {
    if (!collection('tenants').has(id)) return text(404, 'tenant not found');
    if (seg.length === 3 && req.method === 'GET') return ok(listOf(sub, { ...Object.fromEntries(query), tenant_id: id }));
    if (seg.length === 3 && req.method === 'POST') return ok(shown(sub, createRow(sub, body, { tenant_id: id }), true));
    if (sub === 'favorite' && req.method === 'POST') {
      const t = collection('tenants').get(id);
      t.is_favorite = !t.is_favorite;
      bump('tenants');
      return ok(shown('tenants', t, true));
    }
  }
  if (head === 'tenants' && id === 'merge' && req.method === 'POST') return ok({ merged: true, source_id: body.source_id, target_id: body.target_id });
  // Any other collection: /api/<name>[/:id]
  if (!id) {
    if (req.method === 'GET') return ok(listOf(head, Object.fromEntries(query)));
    if (req.method === 'POST') return ok(shown(head, createRow(head, body), true));
  }
  if (id && !sub) {
    const rows = collection(head);
    const row = rows.get(id);
    if (!row) return text(404, 'not found');
    if (req.method === 'GET') return ok(shown(head, row, true));
    if (req.method === 'PUT') {
      if (body.version !== undefined && body.version !== null && body.version !== row.version) return text(409, 'Version conflict');
      Object.assign(row, body, { id, version: row.version + 1, updated_at: now() });
      bump(head);
      return ok(shown(head, row, true));
    }
    if (req.method === 'DELETE') {
      rows.delete(id);
      bump(head);
      return noContent();
    }
  }
  if (id && sub && req.method === 'POST') return ok({ id, action: sub, ...body });
  if (id && sub && req.method === 'GET') return ok([]);
  return text(404, `no route ${req.method} ${path}`);
}

function orgOf(user) {
  if (!state.orgs.has(user.org_id)) state.orgs.set(user.org_id, { org_key_version: 0 });
  return state.orgs.get(user.org_id);
}

const REENCRYPT_COLLECTIONS = { tenant: 'tenants', credential: 'credentials', license: 'licenses', trash: 'trash' };

// The organisation key: each user's wrapped copy, the invitation copy, its
// activation, the password change that rewraps it and the batch re-encryption.
function keyRoute(req, path, seg, body, user) {
  const isKeys = seg[0] === 'keys';
  if (isKeys && state.keys.missing) return text(404, `no route ${req.method} ${path}`);
  const org = orgOf(user);
  if (req.method === 'POST' && path === '/api/auth/change-password') {
    if (org.org_key_version < 1) return text(409, 'Org key not active');
    if (body.current_auth_key_hex !== user.auth_key_hex) return text(401, 'invalid credentials');
    Object.assign(user, {
      auth_key_hex: body.new_auth_key_hex,
      auth_salt: body.new_auth_salt,
      field_key_salt: body.new_field_key_salt,
      wrapped_org_key: body.wrapped_org_key,
    });
    return ok({ changed: true });
  }
  if (seg[0] === 'users' && seg[2] === 'invite-key' && req.method === 'PUT') {
    if (user.role !== 'admin') return text(403, 'admin only');
    const target = [...state.users.values()].find((u) => u.id === seg[1]);
    if (!target) return text(404, 'not found');
    if (!body.invite_wrapped_org_key) return text(400, 'invite_wrapped_org_key required');
    target.invite_wrapped_org_key = body.invite_wrapped_org_key;
    return ok({ stored: true });
  }
  if (!isKeys) return undefined;
  const action = `${req.method} ${seg[1] ?? ''}`;
  switch (action) {
    case 'GET wrapped': {
      const answer = {};
      if (!state.keys.omit_version) answer.org_key_version = org.org_key_version;
      if (user.wrapped_org_key) answer.wrapped_org_key = user.wrapped_org_key;
      if (user.invite_wrapped_org_key) answer.invite_wrapped_org_key = user.invite_wrapped_org_key;
      return ok(answer);
    }
    case 'PUT rewrap':
      if (!body.wrapped_org_key) return text(400, 'wrapped_org_key required');
      user.wrapped_org_key = body.wrapped_org_key;
      user.invite_wrapped_org_key = null;
      return ok({ stored: true });
    case 'POST enable':
      if (org.org_key_version >= 1) return text(409, 'Org key already active');
      if (!body.wrapped_org_key) return text(400, 'wrapped_org_key required');
      user.wrapped_org_key = body.wrapped_org_key;
      return ok({ stored: true });
    case 'POST activate':
      if (state.keys.activate_failures > 0) {
        state.keys.activate_failures--;
        return text(500, 'activation failed');
      }
      if (!user.wrapped_org_key) return text(409, 'no wrapped key stored');
      org.org_key_version = Math.max(1, org.org_key_version);
      return ok({ org_key_version: org.org_key_version });
    case 'POST reencrypt-batch': {
      const items = Array.isArray(body.items) ? body.items : [];
      for (const item of items) {
        const row = collection(REENCRYPT_COLLECTIONS[item.entity_type] ?? '').get(item.id);
        if (!row) return text(404, `${item.entity_type} ${item.id} not found`);
        if (item.entity_type === 'trash') row.entity_data = item.entity_data;
        else Object.assign(row, item.fields ?? {});
      }
      return ok({ applied: items.length });
    }
    default:
      return text(404, `no route ${req.method} ${path}`);
  }
}

function route(req, path, query, body, raw) {
  if (path === '/api/health') return ok({ status: 'ok' });
  const auth = authRoute(req, path, body);
  if (auth) return auth;
  const user = signedInUser(req);
  if (!user) return text(401, 'token expired or missing');
  return apiRoute(req, path, query, body, raw, user);
}

function send(res, reply) {
  res.writeHead(reply.status, { 'Content-Type': reply.type });
  res.end(reply.body);
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const path = url.pathname;
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const raw = Buffer.concat(chunks);
  if (path.startsWith('/__fake/')) {
    let body = {};
    try {
      body = raw.length ? JSON.parse(raw.toString()) : {};
    } catch {
      return send(res, text(400, 'bad JSON'));
    }
    return send(res, control(path, body));
  }
  const isMultipart = (req.headers['content-type'] ?? '').startsWith('multipart/');
  const entry = {
    method: req.method,
    path,
    query: url.search.slice(1),
    idempotency_key: req.headers['idempotency-key'] ?? null,
    authorization: req.headers.authorization ?? null,
    body: isMultipart ? null : raw.toString(),
    parts: isMultipart
      ? multipart(raw, req.headers['content-type']).map(({ bytes, ...p }) => ({ ...p, size: bytes.length }))
      : null,
  };
  state.log.push(entry);
  const close = state.closes.find((rule) => matches(rule, req, path));
  if (close) {
    close.count--;
    return req.socket.destroy();
  }
  let body = {};
  if (!isMultipart && raw.length) {
    try {
      body = JSON.parse(raw.toString()) ?? {};
    } catch {
      return send(res, text(400, 'bad JSON'));
    }
  }
  // A key is marked before the answer is delayed, so a repeat meanwhile finds it in progress.
  const key = req.method !== 'GET' ? req.headers['idempotency-key'] : undefined;
  if (key) {
    const known = state.idempotency.get(key);
    if (known === 'in-flight') return send(res, text(425, 'E_IDEMPOTENCY_IN_FLIGHT: request with this key is in progress'));
    if (known) return send(res, known);
    state.idempotency.set(key, 'in-flight');
  }
  if (state.delay.ms > 0 && state.delay.count > 0) {
    state.delay.count--;
    await new Promise((resolve) => setTimeout(resolve, state.delay.ms));
  }
  const failure = state.failures.find((rule) => matches(rule, req, path)) ?? targets.failure(req);
  if (failure) {
    failure.count--;
    if (key) state.idempotency.delete(key); // an injected failure had no effect
    return send(res, text(failure.status ?? 500, failure.body ?? 'injected failure'));
  }
  let reply;
  try {
    reply = route(req, path, url.searchParams, body, raw);
  } catch (failure) {
    reply = text(500, String(failure));
  }
  // Only an answer that had its effect is kept for the key; a refusal changed nothing.
  if (key && reply.status < 300) state.idempotency.set(key, reply);
  else if (key) state.idempotency.delete(key);
  if (targets.stored(req, path, reply)) return req.socket.destroy();
  send(res, reply);
  if (req.method !== 'GET' && reply.status < 300 && path.startsWith('/api/') && !path.startsWith('/api/auth')) {
    announce(req, path, reply);
  }
}

function argPort() {
  const at = process.argv.indexOf('--port');
  return at >= 0 ? Number(process.argv[at + 1]) : 0;
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((failure) => {
    if (!res.headersSent) send(res, text(500, String(failure)));
  });
});
// The live channel: the first message authenticates the socket with an access
// token; after each write every other authenticated socket of the
// organisation hears which entity changed.
const sockets = new WebSocketServer({ noServer: true });
const wsState = { closed: 0, auths: 0, refuse: 0 };
const bearer = (req) => /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1] ?? null;

function announce(req, path, reply) {
  const user = signedInUser(req);
  if (!user) return;
  const seg = path.split('/').slice(2).map(decodeURIComponent);
  const name = seg[0] === 'tenants' && seg[1] && seg[2] && seg[2] !== 'favorite' ? seg[2] : seg[0];
  let entityId = seg[0] === 'tenants' && seg[2] && seg[2] !== 'favorite' ? null : (seg[1] ?? null);
  try {
    entityId ??= JSON.parse(reply.body)?.id ?? null;
  } catch {
    // no JSON answer
  }
  const message = JSON.stringify({ type: 'change', entity_type: name.replace(/s$/, ''), entity_id: entityId });
  const token = bearer(req);
  for (const ws of sockets.clients) {
    if (ws.authed && ws.orgId === user.org_id && ws.token !== token && ws.readyState === 1) ws.send(message);
  }
}

server.on('upgrade', (req, socket, head) => {
  if (new URL(req.url, 'http://127.0.0.1').pathname !== '/api/ws') return socket.destroy();
  sockets.handleUpgrade(req, socket, head, (ws) => {
    ws.on('close', () => {
      wsState.closed++;
    });
    ws.on('message', (data) => {
      let message;
      try {
        message = JSON.parse(String(data));
      } catch {
        return ws.close(1003, 'bad message');
      }
      if (message?.type !== 'auth') return;
      wsState.auths++;
      const userId = state.access.get(message.token);
      const user = userId && [...state.users.values()].find((u) => u.id === userId);
      if (!user || wsState.refuse > 0) {
        if (wsState.refuse > 0) wsState.refuse--;
        return ws.close(4001, 'unauthorized');
      }
      Object.assign(ws, { authed: true, token: message.token, orgId: user.org_id });
      ws.send(JSON.stringify({ type: 'auth_ok' }));
    });
  });
});

// SIGUSR2 stops listening (the page then sees the server gone), SIGUSR1 listens
// again on the same port; the state stays. Each prints a line once done.
let port = argPort();
function listen() {
  server.listen(port, '127.0.0.1', () => {
    port = server.address().port;
    process.stdout.write(`${JSON.stringify({ port })}\n`);
  });
}
listen();
// While paused nothing else keeps the process alive.
let keepAlive = null;
process.on('SIGUSR2', () => {
  keepAlive ??= setInterval(() => undefined, 60_000);
  for (const ws of sockets.clients) ws.terminate();
  server.closeAllConnections?.();
  server.close(() => process.stdout.write(`${JSON.stringify({ paused: true })}\n`));
});
process.on('SIGUSR1', () => {
  clearInterval(keepAlive);
  keepAlive = null;
  if (!server.listening) listen();
  else process.stdout.write(`${JSON.stringify({ port })}\n`);
});
process.on('SIGTERM', () => {
  for (const ws of sockets.clients) ws.terminate();
  server.closeAllConnections?.();
  server.close(() => process.exit(0));
});
