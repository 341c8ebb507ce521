// Secret links against the real fake team server, and the sharing dialog
// reached from the credential card's menu.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import * as api from '../testing/command-api';
import { CredentialsPanel } from '../credentials/CredentialsPanel';
import { useConnectionStore } from '../lib/connection-store';
import { isOfflineResult } from '../lib/invoke';
import { setUpPanelTests } from '../test-support/panel';
import { type FakeTeamServer, fakeLog, leaveServerMode, openFakeSession, startFakeTeamServer } from '../test-support/fake-team';
import { aesDecrypt, generateKeyHex, sha256Hex } from '../server/browser-crypto';

const FIELD_KEY = generateKeyHex();
let fake: FakeTeamServer;

setUpPanelTests();
beforeAll(async () => {
  fake = await startFakeTeamServer();
});
afterAll(() => fake.stop());
beforeEach(() => openFakeSession(fake, FIELD_KEY));

const created = async (...request: Parameters<typeof api.createSecretLink>) => {
  const link = await api.createSecretLink(...request);
  if (isOfflineResult(link)) throw new Error('the link was kept offline');
  return link;
};
const sentLinks = async () =>
  (await fakeLog(fake)).filter((l) => l.path === '/api/secret-links').map((l) => JSON.parse(l.body!));

describe('createSecretLink', () => {
  it('sends only the hash of the token and the payload under the link key', async () => {
    const link = await created('Geheim ü');
    const m = link.url.match(/^(.*)\/secret\/([^#]+)#([0-9a-f]{32})\.([0-9a-f]{64})$/);
    expect(m).not.toBeNull();
    const [, base, id, token, key] = m!;
    expect([base, id]).toStrictEqual([fake.url, link.id]);
    const [sent] = await sentLinks();
    expect(sent).toStrictEqual({
      token_hash: await sha256Hex(token),
      payload_encrypted: sent.payload_encrypted,
      content_type: null,
      one_time: true,
      expires_hours: 24,
    });
    expect(await aesDecrypt(sent.payload_encrypted, key)).toBe('Geheim ü');
    // Neither the token, nor the key, nor the session's field key opens it.
    await expect(aesDecrypt(sent.payload_encrypted, FIELD_KEY)).rejects.toThrow();
    expect(JSON.stringify(sent)).not.toContain(token);
    expect(JSON.stringify(sent)).not.toContain(key);
  });

  it('sends a long text whole, with the chosen options', async () => {
    const long = 'z'.repeat(100_000);
    const link = await created(long, { contentType: 'VPN', oneTime: false, expiresHours: 720 });
    const [sent] = await sentLinks();
    expect([sent.content_type, sent.one_time, sent.expires_hours]).toStrictEqual(['VPN', false, 720]);
    expect(await aesDecrypt(sent.payload_encrypted, link.url.split('.').at(-1)!)).toBe(long);
  });

  it('refuses local mode without a request', async () => {
    leaveServerMode();
    await expect(api.createSecretLink('x')).rejects.toBe('E_VALIDATION: secret links require server mode');
    expect(await fakeLog(fake)).toStrictEqual([]);
  });
});

describe('the sharing dialog', () => {
  async function cardWithPassword(mode: 'server' | 'local' = 'server') {
    const [tenant] = await fake.control('seed', { collection: 'tenants', rows: [{ name: 'Acme' }] });
    const created = (await api.createCredential({ tenant_id: tenant.id, name: 'VPN', password: 'S3cret!' })) as api.Credential;
    await fake.control('clear-log');
    useConnectionStore.setState({ mode });
    await act(async () => {
      render(
        <CredentialsPanel records={[created]} openVersions={() => undefined} onEdit={() => undefined} onDelete={() => undefined} currency="€" />,
      );
    });
    return created;
  }
  const menuItems = async () => {
    fireEvent.contextMenu(document.querySelector('[data-credential="VPN"]')!);
    return within(await screen.findByRole('menu')).getAllByRole('menuitem');
  };

  it('opens from "Sicher senden" with the password and sends the chosen validity and flag', async () => {
    await cardWithPassword();
    const items = await menuItems();
    expect(items.map((b) => b.textContent)).toStrictEqual([
      'Passwort kopieren', 'Bearbeiten', 'Versionen', 'Klassifizieren', 'Sicher senden', 'Löschen',
    ]);
    await act(async () => fireEvent.click(items[4]));
    const dialog = await screen.findByTestId('secret-share-dialog');
    const text = within(dialog).getByRole('textbox') as HTMLTextAreaElement;
    expect(text.value).toBe('S3cret!');
    const create = within(dialog).getByRole('button', { name: 'Link erzeugen' });
    fireEvent.change(text, { target: { value: '  \n ' } });
    expect(create).toHaveProperty('disabled', true);
    fireEvent.change(text, { target: { value: 'S3cret! und mehr' } });
    expect((within(dialog).getByTestId('secret-share-hours') as HTMLSelectElement).value).toBe('24');
    fireEvent.change(within(dialog).getByTestId('secret-share-hours'), { target: { value: '168' } });
    const oneTime = within(dialog).getByRole('checkbox', { name: 'Nach einmaligem Öffnen löschen' }) as HTMLInputElement;
    expect(oneTime.checked).toBe(true);
    fireEvent.click(oneTime);
    await act(async () => fireEvent.click(create));
    const url = (await within(dialog).findByTestId('secret-share-url')) as HTMLInputElement;
    expect(url.value).toMatch(/\/secret\/[^#]+#[0-9a-f]{32}\.[0-9a-f]{64}$/);
    const [sent] = await sentLinks();
    expect([sent.content_type, sent.one_time, sent.expires_hours]).toStrictEqual(['VPN', false, 168]);
    expect(await aesDecrypt(sent.payload_encrypted, url.value.split('.').at(-1)!)).toBe('S3cret! und mehr');
    expect(within(dialog).getByText(/Der Link enthält den Schlüssel/)).toBeTruthy();
  });

  it('is not offered in local mode', async () => {
    await cardWithPassword('local');
    expect((await menuItems()).map((b) => b.textContent)).not.toContain('Sicher senden');
    fireEvent.keyDown(document, { key: 'Escape' });
  });
});
