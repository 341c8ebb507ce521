import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Ban, KeyRound, Plus } from 'lucide-react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { errorText } from '../../i18n/user-error';
import {
  API_TOKEN_READ_SCOPES,
  API_TOKEN_WRITE_SCOPES,
  createApiToken,
  getApiTokens,
  revokeApiToken,
  type ApiToken,
} from '../../team/api';
import { inputClass, primaryButton, secondaryButton } from '../security/ui';
import { ShownOnce } from './TeamUsers';
import { DEFAULT_TOKEN_DAYS, tokenFormComplete, tokenValidityDays, toggleScope } from './token-rules';

const PRESET_SCOPES = ['read:tenants'];

function ScopeChips({ label, scopes, chosen, onToggle }: { label: string; scopes: readonly string[]; chosen: string[]; onToggle: (s: string) => void }) {
  return (
    <fieldset className="flex flex-col gap-1">
      <legend className="text-xs font-medium text-muted">{label}</legend>
      <div className="flex flex-wrap gap-1">
        {scopes.map((scope) => {
          const on = chosen.includes(scope);
          return (
            <button
              key={scope}
              type="button"
              role="checkbox"
              aria-checked={on}
              data-scope={scope}
              onClick={() => onToggle(scope)}
              className={`rounded-full border px-2 py-0.5 font-mono text-xs ${on ? 'border-accent bg-accent text-white' : 'border-line hover:border-accent'}`}
            >
              {scope}
            </button>
          );
        })}
      </div>
    </fieldset>
  );
}

