import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../i18n';
import { useToastStore } from '../../lib/toast';
import { installFakeHost, removeFakeHost, type HostHandler } from '../../test-support/fake-host';
import { recoveryDocument } from '../../auth/recovery-key';
import { backupCodesText } from './BackupCodesDialog';
import { MasterPasswordBox, newPasswordProblem } from './MasterPasswordBox';
import { RecoveryKeyBox } from './RecoveryKeyBox';
import { TwoFactorBox, backupStatusLine } from './TwoFactorBox';
import { YubikeyBox, captureDots, captureProgress } from './YubikeyBox';
import { BiometricBox } from './BiometricBox';
import { PhonePairing } from '../sync/PhonePairing';

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  void i18n.changeLanguage('de');
  useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  // jsdom draws no canvas: the QR code counts as failed to draw.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const settle = () => act(async () => undefined);
const lastToast = () => useToastStore.getState().toasts.at(-1);

/** A host whose answers come from a table of commands; unknown ones answer null. */
function host(answers: Record<string, unknown | ((args: Record<string, unknown>) => unknown)>) {
  const handler: HostHandler = (command, args) => {
    const a = answers[command];
    return typeof a === 'function' ? (a as (x: Record<string, unknown>) => unknown)(args) : (a ?? null);
  };
  return installFakeHost(handler);
}

describe('master-password change', () => {
  it.each([
    ['abc', 'abd', 'mismatch'],
    ['kurz', 'kurz', 'tooShort'],
    ['elf-Zeichen', 'elf-Zeichen', 'tooShort'],
    ['zwölf-Zeiche', 'zwölf-Zeiche', null],
  ] as const)('new %j / repeated %j → %s', (next, repeat, problem) => {
    expect(newPasswordProblem(next, repeat)).toBe(problem);
  });

  it('checks the repetition before the length, asks with the corrected message, keeps the box on a wrong password', async () => {
    const h = host({ change_master_password: () => {
      throw 'E_AUTH: wrong master password';
    } });
    render(<MasterPasswordBox />);
    fireEvent.click(button('Master-Passwort ändern'));
    type('Aktuelles Passwort', 'alt-passwort');
    type('Neues Passwort (min. 12 Zeichen)', 'kurz');
    type('Neues Passwort bestätigen', 'anders');
    fireEvent.click(button('Ändern'));
    expect(lastToast()).toMatchObject({ type: 'error', message: 'Neue Passwörter stimmen nicht überein.' });
    type('Neues Passwort bestätigen', 'kurz');
    fireEvent.click(button('Ändern'));
    expect(lastToast()?.message).toBe('Mindestens 12 Zeichen erforderlich.');
    type('Neues Passwort (min. 12 Zeichen)', 'Neu-Passwort-2026');
    type('Neues Passwort bestätigen', 'Neu-Passwort-2026');
    fireEvent.click(button('Ändern'));
    expect(screen.getByRole('dialog').textContent).toContain('Master-Passwort ändern');
    expect(
      screen.getByText('Recovery Key, Smartphone-Entsperrung, YubiKey und Biometrie-Entsperrung werden zurückgesetzt. Fortfahren?'),
    ).toBeTruthy();
    fireEvent.click(button('Passwort ändern'));
    await settle();
    expect(h.commandCalls()).toEqual([
      expect.objectContaining({ command: 'change_master_password', args: { oldPassword: 'alt-passwort', newPassword: 'Neu-Passwort-2026' } }),
    ]);
    expect(lastToast()).toMatchObject({ type: 'error', message: 'Authentifizierungsfehler' });
    expect((screen.getByLabelText('Aktuelles Passwort') as HTMLInputElement).value).toBe('alt-passwort');
  });
});

