import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { PasswordField } from '../components/PasswordField';

/** What a team-server sign-in or registration is typed with. */
export interface ServerCredentials {
  displayName: string;
  email: string;
  password: string;
  inviteCode: string;
}

/** The typed credentials and a change of some of them. */
export function useServerCredentials() {
  const [values, setValues] = useState<ServerCredentials>({ displayName: '', email: '', password: '', inviteCode: '' });
  const change = (patch: Partial<ServerCredentials>) => setValues((current) => ({ ...current, ...patch }));
  return [values, change] as const;
}

/** A form can be sent once it has an e-mail address and a password and is not already under way. */
export const credentialsReady = (values: ServerCredentials, busy: boolean) => !busy && !!values.email && !!values.password;

export interface ServerCredentialFieldsProps {
  values: ServerCredentials;
  onChange: (patch: Partial<ServerCredentials>) => void;
  /** The display name, first (a registration). */
  askDisplayName?: boolean;
  /** The invitation code the server demanded; what was typed stays for the next attempt. */
  askInviteCode?: boolean;
  /** The field that takes the focus when the form appears. */
  focus?: 'displayName' | 'email';
  error: string | null;
  busy: boolean;
  submitLabel: string;
  inputClassName: string;
  submitClassName: string;
}

/**
 * The fields of a team-server sign-in or registration, the same on the
 * sign-in screen and in the server settings: the form's error, the display
 * name, e-mail, master password, the invitation code, and the submit button
 * ("..." while the form is under way).
 */
export function ServerCredentialFields({
  values,
  onChange,
  askDisplayName = false,
  askInviteCode = false,
  focus = 'email',
  error,
  busy,
  submitLabel,
  inputClassName,
  submitClassName,
}: ServerCredentialFieldsProps) {
  const { t } = useTranslation();
  return (
    <>
      {error && (
        <p className="rounded border border-error bg-error/10 px-3 py-2 text-sm text-error" role="alert">
          {error}
        </p>
      )}
      {askDisplayName && (
        <input
          autoFocus={focus === 'displayName'}
          className={inputClassName}
          placeholder={t('server.displayName')}
          aria-label={t('server.displayName')}
          value={values.displayName}
          onChange={(e) => onChange({ displayName: e.target.value })}
        />
      )}
      <input
        autoFocus={focus === 'email'}
        type="email"
        className={inputClassName}
        placeholder={t('server.email')}
        aria-label={t('server.email')}
        value={values.email}
        onChange={(e) => onChange({ email: e.target.value })}
      />
      <PasswordField
        className={inputClassName}
        label={t('server.masterPassword')}
        value={values.password}
        onChange={(password) => onChange({ password })}
      />
      {askInviteCode && (
        <input
          className={`${inputClassName} font-mono`}
          placeholder={t('server.inviteCode')}
          aria-label={t('server.inviteCode')}
          value={values.inviteCode}
          onChange={(e) => onChange({ inviteCode: e.target.value })}
        />
      )}
      <button type="submit" className={submitClassName} disabled={!credentialsReady(values, busy)}>
        {busy ? '...' : submitLabel}
      </button>
    </>
  );
}