function TokenForm({ onCreated, onFailure }: { onCreated: (shown: { name: string; token: string }) => void; onFailure: (text: string) => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState('');
  const [scopes, setScopes] = useState<string[]>(PRESET_SCOPES);
  const [days, setDays] = useState(DEFAULT_TOKEN_DAYS);
  const [busy, setBusy] = useState(false);
  const complete = tokenFormComplete(name, scopes, days);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !complete) return; // a blank name, no scope or a validity outside 1–365 never leaves the page
    setBusy(true);
    try {
      const answer = await createApiToken({ name: name.trim(), scopes, expires_days: days });
      onCreated({ name: answer.name, token: answer.token });
    } catch (failure) {
      onFailure(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="flex flex-col gap-3 rounded border border-line p-3" data-testid="token-form" onSubmit={(e) => void submit(e)}>
      <input
        autoFocus
        className={inputClass}
        aria-label={t('settings.admin.tokenName')}
        placeholder={t('settings.admin.tokenName')}
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <ScopeChips label={t('settings.admin.readScopes')} scopes={API_TOKEN_READ_SCOPES} chosen={scopes} onToggle={(s) => setScopes((c) => toggleScope(c, s))} />
      <ScopeChips label={t('settings.admin.writeScopes')} scopes={API_TOKEN_WRITE_SCOPES} chosen={scopes} onToggle={(s) => setScopes((c) => toggleScope(c, s))} />
      <label className="flex items-center gap-2 text-sm">
        {t('settings.admin.validity')}
        <input
          type="number"
          min={1}
          max={365}
          className={`${inputClass} w-24`}
          aria-label={t('settings.admin.validity')}
          value={days}
          onChange={(e) => setDays(tokenValidityDays(e.target.value))}
        />
      </label>
      <p className="text-xs text-muted">{t('settings.admin.tokenAuditHint')}</p>
      <button type="submit" className={primaryButton} disabled={busy || !complete} data-testid="create-token">
        {busy ? '...' : t('settings.admin.createToken')}
      </button>
    </form>
  );
}

const localDate = (iso: string) => new Date(iso).toLocaleDateString();
const localDateTime = (iso: string) => new Date(iso).toLocaleString();

/** The machine API tokens: issued once, listed by preview, revoked. */
export function ApiTokens() {
  const { t } = useTranslation();
  const [tokens, setTokens] = useState<ApiToken[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<{ name: string; token: string } | null>(null);
  const [revoking, setRevoking] = useState<ApiToken | null>(null);

  const load = useCallback(async () => {
    try {
      setTokens(await getApiTokens());
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const revoke = async (token: ApiToken) => {
    setRevoking(null);
    try {
      await revokeApiToken(token.id);
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
    }
    await load();
  };

  return (
    <section className="flex flex-col gap-3" data-testid="api-tokens">
      <div className="flex items-center justify-between">
        <h3 className="flex items-center gap-2 text-sm font-semibold">
          <KeyRound size={16} aria-hidden="true" />
          {t('settings.admin.apiTokens')}
        </h3>
        <button type="button" className={secondaryButton} onClick={() => setCreating((v) => !v)} data-testid="open-token-form">
          <Plus size={14} aria-hidden="true" />
          {t('settings.admin.createToken')}
        </button>
      </div>
      <p className="text-xs text-muted">{t('settings.admin.apiTokensIntro')}</p>
      {error && (
        <p className="text-sm text-error" role="alert" data-testid="api-tokens-error">
          {error}
        </p>
      )}
      {creating && (
        <TokenForm
          onFailure={setError}
          onCreated={(shown) => {
            setCreated(shown);
            setCreating(false);
            void load();
          }}
        />
      )}
      {created && (
        <ShownOnce
          testId="created-token"
          title={t('settings.admin.tokenCreated', { name: created.name })}
          value={created.token}
          hint={t('settings.admin.tokenCreatedHint')}
          onClose={() => setCreated(null)}
        />
      )}
      {tokens === null ? (
        !error && <p className="text-sm text-muted">{t('common.loading')}</p>
      ) : tokens.length === 0 ? (
        <p className="text-sm text-muted">{t('settings.admin.noTokens')}</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {tokens.map((token) => {
            const revoked = !!token.revoked_at;
            const expired = !revoked && !!token.expires_at && new Date(token.expires_at).getTime() < Date.now();
            return (
              <li
                key={token.id}
                data-token={token.name}
                className={`flex items-center gap-3 rounded border border-line px-3 py-2 ${revoked || expired ? 'opacity-50' : ''}`}
              >
                <div className="min-w-0 flex-1">
                  <p className="flex flex-wrap items-center gap-2 text-sm">
                    <span className="font-medium">{token.name}</span>
                    <code className="font-mono text-xs text-muted">{token.token_preview}</code>
                    {revoked && <span className="rounded bg-error/20 px-1.5 text-xs text-error">{t('settings.admin.revoked')}</span>}
                    {expired && <span className="rounded bg-warning/20 px-1.5 text-xs text-warning">{t('settings.admin.expired')}</span>}
                  </p>
                  <p className="text-xs text-muted" data-testid="token-scopes">
                    {token.scopes.join(', ')}
                  </p>
                  <p className="text-xs text-muted" data-testid="token-dates">
                    {token.expires_at && `${t('settings.admin.expires')}: ${localDate(token.expires_at)}`}
                    {token.last_used_at
                      ? ` · ${t('settings.admin.lastUsed')}: ${localDateTime(token.last_used_at)}`
                      : ` · ${t('settings.admin.neverUsed')}`}
                  </p>
                </div>
                {!revoked && (
                  <button
                    type="button"
                    className="text-error hover:opacity-80"
                    aria-label={t('settings.admin.revoke')}
                    title={t('settings.admin.revoke')}
                    onClick={() => setRevoking(token)}
                  >
                    <Ban size={16} aria-hidden="true" />
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {revoking && (
        <ConfirmDialog
          danger
          title={t('settings.admin.revoke')}
          message={t('settings.admin.revokeConfirm', { name: revoking.name })}
          confirmLabel={t('settings.admin.revoke')}
          onConfirm={() => void revoke(revoking)}
          onCancel={() => setRevoking(null)}
        />
      )}
    </section>
  );
}
