// The migration of a local vault against the real fake team server on
// 127.0.0.1: the local vault is a small fixture behind the readers, the server
// requests go through serverRequest with the page's own HTTP (no host).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore } from '../lib/connection-store';
import { aesDecrypt, generateInviteCode, generateKeyHex } from './browser-crypto';
import { serverRequest } from './http-client';
import {
  EMAIL_PASSWORD_NOT_MIGRATED,
  NO_FIELD_KEY,
  idempotencyKey,
  loadMigrationMap,
  mapStorageKey,
  runMigration,
  type LocalReaders,
  type MigrationResult,
} from './migration';
import { type FakeTeamServer, type LoggedRequest, fakeLog, leaveServerMode, startFakeTeamServer } from '../test-support/fake-team';
import { openSession, seedTeamUser } from '../test-support/team-users';

type Row = Record<string, unknown>;
interface FakeState {
  rows: Record<string, Row[]>;
}

const EMAIL = 'admin@example.org';
const PASSWORD = 'correct horse battery staple';
// Each run derives two keys of 64 MiB and three passes: seconds on a busy machine.
const ARGON2_TIMEOUT = 180_000;
let fake: FakeTeamServer;

/** A local vault: two tenants and one record or more of every kind, some members missing or null. */
function vault() {
  const perTenant = (rows: Record<string, Row[]>) => (tenantId: string) => Promise.resolve(rows[tenantId] ?? []);
  const calls: string[] = [];
  const secret = (what: string, values: Record<string, string>) => (id: string) => {
    calls.push(`${what} ${id}`);
    return id in values ? Promise.resolve(values[id]) : Promise.reject(`E_NOT_FOUND: no ${what} for ${id}`);
  };
  const data = {
    tenants: [
      { id: 't1', name: 'Alpha GmbH', color: '#ff0000', city: null, custom_fields: '{"sla":"gold"}', notes: 'VIP' },
      { id: 't2', name: 'Beta KG', custom_fields: null },
    ] as Row[],
    credentials: {
      t1: [
        { id: 'c1', name: 'Router', type: 'ssh', host: '10.0.0.1', port: 22, username: 'admin', has_password: true, notes_preview: 'Rack 2', strength: 3, tags: null },
        { id: 'c2', name: 'Wiki', has_password: false, notes_preview: null },
      ],
    } as Record<string, Row[]>,
    passwords: { c1: 'S3cret!pw' } as Record<string, string>,
    notes: { c1: 'Rack 2, port 7' } as Record<string, string>,
    licenses: { t1: [{ id: 'l1', software_name: 'Office', has_license_key: true, cost: 12.5 }] } as Record<string, Row[]>,
    licenseKeys: { l1: 'KEY-123-456' } as Record<string, string>,
    contracts: { t1: [{ id: 'k1', type: 'service', title: 'Wartung', auto_renew: true, duration_months: 12 }] },
    infrastructure: {
      t1: [
        { id: 'i1', type: 'firewall', name: 'FW', provider: null },
        { id: 'i2', type: 'switch', name: 'Core-Switch' },
      ],
    } as Record<string, Row[]>,
    connections: { t1: [{ id: 'x1', from_id: 'i1', to_id: 'i2', connection_type: 'ethernet', label: 'uplink' }] },
    documents: { t2: [{ id: 'd1', title: 'Handbuch', content: '# Start', status: 'draft', tags: null }] },
    timeEntries: { t1: [{ id: 'e1', task: 'Setup', started_at: '2026-01-05T08:00:00Z', duration_seconds: 3600 }] },
    risks: { t1: [{ id: 'r1', category: 'it', risk_name: 'Ransomware', probability: 3, impact: 5 }] },
    backups: { t2: [{ id: 'b1', name: 'Nightly', type: 'full', retention_days: 30 }] },
    tickets: [
      { id: 'tk1', tenant_id: 't1', subject: 'Drucker', status: 'closed', priority: 'high', sender_email: 'a@example.org' },
      { id: 'tk2', tenant_id: null, subject: 'Anfrage', status: 'open', priority: 'normal' },
    ] as Row[],
    messages: {
      tk1: [
        { id: 'm1', direction: 'inbound', body_text: 'Geht nicht', sender_name: 'Anna' },
        { id: 'm2', direction: 'outbound', body_text: null },
      ],
    } as Record<string, Row[]>,
    emailAccounts: [{ id: 'a1', label: 'Support', imap_host: '127.0.0.1', imap_port: 993, imap_tls: true, smtp_host: '127.0.0.1', smtp_port: 465, smtp_tls: true, email_address: 'support@example.org', username: 'support', poll_interval_seconds: 300 }] as Row[],
  };
  const readers: LocalReaders = {
    getTenants: () => Promise.resolve(data.tenants),
    getCredentials: perTenant(data.credentials),
    decryptPassword: secret('password', data.passwords),
    decryptNotes: secret('notes', data.notes),
    getLicenses: perTenant(data.licenses),
    decryptLicenseKey: secret('key', data.licenseKeys),
    getContracts: perTenant(data.contracts),
    getInfrastructure: perTenant(data.infrastructure),
    getInfraConnections: perTenant(data.connections),
    getDocuments: perTenant(data.documents),
    getTimeEntries: perTenant(data.timeEntries),
    getRiskAssessments: perTenant(data.risks),
    getBackupSolutions: perTenant(data.backups),
    getTickets: () => Promise.resolve(data.tickets),
    getTicket: (id) => Promise.resolve({ ticket: data.tickets.find((t) => t.id === id), messages: data.messages[id] ?? [] }),
    getEmailAccounts: () => Promise.resolve(data.emailAccounts),
  };
  return { data, readers, calls };
}

