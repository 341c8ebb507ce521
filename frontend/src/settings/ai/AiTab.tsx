import { useEffect, useState } from 'react';
import { ShieldAlert } from 'lucide-react';
import { Modal } from '../../components/Modal';
import { inputClass } from '../../components/record';
import * as imports from '../../import/api';
import { errorText } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import { useInlineText } from '../inline-text';
import { primaryButton, secondaryButton } from '../security/ui';
import { PasswordField } from '../../components/PasswordField';

const TEXT = {
  de: {
    title: 'KI für Import-Erkennung',
    intro:
      'Optional: Externe KI-API für bessere Spalten-Erkennung beim Datenimport. Ohne Konfiguration arbeitet BRISEL vollständig offline.',
    provider: 'Anbieter',
    providers: { off: 'Aus', openai: 'OpenAI', anthropic: 'Anthropic', ollama: 'Ollama (lokal)', custom: 'Eigene API' },
    privacyTitle: 'Datenschutz-Hinweis',
    privacy:
      'Beim Import werden Spaltenüberschriften und Beispieldaten an den externen API-Anbieter gesendet. Standardmäßig werden Beispieldaten anonymisiert (E-Mails, IPs, Passwörter etc. werden maskiert). Bei aktiviertem Vollmodus werden echte Daten übertragen.',
    apiUrl: 'API URL',
    apiKey: 'API Key',
    model: 'Modell',
    fullData: 'Volle Daten senden',
    fullDataHint:
      'Deaktiviert: Nur Spaltenüberschriften + anonymisierte Beispiele. Aktiviert: Echte Daten für maximale Erkennungsgenauigkeit.',
    fullDataWarning: 'Achtung: Echte Import-Daten werden an den externen Anbieter übertragen!',
    test: 'Verbindung testen',
    save: 'Speichern',
    saveNote: 'Das Speichern der KI-Einstellungen erfordert die Bestätigung mit dem Master-Passwort.',
    testOk: 'Verbindung erfolgreich: ',
    testFailed: 'Verbindung fehlgeschlagen: ',
    authTitle: 'Authentifizierung erforderlich',
    authText: 'Bestätige dein Master-Passwort, um die KI-API-Einstellungen zu speichern.',
    password: 'Master-Passwort',
    cancel: 'Abbrechen',
    confirm: 'Bestätigen',
    blank: 'Bitte Master-Passwort eingeben.',
    wrong: 'Falsches Master-Passwort.',
    saved: 'KI-Einstellungen gespeichert',
  },
  en: {
    title: 'AI for import recognition',
    intro:
      'Optional: an external AI API for better column recognition when importing data. Without configuration BRISEL works fully offline.',
    provider: 'Provider',
    providers: { off: 'Off', openai: 'OpenAI', anthropic: 'Anthropic', ollama: 'Ollama (local)', custom: 'Own API' },
    privacyTitle: 'Privacy notice',
    privacy:
      'On import, column headings and sample data are sent to the external API provider. By default sample data is anonymised (e-mail addresses, IPs, passwords etc. are masked). With full mode on, real data is transferred.',
    apiUrl: 'API URL',
    apiKey: 'API key',
    model: 'Model',
    fullData: 'Send full data',
    fullDataHint: 'Off: only column headings and anonymised samples. On: real data for the best recognition.',
    fullDataWarning: 'Warning: real import data is transferred to the external provider!',
    test: 'Test connection',
    save: 'Save',
    saveNote: 'Saving the AI settings needs confirmation with the master password.',
    testOk: 'Connection successful: ',
    testFailed: 'Connection failed: ',
    authTitle: 'Authentication required',
    authText: 'Confirm your master password to save the AI API settings.',
    password: 'Master password',
    cancel: 'Cancel',
    confirm: 'Confirm',
    blank: 'Please enter the master password.',
    wrong: 'Wrong master password.',
    saved: 'AI settings saved',
  },
};

export type ProviderKey = 'off' | 'openai' | 'anthropic' | 'ollama' | 'custom';

