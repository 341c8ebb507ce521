// The fake team server stays faithful to the back end: the rows it answers
// carry every member of the back end's answers to the same commands, so the
// same views show both. The back end answers through brisel-invoke on a
// fresh vault.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startFakeTeamServer } from '../fake-team-server/start.mjs';

const buildDir = resolve(process.env.BRISEL_BUILD_DIR ?? 'build');
const invokeTool = join(buildDir, 'tools', 'brisel-invoke');

function invokeAll(dir, requests) {
  const input = requests.map((r) => JSON.stringify(r)).join('\n') + '\n';
  const out = execFileSync(invokeTool, ['--data-dir', dir], { input, stdio: ['pipe', 'pipe', 'ignore'] });
  return out.toString().trim().split('\n').map((line) => JSON.parse(line));
}

test('rows carry the back end members for tenants, credentials, licences and tickets', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'brisel-fake-faithful-'));
  const fake = await startFakeTeamServer();
  t.after(async () => {
    await fake.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  const password = 'Sehr-sicheres-Passwort-1!';
  const [, tenantAnswer] = invokeAll(dir, [
    { cmd: 'setup_master_password', args: { password } },
    { cmd: 'create_tenant', args: { input: { name: 'Acme' } } },
  ]);
  const tenantId = tenantAnswer.ok.id;
  const local = invokeAll(dir, [
    { cmd: 'unlock', args: { password } },
    { cmd: 'create_credential', args: { input: { tenant_id: tenantId, name: 'VPN', username: 'u', password: 'p' } } },
    { cmd: 'create_license', args: { input: { tenant_id: tenantId, software_name: 'Office', license_key: 'K' } } },
    { cmd: 'create_ticket', args: { input: { tenant_id: tenantId, subject: 'Drucker' } } },
    { cmd: 'get_tenants', args: {} },
    { cmd: 'get_credentials', args: { tenantId } },
    { cmd: 'get_licenses', args: { tenantId } },
    { cmd: 'get_tickets', args: { tenantId: null, status: null } },
  ]).slice(1);
  for (const answer of local) assert.ok('ok' in answer, JSON.stringify(answer));

  await fake.control('users', { email: 'a@example.org', auth_key_hex: 'aa' });
  const login = await fetch(`${fake.url}/api/auth/login`, {
    method: 'POST',
    body: JSON.stringify({ email: 'a@example.org', auth_key_hex: 'aa' }),
  }).then((r) => r.json());
  const call = (method, path, body) =>
    fetch(fake.url + path, {
      method,
      headers: { Authorization: `Bearer ${login.access_token}`, 'Idempotency-Key': crypto.randomUUID() },
      body: body === undefined ? undefined : JSON.stringify(body),
    }).then((r) => r.json());
  const tenant = await call('POST', '/api/tenants', { name: 'Acme' });
  const remote = [
    await call('POST', `/api/tenants/${tenant.id}/credentials`, {
      tenant_id: tenant.id, name: 'VPN', username: 'u', password_encrypted: 'AAAA',
    }),
    await call('POST', `/api/tenants/${tenant.id}/licenses`, {
      tenant_id: tenant.id, software_name: 'Office', license_key_encrypted: 'AAAA',
    }),
    await call('POST', '/api/tickets', { tenant_id: tenant.id, subject: 'Drucker' }),
    await call('GET', '/api/tenants'),
    await call('GET', `/api/tenants/${tenant.id}/credentials`),
    await call('GET', `/api/tenants/${tenant.id}/licenses`),
    await call('GET', '/api/tickets'),
  ];
  const names = ['credential', 'licence', 'ticket', 'tenant list', 'credential list', 'licence list', 'ticket list'];
  names.forEach((name, i) => {
    const backEnd = Array.isArray(local[i].ok) ? local[i].ok[0] : local[i].ok;
    const fakeRow = Array.isArray(remote[i]) ? remote[i][0] : remote[i];
    const missing = Object.keys(backEnd).filter((k) => !(k in fakeRow));
    assert.deepEqual(missing, [], `${name}: members missing from the fake's row`);
  });
  // The derived flags follow the stored secret texts; lists never carry those texts.
  assert.equal(remote[0].has_password, true);
  assert.equal(remote[1].has_license_key, true);
  assert.equal(remote[4][0].password_encrypted, undefined);
  const single = await call('GET', `/api/credentials/${remote[0].id}`);
  assert.equal(single.password_encrypted, 'AAAA');
});
