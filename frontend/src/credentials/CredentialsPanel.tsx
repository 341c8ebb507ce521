import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Check, Copy, Database, Eye, EyeOff, Globe, History, Key, Mail, Pencil, RefreshCw, Server, Timer, Trash2, Wifi,
} from 'lucide-react';
import * as api from '../lib/command-api';
import { clearClipboard, copySecret, writeClipboard } from '../lib/clipboard';
import { isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { pageClock } from '../lib/page-clock';
import { daysSince } from '../lib/times';
import { toast } from '../lib/toast';
import { userErrorMessage } from '../i18n/user-error';
import { ContextMenu, useContextMenu, type ContextMenuItem } from '../components/ContextMenu';
import { Modal } from '../components/Modal';
import type { VersionTarget } from '../workspace/VersionHistoryDialog';
import { ageColour, changedText, errorBorder, filledSegments, needsRotation, splitCode, strengthColour } from './card-rules';

export interface PanelProps<T> {
  records: T[];
  onEdit?: (record: T) => void;
  onDelete?: (record: T) => void;
  openVersions: (target: VersionTarget) => void;
  currency: string;
}

/** A mark that resets itself after `ms` on the page clock; the timer ends with the card. */
function useTimedFlag(ms: number): [boolean, () => void, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<unknown>(null);
  const stop = () => {
    if (timer.current !== null) pageClock.clear(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  const start = () => {
    stop();
    setOn(true);
    timer.current = pageClock.set(() => {
      timer.current = null;
      setOn(false);
    }, ms);
  };
  const off = () => {
    stop();
    setOn(false);
  };
  return [on, start, off];
}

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

function CredentialCard({ credential, onEdit, onDelete, openVersions }: Omit<PanelProps<api.Credential>, 'records' | 'currency'> & { credential: api.Credential }) {
  const { t } = useTranslation();
  const [password, setPassword] = useState<string | null>(null);
  const reveal = useRef<unknown>(null);
  const [userCopied, markUserCopied] = useTimedFlag(2000);
  const [passCopied, markPassCopied] = useTimedFlag(2000);
  const { menu, openMenu, closeMenu } = useContextMenu();
  const c = credential;

  useEffect(
    () => () => {
      if (reveal.current !== null) pageClock.clear(reveal.current);
    },
    [],
  );

  const hide = () => {
    if (reveal.current !== null) pageClock.clear(reveal.current);
    reveal.current = null;
    setPassword(null);
  };
  const toggleReveal = async () => {
    if (password !== null) {
      hide();
      return;
    }
    try {
      const text = await api.decryptPassword(c.id, 'reveal');
      setPassword(String(text));
      reveal.current = pageClock.set(() => {
        reveal.current = null;
        setPassword(null);
      }, 5000);
    } catch {
      decryptFailed(t);
    }
  };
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
      await api.openConnectionTarget(protocol, String(c.host), c.port ?? null, c.username ?? null);
    } catch (failure) {
      toast('error', t('credentials.launchFailed', { protocol: protocol.toUpperCase() }));
      log.error('launch connection', failure);
    }
  };

  const age = daysSince(c.password_changed_at, pageClock.now());
  const rotation = needsRotation(age, c.rotation_days);
  const border = errorBorder(age, c.rotation_days, c.strength);
  const tags = String(c.tags ?? '').split(',').map((x) => x.trim()).filter(Boolean);
  const versions = () => openVersions({ entityType: 'credential', entityId: c.id, name: c.name });

  const items: ContextMenuItem[] = [
    { label: t('credentials.copyPassword'), icon: <Copy size={14} />, action: () => void copyPassword() },
    { label: t('common.edit'), icon: <Pencil size={14} />, action: () => onEdit?.(c) },
    { label: t('versions.title'), icon: <History size={14} />, action: versions },
    { separator: true },
    { label: t('common.delete'), icon: <Trash2 size={14} />, danger: true, action: () => onDelete?.(c) },
  ];

  return (
    <article
      data-entity-id={c.id}
      data-credential={c.name}
      data-error-border={border ? 'true' : undefined}
      className="group rounded-lg border bg-surface p-3"
      style={{ borderColor: border ? 'var(--color-error)' : 'var(--color-border)' }}
      onDoubleClick={() => onEdit?.(c)}
      onContextMenu={(e) => openMenu(e, items)}
    >
      <header className="flex items-center gap-2">
        <span className="text-muted" aria-hidden="true">{TYPE_ICONS[String(c.type ?? '')] ?? <Key size={16} />}</span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1 font-medium">
            <span className="truncate">{c.name}</span>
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
              {api.canUseHostFeatures() &&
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
        <div className="flex gap-1 opacity-0 focus-within:opacity-100 group-hover:opacity-100">
          <button type="button" aria-label={t('common.edit')} title={t('common.edit')} onClick={() => onEdit?.(c)} className="rounded p-1 hover:bg-sidebar">
            <Pencil size={14} />
          </button>
          <button type="button" aria-label={t('common.delete')} title={t('common.delete')} onClick={() => onDelete?.(c)} className="rounded p-1 text-error hover:bg-sidebar">
            <Trash2 size={14} />
          </button>
        </div>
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
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
    </article>
  );
}

export function CredentialsPanel({ records, ...rest }: PanelProps<api.Credential>) {
  return (
    <div className="grid grid-cols-1 gap-3 2xl:grid-cols-2" data-testid="credential-grid">
      {records.map((c) => (
        <CredentialCard key={c.id} credential={c} {...rest} />
      ))}
    </div>
  );
}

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

const str = (v: unknown) => (v === null || v === undefined ? '' : String(v));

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

/** The create input: every member left out when empty. */
export function credentialCreateInput(tenantId: string, f: CredentialForm): Record<string, unknown> {
  const input: Record<string, unknown> = { tenant_id: tenantId, name: f.name.trim() };
  const put = (key: string, value: string) => {
    if (value.trim()) input[key] = key === 'password' || key === 'notes' ? value : value.trim();
  };
  put('type', f.type);
  put('url', f.url);
  put('host', f.host);
  if (f.port.trim()) input.port = parseInt(f.port, 10);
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
  changedText(input, 'type', f.type, record.type);
  changedText(input, 'url', f.url, record.url);
  changedText(input, 'host', f.host, record.host);
  if (f.port.trim()) input.port = parseInt(f.port, 10);
  else if (record.port !== null && record.port !== undefined) input.port = null;
  changedText(input, 'username', f.username, record.username);
  changedText(input, 'tags', f.tags, record.tags);
  if (record.version !== undefined && record.version !== null) input.version = record.version;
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

function Field({ label, children, error }: { label: string; children: ReactNode; error?: string | null }) {
  return (
    <label className="block text-sm">
      <span className="mb-1 block text-muted">{label}</span>
      {children}
      {error && <span className="mt-1 block text-xs text-error">{error}</span>}
    </label>
  );
}

export const inputClass = 'w-full rounded border border-line bg-surface px-2 py-1 text-sm';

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
  const start = useRef(formOf(record));
  const [form, setForm] = useState<CredentialForm>(start.current);
  const [showPassword, setShowPassword] = useState(false);
  const [strength, setStrength] = useState<api.PasswordStrength | null>(null);
  const [notesLoaded, setNotesLoaded] = useState(!editing);
  const [notesStart, setNotesStart] = useState('');
  const [nameError, setNameError] = useState(false);
  const [saving, setSaving] = useState(false);
  const strengthTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const strengthRun = useRef(0);
  const otpAvailable = isCommandAvailable('get_otp_code');

  useEffect(() => {
    if (!record?.notes_preview) return;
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
    api.checkPasswordStrength(password).then(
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

  const set = (key: keyof CredentialForm) => (e: React.ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>) =>
    setForm((f) => ({ ...f, [key]: e.target.value }));

  const dirty = (() => {
    const s = start.current;
    const fields: (keyof CredentialForm)[] = ['name', 'type', 'url', 'host', 'port', 'username', 'tags'];
    if (fields.some((k) => form[k] !== s[k])) return true;
    if (form.password || form.otp || form.removeOtp) return true;
    return editing ? notesLoaded && form.notes !== notesStart : form.notes !== '';
  })();

  const save = async () => {
    if (!form.name.trim()) {
      setNameError(true);
      return;
    }
    setNameError(false);
    setSaving(true);
    try {
      if (record) {
        await api.updateCredential(record.id, credentialUpdateInput(record, form, notesLoaded));
        toast('success', t('credentials.updated'));
      } else {
        await api.createCredential(credentialCreateInput(tenantId, form));
        toast('success', t('credentials.created'));
      }
      onSaved();
    } catch (e) {
      toast('error', `${t('common.error')}: ${userErrorMessage(e)}`);
    } finally {
      setSaving(false);
    }
  };

  const urlType = form.type === 'web' || form.type === 'api';
  const keep = ` ${t('credentials.form.keepSuffix')}`;
  const colour = strength ? strengthColour(strength.score) : undefined;

  return (
    <Modal onClose={onClose} dirty={dirty} ariaLabel={editing ? t('credentials.editTitle') : t('credentials.newTitle')}>
      <form
        className="space-y-3 p-5"
        data-testid="credential-dialog"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <h2 className="text-lg font-semibold">{editing ? t('credentials.editTitle') : t('credentials.newTitle')}</h2>
        <Field label={`${t('credentials.form.name')} *`} error={nameError ? t('tenants.form.required') : null}>
          <input aria-label={t('credentials.form.name')} className={inputClass} value={form.name} onChange={set('name')} placeholder={editing ? undefined : t('credentials.form.namePlaceholder')} data-autofocus />
        </Field>
        <Field label={t('credentials.form.type')}>
          <select aria-label={t('credentials.form.type')} className={inputClass} value={form.type} onChange={set('type')}>
            {TYPES.map((type) => (
              <option key={type} value={type}>{t(`credentials.types.${type}`)}</option>
            ))}
          </select>
        </Field>
        {urlType ? (
          <Field label="URL">
            <input aria-label="URL" className={inputClass} value={form.url} onChange={set('url')} placeholder="https://..." />
          </Field>
        ) : (
          <div className="grid grid-cols-[1fr_8rem] gap-2">
            <Field label={t('credentials.form.host')}>
              <input aria-label={t('credentials.form.host')} className={inputClass} value={form.host} onChange={set('host')} placeholder={editing ? undefined : '192.168.1.1'} />
            </Field>
            <Field label="Port">
              <input aria-label="Port" type="number" min={1} max={65535} className={inputClass} value={form.port} onChange={set('port')} placeholder={editing ? undefined : '22'} />
            </Field>
          </div>
        )}
        <Field label={t('credentials.form.username')}>
          <input aria-label={t('credentials.form.username')} className={inputClass} value={form.username} onChange={set('username')} placeholder={editing ? undefined : 'admin'} />
        </Field>
        <Field label={`${t('credentials.form.password')}${editing && record?.has_password ? keep : ''}`}>
          <div className="flex gap-1">
            <input
              aria-label={t('credentials.form.password')}
              type={showPassword ? 'text' : 'password'}
              className={`${inputClass} font-mono`}
              value={form.password}
              onChange={(e) => setPassword(e.target.value)}
              autoComplete="new-password"
              placeholder={
                editing ? (record?.has_password ? t('credentials.form.newKeep') : t('credentials.form.passwordEnter')) : t('credentials.form.passwordPlaceholder')
              }
            />
            <button type="button" aria-label={showPassword ? t('credentials.hide') : t('credentials.show')} onClick={() => setShowPassword((v) => !v)} className="rounded border border-line px-2">
              {showPassword ? <EyeOff size={14} /> : <Eye size={14} />}
            </button>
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
        <Field label="Tags">
          <input aria-label="Tags" className={inputClass} value={form.tags} onChange={set('tags')} placeholder="tag1, tag2" />
        </Field>
        <Field label={t('credentials.form.notes')}>
          <textarea aria-label={t('credentials.form.notes')} className={inputClass} rows={3} value={form.notes} onChange={set('notes')} placeholder={t('credentials.form.notesPlaceholder')} />
        </Field>
        {nameError && <p className="text-sm text-error" role="alert">{t('tenants.form.requiredHint')}</p>}
        <div className="flex justify-end gap-2">
          <button type="button" onClick={onClose} className="rounded border border-line px-3 py-1 text-sm">
            {t('common.cancel')}
          </button>
          <button type="submit" disabled={saving} className="rounded bg-accent px-3 py-1 text-sm text-white disabled:opacity-60">
            {saving ? '...' : t('common.save')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