/** The providers offered, in this order, with their preset address and model hint. */
export const PROVIDERS: { key: ProviderKey; url?: string; model?: string }[] = [
  { key: 'off' },
  { key: 'openai', url: 'https://api.openai.com/v1', model: 'gpt-4o-mini' },
  { key: 'anthropic', url: 'https://api.anthropic.com/v1', model: 'claude-sonnet-4-5-20241022' },
  { key: 'ollama', url: 'http://localhost:11434/v1', model: 'llama3.2' },
  { key: 'custom' },
];

export interface LlmForm {
  provider: ProviderKey;
  apiUrl: string;
  apiKey: string;
  model: string;
  sendFullData: boolean;
}

export const EMPTY_LLM_FORM: LlmForm = { provider: 'off', apiUrl: '', apiKey: '', model: '', sendFullData: false };

const providerOf = (key: string): ProviderKey => PROVIDERS.find((p) => p.key === key)?.key ?? 'off';

export const formFromSettings = (s: imports.LlmSettings): LlmForm => ({
  provider: providerOf(s.provider),
  apiUrl: s.api_url,
  apiKey: s.api_key,
  model: s.model,
  sendFullData: s.send_full_data,
});

/** A preset address replaces the field; a model hint fills only an empty model field. */
export function chooseProvider(form: LlmForm, key: ProviderKey): LlmForm {
  const preset = PROVIDERS.find((p) => p.key === key);
  const next = { ...form, provider: key };
  if (preset?.url) {
    next.apiUrl = preset.url;
    if (preset.model && !form.model) next.model = preset.model;
  }
  return next;
}

/**
 * A refused master password, in the back end's wording or the page's, or the
 * lock-out after too many of them: the dialog stays open for these.
 */
export function passwordRefusal(failure: string): 'wrong' | 'locked' | null {
  if (failure.startsWith('E_AUTH: wrong master password') || failure.includes('Falsches Master-Passwort')) return 'wrong';
  if (/Zu viele Fehlversuche\. Gesperrt für noch \d+ Sekunden\./.test(failure)) return 'locked';
  return null;
}

