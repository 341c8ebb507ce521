import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, Globe, Pencil, Trash2 } from 'lucide-react';
import * as tenantsApi from '../tenants/api';
import * as api from './api';
import { writeClipboard } from '../lib/clipboard';
import { isOfflineResult } from '../lib/invoke';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { userErrorMessage } from '../i18n/user-error';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Modal } from '../components/Modal';
import { tenantLogoUrl } from '../tenants/tenant-form';
import { formatDateTime, parseTime } from '../lib/times';
import { DialogButtons } from '../components/DialogButtons';

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value).trim());

/** The members of a custom-fields text that parses as a JSON object. */
export function customFieldPairs(raw: unknown): [string, string][] {
  if (typeof raw !== 'string' || !raw.trim()) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return [];
    return Object.entries(parsed as Record<string, unknown>).map(([k, v]) => [
      k,
      typeof v === 'string' ? v : JSON.stringify(v),
    ]);
  } catch {
    return [];
  }
}

function Value({ value, href }: { value: string; href?: string }) {
  if (!value) return <span className="italic text-muted">–</span>;
  if (href) return <a className="text-accent hover:underline" href={href}>{value}</a>;
  return <span>{value}</span>;
}

interface Counts {
  credentials: number;
  infrastructure: number;
  licenses: number;
  contracts: number;
}

