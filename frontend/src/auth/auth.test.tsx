import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../lib/auth-store';
import { initI18n, i18n } from '../i18n';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { findRecoveryKey, normaliseRecoveryInput, recoveryDocument, type RecoveryDocumentKind } from './recovery-key';
import { LockScreen, sixDigits } from './LockScreen';
import { OnboardingFlow } from './OnboardingFlow';
import { StrengthDisplay } from './PasswordStrength';
import { RecoveryKeyText } from './RecoveryKeyText';

const initialAuth = useAuthStore.getState();
const STRONG = 'Kl4r-Wass3r!Berg';

beforeAll(() => {
  initI18n();
});

beforeEach(() => {
  useAuthStore.setState(initialAuth, true);
  void i18n.changeLanguage('de');
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeFakeHost();
});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const settle = () => act(async () => undefined);

describe('recovery-key text', () => {
  it.each([
    ['abcd efgh-ijkl', 'ABCD-EFGH-IJKL'],
    ['a1b2c3d4e5f6g7h8j9k2m3n4p5q6', 'A1B2-C3D4-E5F6-G7H8-J9K2-M3N4'],
    ['ab!!', 'AB'],
  ])('normalises %j to %j', (raw, shown) => {
    expect(normaliseRecoveryInput(raw)).toBe(shown);
  });

  it('prefers a six-group key in a file even when a three-group key comes first', () => {
    const long = 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ';
    expect(findRecoveryKey(`short AAAA-BBBB-CCCC then ${long}`)).toBe(long);
    expect(findRecoveryKey('only AAAA-BBBB-CCCC here')).toBe('AAAA-BBBB-CCCC');
    expect(findRecoveryKey('IIII-OOOO-0000')).toBeNull();
    expect(findRecoveryKey(`${long}${' '.repeat(1_000_000)}`)).toBeNull();
  });

  it('keeps at most six digits and nothing else in a code field', () => {
    expect(sixDigits('12a34b5678')).toBe('123456');
  });
});

describe('the recovery key document', () => {
  const made = new Date(2026, 11, 5, 10, 0);
  it.each<[RecoveryDocumentKind, string, string[]]>([
    ['first-run', 'de', ['<html lang="de">', 'WICHTIG: Sicher aufbewahren! Ohne diesen Schlüssel kann der Tresor nicht wiederhergestellt werden.', 'Erstellt: 05.12.2026', 'Strg+P zum Drucken / Als PDF speichern']],
    ['first-run', 'en', ['<html lang="en">', 'IMPORTANT: Keep it safe! Without this key the vault cannot be recovered.', 'Created: 05/12/2026', 'Ctrl+P to print / save as PDF']],
    ['recovery', 'de', ['<p class="warn">WICHTIG: Sicher aufbewahren!</p>', 'Erstellt: 05.12.2026']],
    ['recovery', 'en', ['<p class="warn">IMPORTANT: Keep it safe!</p>', 'Created: 05/12/2026']],
    ['regenerated', 'de', ['<p class="alert">WICHTIG: Der vorherige Key ist UNGÜLTIG.</p>', '<p class="warn">Sicher aufbewahren!</p>']],
    ['regenerated', 'en', ['<p class="alert">IMPORTANT: The previous key is INVALID.</p>', '<p class="warn">Keep it safe!</p>']],
  ])('%s in %s holds its texts in that language only', (kind, language, expected) => {
    const doc = recoveryDocument('ABCD-EFGH-JKLM-NPQR-STUV-WXYZ', kind, made, language);
    for (const text of expected) expect(doc).toContain(text);
    expect(doc).toContain('<div class="key">ABCD-EFGH-JKLM-NPQR-STUV-WXYZ</div>');
    expect(doc).not.toMatch(language === 'en' ? /WICHTIG|Erstellt|Strg|aufbewahren/ : /IMPORTANT|Created|Ctrl|Keep/);
  });

  it('follows the page language unless one is given', async () => {
    await i18n.changeLanguage('en');
    expect(recoveryDocument('ABCD-EFGH-JKLM', 'recovery')).toContain('IMPORTANT: Keep it safe!');
  });
});

