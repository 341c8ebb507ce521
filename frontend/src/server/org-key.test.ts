// The organisation key against the real fake team server on 127.0.0.1, in
// each of its key modes. No host is installed, so the page's own HTTP carries
// every request.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeTeamServer } from '../../../e2e/fake-team-server/start.mjs';
import { aesDecrypt, aesEncrypt, deriveFieldKey, generateKeyHex } from './browser-crypto';
import {
  activateOrgKeyForNewOrg,
  changeServerPassword,
  createInviteKeyForUser,
  registerAtServer,
  resolveFieldKey,
  runOrgKeyMigration,
  signInToServer,
  type MigrationPhase,
} from './org-key';
import { openSession, seedTeamUser } from '../test-support/team-users';

type Fake = Awaited<ReturnType<typeof startFakeTeamServer>>;
interface Logged {
  method: string;
  path: string;
  body: string | null;
}
interface FakeState {
  users: { email: string; wrapped_org_key: string | null; invite_wrapped_org_key: string | null }[];
  orgs: Record<string, { org_key_version: number }>;
  rows: Record<string, Record<string, unknown>[]>;
}

let fake: Fake;
const ADMIN = 'admin@example.org';
// Each derivation takes 64 MiB and three passes: seconds on a busy machine.
const ARGON2_TIMEOUT = 120_000;
const MESSAGES = { inviteRequired: 'code needed', noKey: 'no key' };
const log = () => fake.log() as Promise<Logged[]>;
const fakeState = () => fake.control('state') as Promise<FakeState>;
const keyPaths = async () => (await log()).filter((l) => l.path.startsWith('/api/keys')).map((l) => `${l.method} ${l.path}`);

/** A seeded user with a session: the options every key operation takes, and the user's KEK. */
async function signedIn(seed: Parameters<typeof seedTeamUser>[1] = { email: ADMIN }) {
  const user = await seedTeamUser(fake, seed);
  const accessToken = await openSession(fake, seed.email, user.authKeyHex);
  await fake.control('clear-log');
  return { ...user, session: { serverUrl: fake.url, accessToken }, kek: { serverUrl: fake.url, accessToken, kekHex: user.kekHex } };
}