export function HeaderCard({
  tenant,
  counts,
  currency,
  onEdit,
  onPortal,
}: {
  tenant: tenantsApi.Tenant;
  counts: Counts;
  currency: string;
  onEdit: () => void;
  onPortal: () => void;
}) {
  const { t } = useTranslation();
  const logo = tenantLogoUrl(tenant.logo_path);
  const [logoFailed, setLogoFailed] = useState(false);
  const name = text(tenant.name);
  const rate = Number(tenant.default_hourly_rate);
  // "Hauptstraße 5, 10115 Berlin": the postcode stands before the city, as on a letter.
  const place = [tenant.zip, tenant.city].map(text).filter(Boolean).join(' ');
  const address = [text(tenant.address), place, text(tenant.country)].filter(Boolean).join(', ');
  const hasAddress = [tenant.address, tenant.zip, tenant.city].some((v) => text(v));
  const email = text(tenant.contact_email);
  const custom = customFieldPairs(tenant.custom_fields);
  const plural = (n: number, one: string, many: string) => `${n} ${t(n === 1 ? one : many)}`;

  return (
    <section className="rounded-xl border border-line bg-surface p-4" data-testid="tenant-header">
      <div className="flex items-start gap-3">
        <div
          className="flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden rounded-lg text-lg font-bold text-white"
          style={{ background: text(tenant.color) || 'var(--color-accent)' }}
          data-testid="tenant-badge"
        >
          {logo && !logoFailed ? (
            <img src={logo} alt="" className="h-full w-full object-contain" onError={() => setLogoFailed(true)} />
          ) : (
            name.charAt(0).toUpperCase()
          )}
        </div>
        <div className="min-w-0 flex-1">
          <h1 className="flex flex-wrap items-baseline gap-2 text-xl font-semibold">
            <span>{name}</span>
            {text(tenant.customer_number) && <span className="text-sm text-muted">#{text(tenant.customer_number)}</span>}
            {rate > 0 && (
              <span className="rounded-full bg-sidebar px-2 py-0.5 text-xs" data-testid="hourly-rate">
                {rate.toFixed(2)} {currency}/h
              </span>
            )}
          </h1>
        </div>
        <button type="button" title={t('workspace.portal')} aria-label={t('workspace.portal')} onClick={onPortal} className="rounded p-2 hover:bg-sidebar">
          <Globe size={18} />
        </button>
        <button type="button" title={t('common.edit')} aria-label={t('common.edit')} onClick={onEdit} className="rounded p-2 hover:bg-sidebar">
          <Pencil size={18} />
        </button>
      </div>
      <dl className="mt-3 grid grid-cols-[auto_1fr] gap-x-6 gap-y-1 text-sm md:grid-cols-[auto_1fr_auto_1fr]">
        <dt className="text-muted">{t('workspace.contact')}</dt>
        <dd><Value value={text(tenant.contact_name)} /></dd>
        <dt className="text-muted">{t('workspace.phone')}</dt>
        <dd><Value value={text(tenant.contact_phone)} /></dd>
        <dt className="text-muted">{t('workspace.email')}</dt>
        <dd><Value value={email} href={email ? `mailto:${email}` : undefined} /></dd>
        <dt className="text-muted">{t('workspace.website')}</dt>
        <dd><Value value={text(tenant.website)} /></dd>
        <dt className="text-muted">{t('workspace.address')}</dt>
        <dd className="md:col-span-3"><Value value={hasAddress ? address : ''} /></dd>
        {text(tenant.contact_deputy) && (
          <>
            <dt className="text-muted">{t('workspace.deputy')}</dt>
            <dd>{text(tenant.contact_deputy)}</dd>
          </>
        )}
        {text(tenant.opening_hours) && (
          <>
            <dt className="text-muted">{t('workspace.openingHours')}</dt>
            <dd>{text(tenant.opening_hours)}</dd>
          </>
        )}
        {custom.map(([label, value]) => (
          <div key={label} className="contents" data-custom-field={label}>
            <dt className="text-muted">{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {(counts.credentials > 0 || counts.infrastructure > 0) && (
        <p className="mt-3 text-xs text-muted" data-testid="tenant-counts">
          {[
            plural(counts.credentials, 'workspace.count.credential', 'workspace.count.credentials'),
            plural(counts.infrastructure, 'workspace.count.device', 'workspace.count.devices'),
            plural(counts.licenses, 'workspace.count.license', 'workspace.count.licenses'),
            plural(counts.contracts, 'workspace.count.contract', 'workspace.count.contracts'),
          ].join(' · ')}
        </p>
      )}
      {text(tenant.notes) && <p className="mt-2 text-sm italic text-muted">{text(tenant.notes)}</p>}
    </section>
  );
}

const VALIDITY = [
  { hours: 1, key: 'portal.valid1h' },
  { hours: 24, key: 'portal.valid24h' },
  { hours: 168, key: 'portal.valid7d' },
  { hours: 720, key: 'portal.valid30d' },
  { hours: 0, key: 'portal.validUnlimited' },
] as const;

const RESULT_HEADING: Record<number, string> = {
  1: 'portal.created1h',
  24: 'portal.created24h',
  168: 'portal.created7d',
  720: 'portal.created30d',
  0: 'portal.createdUnlimited',
};

export function PortalDialog({ tenantId, tenantName, onClose }: { tenantId: string; tenantName: string; onClose: () => void }) {
  const { t } = useTranslation();
  const [links, setLinks] = useState<api.PortalLink[]>([]);
  const [flags, setFlags] = useState({ credentials: true, licenses: true, infrastructure: true, documents: false });
  const [hours, setHours] = useState(24);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ url: string; pin: string; hours: number } | null>(null);
  const [revoking, setRevoking] = useState<api.PortalLink | null>(null);
  const [copied, setCopied] = useState(false);

  const loadLinks = () =>
    api.listPortalLinks().then(
      (all) => setLinks((Array.isArray(all) ? all : []).filter((l) => !l.tenant_id || l.tenant_id === tenantId)),
      (e) => log.warn('list portal links', e),
    );
  useEffect(() => {
    void loadLinks();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const create = async () => {
    setBusy(true);
    try {
      const input: api.PortalLinkInput = {
        tenant_id: tenantId,
        include_credentials: flags.credentials,
        include_licenses: flags.licenses,
        include_infrastructure: flags.infrastructure,
        include_documents: flags.documents,
      };
      if (hours > 0) input.expires_hours = hours;
      const answer = await api.createPortalLink(input);
      if (isOfflineResult(answer)) {
        toast('info', t('offline.queued'));
        return;
      }
      setResult({ url: String(answer.url ?? ''), pin: String(answer.pin ?? ''), hours });
      void loadLinks();
    } catch (e) {
      toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const revoke = async (link: api.PortalLink) => {
    setRevoking(null);
    try {
      await api.revokePortalLink(link.id);
      toast('success', t('portal.revoked'));
      void loadLinks();
    } catch (e) {
      toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
    }
  };

  const copyAll = async () => {
    if (!result) return;
    try {
      await writeClipboard(`BRISEL Portal für ${tenantName}\nLink: ${result.url}\nPIN: ${result.pin}`);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      log.warn('copy portal link', e);
    }
  };

  const expiry = (link: api.PortalLink) => {
    return parseTime(link.expires_at) === null ? t('portal.validUnlimited') : formatDateTime(link.expires_at);
  };

  return (
    <Modal onClose={onClose} ariaLabel={t('portal.title')} panelClassName="w-full max-w-lg">
      <div className="p-5" data-testid="portal-dialog">
        <h2 className="text-lg font-semibold">{t('portal.title')}</h2>
        {result ? (
          <div className="mt-3 space-y-3">
            <h3 className="font-medium text-success">{t(RESULT_HEADING[result.hours] ?? 'portal.created7d')}</h3>
            <div className="rounded border border-line p-2">
              <div className="text-xs text-muted">Link</div>
              <div className="break-all font-mono text-sm">{result.url}</div>
            </div>
            <div className="rounded border border-line p-2">
              <div className="text-xs text-muted">PIN</div>
              <div className="font-mono text-2xl tracking-[0.4em]">{result.pin}</div>
            </div>
            <p className="text-xs text-muted">{t('portal.shareHint')}</p>
            <div className="flex justify-end gap-2">
              <button type="button" onClick={() => void copyAll()} className="flex items-center gap-1 rounded border border-line px-3 py-1 text-sm">
                {copied ? <Check size={14} /> : <Copy size={14} />} {copied ? t('common.copied') : t('portal.copyAll')}
              </button>
              <button type="button" onClick={onClose} className="rounded bg-accent px-3 py-1 text-sm text-white">
                {t('common.close')}
              </button>
            </div>
          </div>
        ) : (
          <div className="mt-2 space-y-3 text-sm">
            <p className="text-muted">{t('portal.intro')}</p>
            {(['credentials', 'licenses', 'infrastructure', 'documents'] as const).map((key) => (
              <label key={key} className="flex items-center gap-2">
                <input type="checkbox" checked={flags[key]} onChange={(e) => setFlags((f) => ({ ...f, [key]: e.target.checked }))} />
                {t(`portal.include.${key}`)}
              </label>
            ))}
            <label className="flex items-center gap-2">
              {t('portal.validFor')}
              <select value={hours} onChange={(e) => setHours(Number(e.target.value))} className="rounded border border-line bg-surface px-2 py-1" aria-label={t('portal.validFor')}>
                {VALIDITY.map((v) => (
                  <option key={v.hours} value={v.hours}>
                    {t(v.key)}
                  </option>
                ))}
              </select>
            </label>
            {links.length > 0 && (
              <div>
                <h3 className="font-medium">{t('portal.activeLinks')}</h3>
                <ul className="mt-1 space-y-1">
                  {links.map((link) => (
                    <li key={link.id} className="flex items-center gap-2 rounded border border-line p-2" data-portal-link={link.id}>
                      <div className="min-w-0 flex-1">
                        <div className="truncate font-mono text-xs">{link.url}</div>
                        <div className="text-xs text-muted">
                          {t('portal.validFor')} {expiry(link)}
                        </div>
                      </div>
                      <button type="button" aria-label={t('portal.revoke')} title={t('portal.revoke')} onClick={() => setRevoking(link)} className="rounded p-1 text-error hover:bg-sidebar">
                        <Trash2 size={14} />
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <DialogButtons onCancel={onClose} onConfirm={() => void create()} confirmLabel={busy ? '...' : t('portal.create')} disabled={busy} />
          </div>
        )}
      </div>
      {revoking && (
        <ConfirmDialog
          title={t('portal.revoke')}
          message={t('portal.revokeConfirm')}
          confirmLabel={t('portal.revoke')}
          danger
          onConfirm={() => void revoke(revoking)}
          onCancel={() => setRevoking(null)}
        />
      )}
    </Modal>
  );
}
