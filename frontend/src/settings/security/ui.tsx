import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { i18n } from '../../i18n';
import { userErrorMessage } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import { copySecret } from '../clipboard';
import { PasswordField } from '../../components/PasswordField';

// Look of the security tab's boxes, shared by all of them.

export const inputClass = 'w-full rounded border border-line bg-surface px-3 py-2 text-sm text-fg outline-none focus:border-accent';
export const primaryButton =
  'flex items-center justify-center gap-2 rounded bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover disabled:opacity-50';
export const secondaryButton =
  'flex items-center justify-center gap-2 rounded border border-line px-4 py-2 text-sm hover:border-accent disabled:opacity-50';
export const linkButton = 'text-sm text-error underline-offset-2 hover:underline disabled:opacity-50';

export function SecurityBox({ title, children, testId }: { title: string; children: ReactNode; testId: string }) {
  return (
    <section className="rounded-lg border border-line bg-surface p-4" data-testid={testId} aria-label={title}>
      <h3 className="mb-3 text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

/**
 * A factor that is set up: its state, a hint and the "Entfernen" link. The
 * link runs `remove`; on success the info toast `removedText` and `onRemoved`,
 * on failure the failure toast.
 */
export function ConfiguredMethod({ state, hint, remove, removedText, onRemoved }: {
  state: string; hint: string; remove: () => Promise<unknown>; removedText: string; onRemoved: () => void;
}) {
  const { t } = useTranslation();
  const run = async () => {
    try {
      await remove();
      toast('info', removedText);
      onRemoved();
    } catch (failure) {
      failureToast(failure);
    }
  };
  return (
    <div className="flex items-start justify-between gap-2">
      <div>
        <p className="text-sm text-accent">{state}</p>
        <p className="text-xs text-muted">{hint}</p>
      </div>
      <button type="button" className={linkButton} onClick={() => void run()}>
        {t('security.remove')}
      </button>
    </div>
  );
}

/**
 * The master password asked before a factor is set up: the hint, the field,
 * "Abbrechen" and the step's own button (`onEnter` also answers the Enter key).
 */
export function MasterPasswordStep({ hint, password, onPassword, onCancel, next, nextLabel, nextDisabled, onEnter }: {
  hint: string;
  password: string;
  onPassword: (password: string) => void;
  onCancel: () => void;
  next: () => void;
  nextLabel: string;
  nextDisabled: boolean;
  onEnter?: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm text-muted">{hint}</p>
      <PasswordField
        label={t('auth.masterPassword')}
        value={password}
        onChange={onPassword}
        className={inputClass}
        autoComplete="current-password"
        autoFocus
        onEnter={onEnter}
      />
      <div className="flex gap-2">
        <button type="button" className={secondaryButton} onClick={onCancel}>
          {t('common.cancel')}
        </button>
        <button type="button" className={primaryButton} disabled={nextDisabled} onClick={next}>
          {nextLabel}
        </button>
      </div>
    </div>
  );
}

/** A secret to type in by hand, with its copy button (info toast on success). */
export function SecretWithCopy({ secret, copyLabel, copiedText, testId }: {
  secret: string; copyLabel: string; copiedText: string; testId: string;
}) {
  return (
    <div className="flex items-center gap-2">
      <code className="select-all break-all font-mono text-sm" data-testid={testId}>
        {secret}
      </code>
      <button
        type="button"
        className={secondaryButton}
        onClick={() =>
          void copySecret(secret).then((ok) => {
            if (ok) toast('info', copiedText);
          })
        }
      >
        {copyLabel}
      </button>
    </div>
  );
}

/** The standard failure notice: "Fehler: " and the user text of the error. */
export function failureToast(failure: unknown): void {
  toast('error', `${i18n.t('common.error')}: ${userErrorMessage(failure)}`);
}
