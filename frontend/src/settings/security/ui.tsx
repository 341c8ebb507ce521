import type { ReactNode } from 'react';
import { i18n } from '../../i18n';
import { userErrorMessage } from '../../i18n/user-error';
import { toast } from '../../lib/toast';
import { copySecret } from '../clipboard';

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

/** A factor that is set up: its state, a hint and the link that removes it. */
export function ConfiguredMethod({ state, hint, removeLabel, onRemove }: {
  state: string; hint: string; removeLabel: string; onRemove: () => void;
}) {
  return (
    <div className="flex items-start justify-between gap-2">
      <div>
        <p className="text-sm text-accent">{state}</p>
        <p className="text-xs text-muted">{hint}</p>
      </div>
      <button type="button" className={linkButton} onClick={onRemove}>
        {removeLabel}
      </button>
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
