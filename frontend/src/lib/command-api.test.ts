import { afterEach, describe, expect, it } from 'vitest';
import * as api from './command-api';
import { invokeCommand, isOfflineResult, isWriteCommand } from './invoke';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { useConnectionStore } from './connection-store';

afterEach(removeFakeHost);

describe('command catalogue argument shapes', () => {
  // wrapper call → command name and the exact argument object on the wire
  const table: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['getAppMode', () => api.getAppMode(), 'get_app_mode', {}],
    ['getSetting', () => api.getSetting('theme'), 'get_setting', { key: 'theme' }],
    ['setSetting', () => api.setSetting('currency', '$'), 'set_setting', { key: 'currency', value: '$' }],
    ['getAllSettings', () => api.getAllSettings(), 'get_all_settings', {}],
    ['setSettingsBulk', () => api.setSettingsBulk({ a: '1', b: '2' }), 'set_settings_bulk', { entries: { a: '1', b: '2' } }],
    ['frontendLog', () => api.frontendLog('warn', 'Ctx', 'msg'), 'frontend_log', { level: 'warn', context: 'Ctx', message: 'msg' }],
    ['checkFirstRun', () => api.checkFirstRun(), 'check_first_run', {}],
    ['setupMasterPassword', () => api.setupMasterPassword('pw'), 'setup_master_password', { password: 'pw' }],
    ['unlock', () => api.unlock('pw'), 'unlock', { password: 'pw' }],
    ['lock', () => api.lock(), 'lock', {}],
    ['checkPasswordStrength', () => api.checkPasswordStrength('pw'), 'check_password_strength', { password: 'pw' }],
    ['generateRecoveryKey', () => api.generateRecoveryKey('pw'), 'generate_recovery_key', { masterPassword: 'pw' }],
    ['unlockWithRecovery', () => api.unlockWithRecovery('ABCD-EFGH'), 'unlock_with_recovery', { key: 'ABCD-EFGH' }],
    ['listVaults', () => api.listVaults(), 'list_vaults', {}],
    ['createVault', () => api.createVault('Zweit', 'pw'), 'create_vault', { name: 'Zweit', password: 'pw' }],
    ['switchVault', () => api.switchVault('vault-1', 'pw'), 'switch_vault', { vaultId: 'vault-1', password: 'pw' }],
    ['deleteVault', () => api.deleteVault('vault-1'), 'delete_vault', { vaultId: 'vault-1' }],
    ['getTenants', () => api.getTenants(), 'get_tenants', {}],
    [
      'createTenant',
      () => api.createTenant({ name: 'Acme', customer_number: 'K-001' }),
      'create_tenant',
      { input: { name: 'Acme', customer_number: 'K-001' } },
    ],
    ['deleteTenant', () => api.deleteTenant('t1'), 'delete_tenant', { id: 't1' }],
    ['toggleFavorite', () => api.toggleFavorite('t1'), 'toggle_favorite', { id: 't1' }],
    ['checkServerHealth', () => api.checkServerHealth('https://srv'), 'check_server_health', { url: 'https://srv' }],
    [
      'serverFetch',
      () => api.serverFetch('https://srv/api/x', 'POST', { body: '{}', token: 't', headers: { 'Idempotency-Key': 'k' } }),
      'server_fetch',
      { url: 'https://srv/api/x', method: 'POST', body: '{}', token: 't', headers: { 'Idempotency-Key': 'k' } },
    ],
    [
      'serverFetch (defaults)',
      () => api.serverFetch('https://srv/api/x', 'GET'),
      'server_fetch',
      { url: 'https://srv/api/x', method: 'GET', body: null, token: null, headers: null },
    ],
    [
      'serverFetchBinary',
      () =>
        api.serverFetchBinary('https://srv/upload', 'POST', {
          token: 't',
          fileData: 'QUJD',
          fileName: 'a.pdf',
          fieldName: 'doc',
          mimeType: 'application/pdf',
        }),
      'server_fetch_binary',
      {
        url: 'https://srv/upload',
        method: 'POST',
        token: 't',
        fileData: 'QUJD',
        fileName: 'a.pdf',
        fieldName: 'doc',
        mimeType: 'application/pdf',
      },
    ],
    [
      'serverFetchBinary (defaults)',
      () => api.serverFetchBinary('https://srv/download', 'GET'),
      'server_fetch_binary',
      { url: 'https://srv/download', method: 'GET', token: null, fileData: null, fileName: null, fieldName: null, mimeType: null },
    ],
    ['resetMasterPasswordAfterRecovery', () => api.resetMasterPasswordAfterRecovery('npw'), 'reset_master_password_after_recovery', { newPassword: 'npw' }],
    ['verifyTotp', () => api.verifyTotp('123456'), 'verify_totp', { code: '123456' }],
    ['hasActive2fa', () => api.hasActive2fa(), 'has_active_2fa', {}],
    ['verifyBackupCode', () => api.verifyBackupCode('ABCD-1234'), 'verify_backup_code', { code: 'ABCD-1234' }],
    ['getYubikeyConfig', () => api.getYubikeyConfig(), 'get_yubikey_config', {}],
    ['yubikeyUnlock', () => api.yubikeyUnlock('cccccc'), 'yubikey_unlock', { credentialId: 'cccccc' }],
    ['checkBiometricAvailable', () => api.checkBiometricAvailable(), 'check_biometric_available', {}],
    ['getBiometricConfig', () => api.getBiometricConfig(), 'get_biometric_config', {}],
    ['biometricUnlock', () => api.biometricUnlock('cred-1'), 'biometric_unlock', { credentialId: 'cred-1' }],
    ['getPhoneUnlockConfig', () => api.getPhoneUnlockConfig(), 'get_phone_unlock_config', {}],
    [
      'verifyUnlockResponse',
      () => api.verifyUnlockResponse('dev-1', '654321'),
      'verify_unlock_response',
      { deviceId: 'dev-1', totpCode: '654321' },
    ],
    ['getTenant', () => api.getTenant('t1'), 'get_tenant', { id: 't1' }],
    ['updateTenant', () => api.updateTenant('t1', { name: 'Neu' }), 'update_tenant', { id: 't1', input: { name: 'Neu' } }],
    ['mergeTenants', () => api.mergeTenants('t1', 't2'), 'merge_tenants', { sourceId: 't1', targetId: 't2' }],
    [
      'uploadTenantLogo',
      () => api.uploadTenantLogo('t1', '/tmp/logo.png'),
      'upload_tenant_logo',
      { tenantId: 't1', sourcePath: '/tmp/logo.png' },
    ],
    ['removeTenantLogo', () => api.removeTenantLogo('t1'), 'remove_tenant_logo', { tenantId: 't1' }],
  ];

  // Exports of the catalogue that send no command of their own.
  const notWrappers = new Set(['canUseHostFeatures', 'isServerModeActive', 'estimatePasswordStrength']);

  it('has a row for every wrapper of every area', () => {
    const wrappers = Object.entries(api)
      .filter(([name, value]) => typeof value === 'function' && !notWrappers.has(name))
      .map(([name]) => name)
      .sort();
    // Rows named "wrapper (case)" test further cases of one wrapper.
    const rows = new Set(table.map(([name]) => name.replace(/ \(.*\)$/, '')));
    expect(wrappers).toEqual([...rows].sort());
  });

  it('composes every area api.ts', () => {
    const areas = import.meta.glob<Record<string, unknown>>('../*/api.ts', { eager: true });
    expect(Object.keys(areas).length).toBeGreaterThan(0);
    for (const [file, area] of Object.entries(areas)) {
      for (const [name, value] of Object.entries(area)) {
        expect((api as Record<string, unknown>)[name], `${file}: ${name}`).toBe(value);
      }
    }
  });

  it.each(table)('%s sends %s with its arguments', async (_name, call, command, args) => {
    const host = installFakeHost(() => ({ score: 0, label: 'schwach', meets_minimum: false }));
    await call();
    expect(host.calls).toHaveLength(1);
    expect(host.calls[0].command).toBe(command);
    expect(host.calls[0].args).toStrictEqual(args);
  });

  it('keeps the member order of the arguments on the wire', async () => {
    const host = installFakeHost();
    await api.switchVault('v', 'p');
    expect(host.calls[0].argsJson).toBe('{"vaultId":"v","password":"p"}');
  });
});

