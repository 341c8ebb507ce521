// Secret fields in server mode against the real fake team server (no host:
// the page's own HTTP carries the requests).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useConnectionStore } from '../lib/connection-store';
import * as api from '../testing/command-api';
import { aesDecrypt, generateKeyHex } from './browser-crypto';
import { CREDENTIAL_SECRET_FIELDS, LICENSE_SECRET_FIELDS, encryptSecretFields } from './secret-fields';
import { type FakeTeamServer, fakeLog, leaveServerMode, openFakeSession, startFakeTeamServer } from '../test-support/fake-team';

const FIELD_KEY = generateKeyHex();
const FIELD_KEY_MISSING = 'E_FIELDKEY: field key not available — please log in again';
let fake: FakeTeamServer;

beforeAll(async () => {
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
afterEach(leaveServerMode);

/** The input with each encrypted member decrypted back, to compare with plain values. */
async function opened(input: Record<string, unknown>, key = FIELD_KEY) {
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(input)) {
    out[name] = name.endsWith('_encrypted') && value !== '' ? `sealed:${await aesDecrypt(value as string, key)}` : value;
  }
  return out;
}

describe('encryptSecretFields', () => {
  const server = (fieldKey: string | null) =>
    useConnectionStore.setState({ mode: 'server', serverUrl: 'http://127.0.0.1:9', fieldKey });

  it.each([
    ['credential: all three secrets', CREDENTIAL_SECRET_FIELDS, { name: 'VPN', password: 'p', notes: 'n', otp_secret: 'JBSW' },
      { name: 'VPN', password_encrypted: 'sealed:p', notes_encrypted: 'sealed:n', otp_secret_encrypted: 'sealed:JBSW' }],
    ['credential: an empty password clears', CREDENTIAL_SECRET_FIELDS, { name: 'VPN', password: '' },
      { name: 'VPN', password_encrypted: '' }],
    ['credential: absent and null stay', CREDENTIAL_SECRET_FIELDS, { name: 'VPN', notes: null },
      { name: 'VPN', notes: null }],
    ['credential: a non-text stays plain', CREDENTIAL_SECRET_FIELDS, { password: 42 }, { password: 42 }],
    ['licence: the key only', LICENSE_SECRET_FIELDS, { software_name: 'Office', license_key: 'K-1', notes: 'plain' },
      { software_name: 'Office', license_key_encrypted: 'sealed:K-1', notes: 'plain' }],
    ['licence: an empty key clears', LICENSE_SECRET_FIELDS, { license_key: '' }, { license_key_encrypted: '' }],
  ])('%s', async (_case, fields, input, expected) => {
    server(FIELD_KEY);
    const before = structuredClone(input);
    expect(await opened(await encryptSecretFields(input, fields))).toStrictEqual(expected);
    expect(input).toStrictEqual(before);
  });

  it('needs the field key only for something to encrypt, and passes local input unchanged', async () => {
    server(null);
    const plain = { name: 'VPN', username: 'admin' };
    expect(await encryptSecretFields(plain, CREDENTIAL_SECRET_FIELDS)).toBe(plain);
    expect(await encryptSecretFields({ password: '' }, CREDENTIAL_SECRET_FIELDS)).toStrictEqual({ password_encrypted: '' });
    await expect(encryptSecretFields({ name: 'VPN', notes: 'n' }, CREDENTIAL_SECRET_FIELDS)).rejects.toBe(FIELD_KEY_MISSING);
    leaveServerMode();
    const local = { password: 'p' };
    expect(await encryptSecretFields(local, CREDENTIAL_SECRET_FIELDS)).toBe(local);
  });
});

describe('secrets with the team server', () => {
  let tenantId: string;
  beforeEach(async () => {
    await openFakeSession(fake, FIELD_KEY);
    [{ id: tenantId }] = await fake.control('seed', { collection: 'tenants', rows: [{ name: 'Acme' }] });
    await fake.control('clear-log');
  });
  const bodies = async () => (await fakeLog(fake)).filter((l) => l.body).map((l) => JSON.parse(l.body!));

  it('sends credential secrets only encrypted and reveals them in the page', async () => {
    const created = (await api.createCredential({
      tenant_id: tenantId, name: 'VPN', password: 'Geheim-1 ü', notes: 'Notiz\nzwei',
    })) as api.Credential;
    const [sent] = await bodies();
    expect(Object.keys(sent).sort()).toStrictEqual(['name', 'notes_encrypted', 'password_encrypted', 'tenant_id']);
    expect(await aesDecrypt(sent.password_encrypted, FIELD_KEY)).toBe('Geheim-1 ü');
    expect(created.has_password).toBe(true);
    await expect(api.decryptPassword(created.id, 'reveal')).resolves.toBe('Geheim-1 ü');
    await expect(api.decryptNotes(created.id)).resolves.toBe('Notiz\nzwei');
    // The list carries flags, never the stored texts.
    const [listed] = await api.getCredentials(tenantId);
    expect([listed.has_password, listed.password_encrypted, listed.notes_encrypted]).toStrictEqual([true, undefined, undefined]);

    // An update with an empty password clears it on the server.
    await fake.control('clear-log');
    await api.updateCredential(created.id, { name: 'VPN', password: '', version: 1 });
    expect((await bodies())[0]).toStrictEqual({ name: 'VPN', password_encrypted: '', version: 1 });
    await expect(api.decryptPassword(created.id, 'copy')).rejects.toBe('No password stored');
  });

  it('sends the licence key only encrypted and reveals it', async () => {
    const created = (await api.createLicense({ tenant_id: tenantId, software_name: 'Office', license_key: 'AAAA-BBBB' })) as api.License;
    const [sent] = await bodies();
    expect([sent.license_key, typeof sent.license_key_encrypted]).toStrictEqual([undefined, 'string']);
    await expect(api.decryptLicenseKey(created.id, 'reveal')).resolves.toBe('AAAA-BBBB');
    const bare = (await api.createLicense({ tenant_id: tenantId, software_name: 'Frei' })) as api.License;
    await expect(api.decryptLicenseKey(bare.id, 'reveal')).rejects.toBe('No license key stored');
  });

  it('sends nothing without the field key, and reveals nothing after the lock', async () => {
    const created = (await api.createCredential({ tenant_id: tenantId, name: 'VPN', password: 'p' })) as api.Credential;
    await expect(api.decryptNotes(created.id)).rejects.toBe('No notes stored');
    useConnectionStore.getState().clearFieldKey();
    await fake.control('clear-log');
    await expect(api.createCredential({ tenant_id: tenantId, name: 'X', notes: 'n' })).rejects.toBe(FIELD_KEY_MISSING);
    await expect(api.updateLicense('l1', { license_key: 'K' })).rejects.toBe(FIELD_KEY_MISSING);
    await expect(api.decryptPassword(created.id, 'reveal')).rejects.toBe('Field key not available');
    expect(await fakeLog(fake)).toStrictEqual([]);
    // Plain members still go without a key.
    await expect(api.updateCredential(created.id, { name: 'Neu' })).resolves.toMatchObject({ name: 'Neu' });
  });

  it('fails a reveal under another key with the platform error', async () => {
    const created = (await api.createCredential({ tenant_id: tenantId, name: 'VPN', password: 'p' })) as api.Credential;
    useConnectionStore.getState().setFieldKey(generateKeyHex());
    await expect(api.decryptPassword(created.id, 'reveal')).rejects.toThrow();
  });
});