beforeAll(async () => {
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(async () => {
  await fake.reset();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('resolveFieldKey', () => {
  const orgKey = generateKeyHex();
  it.each([
    ['an old server without key endpoints', { keys: { missing: true } }, { orgKeyVersion: 1, orgKeyHex: orgKey }, 'legacy'],
    ['no version in the answer beside a wrapped key', { keys: { omit_version: true } }, { orgKeyVersion: 1, orgKeyHex: orgKey }, 'legacy'],
    ['a stored key not yet activated', {}, { orgKeyVersion: 0, orgKeyHex: orgKey }, 'legacy'],
    ['an active organisation key', {}, { orgKeyVersion: 1, orgKeyHex: orgKey }, 'org-key'],
    ['an active organisation without a key for the user', {}, { orgKeyVersion: 1 }, 'no-key'],
  ])('%s', async (_name, modes, seed, mode) => {
    if ('keys' in modes) await fake.control('keys', modes.keys as Record<string, unknown>);
    const { kek, kekHex } = await signedIn({ email: ADMIN, ...seed });
    const resolved = await resolveFieldKey(kek);
    const expected = { legacy: kekHex, 'org-key': orgKey, 'no-key': null }[mode];
    expect(resolved).toEqual({ mode, fieldKeyHex: expected });
  });

  it('stops the sign-in on any other failure of the key record', async () => {
    const { kek } = await signedIn();
    await fake.control('fail', { method: 'GET', prefix: '/api/keys/wrapped', status: 500, body: 'down' });
    await expect(resolveFieldKey(kek)).rejects.toBe('E_HTTP_500: down');
  });

  it('redeems an invitation once: the code, then the own wrapped copy', async () => {
    const admin = await signedIn({ email: ADMIN, orgKeyVersion: 1, orgKeyHex: orgKey });
    const invited = await seedTeamUser(fake, { email: 'new@example.org', role: 'member' });
    // The administrator puts the invitation copy on the server.
    const code = await createInviteKeyForUser({ ...admin.session, targetUserId: invited.id, fieldKeyHex: orgKey });
    expect(code).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    const session = { serverUrl: fake.url, accessToken: await openSession(fake, 'new@example.org', invited.authKeyHex) };
    const kek = { ...session, kekHex: invited.kekHex };

    expect(await resolveFieldKey(kek)).toEqual({ mode: 'invite-required', fieldKeyHex: null });
    expect(await resolveFieldKey({ ...kek, inviteCode: '  \n' })).toEqual({ mode: 'invite-required', fieldKeyHex: null });
    await fake.control('clear-log');
    // Pasted with a trailing line break.
    expect(await resolveFieldKey({ ...kek, inviteCode: `${code}\n` })).toEqual({ mode: 'org-key', fieldKeyHex: orgKey });
    expect(await keyPaths()).toEqual(['GET /api/keys/wrapped', 'PUT /api/keys/rewrap']);
    const stored = (await fakeState()).users.find((u) => u.email === 'new@example.org');
    expect(stored?.invite_wrapped_org_key).toBeNull();
    // The next sign-in needs no code.
    expect(await resolveFieldKey(kek)).toEqual({ mode: 'org-key', fieldKeyHex: orgKey });
  });

  it.each([
    ['not Base64', '***not base64***'],
    ['33 bytes', btoa(String.fromCharCode(...new Uint8Array(33)))],
  ])('refuses an invitation code that is %s and sends nothing', async (_name, code) => {
    const invited = await signedIn({ email: 'new@example.org', orgKeyVersion: 1, orgKeyHex: orgKey, inviteCode: btoa('x'.repeat(32)) });
    await expect(resolveFieldKey({ ...invited.kek, inviteCode: code })).rejects.toThrow('invalid invite code');
    expect(await keyPaths()).toEqual(['GET /api/keys/wrapped']);
  });
});

describe('activateOrgKeyForNewOrg', () => {
  it.each([
    ['activation at the first attempt', 0, 'org-key', 1],
    ['activation at the second attempt', 1, 'org-key', 1],
    ['activation failing twice', 2, 'legacy', 0],
  ])('%s', async (_name, failures, mode, version) => {
    const { kek, kekHex } = await signedIn();
    await fake.control('keys', { activate_failures: failures });
    const fieldKey = await activateOrgKeyForNewOrg(kek);
    if (mode === 'legacy') expect(fieldKey).toBe(kekHex);
    else expect(fieldKey).not.toBe(kekHex);
    const state = await fakeState();
    expect(state.orgs['org-1'].org_key_version).toBe(version);
    // The key stays stored either way, so a later migration continues with it.
    const wrapped = state.users[0].wrapped_org_key;
    expect(wrapped).toMatch(/^[A-Za-z0-9+/]{80}$/);
    const resolved = await resolveFieldKey(kek);
    expect(resolved.fieldKeyHex).toBe(mode === 'legacy' ? kekHex : fieldKey);
  });

  it('answers the KEK on an old server without key endpoints', async () => {
    const { kek, kekHex } = await signedIn();
    await fake.control('keys', { missing: true });
    expect(await activateOrgKeyForNewOrg(kek)).toBe(kekHex);
    expect(await keyPaths()).toEqual(['POST /api/keys/enable']);
  });
});

describe('sign-in and registration', () => {
  const PASSWORD = 'Kl4r-Wass3r!Berg-2026';

  it('registers with two fresh salts and signs in again to the same organisation key', async () => {
    const registered = await registerAtServer({ serverUrl: fake.url, email: ADMIN, password: PASSWORD, displayName: '' });
    expect(registered.authSalt).toMatch(/^[0-9a-f]{32}$/);
    expect(registered.fieldKeySalt).toMatch(/^[0-9a-f]{32}$/);
    expect(registered.authSalt).not.toBe(registered.fieldKeySalt);
    expect(registered.user).toMatchObject({ email: ADMIN, displayName: 'admin', role: 'admin' });
    const register = (await log()).find((l) => l.path === '/api/auth/register');
    expect(Object.keys(JSON.parse(register!.body!)).sort()).toEqual(['auth_key_hex', 'auth_salt', 'display_name', 'email', 'field_key_salt']);
    // The auth key that the server keeps never equals the KEK.
    expect(JSON.parse(register!.body!).auth_key_hex).not.toBe(await deriveFieldKey(PASSWORD, registered.fieldKeySalt));

    const again = await signInToServer({ serverUrl: fake.url, email: ADMIN, password: PASSWORD, messages: MESSAGES });
    expect(again.fieldKeyHex).toBe(registered.fieldKeyHex);
    await expect(
      signInToServer({ serverUrl: fake.url, email: ADMIN, password: `${PASSWORD}x`, messages: MESSAGES }),
    ).rejects.toBe('E_HTTP_401: invalid credentials');
  }, ARGON2_TIMEOUT);

  it('changes the password: refused in legacy mode, then new salts and the same organisation key', async () => {
    const registered = await registerAtServer({ serverUrl: fake.url, email: ADMIN, password: PASSWORD, displayName: 'Ada' });
    const change = (current: string, fieldKeyHex: string) =>
      changeServerPassword({
        serverUrl: fake.url,
        accessToken: registered.accessToken,
        authSalt: registered.authSalt,
        currentPassword: current,
        newPassword: 'N3ues-Passwort!2027',
        currentFieldKeyHex: fieldKeyHex,
      });
    const salts = await change(PASSWORD, registered.fieldKeyHex);
    expect(salts.newAuthSalt).not.toBe(registered.authSalt);
    expect(salts.newFieldKeySalt).not.toBe(registered.fieldKeySalt);
    const after = await signInToServer({ serverUrl: fake.url, email: ADMIN, password: 'N3ues-Passwort!2027', messages: MESSAGES });
    expect(after.fieldKeyHex).toBe(registered.fieldKeyHex);
    expect(after.fieldKeySalt).toBe(salts.newFieldKeySalt);

    // An organisation whose key was never activated.
    await fake.reset();
    await fake.control('keys', { activate_failures: 2 });
    const legacy = await registerAtServer({ serverUrl: fake.url, email: ADMIN, password: PASSWORD, displayName: '' });
    await expect(
      changeServerPassword({
        serverUrl: fake.url,
        accessToken: legacy.accessToken,
        authSalt: legacy.authSalt,
        currentPassword: PASSWORD,
        newPassword: 'N3ues-Passwort!2027',
        currentFieldKeyHex: legacy.fieldKeyHex,
      }),
    ).rejects.toBe('E_HTTP_409: Org key not active');
  }, ARGON2_TIMEOUT);
});

describe('runOrgKeyMigration', () => {
  type Row = Record<string, unknown> & { id: string };
  const seed = async (collection: string, rows: Record<string, unknown>[]) =>
    (await fake.control('seed', { collection, rows })) as Row[];

  async function legacyOrganisation(credentials: number) {
    const user = await signedIn();
    const under = (text: string) => aesEncrypt(text, user.kekHex);
    const [tenant] = await seed('tenants', [{ name: 'Acme', notes_encrypted: await under('tenant notes') }]);
    const rows = [];
    for (let i = 0; i < credentials; i++) rows.push({ tenant_id: tenant.id, name: `c${i}`, password_encrypted: await under(`pw${i}`) });
    await fake.control('seed', { collection: 'credentials', rows });
    await seed('licenses', [{ tenant_id: tenant.id, software_name: 'Office', license_key_encrypted: await under('KEY-1') }]);
    // A snapshot with its secrets in nested objects and arrays.
    await seed('trash', [
      {
        entity_type: 'credential',
        entity_data: {
          name: 'old',
          password_encrypted: await under('old pw'),
          history: [{ notes_encrypted: await under('old notes'), note: 'plain' }],
          nested: { deeper: { license_key_encrypted: await under('OLD-KEY') } },
          blank_encrypted: '',
        },
      },
      { entity_type: 'tenant', entity_data: null },
    ]);
    await fake.control('clear-log');
    return user;
  }

  it('sends 401 items in batches of 200, 200 and 1, re-encrypts stored rows and snapshots, then activates', async () => {
    const user = await legacyOrganisation(398);
    const progress: string[] = [];
    const onProgress = (phase: MigrationPhase, done: number, total: number) => progress.push(`${phase} ${done}/${total}`);
    const result = await runOrgKeyMigration({ ...user.kek, onProgress });
    expect(result).toMatchObject({ reencrypted: 401, skipped: 0 });
    expect(progress.filter((p) => !p.startsWith('scan ') || p === 'scan 0/0')).toEqual([
      'scan 0/0', 'reencrypt 200/401', 'reencrypt 400/401', 'reencrypt 401/401', 'activate 401/401',
    ]);
    // One job per tenant section and one for the trash.
    expect(progress.filter((p) => p.startsWith('scan ')).at(-1)).toBe('scan 4/4');
    const batches = (await log()).filter((l) => l.path === '/api/keys/reencrypt-batch').map((l) => JSON.parse(l.body!).items.length);
    expect(batches).toEqual([200, 200, 1]);
    expect((await keyPaths()).slice(-1)).toEqual(['POST /api/keys/activate']);

    const state = await fakeState();
    expect(state.orgs['org-1'].org_key_version).toBe(1);
    const ofk = result.ofkHex;
    expect(await aesDecrypt(state.rows.tenants[0].notes_encrypted as string, ofk)).toBe('tenant notes');
    expect(await aesDecrypt(state.rows.credentials[397].password_encrypted as string, ofk)).toBe('pw397');
    expect(await aesDecrypt(state.rows.licenses[0].license_key_encrypted as string, ofk)).toBe('KEY-1');
    const snapshot = state.rows.trash[0].entity_data as {
      name: string; password_encrypted: string; history: { notes_encrypted: string; note: string }[];
      nested: { deeper: { license_key_encrypted: string } }; blank_encrypted: string;
    };
    expect(snapshot.name).toBe('old');
    expect(snapshot.history[0].note).toBe('plain');
    expect(snapshot.blank_encrypted).toBe('');
    expect(await aesDecrypt(snapshot.password_encrypted, ofk)).toBe('old pw');
    expect(await aesDecrypt(snapshot.history[0].notes_encrypted, ofk)).toBe('old notes');
    expect(await aesDecrypt(snapshot.nested.deeper.license_key_encrypted, ofk)).toBe('OLD-KEY');
    // The user's own wrapped copy now resolves to the organisation key.
    expect(await resolveFieldKey(user.kek)).toEqual({ mode: 'org-key', fieldKeyHex: ofk });
    await expect(runOrgKeyMigration(user.kek)).rejects.toThrow('Org key already active');
  });

  it('resumes an interrupted run with the stored key: nothing re-encrypted twice, nothing skipped', async () => {
    const user = await legacyOrganisation(3);
    // A value another user encrypted under a key this user cannot read.
    const [foreign] = await seed('tenants', [{ name: 'Beta', notes_encrypted: await aesEncrypt('theirs', generateKeyHex()) }]);
    await fake.control('fail', { method: 'POST', prefix: '/api/keys/activate', status: 503, body: 'busy' });
    await expect(runOrgKeyMigration(user.kek)).rejects.toBe('E_HTTP_503: busy');
    const state = await fakeState();
    expect(state.orgs['org-1'].org_key_version).toBe(0);

    const second = await runOrgKeyMigration(user.kek);
    expect(second).toMatchObject({ reencrypted: 0, skipped: 1 });
    const after = await fakeState();
    expect(after.orgs['org-1'].org_key_version).toBe(1);
    expect(after.rows.tenants.find((t) => t.id === foreign.id)?.notes_encrypted).toBe(
      state.rows.tenants.find((t) => t.id === foreign.id)?.notes_encrypted,
    );
    expect(await aesDecrypt(after.rows.credentials[2].password_encrypted as string, second.ofkHex)).toBe('pw2');
  });
});
