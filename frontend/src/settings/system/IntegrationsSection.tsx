import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, ChevronDown, ChevronRight, Trash2 } from 'lucide-react';
import { inputClass } from '../../components/record';
import { PasswordField } from '../../components/PasswordField';
import * as integrations from '../../integrations/api';
import type { ApiCredentialInfo } from '../../integrations/api';
import { errorText } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import { SecurityBox, primaryButton } from '../security/ui';
import { isConfigured } from './rules';

/** The integrations offered, in this order, with the example address of their field. */
export const INTEGRATIONS = [
  { key: 'lexoffice', label: 'Lexoffice', placeholder: 'https://api.lexoffice.io' },
  { key: 'sevdesk', label: 'sevDesk', placeholder: 'https://my.sevdesk.de/api/v1' },
  { key: 'rmm:zabbix', label: 'Zabbix (RMM)', placeholder: 'https://zabbix.example.com/api_jsonrpc.php' },
  { key: 'rmm:netbox', label: 'NetBox (RMM)', placeholder: 'https://netbox.example.com' },
] as const;

export function IntegrationsSection() {
  const { t } = useTranslation();
  return (
    <SecurityBox title={t('settings.system.integrations')} testId="system-integrations">
      <p className="mb-2 text-xs text-muted">{t('settings.system.integrationsHint')}</p>
      <div className="flex flex-col gap-1">
        {INTEGRATIONS.map((p) => (
          <IntegrationRow key={p.key} provider={p.key} label={p.label} placeholder={p.placeholder} />
        ))}
      </div>
    </SecurityBox>
  );
}

function IntegrationRow({ provider, label, placeholder }: { provider: string; label: string; placeholder: string }) {
  const { t } = useTranslation();
  const [info, setInfo] = useState<ApiCredentialInfo | null>(null);
  const [open, setOpen] = useState(false);
  const [url, setUrl] = useState('');
  const [key, setKey] = useState('');
  const [saving, setSaving] = useState(false);

  const load = useCallback(async () => {
    try {
      const got = await integrations.getApiCredential(provider);
      setInfo(got);
      setUrl(got?.api_url ?? '');
    } catch {
      // an unreadable state shows as not configured
    }
  }, [provider]);
  useEffect(() => {
    void load();
  }, [load]);

  const configured = isConfigured(info);

  const save = async () => {
    setSaving(true);
    try {
      await integrations.setApiCredential({
        provider,
        api_url: url.trim() ? url.trim() : null,
        ...(key ? { api_key: key } : {}),
        is_enabled: true,
      });
      toast('success', t('settings.system.integrationSaved'));
      setKey('');
      setOpen(false);
      void load();
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    try {
      await integrations.deleteApiCredential(provider);
      toast('success', t('settings.system.integrationRemoved'));
      setUrl('');
      void load();
    } catch (failure) {
      toast('error', errorText(failure));
    }
  };

  return (
    <div className="rounded border border-line" data-integration={provider}>
      <button type="button" className="flex w-full items-center justify-between px-3 py-2 text-sm" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="flex items-center gap-1">
          {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
          {label}
        </span>
        {configured ? (
          <span className="flex items-center gap-1 text-xs text-success">
            <Check size={12} aria-hidden="true" /> {t('settings.system.configured')}
          </span>
        ) : (
          <span className="text-xs text-muted">{t('settings.system.notConfigured')}</span>
        )}
      </button>
      {open && (
        <div className="flex flex-col gap-2 border-t border-line p-3">
          <input
            className={`${inputClass} font-mono`}
            aria-label={`${label}: ${t('settings.system.apiUrl')}`}
            placeholder={placeholder}
            value={url}
            onChange={(e) => setUrl(e.target.value)}
          />
          <PasswordField
            autoComplete="off"
            className={`${inputClass} font-mono`}
            label={`${label}: ${t('settings.system.apiKey')}`}
            placeholder={info?.has_key ? t('settings.system.apiKeyKept') : t('settings.system.apiKey')}
            value={key}
            onChange={setKey}
          />
          <div className="flex items-center gap-2">
            <button type="button" className={primaryButton} disabled={saving} onClick={() => void save()}>
              {saving ? '…' : t('common.save')}
            </button>
            {configured && (
              <button type="button" className="text-muted hover:text-error" aria-label={`${label}: ${t('settings.system.removeIntegration')}`} onClick={() => void remove()}>
                <Trash2 size={16} aria-hidden="true" />
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
