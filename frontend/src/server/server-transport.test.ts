// Server mode against the real fake team server on 127.0.0.1. No host is
// installed, so the page's own HTTP carries every request.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { FAKE_EMAIL, type FakeTeamServer, fakeLog, leaveServerMode, openFakeSession, startFakeTeamServer } from '../test-support/fake-team';
import { useConnectionStore, CONNECTION_STORAGE_KEY } from '../lib/connection-store';
import { useAuthStore } from '../lib/auth-store';
import { invokeCommand, isCommandAvailable } from '../lib/invoke';
import { SERVER_MAPPING, SERVER_ONLY_COMMANDS, fillPath, queryString, serverMapping } from './mapping';
import { httpInvoke, refreshAccessToken } from './http-client';
import { bytesToBase64, fileNameFromPath, mimeTypeFor } from './server-files';
import * as api from '../testing/command-api';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';

type Fake = FakeTeamServer;

let fake: Fake;
const signIn = () => openFakeSession(fake);
const log = () => fakeLog(fake);

beforeAll(async () => {
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
afterEach(leaveServerMode);

describe('connection store', () => {
  it('keeps only mode and address, byte-exact, and clears the session', () => {
    const store = useConnectionStore.getState();
    store.setMode('server');
    store.setServerUrl('https://team.example.org///');
    store.setTokens('access', 'refresh');
    store.setAuthInfo({
      userId: 'u', orgId: 'o', role: 'admin', email: 'e', displayName: 'd', authSalt: 's1', fieldKeySalt: 's2',
    });
    store.setFieldKey('11'.repeat(32));
    expect(localStorage.getItem(CONNECTION_STORAGE_KEY)).toBe(
      '{"state":{"mode":"server","serverUrl":"https://team.example.org"},"version":0}',
    );
    expect(useConnectionStore.getState().isServerAuthenticated()).toBe(true);
    expect(useConnectionStore.getState().userRole).toBe('admin');
    store.clearAuth();
    const s = useConnectionStore.getState();
    expect([s.accessToken, s.refreshToken, s.authSalt, s.userId, s.userRole, s.fieldKey]).toStrictEqual(
      [null, null, null, null, null, null],
    );
    expect([s.mode, s.serverUrl, s.isServerMode(), s.isServerAuthenticated()]).toStrictEqual(
      ['server', 'https://team.example.org', true, false],
    );
    // Server mode needs an address.
    useConnectionStore.setState({ serverUrl: '' });
    expect(useConnectionStore.getState().isServerMode()).toBe(false);
  });
});

describe('mapping table', () => {
  it('has 216 entries, 80 GET, 73 POST, 24 PUT, 39 DELETE, all known commands', () => {
    const counts: Record<string, number> = {};
    for (const entry of SERVER_MAPPING.values()) counts[entry.method] = (counts[entry.method] ?? 0) + 1;
    expect(SERVER_MAPPING.size).toBe(216);
    expect(counts).toStrictEqual({ GET: 80, POST: 73, PUT: 24, DELETE: 39 });
    const backEnd = new Set(
      readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../src/dispatch/command_names.tsv'), 'utf8')
        .split('\n')
        .filter((l) => l && !l.startsWith('#'))
        .map((l) => l.split('\t')[0]),
    );
    expect(SERVER_ONLY_COMMANDS).toHaveLength(39);
    const unknown = [...SERVER_MAPPING.keys()].filter((c) => !backEnd.has(c) && !SERVER_ONLY_COMMANDS.includes(c));
    expect(unknown).toStrictEqual([]);
    for (const c of SERVER_ONLY_COMMANDS) expect(backEnd.has(c), c).toBe(false);
  });

  it('fills paths and payloads', () => {
    const t = 'tn-1';
    // command, arguments → path (GET: with its query), payload
    const table: Array<[string, Record<string, unknown>, string, Record<string, unknown>]> = [
      ['create_credential', { input: { tenant_id: t, name: 'VPN' } }, `/api/tenants/${t}/credentials`,
        { tenant_id: t, name: 'VPN' }],
      ['create_backup_solution', { input: { tenant_id: t } }, `/api/tenants/${t}/backup-solutions`, { tenant_id: t }],
      ['get_credentials', { tenantId: t }, `/api/tenants/${t}/credentials`, {}],
      ['escalate_ticket', { ticketId: 'k1', level: 2 }, '/api/tickets/k1/escalate', { level: 2 }],
      ['add_service_asset', { serviceId: 's1', assetId: 'a1' }, '/api/services/s1/assets', { assetId: 'a1' }],
      ['get_vendor_assessments', { vendorId: 'v1' }, '/api/vendors/v1/assessments', {}],
      ['update_tenant', { id: 'x', input: { name: 'N' } }, '/api/tenants/x', { name: 'N' }],
      ['create_vendor_assessment', { input: { vendor_id: 'v2', score: 3 } }, '/api/vendors/v2/assessments',
        { vendor_id: 'v2', score: 3 }],
      ['get_attachments', { entityType: 'ticket_message', entityId: 'm1' }, '/api/messages/m1/attachments', {}],
      ['merge_tenants', { sourceId: 'a', targetId: 'b' }, '/api/tenants/merge', { source_id: 'a', target_id: 'b' }],
      ['get_tickets', { tenantId: null, status: 'open' }, '/api/tickets?status=open', { tenant_id: null, status: 'open' }],
      ['global_search', { query: '#zugang citrix' }, '/api/search?q=%23zugang%20citrix', { q: '#zugang citrix' }],
      ['unsnooze_calendar_entry', { entityType: 'license', entityId: 'l1' }, '/api/calendar/unsnooze',
        { entity_type: 'license', entity_id: 'l1' }],
      ['check_legal_hold', { entityType: 'a b', entityId: 'c&d' }, '/api/legal-holds/check/a%20b/c%26d', {}],
      ['get_activity_feed', { limit: 5, kinds: ['a', 'b,c'], since: null }, '/api/audit-log?limit=5&kinds=a%2Cb%2Cc',
        { limit: 5, kinds: ['a', 'b,c'], since: null }],
    ];
    for (const [command, args, path, payload] of table) {
      const entry = serverMapping(command)!;
      const call = fillPath(entry, args);
      const full = entry.method === 'GET' ? call.path + queryString(call.payload) : call.path;
      expect([command, full, call.payload]).toStrictEqual([command, path, payload]);
    }
  });

  it('keeps every path value one percent-encoded segment', () => {
    const entry = serverMapping('delete_tenant')!;
    for (const id of ['a/../b', 'a?b', 'a#b', '50%', 'x\u0000y', 'ä ö', 'z'.repeat(5000)]) {
      const { path } = fillPath(entry, { id });
      expect(path.split('/')).toHaveLength(4);
      expect(decodeURIComponent(path.slice('/api/tenants/'.length))).toBe(id);
      expect(path).not.toMatch(/[?#]/);
    }
    for (const id of ['.', '..']) {
      expect(() => fillPath(entry, { id })).toThrow(`E_VALIDATION: invalid path parameter 'id' for /api/tenants/:id`);
    }
    // An empty id is missing: it never falls back to the input's tenant, which names another record.
    expect(() => fillPath(serverMapping('update_credential')!, { id: '', input: { tenant_id: 't1' } })).toThrow(
      "E_VALIDATION: missing path parameter 'id' for /api/credentials/:id",
    );
  });

  it("fills every path parameter from the command's argument names, names the back end reads", () => {
    // The keys each back-end command's ArgReader takes, from the registrations
    // in src/commands (a helper called with the reader counts as the command's).
    const root = join(dirname(fileURLToPath(import.meta.url)), '../../../src/commands');
    const registered = new Map<string, string>();
    const files = readdirSync(root, { recursive: true, encoding: 'utf8' }).filter((f) => f.endsWith('.cpp'));
    for (const file of files) {
      const text = readFileSync(join(root, file), 'utf8');
      const starts = [...text.matchAll(/\.(?:sync|async)\(\s*"([a-z0-9_]+)"/g)];
      starts.forEach((m, i) => {
        let block = text.slice(m.index, starts[i + 1]?.index ?? text.length);
        for (const [, helper] of block.matchAll(/(\w+)\(\s*a\s*[,)]/g)) {
          const def = text.match(new RegExp(`\\b${helper}\\(const[^)]*ArgReader&[^{]*\\{[\\s\\S]*?\\n\\}`));
          if (def) block += def[0];
        }
        registered.set(m[1], block);
      });
    }
    const READER_CALL =
      /\ba\.(?:opt_)?(?:text|boolean|u16|i32|u32|i64|f64|map|text_view|text_map|value|record)\(\s*"(\w+)"/g;
    const readKeys = (block: string) =>
      new Set([...block.matchAll(READER_CALL)].map((k) => k[1]));
    // The server form of upload_document sends the file to the document created first.
    const serverForm: Record<string, string[]> = { upload_document: ['id'] };
    const problems: string[] = [];
    for (const entry of SERVER_MAPPING.values()) {
      const args: Record<string, unknown> = {};
      for (const name of entry.args) {
        const [top, member] = name.split('.');
        if (member) args[top] = { ...(args[top] as object), [member]: `v-${member}` };
        else args[top] = `v-${top}`;
      }
      try {
        const { path } = fillPath(entry, args);
        if (path.includes(':') || path.split('/').some((segment, i) => entry.path.split('/')[i]?.startsWith(':')
          && !segment.startsWith('v-'))) problems.push(`${entry.command}: ${path}`);
      } catch (e) {
        problems.push(`${entry.command}: ${e}`);
      }
      const block = registered.get(entry.command);
      if (SERVER_ONLY_COMMANDS.includes(entry.command)) continue;
      if (!block) {
        problems.push(`${entry.command}: no registration found`);
        continue;
      }
      const keys = readKeys(block);
      for (const name of entry.args) {
        if (serverForm[entry.command]?.includes(name)) continue;
        const [top, member] = name.split('.');
        if (!keys.has(top) || (member && !block.includes(`"${member}"`))) {
          problems.push(`${entry.command}: the back end reads no '${name}'`);
        }
      }
      // And the other way round: every top-level key the back end reads is named.
      for (const key of keys) {
        if (!serverForm[entry.command] && !entry.args.some((n) => n.split('.')[0] === key)) problems.push(`${entry.command}: '${key}' not named`);
      }
    }
    expect(problems).toStrictEqual([]);
  });
});

describe('requests against the fake', () => {
  beforeEach(signIn);

  it('sends the bearer token, keys for writes only, and answers the rows', async () => {
    await fake.control('seed', { collection: 'tenants', rows: [{ name: 'Acme' }, { name: 'Beta' }] });
    const tenants = await invokeCommand<Array<{ name: string }>>('get_tenants');
    expect(tenants.map((t) => t.name)).toStrictEqual(['Acme', 'Beta']);
    const tenantId = (tenants[0] as unknown as { id: string }).id;
    const created = await invokeCommand<{ id: string; tenant_id: string }>('create_credential', {
      input: { tenant_id: tenantId, name: 'VPN', password_encrypted: 'QUJD' },
    });
    expect(created.tenant_id).toBe(tenantId);
    await expect(invokeCommand('delete_credential', { id: created.id })).resolves.toBeUndefined();
    const [get, post, del] = await log();
    const token = useConnectionStore.getState().accessToken;
    expect([get.method, get.path, get.authorization, get.idempotency_key]).toStrictEqual(
      ['GET', '/api/tenants', `Bearer ${token}`, null],
    );
    expect([post.path, JSON.parse(post.body!)]).toStrictEqual([
      `/api/tenants/${tenantId}/credentials`, { tenant_id: tenantId, name: 'VPN', password_encrypted: 'QUJD' },
    ]);
    expect(post.idempotency_key).toMatch(/^[0-9a-f-]{36}$/);
    expect(del.idempotency_key).toMatch(/^[0-9a-f-]{36}$/);
    expect(del.idempotency_key).not.toBe(post.idempotency_key);
  });

  it('refuses unmapped commands and missing parameters without a request', async () => {
    expect(isCommandAvailable('get_kb_articles')).toBe(false);
    expect(isCommandAvailable('get_tenants')).toBe(true);
    await expect(invokeCommand('get_kb_articles', {})).rejects.toBe(
      "Command 'get_kb_articles' not available in server mode",
    );
    await expect(invokeCommand('create_credential', { input: { name: 'x' } })).rejects.toBe(
      "E_VALIDATION: missing path parameter 'tenantId' for /api/tenants/:tenantId/credentials",
    );
    await expect(httpInvoke('unlock', {})).rejects.toBe('No server mapping for command: unlock');
    expect(await log()).toStrictEqual([]);
  });

  it('renews an expired token once, also for requests at the same time', async () => {
    await fake.control('expire-tokens');
    const answers = await Promise.all([httpInvoke('get_tenants'), httpInvoke('get_time_categories'), httpInvoke('get_me')]);
    expect(answers[0]).toStrictEqual([]);
    const paths = (await log()).map((l) => `${l.method} ${l.path}`);
    expect(paths.filter((p) => p === 'POST /api/auth/refresh')).toHaveLength(1);
    expect(paths.filter((p) => p === 'GET /api/tenants')).toHaveLength(2);
    // A second 401 after the renewal is passed on: no loop.
    await fake.control('fail', { method: 'GET', prefix: '/api/tenants', count: 2, status: 401, body: 'nope' });
    await fake.control('clear-log');
    await expect(httpInvoke('get_tenants')).rejects.toBe('E_HTTP_401: nope');
    // The renewal also opened the live channel, whose first sync-state check is not counted here.
    const sent = (await log()).map((l) => l.path).filter((p) => p !== '/api/sync/state');
    expect(sent).toStrictEqual(['/api/tenants', '/api/auth/refresh', '/api/tenants']);
  });

  it('ends the session when the renewal fails and passes on the first error', async () => {
    await fake.control('expire-tokens');
    useConnectionStore.getState().setTokens('gone', 'not-a-refresh-token');
    useAuthStore.setState({ isLocked: false });
    let expired = 0;
    const onExpired = () => expired++;
    window.addEventListener('brisel:session-expired', onExpired);
    try {
      await expect(httpInvoke('get_tenants')).rejects.toBe('E_HTTP_401: token expired or missing');
    } finally {
      window.removeEventListener('brisel:session-expired', onExpired);
    }
    expect(expired).toBe(1);
    expect(useAuthStore.getState().isLocked).toBe(true);
    expect(useConnectionStore.getState().accessToken).toBeNull();
    await expect(refreshAccessToken()).resolves.toBeNull(); // no refresh token any more: nothing sent
    expect((await log()).map((l) => l.path)).toStrictEqual(['/api/tenants', '/api/auth/refresh']);
  });

  it('raises the conflict event for a 409 and passes the error on', async () => {
    const [row] = await fake.control('seed', { collection: 'tenants', rows: [{ name: 'Acme' }] });
    const conflicts: unknown[] = [];
    const onConflict = (e: Event) => conflicts.push((e as CustomEvent).detail);
    window.addEventListener('brisel:conflict', onConflict);
    try {
      await expect(httpInvoke('update_tenant', { id: row.id, input: { name: 'N', version: 7 } })).rejects.toBe(
        'E_HTTP_409: Version conflict',
      );
      await expect(httpInvoke('update_tenant', { id: row.id, input: { name: 'N', version: 1 } })).resolves.toMatchObject(
        { name: 'N', version: 2 },
      );
    } finally {
      window.removeEventListener('brisel:conflict', onConflict);
    }
    expect(conflicts).toStrictEqual([{ command: 'update_tenant' }]);
  });

  it('retries a GET after network failures, never a write', async () => {
    await fake.control('close', { method: 'GET', prefix: '/api/tenants', count: 2 });
    await expect(httpInvoke('get_tenants')).resolves.toStrictEqual([]);
    await fake.control('close', { method: 'GET', prefix: '/api/tenants', count: 3 });
    await expect(httpInvoke('get_tenants')).rejects.toMatch(/^E_NETWORK: /);
    await fake.control('close', { method: 'POST', prefix: '/api/tenants', count: 1 });
    await expect(httpInvoke('create_tenant', { input: { name: 'X' } })).rejects.toMatch(/^E_NETWORK: /);
    // Only the tenant requests count: a session may also check its sync state or the server's health meanwhile.
    const tenantRequests = (await log()).filter((l) => l.path.startsWith('/api/tenants'));
    expect(tenantRequests.map((l) => l.method)).toStrictEqual(['GET', 'GET', 'GET', 'GET', 'GET', 'GET', 'POST']);
  });

  it('has a write with the same key take effect once', async () => {
    const a = await httpInvoke('create_tenant', { input: { name: 'Once' } }, { idempotencyKey: 'k-1' });
    const b = await httpInvoke('create_tenant', { input: { name: 'Once' } }, { idempotencyKey: 'k-1' });
    expect(b).toStrictEqual(a);
    await expect(httpInvoke('get_tenants')).resolves.toHaveLength(1);
    // A repeat while the first is still in progress is told so; a write renewed after a 401 keeps its key.
    await fake.control('delay', { ms: 300, count: 1 });
    const first = httpInvoke('create_tenant', { input: { name: 'Slow' } }, { idempotencyKey: 'k-2' });
    await new Promise((resolve) => setTimeout(resolve, 100));
    await expect(httpInvoke('create_tenant', { input: { name: 'Slow' } }, { idempotencyKey: 'k-2' })).rejects.toMatch(
      /^E_HTTP_425: E_IDEMPOTENCY_IN_FLIGHT/,
    );
    await first;
    await fake.control('expire-tokens');
    await expect(httpInvoke('create_tenant', { input: { name: 'Later' } }, { idempotencyKey: 'k-3' })).resolves.toMatchObject(
      { name: 'Later' },
    );
    const keys = (await log()).filter((l) => l.method === 'POST' && l.path === '/api/tenants').map((l) => l.idempotency_key);
    expect(keys).toStrictEqual(['k-1', 'k-1', 'k-2', 'k-2', 'k-3', 'k-3']);
    await expect(httpInvoke('get_tenants')).resolves.toHaveLength(3);
  });
});

describe('file helpers', () => {
  it('encodes in slices exactly as one encoding of the whole', () => {
    const bytes = new Uint8Array(randomBytes(100 * 1024));
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(bytesToBase64(new Uint8Array())).toBe('');
  });

  it('names files and picks MIME types by extension', () => {
    const table: Array<[string, string, string]> = [
      ['/home/a/Bericht.PDF', 'Bericht.PDF', 'application/pdf'],
      ['C:\\docs\\liste.xlsx', 'liste.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
      ['/tmp/archiv.tar.zip', 'archiv.tar.zip', 'application/zip'],
      ['/tmp/ohne', 'ohne', 'application/octet-stream'],
      ['/tmp/', 'upload.bin', 'application/octet-stream'],
      ['bild.JPEG', 'bild.JPEG', 'image/jpeg'],
    ];
    for (const [path, name, type] of table) {
      expect([fileNameFromPath(path), mimeTypeFor(fileNameFromPath(path))]).toStrictEqual([name, type]);
    }
  });
});

describe('server variants of the wrappers', () => {
  beforeEach(signIn);

  it('generates passwords in the page from the chosen alphabet', async () => {
    const table: Array<[boolean, boolean, boolean, boolean, RegExp]> = [
      [false, false, true, false, /^[0-9]{40}$/],
      [false, false, false, false, /^[a-zA-Z0-9]{40}$/],
      [true, false, false, false, /^[A-Z]{40}$/],
      [false, false, false, true, /^[!@#$%^&*()\-_=+[\]{}|;:,.<>?]{40}$/],
    ];
    for (const [upper, lower, digits, special, shape] of table) {
      expect(await api.generatePassword(40, upper, lower, digits, special)).toMatch(shape);
    }
    expect(await log()).toStrictEqual([]);
  });

  it('answers the timer fallbacks without a request', async () => {
    await expect(api.getTimerStatus()).resolves.toMatchObject({ is_running: false, timer_id: null, elapsed_seconds: 0 });
    await expect(api.getAllTimers()).resolves.toStrictEqual([]);
    await expect(api.restoreTimers()).resolves.toStrictEqual([]);
    expect(await log()).toStrictEqual([]);
  });

  it('needs a ticket for an attachment, taken from a draft id when not given', async () => {
    await expect(api.uploadAttachment('ticket_message', 'm1', '/tmp/a.pdf')).rejects.toBe(
      'E_VALIDATION: ticket id required for server-mode attachment upload',
    );
    const host = installFakeHost((command) => (command === 'plugin:fs|read_file' ? 'JVBERg==' : { data_base64: btoa('{"id":"a1"}'), content_type: 'application/json', status: 200 }));
    try {
      await expect(api.uploadAttachment('ticket_message', 'draft_t9', '/tmp/a.pdf')).resolves.toStrictEqual({ id: 'a1' });
    } finally {
      removeFakeHost();
    }
    const upload = host.calls.find((c) => c.command === 'server_fetch_binary')!;
    expect(upload.args).toMatchObject({
      url: `${fake.url}/api/tickets/t9/messages/draft_t9/attachments`,
      method: 'POST',
      fileData: 'JVBERg==',
      fileName: 'a.pdf',
      fieldName: 'file',
      mimeType: 'application/pdf',
    });
  });

  it('reaches the team wrappers', async () => {
    const invited = await api.inviteUser({ email: 'neu@example.org', display_name: 'Neu', role: 'techniker' });
    expect(invited.user_id).toBeTruthy();
    const users = await api.getUsers();
    expect(users.map((u) => u.email).sort()).toStrictEqual([FAKE_EMAIL, 'neu@example.org']);
    await api.removeUser(invited.user_id!);
    expect((await api.getUsers()).find((u) => u.id === invited.user_id)?.is_active).toBe(false);
    const created = await api.createApiToken({ name: 'CI', scopes: ['read:tickets', 'read:tenants'], expires_days: 7 });
    expect(created.token).toMatch(/^brisel_/);
    const [listed] = await api.getApiTokens();
    expect(listed).not.toHaveProperty('token');
    expect(listed.scopes).toStrictEqual(['read:tickets', 'read:tenants']);
    expect(created.token.startsWith(listed.token_preview.replace('…', ''))).toBe(true);
    await api.revokeApiToken(listed.id);
    expect((await api.getApiTokens())[0].revoked_at).toBeTruthy();
  });
});