describe('strength display and recovery key', () => {
  it.each([
    [0, 'schwach', 1, 'schwach', 'weak'],
    [25, 'schwach', 1, 'schwach', 'weak'],
    [26, 'mittel', 2, 'mittel', 'medium'],
    [50, 'mittel', 2, 'mittel', 'medium'],
    [51, 'stark', 3, 'stark', 'strong'],
    [75, 'stark', 3, 'stark', 'strong'],
    [76, 'sehr stark', 4, 'sehr stark', 'very strong'],
    [99, 'sehr stark', 4, 'sehr stark', 'very strong'],
    [100, 'sehr stark', 4, 'sehr stark', 'very strong'],
  ])('score %i (%s) fills %i of 4 bars and reads %j / %j', async (score, label, bars, de, en) => {
    const strength = { score, label, meets_minimum: score > 50 };
    const { rerender } = render(<StrengthDisplay password="x" strength={strength} />);
    const filled = () => screen.getByTestId('strength').querySelectorAll('[data-filled="true"]').length;
    expect(filled()).toBe(bars);
    expect(screen.getByTestId('strength-label').textContent).toBe(de);
    await act(async () => {
      await i18n.changeLanguage('en');
    });
    rerender(<StrengthDisplay password="x" strength={strength} />);
    expect(screen.getByTestId('strength-label').textContent).toBe(en);
    expect(filled()).toBe(bars);
  });

  it('shows the key as unbreakable groups whose text is the key itself', () => {
    const key = 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ';
    render(<RecoveryKeyText value={key} />);
    const shown = screen.getByTestId('recovery-key');
    expect(shown.textContent).toBe(key);
    const groups = screen.getAllByTestId('recovery-key-group');
    expect(groups.map((g) => g.textContent)).toEqual(['ABCD-', 'EFGH-', 'JKLM-', 'NPQR-', 'STUV-', 'WXYZ']);
    for (const g of groups) expect(g.className).toContain('whitespace-nowrap');
  });
});

