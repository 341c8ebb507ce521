import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../../test-support/panel';
import { AiTab, EMPTY_LLM_FORM, chooseProvider, passwordRefusal, type LlmForm } from './AiTab';

setUpPanelTests();

describe('language-model provider choice', () => {
  const typed: LlmForm = { ...EMPTY_LLM_FORM, provider: 'custom', apiUrl: 'https://llm.example/v1', model: 'mein-modell' };
  it.each([
    ['OpenAI keeps a typed model', typed, 'openai', 'https://api.openai.com/v1', 'mein-modell'],
    ['Ollama fills an empty model', { ...typed, model: '' }, 'ollama', 'http://localhost:11434/v1', 'llama3.2'],
    ['Anthropic fills an empty model', EMPTY_LLM_FORM, 'anthropic', 'https://api.anthropic.com/v1', 'claude-sonnet-4-5-20241022'],
    ['Eigene API changes neither', typed, 'custom', 'https://llm.example/v1', 'mein-modell'],
    ['Aus changes neither', typed, 'off', 'https://llm.example/v1', 'mein-modell'],
  ] as const)('%s', (_name, form, key, url, model) => {
    expect(chooseProvider(form, key)).toMatchObject({ provider: key, apiUrl: url, model });
  });
});

describe('refused master password', () => {
  it.each([
    ['E_AUTH: wrong master password', 'wrong'],
    ['Fehler: Falsches Master-Passwort', 'wrong'],
    ['Zu viele Fehlversuche. Gesperrt für noch 30 Sekunden.', 'locked'],
    ['E_AUTH: vault locked', null],
    ['E_VALIDATION: LLM API URL must use HTTPS (except localhost for local models)', null],
  ])('%s → %s', (failure, kind) => {
    expect(passwordRefusal(failure)).toBe(kind);
  });
});

describe('language-model tab', () => {
  const stored = { provider: 'custom', api_url: 'http://127.0.0.1:9/v1', api_key: '', model: 'm', send_full_data: false };

  it('shows only the first 100 characters of the answer', async () => {
    const answer = 'a'.repeat(100) + 'b'.repeat(50);
    await mountPanel(<AiTab />, answering({ get_llm_settings: stored, test_llm_connection: answer }));
    await click(screen.getByRole('button', { name: 'Verbindung testen' }));
    expect(toasts()).toEqual([['success', `Verbindung erfolgreich: ${'a'.repeat(100)}`]]);
  });

  it('asks for the password first; a wrong one keeps the dialog, another failure closes it with a toast', async () => {
    let answer = 'E_AUTH: wrong master password';
    await mountPanel(
      <AiTab />,
      answering({
        get_llm_settings: stored,
        save_llm_settings: () => {
          throw answer;
        },
      }),
    );
    await click(screen.getByRole('button', { name: 'Speichern' }));
    const field = screen.getByLabelText('Master-Passwort');
    fireEvent.keyDown(field, { key: 'Enter' });
    await click(field);
    expect(screen.getByRole('alert').textContent).toBe('Bitte Master-Passwort eingeben.');
    fireEvent.change(field, { target: { value: 'falsch' } });
    await click(screen.getByRole('button', { name: 'Bestätigen' }));
    expect(screen.getByRole('alert').textContent).toBe('Falsches Master-Passwort.');
    expect(toasts()).toEqual([]);

    answer = 'E_VALIDATION: LLM API URL must use HTTPS (except localhost for local models)';
    await click(screen.getByRole('button', { name: 'Bestätigen' }));
    expect(screen.queryByTestId('llm-auth-dialog')).toBeNull();
    expect(toasts()).toEqual([['error', answer]]);
  });

  it('a failed read leaves the presets: Aus, no form', async () => {
    await mountPanel(<AiTab />, answering({ get_llm_settings: () => { throw 'E_AUTH: vault locked'; } }));
    expect(screen.getByRole('button', { name: 'Aus' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.queryByTestId('llm-form')).toBeNull();
  });
});