/** A signed-in session in the store, as the settings have it before a run. */
async function signIn(seed: Omit<Parameters<typeof seedTeamUser>[1], 'email' | 'password'> = {}) {
  const user = await seedTeamUser(fake, { email: EMAIL, password: PASSWORD, ...seed });
  const token = await openSession(fake, EMAIL, user.authKeyHex);
  const store = useConnectionStore.getState();
  store.setMode('server');
  store.setServerUrl(fake.url);
  store.setTokens(token, null);
  store.setAuthInfo({ userId: user.id, orgId: 'org-1', role: 'admin', email: EMAIL, displayName: null, authSalt: user.authSalt, fieldKeySalt: user.fieldKeySalt });
  await fake.control('clear-log');
  return user;
}

function migrate(readers: LocalReaders, password = PASSWORD) {
  const { serverUrl, userEmail, authSalt, setTokens } = useConnectionStore.getState();
  return runMigration({
    readers,
    request: serverRequest,
    serverUrl,
    email: userEmail,
    authSalt,
    password,
    storage: localStorage,
    onTokens: setTokens,
  });
}

const complete = (result: MigrationResult) => {
  if (result.outcome !== 'complete') throw new Error(`run ended ${result.outcome}: ${'error' in result ? result.error : ''}`);
  return result;
};
const fakeState = () => fake.control('state') as Promise<FakeState>;
const posts = (log: LoggedRequest[]) => log.filter((l) => l.method === 'POST' && !l.path.startsWith('/api/auth'));
const dataRequests = (log: LoggedRequest[]) => log.filter((l) => !l.path.startsWith('/api/auth') && !l.path.startsWith('/api/keys'));
const stored = (state: FakeState, name: string) => state.rows[name] ?? [];
const byName = (rows: Row[], member: string, value: unknown) => rows.find((r) => r[member] === value)!;

