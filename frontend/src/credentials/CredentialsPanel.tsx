import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, Database, Eye, EyeOff, Globe, Key, Link, Mail, RefreshCw, Server, Timer, Wifi } from 'lucide-react';
import * as authApi from '../auth/api';
import * as api from './api';
import * as infrastructureApi from '../infrastructure/api';
import { clearClipboard, copySecret, writeClipboard } from '../lib/clipboard';
import { isServerModeActive } from '../lib/connection-store';
import { canUseHostFeatures, isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { daysSince } from '../lib/times';
import { toast } from '../lib/toast';
import { userErrorMessage } from '../i18n/user-error';
import { CardActions, RecordCard, RecordList, useClassification, useShownSecret, useTimedFlag, type RecordPanelProps } from '../components/record';
import { Field, NotesField, RecordDialog, RequiredField, TextField, fieldText as str, inputClass, putNumber, putTexts, putVersion, useRecordDialog } from '../components/record';
import { ageColour, errorBorder, filledSegments, needsRotation, splitCode, strengthColour } from './card-rules';
import { SecretShareDialog } from './SecretShareDialog';
import { PasswordField } from '../components/PasswordField';

const TYPE_ICONS: Record<string, ReactNode> = {
  web: <Globe size={16} />,
  server: <Server size={16} />,
  database: <Database size={16} />,
  api: <Key size={16} />,
  wifi: <Wifi size={16} />,
  email: <Mail size={16} />,
};

export function StrengthMeter({ score }: { score: number | null | undefined }) {
  const filled = filledSegments(score);
  const colour = strengthColour(score);
  return (
    <div className="flex w-16 gap-0.5" data-testid="strength-meter" data-filled={filled}>
      {[1, 2, 3, 4].map((n) => (
        <span key={n} className="h-1 flex-1 rounded" style={{ background: n <= filled ? colour : 'var(--color-border)' }} />
      ))}
    </div>
  );
}

const decryptFailed = (t: (k: string) => string) => toast('error', t('credentials.decryptFailed'));

function OtpRow({ credential }: { credential: api.Credential }) {
  const { t } = useTranslation();
  const [code, setCode] = useState<{ code: string; expires: number } | null>(null);
  const [shown, setShown] = useState(false);
  const [left, setLeft] = useState(0);
  const [copied, markCopied] = useTimedFlag(2000);
  const request = useRef(0);

  const fetchCode = async (): Promise<{ code: string; expires: number } | null> => {
    const mine = ++request.current;
    try {
      const answer = await api.getOtpCode(credential.id);
      if (mine !== request.current) return null; // a later request or a hide came meanwhile
      const next = { code: String(answer.code), expires: pageClock.now() + Number(answer.seconds_remaining) * 1000 };
      setCode(next);
      return next;
    } catch (e) {
      log.warn('otp fetch', e);
      return null;
    }
  };

  useEffect(() => {
    if (!shown || !code) return;
    const tick = () => {
      const remaining = Math.max(0, Math.round((code.expires - pageClock.now()) / 1000));
      setLeft(remaining);
      if (remaining === 0) void fetchCode();
      else handle = pageClock.set(tick, 1000);
    };
    let handle: unknown = null;
    tick();
    return () => {
      if (handle !== null) pageClock.clear(handle);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, code]);

  const toggle = async () => {
    if (shown) {
      request.current += 1;
      setShown(false);
      return;
    }
    const next = await fetchCode();
    if (next) setShown(true);
    else decryptFailed(t);
  };

  const copy = async () => {
    let current = code && code.expires > pageClock.now() ? code : null;
    if (!current) current = await fetchCode();
    if (!current) {
      decryptFailed(t);
      return;
    }
    try {
      await copySecret(current.code);
      markCopied();
      toast('success', t('credentials.otpCopied'));
    } catch {
      decryptFailed(t);
    }
  };

  return (
    <div className="flex items-center gap-2 text-sm" data-testid="otp-row">
      <span className="w-10 text-xs text-muted">2FA</span>
      <button type="button" onClick={() => void toggle()} className="font-mono tracking-[0.3em]" data-testid="otp-code">
        {shown && code ? splitCode(code.code) : '••• •••'}
      </button>
      {shown && code && (
        <span className="flex items-center gap-0.5 text-xs" data-testid="otp-left" data-warning={left <= 5 ? 'true' : undefined} style={{ color: left <= 5 ? 'var(--color-warning)' : undefined }}>
          <Timer size={12} /> {left}s
        </span>
      )}
      <button type="button" aria-label={t('credentials.copyOtp')} title={t('credentials.copyOtp')} onClick={() => void copy()} className="ml-auto rounded p-1 hover:bg-sidebar">
        {copied ? <Check size={14} /> : <Copy size={14} />}
      </button>
    </div>
  );
}

const CredentialCard = memo(function CredentialCard({ credential, onEdit, onDelete, openVersions }: Omit<RecordPanelProps<api.Credential>, 'records' | 'currency'> & { credential: api.Credential }) {
  const { t } = useTranslation();
  const shown = useShownSecret(5000);
  const password = shown.secret;
  const [userCopied, markUserCopied] = useTimedFlag(2000);
  const [passCopied, markPassCopied] = useTimedFlag(2000);
  const c = credential;

  const toggleReveal = () => shown.toggle(() => api.decryptPassword(c.id, 'reveal'), () => decryptFailed(t));
  const copyPassword = async () => {
    try {
      const text = await api.decryptPassword(c.id, 'copy');
      await copySecret(String(text));
      markPassCopied();
      toast('success', t('credentials.passwordCopied', { seconds: 30 }));
    } catch {
      void clearClipboard();
      decryptFailed(t);
    }
  };
  // Server mode shares the password as a one-time link; the dialog opens with it.
  const [sharing, setSharing] = useState<string | null>(null);
  const share = async () => {
    try {
      setSharing(String(await api.decryptPassword(c.id, 'reveal')));
    } catch {
      decryptFailed(t);
    }
  };
  const copyUser = async () => {
    try {
      await writeClipboard(String(c.username ?? ''));
      markUserCopied();
    } catch (e) {
      log.warn('copy user name', e);
    }
  };
  const launch = async (protocol: 'ssh' | 'rdp', e: React.MouseEvent) => {
    e.stopPropagation();
    try {
      await infrastructureApi.openConnectionTarget(protocol, String(c.host), c.port ?? null, c.username ?? null);
    } catch (failure) {
      toast('error', t('credentials.launchFailed', { protocol: protocol.toUpperCase() }));
      log.error('launch connection', failure);
    }
  };

  const age = daysSince(c.password_changed_at, pageClock.now());
  const rotation = needsRotation(age, c.rotation_days);
  const border = errorBorder(age, c.rotation_days, c.strength);
  const tags = String(c.tags ?? '').split(',').map((x) => x.trim()).filter(Boolean);
  // Without the right to write or delete the card offers neither.
  const edit = onEdit ? () => onEdit(c) : undefined;
  const remove = onDelete ? () => onDelete(c) : undefined;
  const classification = useClassification('credential', c);

  return (
    <>
    <RecordCard
      id={c.id}
      attributes={{ 'data-credential': c.name, 'data-error-border': border ? 'true' : undefined }}
      alarm={border}
      onEdit={edit}
      onDelete={remove}
      menuBefore={[{ label: t('credentials.copyPassword'), icon: <Copy size={14} />, action: () => void copyPassword() }]}
      onVersions={() => openVersions({ entityType: 'credential', entityId: c.id, name: c.name })}
      menuEnd={[
        classification.menuItem,
        ...(isServerModeActive() && c.has_password ? [{ label: t('secretShare.menu'), icon: <Link size={14} />, action: () => void share() }] : []),
      ]}
    >
      <header className="flex items-center gap-2">
        <span className="text-muted" aria-hidden="true">{TYPE_ICONS[String(c.type ?? '')] ?? <Key size={16} />}</span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1 font-medium">
            <span className="truncate">{c.name}</span>
            {classification.label}
            {rotation && (
              <span title={t('credentials.rotate')} data-testid="rotation-warning" className="text-error">
                <RefreshCw size={14} aria-label={t('credentials.rotate')} />
              </span>
            )}
          </div>
          {c.url && <div className="truncate text-xs text-muted">{c.url}</div>}
          {c.host && (
            <div className="flex items-center gap-1 text-xs text-muted">
              <span data-testid="credential-host">{c.host}{c.port ? `:${c.port}` : ''}</span>
              {canUseHostFeatures() &&
                (['ssh', 'rdp'] as const).map((p) => (
                  <button
                    key={p}
                    type="button"
                    title={t('credentials.connectVia', { protocol: p.toUpperCase() })}
                    aria-label={t('credentials.connectVia', { protocol: p.toUpperCase() })}
                    onClick={(e) => void launch(p, e)}
                    className="rounded border border-line px-1 font-mono text-[10px] opacity-0 focus:opacity-100 group-hover:opacity-100"
                  >
                    {p}
                  </button>
                ))}
            </div>
          )}
        </div>
        <CardActions onEdit={edit} onDelete={remove} />
      </header>
      <div className="mt-2 space-y-1">
        {c.username && (
          <div className="flex items-center gap-2 text-sm">
            <span className="w-16 text-xs text-muted">{t('credentials.card.user')}</span>
            <button type="button" onClick={() => void copyUser()} className="flex min-w-0 items-center gap-1 truncate">
              <span className="truncate">{c.username}</span>
              {userCopied ? <span className="text-xs text-success">{t('common.copied')}</span> : <Copy size={12} className="text-muted" />}
            </button>
          </div>
        )}
        {c.has_password && (
          <div className="flex items-center gap-2 text-sm">
            <span className="w-16 text-xs text-muted">{t('credentials.card.password')}</span>
            <span
              className="min-w-0 flex-1 cursor-pointer truncate font-mono"
              data-testid="password"
              onClick={() => void copyPassword()}
              onDoubleClick={(e) => {
                e.stopPropagation();
                void toggleReveal();
              }}
            >
              {password ?? '••••••••'}
            </span>
            <button type="button" aria-label={password === null ? t('credentials.show') : t('credentials.hide')} title={password === null ? t('credentials.show') : t('credentials.hide')} onClick={() => void toggleReveal()} className="rounded p-1 hover:bg-sidebar">
              {password === null ? <Eye size={14} /> : <EyeOff size={14} />}
            </button>
            <button type="button" aria-label={t('credentials.copy')} title={t('credentials.copy')} onClick={() => void copyPassword()} className="rounded p-1 hover:bg-sidebar">
              {passCopied ? <Check size={14} /> : <Copy size={14} />}
            </button>
          </div>
        )}
        {c.has_otp && <OtpRow credential={c} />}
      </div>
      <footer className="mt-2 flex items-center gap-2 text-xs">
        {c.strength !== null && c.strength !== undefined && <StrengthMeter score={c.strength} />}
        {age !== null && (
          <span data-testid="password-age" style={{ color: ageColour(age) }} title={t('credentials.age', { days: age })}>
            {age}d
          </span>
        )}
        <span className="ml-auto flex flex-wrap justify-end gap-1">
          {tags.map((tag) => (
            <span key={tag} className="rounded bg-sidebar px-1.5 py-0.5">{tag}</span>
          ))}
        </span>
      </footer>
    </RecordCard>
    {/* Beside the card, so the dialog's clicks never reach the card's double-click edit. */}
    {sharing !== null && <SecretShareDialog secret={sharing} contentType={c.name} onClose={() => setSharing(null)} />}
    {classification.dialog}
    </>
  );
});

/** The grid's two columns from Tailwind's 2xl width, as its classes give a short grid. */
const WIDE_GRID = { count: 2, from: '(min-width: 1536px)' };

export const CredentialsPanel = memo(function CredentialsPanel({ records, ...rest }: RecordPanelProps<api.Credential>) {
  return (
    <RecordList
      records={records}
      testId="credential-grid"
      className="grid grid-cols-1 gap-3 2xl:grid-cols-2"
      gap={12}
      lanes={WIDE_GRID}
      estimateSize={132}
      card={(c) => <CredentialCard credential={c} {...rest} />}
    />
  );
});

const TYPES = ['web', 'server', 'database', 'api', 'wifi', 'email'] as const;

interface CredentialForm {
  name: string;
  type: string;
  url: string;
  host: string;
  port: string;
  username: string;
  password: string;
  otp: string;
  removeOtp: boolean;
  tags: string;
  notes: string;
}

function formOf(record?: api.Credential): CredentialForm {
  return {
    name: str(record?.name),
    type: str(record?.type) || 'web',
    url: str(record?.url),
    host: str(record?.host),
    port: str(record?.port),
    username: str(record?.username),
    password: '',
    otp: '',
    removeOtp: false,
    tags: str(record?.tags),
    notes: '',
  };
}

const portNumber = (text: string) => parseInt(text, 10);

/** The create input: every member left out when empty. */
export function credentialCreateInput(tenantId: string, f: CredentialForm): Record<string, unknown> {
  const input: Record<string, unknown> = { tenant_id: tenantId, name: f.name.trim() };
  const put = (key: string, value: string) => {
    if (value.trim()) input[key] = key === 'password' || key === 'notes' ? value : value.trim();
  };
  put('type', f.type);
  put('url', f.url);
  put('host', f.host);
  putNumber(input, 'port', f.port, portNumber);
  put('username', f.username);
  put('password', f.password);
  put('notes', f.notes);
  put('tags', f.tags);
  put('otp_secret', f.otp);
  return input;
}

/** The update input: emptied members as "", untouched ones left out, secrets only when typed. */
export function credentialUpdateInput(record: api.Credential, f: CredentialForm, notesLoaded: boolean): Record<string, unknown> {
  const input: Record<string, unknown> = { name: f.name.trim() };
  putTexts(input, { type: f.type, url: f.url, host: f.host }, record);
  putNumber(input, 'port', f.port, portNumber, record);
  putTexts(input, { username: f.username, tags: f.tags }, record);
  putVersion(input, record);
  if (f.password) input.password = f.password;
  if (notesLoaded && f.notes) input.notes = f.notes;
  if (f.removeOtp) input.otp_secret = '';
  else if (f.otp.trim()) input.otp_secret = f.otp.trim();
  return input;
}

const LABEL_KEYS: Record<string, string> = {
  weak: 'auth.strengthWeak',
  medium: 'auth.strengthMedium',
  strong: 'auth.strengthStrong',
  veryStrong: 'auth.strengthVeryStrong',
};

export function CredentialDialog({
  tenantId,
  record,
  onClose,
  onSaved,
}: {
  tenantId: string;
  record?: api.Credential;
  onClose: () => void;
  onSaved: () => void;
}) {
  const { t } = useTranslation();
  const editing = !!record;
  const [notesLoaded, setNotesLoaded] = useState(!editing);
  const d = useRecordDialog(
    formOf(record),
    (f) => (record ? api.updateCredential(record.id, credentialUpdateInput(record, f, notesLoaded)) : api.createCredential(credentialCreateInput(tenantId, f))),
    (f) => !!f.name.trim(),
    record ? t('credentials.updated') : t('credentials.created'),
    onSaved,
  );
  const { form, setForm, set } = d;
  const start = useRef(form);
  const [strength, setStrength] = useState<authApi.PasswordStrength | null>(null);
  const [notesStart, setNotesStart] = useState('');
  const strengthTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const strengthRun = useRef(0);
  const otpAvailable = isCommandAvailable('get_otp_code');

  useEffect(() => {
    // Present means stored: a team server cannot preview encrypted notes and sends the empty text.
    if (record?.notes_preview === undefined || record.notes_preview === null) return;
    api.decryptNotes(record.id).then(
      (notes) => {
        setForm((f) => ({ ...f, notes: String(notes ?? '') }));
        setNotesStart(String(notes ?? ''));
        setNotesLoaded(true);
      },
      () => setForm((f) => ({ ...f, notes: String(record.notes_preview ?? '') })),
    );
  }, [record]);

  useEffect(
    () => () => {
      if (strengthTimer.current) clearTimeout(strengthTimer.current);
    },
    [],
  );

  const checkStrength = (password: string) => {
    const run = ++strengthRun.current;
    if (!password) {
      setStrength(null);
      return;
    }
    authApi.checkPasswordStrength(password).then(
      (s) => run === strengthRun.current && setStrength(s),
      () => run === strengthRun.current && setStrength(null),
    );
  };
  const setPassword = (password: string) => {
    setForm((f) => ({ ...f, password }));
    if (strengthTimer.current) clearTimeout(strengthTimer.current);
    if (!password) {
      strengthRun.current += 1;
      setStrength(null);
      return;
    }
    strengthTimer.current = setTimeout(() => checkStrength(password), 300);
  };
  const generate = async () => {
    try {
      const password = String(await api.generatePassword(20, true, true, true, true));
      if (strengthTimer.current) clearTimeout(strengthTimer.current);
      setForm((f) => ({ ...f, password }));
      checkStrength(password);
    } catch (e) {
      toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
    }
  };

  const dirty = (() => {
    const s = start.current;
    const fields: (keyof CredentialForm)[] = ['name', 'type', 'url', 'host', 'port', 'username', 'tags'];
    if (fields.some((k) => form[k] !== s[k])) return true;
    if (form.password || form.otp || form.removeOtp) return true;
    return editing ? notesLoaded && form.notes !== notesStart : form.notes !== '';
  })();

  const urlType = form.type === 'web' || form.type === 'api';
  const keep = ` ${t('credentials.form.keepSuffix')}`;
  const colour = strength ? strengthColour(strength.score) : undefined;

  return (
    <RecordDialog title={editing ? t('credentials.editTitle') : t('credentials.newTitle')} testId="credential-dialog" dialog={{ ...d, dirty }} onClose={onClose}>
      <RequiredField label={t('credentials.form.name')} value={form.name} onChange={set('name')} placeholder={editing ? undefined : t('credentials.form.namePlaceholder')} missing={d.missing} />
      <Field label={t('credentials.form.type')}>
        <select aria-label={t('credentials.form.type')} className={inputClass} value={form.type} onChange={set('type')}>
          {TYPES.map((type) => (
            <option key={type} value={type}>{t(`credentials.types.${type}`)}</option>
          ))}
        </select>
      </Field>
      {urlType ? (
        <TextField dialog={d} name="url" label="URL" placeholder="https://..." />
      ) : (
        <div className="grid grid-cols-[1fr_8rem] gap-2">
          <TextField dialog={d} name="host" label={t('credentials.form.host')} placeholder={editing ? undefined : '192.168.1.1'} />
          <TextField dialog={d} name="port" label="Port" type="number" min={1} max={65535} placeholder={editing ? undefined : '22'} />
        </div>
      )}
      <TextField dialog={d} name="username" label={t('credentials.form.username')} placeholder={editing ? undefined : 'admin'} />
      <Field label={`${t('credentials.form.password')}${editing && record?.has_password ? keep : ''}`}>
        <div className="flex gap-1">
          <PasswordField
            label={t('credentials.form.password')}
            toggle
            className={`${inputClass} font-mono`}
            value={form.password}
            onChange={setPassword}
            autoComplete="new-password"
            placeholder={
              editing ? (record?.has_password ? t('credentials.form.newKeep') : t('credentials.form.passwordEnter')) : t('credentials.form.passwordPlaceholder')
            }
          />
          <button type="button" onClick={() => void generate()} className="whitespace-nowrap rounded border border-line px-2 text-xs">
            {t('credentials.generate')}
          </button>
        </div>
        {strength && form.password && (
          <span className="mt-1 flex items-center gap-2" data-testid="dialog-strength">
            <StrengthMeter score={strength.score} />
            <span className="text-xs" style={{ color: colour }}>
              {LABEL_KEYS[strength.label] ? t(LABEL_KEYS[strength.label]) : strength.label}
            </span>
          </span>
        )}
      </Field>
      {otpAvailable && (
        <Field label={`${t('credentials.form.otp')}${editing && record?.has_otp ? keep : ''}`}>
          <input
            aria-label={t('credentials.form.otp')}
            className={`${inputClass} font-mono`}
            value={form.otp}
            disabled={form.removeOtp}
            onChange={(e) => setForm((f) => ({ ...f, otp: e.target.value, removeOtp: false }))}
            placeholder={editing && record?.has_otp ? t('credentials.form.newKeep') : t('credentials.form.otpPlaceholder')}
          />
          <span className="mt-1 block text-xs text-muted">{t('credentials.form.otpHint')}</span>
          {editing && record?.has_otp && (
            <span className="mt-1 flex items-center gap-2 text-xs">
              <input
                type="checkbox"
                aria-label={t('credentials.form.removeOtp')}
                checked={form.removeOtp}
                onChange={(e) => setForm((f) => ({ ...f, removeOtp: e.target.checked, otp: e.target.checked ? '' : f.otp }))}
              />
              {t('credentials.form.removeOtp')}
            </span>
          )}
        </Field>
      )}
      <TextField dialog={d} name="tags" label="Tags" placeholder="tag1, tag2" />
      <NotesField dialog={d} label={t('credentials.form.notes')} rows={3} placeholder={t('credentials.form.notesPlaceholder')} />
    </RecordDialog>
  );
}

