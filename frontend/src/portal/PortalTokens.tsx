import { KeyRound, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Modal } from '../components/Modal';
import { errorText } from '../i18n/user-error';
import { isOfflineResult } from '../lib/invoke';
import { log } from '../lib/logger';
import { formatDateTime } from '../lib/times';
import { toast } from '../lib/toast';
import { listCustomerPortalTokens, revokeCustomerPortalToken, type ListedPortalToken } from './api';
import { DialogButtons } from '../components/DialogButtons';

/** The issued customer-portal tokens that are still valid, each withdrawn after a question. */
export function PortalTokensDialog({ onClose }: { onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const titleId = useId();
  const [tokens, setTokens] = useState<ListedPortalToken[] | null>(null);
  const [revoking, setRevoking] = useState<ListedPortalToken | null>(null);

  const load = useCallback(async () => {
    try {
      const answer = await listCustomerPortalTokens();
      setTokens(Array.isArray(answer) ? answer : []);
    } catch (failure) {
      log.warn('portal tokens', failure);
      toast('warning', errorText(failure));
      setTokens([]);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const revoke = async (token: ListedPortalToken) => {
    setRevoking(null);
    try {
      const answer = await revokeCustomerPortalToken(token.token);
      toast(isOfflineResult(answer) ? 'info' : 'success', t(isOfflineResult(answer) ? 'offline.queued' : 'portal.tokens.revoked'));
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      void load();
    }
  };

  return (
    <Modal onClose={onClose} labelledBy={titleId} panelClassName="w-full max-w-2xl">
      <div className="flex max-h-[80vh] flex-col gap-3 p-5" data-testid="portal-tokens">
        <h2 id={titleId} className="flex items-center gap-2 text-lg font-semibold">
          <KeyRound size={18} className="text-accent" aria-hidden="true" />
          {t('portal.tokens.title')}
        </h2>
        <p className="text-sm text-muted">{t('portal.tokens.intro')}</p>
        <div className="min-h-0 flex-1 overflow-y-auto">
          {tokens === null ? (
            <p className="text-sm text-muted">{t('common.loading')}</p>
          ) : tokens.length === 0 ? (
            <p className="py-6 text-center text-sm text-muted" data-testid="portal-tokens-empty">
              {t('portal.tokens.none')}
            </p>
          ) : (
            <ul className="space-y-2">
              {tokens.map((token) => (
                <li
                  key={`${token.token}-${token.expires_at}`}
                  className="flex items-center gap-3 rounded border border-line px-3 py-2 text-sm"
                  data-testid="portal-token"
                  data-token={token.token}
                >
                  {/* The stored hash matches nothing the person holds: the link's own start, its tenant and its day tell the links apart. */}
                  <div className="min-w-0 flex-1">
                    <p className="truncate">
                      {token.tenant_name}
                      {token.customer_email && <span className="text-muted"> · {token.customer_email}</span>}
                    </p>
                    <p className="text-xs text-muted" data-testid="portal-token-facts">
                      {[
                        token.token_start ? t('portal.tokens.linkStart', { start: token.token_start }) : null,
                        token.created_at ? t('portal.tokens.created', { at: formatDateTime(token.created_at, i18n.language) }) : null,
                        t('portal.tokens.expires', { at: formatDateTime(token.expires_at, i18n.language) }),
                      ]
                        .filter(Boolean)
                        .join(' · ')}
                    </p>
                  </div>
                  <button
                    type="button"
                    className="flex items-center gap-1 rounded border border-line px-2 py-1 text-xs text-error hover:border-error"
                    onClick={() => setRevoking(token)}
                  >
                    <Trash2 size={14} aria-hidden="true" />
                    {t('portal.tokens.revoke')}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <DialogButtons onCancel={onClose} cancelLabel={t('common.close')} />
      </div>
      {revoking && (
        <ConfirmDialog
          title={t('portal.tokens.revokeTitle')}
          message={t('portal.tokens.revokeMessage', { tenant: revoking.tenant_name, email: revoking.customer_email })}
          confirmLabel={t('portal.tokens.revoke')}
          danger
          onConfirm={() => void revoke(revoking)}
          onCancel={() => setRevoking(null)}
        />
      )}
    </Modal>
  );
}