describe('server proxy wrappers', () => {
  it('reach the local back end in server mode too', async () => {
    const host = installFakeHost(() => '{"ok":true}');
    useConnectionStore.setState({ mode: 'server' });
    try {
      await expect(api.serverFetch('https://srv/api/x', 'GET')).resolves.toBe('{"ok":true}');
      await expect(api.getTenants()).rejects.toThrow('not available in server mode');
    } finally {
      useConnectionStore.setState({ mode: 'local' });
    }
    expect(host.calls.map((c) => c.command)).toStrictEqual(['server_fetch']);
  });
});

describe('command bridge in host mode', () => {
  it('answers the back end value, texts and null included', async () => {
    installFakeHost(() => [{ id: 'default', name: 'Standard', is_active: true }]);
    await expect(api.listVaults()).resolves.toEqual([{ id: 'default', name: 'Standard', is_active: true }]);
    installFakeHost(() => 'dark');
    await expect(api.getSetting('theme')).resolves.toBe('dark');
    installFakeHost(() => null);
    await expect(api.getSetting('theme')).resolves.toBeNull();
  });

  it('passes a back-end rejection on as the unchanged string', async () => {
    installFakeHost(() => {
      throw 'E_AUTH: database not open';
    });
    await expect(api.getSetting('theme')).rejects.toBe('E_AUTH: database not open');
  });

  it('passes on the plain text when the bridge wraps the failure in an Error', async () => {
    (window as unknown as Record<string, unknown>).__BRISEL__ = {
      invoke: () => Promise.reject(new Error('2FA_REQUIRED')),
    };
    await expect(api.unlock('pw')).rejects.toBe('2FA_REQUIRED');
  });

  it('refuses to send outside the host', async () => {
    await expect(invokeCommand('get_tenants')).rejects.toThrow('BRISEL host not available (get_tenants)');
    await expect(api.frontendLog('warn', 'x', 'y')).rejects.toThrow('not available (frontend_log)');
  });

  it('tells writes from reads by the name', () => {
    expect(isWriteCommand('get_tenants')).toBe(false);
    expect(isWriteCommand('check_sla_breaches')).toBe(false);
    expect(isWriteCommand('create_tenant')).toBe(true);
    expect(isWriteCommand('global_search')).toBe(true);
  });

  it('recognises only an object whose _offline is exactly true as offline result', () => {
    expect(isOfflineResult({ id: 'offline-queued', _offline: true })).toBe(true);
    expect(isOfflineResult({ _offline: 'true' })).toBe(false);
    expect(isOfflineResult(null)).toBe(false);
    expect(isOfflineResult(true)).toBe(false);
  });
});

