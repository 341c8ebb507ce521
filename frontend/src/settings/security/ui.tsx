import type { ReactNode } from 'react';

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