describe('recovery key', () => {
  it('keeps "Schließen" disabled until the key is saved, also after a cancelled dialog', async () => {
    const saves: (string | null)[] = [null, '/tmp/key.html'];
    const h = host({
      generate_recovery_key: { key: 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ' },
      'plugin:dialog|save': () => saves.shift() ?? null,
    });
    render(<RecoveryKeyBox />);
    fireEvent.click(button('Neuen Recovery Key generieren'));
    expect(button('Generieren').disabled).toBe(true);
    type('Master-Passwort', 'Kl4r-Wass3r!Berg');
    fireEvent.click(button('Generieren'));
    await settle();
    expect(screen.getByTestId('new-recovery-key').textContent).toBe('ABCD-EFGH-JKLM-NPQR-STUV-WXYZ');
    expect(lastToast()).toMatchObject({ type: 'warning', message: 'Neuer Recovery Key generiert. Der alte ist ungültig!' });
    expect(button('Schließen').disabled).toBe(true);
    fireEvent.click(button('Recovery Key speichern'));
    await settle();
    expect(button('Schließen').disabled).toBe(true);
    fireEvent.click(button('Recovery Key speichern'));
    await settle();
    expect(button('Schließen').disabled).toBe(false);
    expect(button('Gespeichert ✓')).toBeTruthy();
    const dialog = h.calls.find((c) => c.command === 'plugin:dialog|save');
    expect(dialog?.args).toMatchObject({
      defaultPath: `brisel-recovery-key-${new Date().toISOString().slice(0, 10)}.html`,
      filters: [{ name: 'HTML', extensions: ['html'] }],
    });
    const written = h.calls.find((c) => c.command === 'plugin:fs|write_text_file');
    expect(String(written?.args.contents)).toContain('WICHTIG: Der vorherige Key ist UNGÜLTIG.');
    fireEvent.click(button('Schließen'));
    expect(button('Neuen Recovery Key generieren')).toBeTruthy();
  });

  it('empties the password after a failure', async () => {
    host({ generate_recovery_key: () => {
      throw 'E_AUTH: wrong master password';
    } });
    render(<RecoveryKeyBox />);
    fireEvent.click(button('Neuen Recovery Key generieren'));
    type('Master-Passwort', 'falsch');
    fireEvent.click(button('Generieren'));
    await settle();
    expect(lastToast()?.message).toBe('Fehler: Authentifizierungsfehler');
    expect((screen.getByLabelText('Master-Passwort') as HTMLInputElement).value).toBe('');
  });

  it('builds the document with the title, the red line, the box and the key', () => {
    const doc = recoveryDocument('AAAA-BBBB-CCCC-DDDD-EEEE-FFFF', 'regenerated');
    expect(doc).toContain('<title>BRISEL Recovery Key</title>');
    expect(doc).toMatch(/\.alert\{[^}]*color:#c62828/);
    expect(doc).toContain('<p class="alert">WICHTIG: Der vorherige Key ist UNGÜLTIG.</p>');
    expect(doc).toContain('<p class="warn">Sicher aufbewahren!</p>');
    expect(doc).toMatch(/\.key\{[^}]*font-size:32px;letter-spacing:0\.2em/);
    expect(doc).toContain('<div class="key">AAAA-BBBB-CCCC-DDDD-EEEE-FFFF</div>');
  });
});

describe('one-time codes', () => {
  it.each([
    [null, 'Keine Backup-Codes vorhanden'],
    [{ exists: false, remaining: 0, total: 0 }, 'Keine Backup-Codes vorhanden'],
    [{ exists: true, remaining: 0, total: 10 }, 'Alle Backup-Codes verbraucht – bitte neu generieren'],
    [{ exists: true, remaining: 7, total: 10 }, '7 von 10 Backup-Codes übrig'],
  ])('status %j reads %j', (status, text) => {
    const [key, values] = backupStatusLine(status);
    expect(i18n.t(key, values)).toBe(text);
  });

  it('writes the codes one per line with a final line break', () => {
    expect(backupCodesText(['11111111', '22222222'])).toBe('11111111\n22222222\n');
  });

  it('takes only digits, empties the field on a wrong code, and keeps the code dialog shut until ticked', async () => {
    let verified = false;
    let active = false;
    const codes = Array.from({ length: 10 }, (_, i) => String(10000000 + i));
    const h = host({
      has_active_2fa: () => active,
      get_backup_codes_status: () => (active ? { exists: true, remaining: 10, total: 10 } : { exists: false, remaining: 0, total: 0 }),
      setup_totp: { id: 'm1', secret: 'JBSWY3DPEHPK3PXP', otpauth_url: 'otpauth://totp/BRISEL?secret=JBSWY3DPEHPK3PXP' },
      confirm_totp_setup: () => {
        if (!verified) return { verified: false, backup_codes: null };
        active = true;
        return { verified: true, backup_codes: codes };
      },
    });
    render(<TwoFactorBox />);
    await settle();
    fireEvent.click(button('2FA einrichten'));
    await settle();
    expect(h.calls.find((c) => c.command === 'setup_totp')?.args).toEqual({});
    expect(screen.getByTestId('totp-secret').textContent).toBe('JBSWY3DPEHPK3PXP');
    type('Code', 'abcdef');
    expect((screen.getByLabelText('Code') as HTMLInputElement).value).toBe('');
    type('Code', '12a3456789');
    expect((screen.getByLabelText('Code') as HTMLInputElement).value).toBe('123456');
    fireEvent.click(button('Bestätigen'));
    await settle();
    expect(lastToast()?.message).toBe('Code ungültig. Bitte erneut versuchen.');
    expect((screen.getByLabelText('Code') as HTMLInputElement).value).toBe('');
    verified = true;
    type('Code', '654321');
    fireEvent.keyDown(screen.getByLabelText('Code'), { key: 'Enter' });
    await settle();
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('2FA erfolgreich aktiviert');
    expect(screen.getByTestId('backup-codes').children).toHaveLength(10);
    // Neither Escape nor the backdrop nor the disabled button closes it yet.
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('backup-codes-dialog').closest('[role="dialog"]')!.parentElement!);
    expect(button('Schließen').disabled).toBe(true);
    expect(screen.getByTestId('backup-codes-dialog')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Ich habe die Codes gespeichert'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByTestId('backup-codes-dialog')).toBeNull();
    expect(screen.getByText('2FA ist aktiv')).toBeTruthy();
    expect(screen.getByTestId('backup-status').textContent).toBe('10 von 10 Backup-Codes übrig');
  });

  it('closes without the code dialog when the confirmation brings no codes', async () => {
    host({
      has_active_2fa: false,
      setup_totp: { id: 'm1', secret: 'S', otpauth_url: 'otpauth://totp/x?secret=S' },
      confirm_totp_setup: { verified: true, backup_codes: [] },
    });
    render(<TwoFactorBox />);
    await settle();
    fireEvent.click(button('2FA einrichten'));
    await settle();
    type('Code', '123456');
    fireEvent.click(button('Bestätigen'));
    await settle();
    expect(screen.queryByTestId('totp-setup-dialog')).toBeNull();
    expect(screen.queryByTestId('backup-codes-dialog')).toBeNull();
  });

  it('counts failed status reads as not active and no codes', async () => {
    host({
      has_active_2fa: () => {
        throw 'E_AUTH: vault locked';
      },
      get_backup_codes_status: () => {
        throw 'E_AUTH: vault locked';
      },
    });
    render(<TwoFactorBox />);
    await settle();
    expect(button('2FA einrichten')).toBeTruthy();
  });
});

describe('YubiKey', () => {
  it('fills the bar at 44 characters, never beyond, and shows at most 20 dots', () => {
    expect(captureProgress(22)).toBe(50);
    expect(captureProgress(44)).toBe(100);
    expect(captureProgress(60)).toBe(100);
    expect(captureDots(5)).toBe('●●●●●');
    expect(captureDots(44)).toHaveLength(20);
  });

  it.each([
    ['c'.repeat(32), false],
    [`${'c'.repeat(40)}a`, false],
    [`  ${'CBDEFGHIJKLNRTUV'.repeat(3)}  `, true],
  ])('output %j is sent: %s', async (typed, sent) => {
    const h = host({ get_yubikey_config: { enabled: false, credential_id: null } });
    render(<YubikeyBox />);
    await settle();
    fireEvent.click(button('YubiKey einrichten'));
    type('Master-Passwort', 'Kl4r-Wass3r!Berg');
    fireEvent.click(button('Weiter'));
    type('YubiKey berühren...', typed);
    fireEvent.keyDown(screen.getByLabelText('YubiKey berühren...'), { key: 'Enter' });
    await settle();
    const calls = h.calls.filter((c) => c.command === 'setup_yubikey_with_password');
    if (sent) {
      expect(calls.map((c) => c.args)).toEqual([
        { credentialData: 'cbdefghijklnrtuv'.repeat(3), masterPassword: 'Kl4r-Wass3r!Berg' },
      ]);
      expect(lastToast()?.message).toBe('YubiKey erfolgreich eingerichtet');
    } else {
      expect(calls).toEqual([]);
      expect(lastToast()?.message).toBe('Ungültiger YubiKey OTP-Code');
      expect((screen.getByLabelText('YubiKey berühren...') as HTMLInputElement).value).toBe('');
    }
  });
});

describe('biometric', () => {
  it('shows only the unsupported text where neither the web view nor the back end offers it', async () => {
    host({ check_biometric_available: false, get_biometric_config: { enabled: false } });
    render(<BiometricBox />);
    await settle();
    expect(screen.getByText('Dieses Gerät unterstützt keine biometrische Authentifizierung.')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('phone pairing', () => {
  it('walks name → password → QR → code; "Zurück" keeps the rules; a failure keeps the step', async () => {
    let fail = true;
    const h = host({
      get_paired_phones: [],
      create_phone_pairing: () => {
        if (fail) throw 'E_AUTH: wrong master password';
        return { device_id: 'd1', otpauth_url: 'otpauth://totp/BRISEL:Pixel?secret=ABC', secret_base32: 'ABC' };
      },
    });
    render(<PhonePairing />);
    await settle();
    expect(screen.getByText('Noch kein Smartphone verbunden. Verbinde ein Gerät mit einer beliebigen Authenticator-App.')).toBeTruthy();
    fireEvent.click(button('Smartphone verbinden'));
    expect(button('Weiter').disabled).toBe(true);
    type('Name des Smartphones (z.B. iPhone Max)', '   ');
    expect(button('Weiter').disabled).toBe(true);
    type('Name des Smartphones (z.B. iPhone Max)', ' Pixel ');
    fireEvent.click(button('Weiter'));
    type('Master-Passwort', 'falsch');
    fireEvent.click(button('Zurück'));
    expect((screen.getByLabelText('Name des Smartphones (z.B. iPhone Max)') as HTMLInputElement).value).toBe(' Pixel ');
    fireEvent.click(button('Weiter'));
    expect((screen.getByLabelText('Master-Passwort') as HTMLInputElement).value).toBe('');
    type('Master-Passwort', 'falsch');
    fireEvent.click(button('Weiter'));
    await settle();
    expect(lastToast()?.message).toBe('Fehler: Authentifizierungsfehler');
    expect(screen.getByLabelText('Master-Passwort')).toBeTruthy();
    fail = false;
    fireEvent.click(button('Weiter'));
    await settle();
    expect(h.calls.find((c) => c.command === 'create_phone_pairing' && c.args.masterPassword === 'falsch')?.args.phoneName).toBe('Pixel');
    expect(screen.getByTestId('phone-secret').textContent).toBe('ABC');
    fireEvent.click(button('Code gescannt'));
    expect(button('Bestätigen').disabled).toBe(true);
    fireEvent.click(button('Zurück'));
    expect(screen.getByTestId('phone-secret')).toBeTruthy();
  });
});