describe('first run', () => {
  it('enables Weiter only for an accepted, repeated password; never with 11 characters', async () => {
    installFakeHost((command, args) => {
      if (command === 'check_password_strength') {
        const p = String(args.password);
        return { score: 90, label: 'sehr stark', meets_minimum: p.length >= 12 };
      }
      return null;
    });
    render(<OnboardingFlow />);
    fireEvent.click(button("Los geht's"));
    type('Passwort eingeben', 'Abcdef1!xyz');
    type('Passwort wiederholen', 'Abcdef1!xyz');
    await settle();
    expect(button('Weiter').disabled).toBe(true);
    type('Passwort eingeben', STRONG);
    await settle();
    expect(screen.getByText('Passwörter stimmen nicht überein')).toBeTruthy();
    type('Passwort wiederholen', STRONG);
    await settle();
    expect(screen.getByTestId('strength-label').textContent).toBe('sehr stark');
    expect(button('Weiter').disabled).toBe(false);
  });

  it('keeps Weiter disabled until the key is saved and the box ticked, then finishes with a backup whose failure is only logged', async () => {
    const saveAnswers: unknown[] = [null, '/home/u/key.html'];
    const host = installFakeHost((command) => {
      if (command === 'check_password_strength') return { score: 90, label: 'sehr stark', meets_minimum: true };
      if (command === 'generate_recovery_key') return { key: 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ' };
      if (command === 'create_tenant') return { id: 't1', name: 'Mein erster Mandant' };
      if (command === 'create_backup') throw 'E_IO: backup failed: No space left on device';
      if (command === 'plugin:dialog|save') return saveAnswers.shift();
      return null;
    });
    URL.createObjectURL = () => 'blob:x';
    URL.revokeObjectURL = () => undefined;
    render(<OnboardingFlow />);
    fireEvent.click(button("Los geht's"));
    type('Passwort eingeben', STRONG);
    type('Passwort wiederholen', STRONG);
    await settle();
    await act(async () => fireEvent.click(button('Weiter')));
    await settle();
    expect(screen.getByTestId('recovery-key').textContent).toBe('ABCD-EFGH-JKLM-NPQR-STUV-WXYZ');
    expect(host.commandCalls().find((c) => c.command === 'generate_recovery_key')?.args).toEqual({ masterPassword: STRONG });
    expect(button('Weiter').disabled).toBe(true);
    expect(screen.getByText('Bitte den Recovery Key herunterladen, bevor du fortfährst.')).toBeTruthy();
    // A cancelled dialog leaves the document unsaved; the next one is written where chosen.
    await act(async () => fireEvent.click(button('Recovery Key herunterladen')));
    expect(button('Recovery Key herunterladen')).toBeTruthy();
    await act(async () => fireEvent.click(button('Recovery Key herunterladen')));
    expect(button('Heruntergeladen ✓')).toBeTruthy();
    const dialog = host.commandCalls().find((c) => c.command === 'plugin:dialog|save')?.args;
    expect(dialog).toEqual({
      defaultPath: `brisel-recovery-key-${new Date().toISOString().slice(0, 10)}.html`,
      filters: [{ name: 'HTML', extensions: ['html'] }],
    });
    const written = host.commandCalls().filter((c) => c.command === 'plugin:fs|write_text_file');
    expect(written.map((c) => c.args.path)).toEqual(['/home/u/key.html']);
    expect(String(written[0].args.contents)).toContain('<title>BRISEL Recovery Key</title>');
    expect(String(written[0].args.contents)).toContain('ABCD-EFGH-JKLM-NPQR-STUV-WXYZ');
    expect(String(written[0].args.contents)).toContain('Strg+P zum Drucken / Als PDF speichern');
    expect(button('Weiter').disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Ich habe den Recovery Key notiert'));
    fireEvent.click(button('Weiter'));
    await act(async () => fireEvent.click(screen.getByText('Ersten Mandanten anlegen')));
    expect(host.commandCalls().find((c) => c.command === 'create_tenant')?.args).toEqual({
      input: { name: 'Mein erster Mandant', color: '#6B8F71' },
    });
    expect(useAuthStore.getState().isFirstRun).toBe(false);
    expect(host.commandCalls().filter((c) => c.command === 'create_backup').map((c) => c.args)).toEqual([
      { reason: 'onboarding_complete' },
    ]);
    await settle();
    const logged = host.calls.find((c) => c.command === 'frontend_log' && c.args.context === 'onboarding-backup');
    expect(String(logged?.args.message)).toContain('Backup nach Onboarding fehlgeschlagen');
  });
});

describe('lock screen', () => {
  it('shows the one wrong-password text and empties the field', async () => {
    installFakeHost((command) => {
      if (command === 'unlock') throw 'E_AUTH: wrong password';
      return false;
    });
    render(<LockScreen />);
    type('Master-Passwort', 'falsch');
    await act(async () => fireEvent.click(button('Entsperren')));
    expect(screen.getByRole('alert').textContent).toBe('Falsches Master-Passwort.');
    expect((screen.getByLabelText('Master-Passwort') as HTMLInputElement).value).toBe('');
    expect(useAuthStore.getState().isLocked).toBe(true);
  });

  it('asks the second factor; a wrong code keeps the vault locked, the right one unlocks', async () => {
    const host = installFakeHost((command, args) => {
      if (command === 'unlock') throw '2FA_REQUIRED';
      if (command === 'verify_totp') return args.code === '123456';
      return true;
    });
    render(<LockScreen />);
    await settle();
    // The locked screen asks only what vault.json answers: a question of the
    // database would fail with "database not open" and be logged as an error.
    expect(host.commandCalls().map((c) => c.command).sort()).toEqual(
      ['check_biometric_available', 'get_biometric_config', 'get_phone_unlock_config', 'get_yubikey_config'],
    );
    type('Master-Passwort', 'richtig');
    await act(async () => fireEvent.click(button('Entsperren')));
    type('TOTP Code', '65a4321');
    expect((screen.getByLabelText('TOTP Code') as HTMLInputElement).value).toBe('654321');
    await act(async () => fireEvent.click(button('Bestätigen')));
    expect(screen.getByRole('alert').textContent).toBe('Code ungültig. Bitte erneut versuchen.');
    expect((screen.getByLabelText('TOTP Code') as HTMLInputElement).value).toBe('');
    expect(useAuthStore.getState().isLocked).toBe(true);
    type('TOTP Code', '123456');
    await act(async () => fireEvent.click(button('Bestätigen')));
    expect(useAuthStore.getState().isLocked).toBe(false);
  });

  it('returns to the password form with its error once the back end drops the pending unlock', async () => {
    installFakeHost((command) => {
      if (command === 'unlock') throw '2FA_REQUIRED';
      if (command === 'verify_totp') throw 'E_AUTH: too many wrong codes — unlock again';
      return false;
    });
    render(<LockScreen />);
    type('Master-Passwort', 'richtig');
    await act(async () => fireEvent.click(button('Entsperren')));
    type('TOTP Code', '111111');
    await act(async () => fireEvent.click(button('Bestätigen')));
    expect(screen.getByTestId('password-form')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('E_AUTH: too many wrong codes — unlock again');
    expect(useAuthStore.getState().isLocked).toBe(true);
  });

  it('recovery: refuses a short key, then stays locked until the new key is saved', async () => {
    const host = installFakeHost((command) => {
      if (command === 'check_password_strength') return { score: 90, label: 'sehr stark', meets_minimum: true };
      if (command === 'generate_recovery_key') return { key: 'WXYZ-STUV-NPQR-JKLM-EFGH-ABCD' };
      if (command === 'plugin:dialog|save') throw 'no dialog here';
      return false;
    });
    const downloads: Blob[] = [];
    URL.createObjectURL = (blob: Blob) => {
      downloads.push(blob);
      return 'blob:x';
    };
    URL.revokeObjectURL = () => undefined;
    render(<LockScreen />);
    fireEvent.click(button('Mit Recovery Key entsperren'));
    type('Recovery Key', 'abcd efgh');
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Entsperren' })[1]));
    expect(screen.getByRole('alert').textContent).toBe(
      'Ungültiger Recovery Key (Format: XXXX-XXXX-XXXX-XXXX-XXXX-XXXX)',
    );
    type('Recovery Key', 'abcd efgh-jklm');
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Entsperren' })[1]));
    expect(host.commandCalls().find((c) => c.command === 'unlock_with_recovery')?.args).toEqual({ key: 'ABCD-EFGH-JKLM' });
    expect(screen.queryByTestId('password-form')).toBeNull();
    type('Neues Master-Passwort', STRONG);
    type('Passwort bestätigen', STRONG);
    await settle();
    await act(async () => fireEvent.click(button('Passwort setzen')));
    expect(screen.getByTestId('recovery-key').textContent).toBe('WXYZ-STUV-NPQR-JKLM-EFGH-ABCD');
    expect(button('Zum Tresor').disabled).toBe(true);
    expect(useAuthStore.getState().isLocked).toBe(true);
    // Without a working save dialog the page downloads the document instead.
    await act(async () => fireEvent.click(button('Recovery Key speichern')));
    expect(downloads).toHaveLength(1);
    const saved = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(downloads[0]);
    });
    expect(saved).toContain('WICHTIG: Sicher aufbewahren!');
    expect(button('Gespeichert ✓')).toBeTruthy();
    fireEvent.click(button('Zum Tresor'));
    expect(useAuthStore.getState().isLocked).toBe(false);
  });

  it('recovery file: the six-group key of the chosen file is sent at once; a file without a key is refused', async () => {
    const files: Record<string, string> = {
      '/k/none.txt': 'nothing here AAAA-BBBB',
      '/k/key.html': '<p>AAAA-BBBB-CCCC</p><p class="key">ABCD-EFGH-JKLM-NPQR-STUV-WXYZ</p>',
    };
    const chosen: unknown[] = [null, '/k/none.txt', '/k/key.html'];
    const host = installFakeHost((command, args) => {
      if (command === 'plugin:dialog|open') return chosen.shift();
      if (command === 'plugin:fs|read_text_file') return files[String(args.path)];
      return null;
    });
    render(<LockScreen />);
    fireEvent.click(button('Mit Recovery Key entsperren'));
    await act(async () => fireEvent.click(button('Recovery-Datei auswählen')));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => fireEvent.click(button('Recovery-Datei auswählen')));
    expect(screen.getByRole('alert').textContent).toBe('Kein Recovery Key in der Datei gefunden.');
    await act(async () => fireEvent.click(button('Recovery-Datei auswählen')));
    expect(host.commandCalls().find((c) => c.command === 'plugin:dialog|open')?.args).toEqual({
      filters: [{ name: 'Recovery Key', extensions: ['html', 'txt'] }],
      multiple: false,
    });
    expect(host.commandCalls().filter((c) => c.command === 'unlock_with_recovery').map((c) => c.args)).toEqual([
      { key: 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ' },
    ]);
    expect(screen.getByText('Neues Master-Passwort festlegen')).toBeTruthy();
  });

  it('a backup code stands in for the app code', async () => {
    const host = installFakeHost((command, args) => {
      if (command === 'unlock') throw '2FA_REQUIRED';
      if (command === 'verify_backup_code') return args.code === '12345678';
      return false;
    });
    render(<LockScreen />);
    type('Master-Passwort', 'richtig');
    await act(async () => fireEvent.click(button('Entsperren')));
    fireEvent.click(button('Backup-Code verwenden'));
    type('Backup-Code', '1234-5678 9');
    expect((screen.getByLabelText('Backup-Code') as HTMLInputElement).value).toBe('12345678');
    await act(async () => fireEvent.click(button('Bestätigen')));
    expect(host.commandCalls().filter((c) => c.command === 'verify_backup_code').map((c) => c.args)).toEqual([{ code: '12345678' }]);
    expect(useAuthStore.getState().isLocked).toBe(false);
  });
});

describe('lock screen: other unlock paths', () => {
  const configs = (over: Record<string, unknown>) => (command: string): unknown => {
    if (command in over) {
      const v = over[command];
      if (v instanceof Error) throw v.message;
      return v;
    }
    if (command === 'has_active_2fa') return false;
    if (command === 'check_biometric_available') return true;
    if (command.startsWith('get_') && command.endsWith('_config')) return { enabled: false };
    return null;
  };

  it('offers only the configured paths; biometric stays hidden where the platform has none', async () => {
    installFakeHost(
      configs({
        get_yubikey_config: { enabled: true, credential_id: 'cccccc' },
        check_biometric_available: false,
        get_biometric_config: { enabled: true, credential_id: 'abc' },
        get_phone_unlock_config: new Error('E_IO: broken'),
      }),
    );
    render(<LockScreen />);
    await settle();
    expect(screen.getByTestId('token-unlock')).toBeTruthy();
    expect(screen.queryByTestId('biometric-unlock')).toBeNull();
    expect(screen.queryByTestId('phone-unlock')).toBeNull();
    cleanup();
    installFakeHost(
      configs({
        get_biometric_config: { enabled: true, credential_id: null },
        get_phone_unlock_config: { enabled: true, device_id: 'dev-1' },
      }),
    );
    render(<LockScreen />);
    await settle();
    expect(screen.queryByTestId('biometric-unlock')).toBeNull();
    expect(screen.getByTestId('phone-unlock').className).toContain('border-t');
  });

  it('biometric: the platform assertion names the decoded credential; a cancel sends nothing', async () => {
    const host = installFakeHost(configs({ get_biometric_config: { enabled: true, credential_id: 'AQID_-8' } }));
    const asked: CredentialRequestOptions[] = [];
    const answers: (object | null)[] = [null, { id: 'x' }];
    Object.defineProperty(navigator, 'credentials', {
      configurable: true,
      value: { get: async (options: CredentialRequestOptions) => (asked.push(options), answers.shift()) },
    });
    render(<LockScreen />);
    await settle();
    await act(async () => fireEvent.click(button('Mit Biometrie entsperren')));
    expect(screen.getByRole('alert').textContent).toBe('Biometrie-Vorgang abgebrochen');
    expect(host.commandCalls().some((c) => c.command === 'biometric_unlock')).toBe(false);
    const request = asked[0].publicKey!;
    expect(Array.from(request.allowCredentials![0].id as Uint8Array)).toEqual([1, 2, 3, 255, 239]);
    expect((request.challenge as Uint8Array).length).toBe(32);
    expect([request.userVerification, request.timeout, request.rpId]).toEqual(['required', 60000, window.location.hostname]);
    await act(async () => fireEvent.click(button('Mit Biometrie entsperren')));
    expect(host.commandCalls().find((c) => c.command === 'biometric_unlock')?.args).toEqual({ credentialId: 'AQID_-8' });
    expect(useAuthStore.getState().isLocked).toBe(false);
  });

  it('hardware token: a short text or a foreign letter is refused without a request', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const good = 'cccccbdefghijklnrtuvcbdefghijklnrtuvcbdefghi';
    const host = installFakeHost(configs({ get_yubikey_config: { enabled: true, credential_id: 'ccccc' } }));
    try {
      render(<LockScreen />);
      await settle();
      fireEvent.click(button('Mit YubiKey entsperren'));
      const capture = screen.getByLabelText('YubiKey berühren...');
      for (const bad of ['c'.repeat(32), `${'c'.repeat(40)}a`]) {
        fireEvent.change(capture, { target: { value: bad } });
        await act(async () => fireEvent.keyDown(capture, { key: 'Enter' }));
        expect(screen.getByRole('alert').textContent).toBe('Ungültiges YubiKey OTP. Bitte erneut versuchen.');
        expect((capture as HTMLInputElement).value).toBe('');
      }
      expect(host.commandCalls().some((c) => c.command === 'yubikey_unlock')).toBe(false);
      fireEvent.change(capture, { target: { value: ` ${good.toUpperCase()} ` } });
      expect(screen.getByRole('button', { name: '●'.repeat(20) })).toBeTruthy();
      await act(async () => fireEvent.keyDown(capture, { key: 'Enter' }));
      expect(host.commandCalls().find((c) => c.command === 'yubikey_unlock')?.args).toEqual({ credentialId: good });
      expect(useAuthStore.getState().isLocked).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('phone: the code goes with the device id; a refusal shows its text and empties the field', async () => {
    let accept = false;
    const host = installFakeHost((command) => {
      if (command === 'verify_unlock_response') {
        if (!accept) throw 'E_AUTH: invalid code';
        return null;
      }
      return configs({ get_phone_unlock_config: { enabled: true, device_id: 'dev-1' } })(command);
    });
    render(<LockScreen />);
    await settle();
    fireEvent.click(button('Mit Smartphone entsperren'));
    type('Smartphone-Code', '12x3456');
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Entsperren' })[1]));
    expect(screen.getByRole('alert').textContent).toBe('E_AUTH: invalid code');
    expect((screen.getByLabelText('Smartphone-Code') as HTMLInputElement).value).toBe('');
    accept = true;
    type('Smartphone-Code', '654321');
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Entsperren' })[1]));
    expect(host.commandCalls().filter((c) => c.command === 'verify_unlock_response').map((c) => c.args)).toEqual([
      { deviceId: 'dev-1', totpCode: '123456' },
      { deviceId: 'dev-1', totpCode: '654321' },
    ]);
    expect(useAuthStore.getState().isLocked).toBe(false);
  });

  it('switches every text to English at once', async () => {
    installFakeHost(() => null);
    render(<LockScreen />);
    fireEvent.click(button('Sprache'));
    await settle();
    expect(screen.getByLabelText('Master password')).toBeTruthy();
    expect(button('Unlock')).toBeTruthy();
    expect(button('Language').textContent).toBe('EN');
  });
});