/** The language-model service that helps the import recognise columns. */
export function AiTab() {
  const x = useInlineText(TEXT);
  const [form, setForm] = useState<LlmForm | null>(null);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const [password, setPassword] = useState('');
  const [dialogError, setDialogError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    imports.getLlmSettings().then(
      (s) => live && setForm(formFromSettings(s)),
      () => live && setForm(EMPTY_LLM_FORM),
    );
    return () => {
      live = false;
    };
  }, []);

  if (!form) return null;
  const preset = PROVIDERS.find((p) => p.key === form.provider);
  const incomplete = !form.apiUrl.trim() || !form.model.trim();

  const test = async () => {
    if (testing || incomplete) return;
    setTesting(true);
    try {
      const answer = await imports.testLlmConnection({ provider: form.provider, apiUrl: form.apiUrl, apiKey: form.apiKey, model: form.model });
      toast('success', x.testOk + answer.slice(0, 100));
    } catch (failure) {
      toast('error', x.testFailed + errorText(failure));
    } finally {
      setTesting(false);
    }
  };

  const closeDialog = () => {
    setAsking(false);
    setPassword('');
    setDialogError(null);
  };

  const confirm = async () => {
    if (saving) return;
    if (!password) {
      setDialogError(x.blank);
      return;
    }
    setSaving(true);
    try {
      await imports.saveLlmSettings({ ...form, masterPassword: password });
      toast('success', x.saved);
      closeDialog();
    } catch (failure) {
      const text = errorText(failure);
      const refused = passwordRefusal(text);
      if (refused) {
        setDialogError(refused === 'wrong' ? x.wrong : text);
      } else {
        closeDialog();
        toast('error', text);
      }
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex flex-col gap-4" data-testid="ai-tab">
      <div>
        <h2 className="text-lg font-semibold">{x.title}</h2>
        <p className="text-sm text-muted">{x.intro}</p>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm font-medium">{x.provider}</span>
        {PROVIDERS.map((p) => (
          <button
            key={p.key}
            type="button"
            aria-pressed={form.provider === p.key}
            onClick={() => setForm(chooseProvider(form, p.key))}
            className={`rounded px-3 py-1.5 text-sm ${form.provider === p.key ? 'bg-accent text-white' : 'border border-line hover:border-accent'}`}
          >
            {x.providers[p.key]}
          </button>
        ))}
      </div>
      {form.provider !== 'off' && (
        <div className="flex flex-col gap-3" data-testid="llm-form">
          <div className="flex gap-2 rounded border border-warning p-3 text-sm">
            <ShieldAlert size={18} className="shrink-0 text-warning" aria-hidden="true" />
            <div>
              <p className="font-medium">{x.privacyTitle}</p>
              <p className="text-muted">{x.privacy}</p>
            </div>
          </div>
          <label className="block text-sm">
            <span className="mb-1 block text-muted">{x.apiUrl}</span>
            <input
              aria-label={x.apiUrl}
              className={`${inputClass} font-mono`}
              placeholder="https://api.openai.com/v1"
              value={form.apiUrl}
              onChange={(e) => setForm({ ...form, apiUrl: e.target.value })}
            />
          </label>
          {form.provider !== 'ollama' && (
            <label className="block text-sm">
              <span className="mb-1 block text-muted">{x.apiKey}</span>
              <PasswordField
                label={x.apiKey}
                toggle
                autoComplete="off"
                className={`${inputClass} font-mono`}
                placeholder="sk-..."
                value={form.apiKey}
                onChange={(apiKey) => setForm({ ...form, apiKey })}
              />
            </label>
          )}
          <label className="block text-sm">
            <span className="mb-1 block text-muted">{x.model}</span>
            <input
              aria-label={x.model}
              className={inputClass}
              placeholder={preset?.model ?? 'model-name'}
              value={form.model}
              onChange={(e) => setForm({ ...form, model: e.target.value })}
            />
          </label>
          <label className="flex items-start gap-2 text-sm">
            <input type="checkbox" checked={form.sendFullData} onChange={(e) => setForm({ ...form, sendFullData: e.target.checked })} />
            <span>
              <span className="block font-medium">{x.fullData}</span>
              <span className="block text-xs text-muted">{x.fullDataHint}</span>
              {form.sendFullData && <span className="block text-xs text-error">{x.fullDataWarning}</span>}
            </span>
          </label>
          <div className="flex gap-2">
            <button type="button" className={secondaryButton} disabled={testing || incomplete} onClick={() => void test()}>
              {testing ? '...' : x.test}
            </button>
            <button type="button" className={primaryButton} disabled={saving || incomplete} onClick={() => setAsking(true)}>
              {saving ? '...' : x.save}
            </button>
          </div>
          <p className="text-xs text-muted">{x.saveNote}</p>
        </div>
      )}
      {asking && (
        <Modal onClose={closeDialog} closeOnBackdrop={!saving} ariaLabel={x.authTitle}>
          <div className="flex flex-col gap-3 p-5" data-testid="llm-auth-dialog">
            <h2 className="text-base font-semibold">{x.authTitle}</h2>
            <p className="text-sm text-muted">{x.authText}</p>
            <PasswordField
              autoFocus
              label={x.password}
              autoComplete="current-password"
              className={inputClass}
              value={password}
              onChange={(text) => {
                setPassword(text);
                setDialogError(null);
              }}
              onEnter={() => void confirm()}
            />
            {dialogError && (
              <p role="alert" className="text-sm text-error">
                {dialogError}
              </p>
            )}
            <div className="flex justify-end gap-2">
              <button type="button" className={secondaryButton} onClick={closeDialog}>
                {x.cancel}
              </button>
              <button type="button" className={primaryButton} disabled={saving || !password} onClick={() => void confirm()}>
                {x.confirm}
              </button>
            </div>
          </div>
        </Modal>
      )}
    </div>
  );
}