beforeAll(async () => {
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(async () => {
  leaveServerMode();
  localStorage.clear();
  await fake.reset();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('runMigration', () => {
  it('moves every kind in step order under the mapped tenants, legacy key, with keys and map', { timeout: ARGON2_TIMEOUT }, async () => {
    const { kekHex } = await signIn();
    const { readers } = vault();
    const result = complete(await migrate(readers));

    const sent = posts(await fakeLog(fake));
    const state = await fakeState();
    const [alpha, beta] = ['Alpha GmbH', 'Beta KG'].map((n) => byName(stored(state, 'tenants'), 'name', n).id as string);
    const tk1 = byName(stored(state, 'tickets'), 'subject', 'Drucker').id;
    expect(sent.map((l) => `${l.path.replace(alpha, 'A').replace(beta, 'B').replace(String(tk1), 'TK1')} ${l.idempotency_key}`)).toEqual([
      `/api/tenants ${idempotencyKey('tenant', 't1')}`,
      '/api/tenants migrate-tenant-t2',
      '/api/tenants/A/credentials migrate-credential-c1',
      '/api/tenants/A/credentials migrate-credential-c2',
      '/api/tenants/A/licenses migrate-license-l1',
      '/api/tenants/A/contracts migrate-contract-k1',
      '/api/tenants/A/infrastructure migrate-infrastructure-i1',
      '/api/tenants/A/infrastructure migrate-infrastructure-i2',
      '/api/tenants/A/infra-connections migrate-infra_connection-x1',
      '/api/tenants/B/documents migrate-document-d1',
      '/api/tenants/A/time-entries migrate-time_entry-e1',
      '/api/tenants/A/risks migrate-risk-r1',
      '/api/tenants/B/backup-solutions migrate-backup_solution-b1',
      '/api/tickets migrate-ticket-tk1',
      '/api/tickets/TK1/messages migrate-ticket_message-m1',
      '/api/tickets/TK1/messages migrate-ticket_message-m2',
      '/api/tickets migrate-ticket-tk2',
      '/api/email-accounts migrate-email_account-a1',
    ]);

    // Members: named ones only, missing and null ones left out; secrets under the session's key.
    expect(JSON.parse(sent[0].body!)).toEqual({ name: 'Alpha GmbH', color: '#ff0000', notes: 'VIP', custom_fields: { sla: 'gold' } });
    expect(JSON.parse(sent[1].body!)).toEqual({ name: 'Beta KG' });
    const router = byName(stored(state, 'credentials'), 'name', 'Router');
    expect(router).toMatchObject({ tenant_id: alpha, type: 'ssh', host: '10.0.0.1', port: 22, username: 'admin', strength: 3 });
    expect(await aesDecrypt(router.password_encrypted as string, kekHex)).toBe('S3cret!pw');
    expect(await aesDecrypt(router.notes_encrypted as string, kekHex)).toBe('Rack 2, port 7');
    expect(Object.keys(JSON.parse(sent[3].body!))).toEqual(['name']);
    expect(await aesDecrypt(stored(state, 'licenses')[0].license_key_encrypted as string, kekHex)).toBe('KEY-123-456');
    const [fw, sw] = ['FW', 'Core-Switch'].map((n) => byName(stored(state, 'infrastructure'), 'name', n).id);
    expect(stored(state, 'infra-connections')[0]).toMatchObject({ tenant_id: alpha, from_id: fw, to_id: sw, connection_type: 'ethernet', label: 'uplink' });
    expect(stored(state, 'documents')[0]).toMatchObject({ tenant_id: beta, title: 'Handbuch', content: '# Start', status: 'draft' });
    expect(stored(state, 'contracts')[0]).toMatchObject({ title: 'Wartung', auto_renew: true, duration_months: 12 });
    expect(stored(state, 'time-entries')[0]).toMatchObject({ task: 'Setup', duration_seconds: 3600 });
    expect(stored(state, 'risks')[0]).toMatchObject({ risk_name: 'Ransomware', probability: 3, impact: 5 });
    expect(stored(state, 'backup-solutions')[0]).toMatchObject({ tenant_id: beta, name: 'Nightly', retention_days: 30 });
    expect(byName(stored(state, 'tickets'), 'subject', 'Drucker')).toMatchObject({ tenant_id: alpha, status: 'closed', priority: 'high', message_count: 2 });
    const open = byName(stored(state, 'tickets'), 'subject', 'Anfrage');
    expect(open.tenant_id).toBeNull();
    expect(open.status).toBe('open');
    expect(stored(state, 'ticket_messages').map((m) => [m.direction, m.body_text])).toEqual([
      ['inbound', 'Geht nicht'],
      ['outbound', ''],
    ]);
    expect(stored(state, 'email-accounts')[0]).toMatchObject({ label: 'Support', password: '', poll_interval_seconds: 300 });

    // Only the closed ticket's status is set; the smoke test reads the migrated password back.
    const log = await fakeLog(fake);
    expect(log.filter((l) => l.method === 'PUT').map((l) => [l.path, l.body])).toEqual([[`/api/tickets/${tk1}`, '{"status":"closed"}']]);
    expect(log.at(-1)).toMatchObject({ method: 'GET', path: `/api/credentials/${router.id}` });
    expect(result.smokeTest).toBe('ok');
    expect(result.skipped).toEqual([{ label: 'E-Mail-Konten: Support', error: EMAIL_PASSWORD_NOT_MIGRATED }]);
    expect(result.steps.map((s) => [s.label, s.status, s.count])).toEqual([
      ['Mandanten', 'done', 2], ['Zugänge', 'done', 2], ['Lizenzen', 'done', 1], ['Verträge', 'done', 1],
      ['Infrastruktur', 'done', 2], ['Dokumente', 'done', 1], ['Zeiterfassung', 'done', 1], ['Risiken', 'done', 1],
      ['Backup-Lösungen', 'done', 1], ['Tickets', 'done', 2], ['E-Mail-Konten', 'done', 1],
    ]);

    const map = loadMigrationMap(localStorage, fake.url);
    expect(localStorage.getItem(mapStorageKey(fake.url))).not.toBeNull();
    expect(map.tenantIdMap).toEqual({ t1: alpha, t2: beta });
    expect(map.infraIdMap).toEqual({ i1: fw, i2: sw });
    expect(Object.keys(map.ticketIdMap)).toEqual(['tk1', 'tk2']);
    expect(map.migrated).toEqual({
      credentials: ['c1', 'c2'], licenses: ['l1'], contracts: ['k1'], infra_connections: ['x1'], documents: ['d1'],
      time_entries: ['e1'], risks: ['r1'], backup_solutions: ['b1'], email_accounts: ['a1'],
    });
    // The check's fresh tokens replaced the session's.
    expect(useConnectionStore.getState().accessToken).toBe(/^Bearer (.+)$/.exec(log.at(-1)!.authorization!)![1]);

    // A second run finds everything in the map and sends no record (nor checks one).
    await fake.control('clear-log');
    const again = complete(await migrate(readers));
    expect(dataRequests(await fakeLog(fake))).toEqual([]);
    expect(again.smokeTest).toBeNull();
    expect(again.steps.map((s) => s.count)).toEqual([2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  });

  it('encrypts with the active team key, which server-mode reads decrypt with', { timeout: ARGON2_TIMEOUT }, async () => {
    const orgKey = generateKeyHex();
    const { kekHex } = await signIn({ orgKeyVersion: 1, orgKeyHex: orgKey });
    const result = complete(await migrate(vault().readers));
    expect(result.smokeTest).toBe('ok');
    const state = await fakeState();
    const router = byName(stored(state, 'credentials'), 'name', 'Router');
    expect(await aesDecrypt(router.password_encrypted as string, orgKey)).toBe('S3cret!pw');
    expect(await aesDecrypt(stored(state, 'licenses')[0].license_key_encrypted as string, orgKey)).toBe('KEY-123-456');
    await expect(aesDecrypt(router.password_encrypted as string, kekHex)).rejects.toBeTruthy();
  });

  it.each([
    ['an account with only an invitation copy of the key', { orgKeyVersion: 1, orgKeyHex: generateKeyHex(), inviteCode: generateInviteCode() }, PASSWORD, NO_FIELD_KEY],
    ['an active team key without a copy for the account', { orgKeyVersion: 1 }, PASSWORD, NO_FIELD_KEY],
    ['a wrong server password', {}, 'not the password', 'E_HTTP_401: invalid credentials'],
  ])('stops before any record for %s', { timeout: ARGON2_TIMEOUT }, async (_name, seed, password, error) => {
    await signIn(seed);
    const { readers, calls } = vault();
    const result = await migrate(readers, password);
    expect(result).toEqual({ outcome: 'password-failed', error });
    expect(dataRequests(await fakeLog(fake))).toEqual([]);
    expect(calls).toEqual([]);
    expect(localStorage.getItem(mapStorageKey(fake.url))).toBeNull();
  });

  it('stops on a locked local vault before the password check and sends nothing', async () => {
    await signIn();
    const { readers } = vault();
    readers.getTenants = () => Promise.reject('E_AUTH: vault locked');
    expect(await migrate(readers)).toEqual({ outcome: 'vault-locked', error: 'E_AUTH: vault locked' });
    expect(await fakeLog(fake)).toEqual([]);
  });

  it('fails the run on a failing local read and marks the running step', { timeout: ARGON2_TIMEOUT }, async () => {
    await signIn();
    const { readers } = vault();
    readers.getLicenses = () => Promise.reject('E_DB: disk I/O error');
    const result = await migrate(readers);
    expect(result.outcome).toBe('failed');
    if (result.outcome !== 'failed') return;
    expect(result.error).toBe('E_DB: disk I/O error');
    expect(result.steps.map((s) => s.status)).toEqual(['done', 'done', 'error', ...Array(8).fill('pending')]);
  });

  it('shows no check result when no credential has a password; a failing secret read sends the record without it', { timeout: ARGON2_TIMEOUT }, async () => {
    await signIn();
    const { readers, data } = vault();
    data.credentials.t1 = [{ id: 'c3', name: 'Mail', has_password: true, notes_preview: null }];
    delete data.passwords.c1;
    const result = complete(await migrate(readers));
    expect(result.smokeTest).toBeNull();
    expect(result.skipped[0]).toEqual({ label: 'Zugänge: Mail (password)', error: 'E_NOT_FOUND: no password for c3' });
    expect(Object.keys(byName(stored(await fakeState(), 'credentials'), 'name', 'Mail'))).not.toContain('password_encrypted');
  });
});

describe('resuming an interrupted migration', () => {
  it('sends only the records missing from the map after the server failed from the n-th record on', { timeout: ARGON2_TIMEOUT }, async () => {
    await signIn();
    const { readers } = vault();
    await fake.control('migration-faults', { fail_after: 7 });
    const first = complete(await migrate(readers));
    // The item after the seventh record failed, so its connection waits without an entry.
    expect(first.skipped.map((s) => s.label)).toEqual([
      'Infrastruktur: Core-Switch', 'Dokumente: Handbuch', 'Zeiterfassung: Setup', 'Risiken: Ransomware',
      'Backup-Lösungen: Nightly', 'Tickets: Drucker', 'Tickets: Anfrage', 'E-Mail-Konten: Support',
    ]);
    expect(first.smokeTest).toBe('failed');
    expect(loadMigrationMap(localStorage, fake.url).migrated.infra_connections).toBeUndefined();

    await fake.control('migration-faults', {});
    await fake.control('clear-log');
    complete(await migrate(readers));
    expect(posts(await fakeLog(fake)).map((l) => l.idempotency_key)).toEqual([
      'migrate-infrastructure-i2', 'migrate-infra_connection-x1', 'migrate-document-d1', 'migrate-time_entry-e1',
      'migrate-risk-r1', 'migrate-backup_solution-b1', 'migrate-ticket-tk1', 'migrate-ticket_message-m1',
      'migrate-ticket_message-m2', 'migrate-ticket-tk2', 'migrate-email_account-a1',
    ]);
    const state = await fakeState();
    expect(stored(state, 'tenants')).toHaveLength(2);
    expect(stored(state, 'credentials')).toHaveLength(2);
    expect(stored(state, 'infrastructure')).toHaveLength(2);
    expect(stored(state, 'infra-connections')).toHaveLength(1);
    expect(stored(state, 'tickets')).toHaveLength(2);
    expect(stored(state, 'ticket_messages')).toHaveLength(2);
    expect(stored(state, 'email-accounts')).toHaveLength(1);
  });

  it('does not send a ticket again whose messages failed', { timeout: ARGON2_TIMEOUT }, async () => {
    await signIn();
    const { readers } = vault();
    await fake.control('fail', { method: 'POST', prefix: '/api/tickets/', count: 2, status: 500, body: 'message store down' });
    const first = complete(await migrate(readers));
    expect(first.skipped.slice(0, 2)).toEqual([
      { label: 'Tickets: Drucker (message)', error: 'E_HTTP_500: message store down' },
      { label: 'Tickets: Drucker (message)', error: 'E_HTTP_500: message store down' },
    ]);
    expect(first.steps[9].count).toBe(2);
    await fake.control('clear-log');
    complete(await migrate(readers));
    expect(posts(await fakeLog(fake)).filter((l) => l.path.startsWith('/api/tickets'))).toEqual([]);
    expect(stored(await fakeState(), 'tickets')).toHaveLength(2);
  });

  it('leaves out a connection with an unmapped end without an entry, and sends it once both ends arrived', { timeout: ARGON2_TIMEOUT }, async () => {
    await signIn();
    const { readers } = vault();
    const [serverTenant] = (await fake.control('seed', { collection: 'tenants', rows: [{ name: 'Alpha GmbH' }] })) as Row[];
    localStorage.setItem(mapStorageKey(fake.url), JSON.stringify({ tenantIdMap: { t1: serverTenant.id, t2: serverTenant.id } }));
    await fake.control('fail', { method: 'POST', prefix: `/api/tenants/${serverTenant.id}/infrastructure`, count: 1, status: 500, body: 'no' });
    const first = complete(await migrate(readers));
    expect(first.skipped.map((s) => s.label)).toEqual(['Infrastruktur: FW', 'E-Mail-Konten: Support']);
    expect(stored(await fakeState(), 'infra-connections')).toEqual([]);
    await fake.control('clear-log');
    complete(await migrate(readers));
    expect(posts(await fakeLog(fake)).map((l) => l.idempotency_key)).toEqual(['migrate-infrastructure-i1', 'migrate-infra_connection-x1']);
  });

  it('stores a record once when its answer was lost and the resumed run sends it again', { timeout: ARGON2_TIMEOUT }, async () => {
    await signIn();
    const { readers } = vault();
    await fake.control('migration-faults', { drop_after_store: { prefix: '/api/tenants/', count: 1 } });
    const first = complete(await migrate(readers));
    expect(first.skipped[0].label).toBe('Zugänge: Router');
    expect(first.skipped[0].error).toMatch(/^E_NETWORK/);
    expect(stored(await fakeState(), 'credentials')).toHaveLength(2);

    await fake.control('clear-log');
    complete(await migrate(readers));
    expect(posts(await fakeLog(fake)).map((l) => l.idempotency_key)).toEqual(['migrate-credential-c1']);
    const credentials = stored(await fakeState(), 'credentials');
    expect(credentials.map((c) => c.name).sort()).toEqual(['Router', 'Wiki']);
    expect(loadMigrationMap(localStorage, fake.url).migrated.credentials).toEqual(['c2', 'c1']);
  });
});

describe('loadMigrationMap', () => {
  it.each([
    ['nothing stored', null],
    ['unreadable JSON', '{not json'],
    ['another shape', '[1,2]'],
    ['members of the wrong kind', '{"tenantIdMap":[],"migrated":{"credentials":"c1"}}'],
  ])('%s counts as four empty members', (_name, stored) => {
    if (stored !== null) localStorage.setItem(mapStorageKey('https://srv.example'), stored);
    expect(loadMigrationMap(localStorage, 'https://srv.example')).toEqual({ tenantIdMap: {}, infraIdMap: {}, ticketIdMap: {}, migrated: {} });
  });
});