describe('password strength', () => {
  it.each([
    ['sehr stark', 'veryStrong'],
    ['stark', 'strong'],
    ['mittel', 'medium'],
    ['schwach', 'weak'],
    ['unbekannt', 'unbekannt'],
  ])('translates the back end label %s to %s and keeps the rest', async (label, expected) => {
    installFakeHost(() => ({ score: 64, label, meets_minimum: true }));
    await expect(api.checkPasswordStrength('x')).resolves.toEqual({ score: 64, label: expected, meets_minimum: true });
  });

  it('falls back to the local estimate when the command fails', async () => {
    installFakeHost(() => {
      throw 'Command check_password_strength not found';
    });
    await expect(api.checkPasswordStrength('abc')).resolves.toEqual({ score: 31, label: 'medium', meets_minimum: false });
  });

  it.each([
    ['', 0, 'weak', false],
    ['abc', 31, 'medium', false],
    ['aaaaaaaaaaaa', 35, 'medium', false],
    ['Ab1!Cd2@Aa', 79, 'veryStrong', false], // four classes, nine distinct of ten: 20 + 45 + 14
    ['Correct-Horse-42', 87, 'veryStrong', true], // 32 + 45 + 10 (11 distinct of 16)
    ['abcdefghijkl', 49, 'medium', false], // twelve characters but below the score of 51
    ['Abcdefghijk1', 69, 'strong', true],
  ])('estimates %j as %i (%s)', (password, score, label, meets) => {
    expect(api.estimatePasswordStrength(password)).toEqual({ score, label, meets_minimum: meets });
  });
});
