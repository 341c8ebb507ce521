import { useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../components/Modal';
import { getContracts } from '../contracts/api';
import { getCredentials } from '../credentials/api';
import { getInfrastructure } from '../infrastructure/api';
import { getLicenses } from '../licenses/api';
import { getRiskDashboard } from '../risk/api';
import { userErrorMessage } from '../i18n/user-error';
import { copyFile, openPath, revealInFolder, saveDialog, writeBinaryFile, writeTextFile } from '../lib/host-files';
import { isCommandAvailable } from '../lib/invoke';
import { log } from '../lib/logger';
import { useTenantStore } from '../lib/tenant-store';
import { toast } from '../lib/toast';
import { exportData, exportDataEncrypted, type ExportDocument, type ExportOptions, type PasswordsMode } from './api';
import { buildCsv, buildPdf, buildWorkbook, exportFileName } from './document-files';
import { OpenExportDialog } from './OpenExportDialog';
import { buildTenantReport, reportFileName } from './report';
import { PasswordField } from '../components/PasswordField';

export interface ExportDialogProps {
  tenantId?: string;
  tenantName?: string;
  onClose: () => void;
}

const SECTIONS = ['credentials', 'licenses', 'contracts', 'infrastructure', 'documents', 'time_entries'] as const;
type Section = (typeof SECTIONS)[number];

const MODES: PasswordsMode[] = ['masked', 'cleartext', 'none'];

/** The shortest export password the back end takes, in characters. */
export const EXPORT_PASSWORD_MIN = 12;

type Format = 'json' | 'csv' | 'xlsx' | 'pdf';

const FORMATS: Array<{ format: Format; label: string }> = [
  { format: 'json', label: 'JSON' },
  { format: 'csv', label: 'CSV' },
  { format: 'xlsx', label: 'Excel' },
  { format: 'pdf', label: 'PDF' },
];

/**
 * The sections the file will hold, in the order the file lists them: the
 * tenants always, each chosen section, with the infrastructure its
 * connections, the risk assessments and the backup solutions, and the
 * knowledge base's articles whatever is chosen.
 */
export function exportContents(on: Record<Section, boolean>): string[] {
  const out = ['tenants'];
  for (const section of ['credentials', 'licenses', 'contracts', 'infrastructure', 'documents', 'time_entries'] as const) {
    if (on[section]) out.push(section);
  }
  if (on.infrastructure) out.push('risk_assessments', 'backup_solutions', 'infra_connections');
  out.push('kb_articles');
  return out;
}

/** The options sent to the back end, from the dialog's current choices. */
export function buildExportOptions(tenantId: string | undefined, on: Record<Section, boolean>, mode: PasswordsMode): ExportOptions {
  const options: ExportOptions = {
    include_credentials: on.credentials,
    include_licenses: on.licenses,
    include_contracts: on.contracts,
    include_infrastructure: on.infrastructure,
    include_documents: on.documents,
    include_time_entries: on.time_entries,
    passwords_mode: mode,
  };
  if (tenantId !== undefined) options.tenant_id = tenantId;
  return options;
}

/** The hint under the password fields, or null when the two are fit to send. */
export function exportPasswordProblem(password: string, repeat: string): 'tooShort' | 'mismatch' | null {
  if (password.length > 0 && [...password].length < EXPORT_PASSWORD_MIN) return 'tooShort';
  if (repeat.length > 0 && repeat !== password) return 'mismatch';
  return null;
}

/** The last part of a path, either separator. */
export const fileNameOf = (path: string) => path.split(/[\\/]/).pop() ?? path;

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

/** Exports one tenant (or every tenant) as a file, or writes the tenant's report. */
export function ExportDialog({ tenantId, tenantName, onClose }: ExportDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const [on, setOn] = useState<Record<Section, boolean>>({
    credentials: true,
    licenses: true,
    contracts: true,
    infrastructure: true,
    documents: false,
    time_entries: true,
  });
  const [mode, setMode] = useState<PasswordsMode>('masked');
  const [encrypted, setEncrypted] = useState(false);
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const [opening, setOpening] = useState(false);
  // The encrypted file the back end wrote into the data directory's exports.
  const [written, setWritten] = useState<string | null>(null);

  const scope = tenantName ?? t('export.allTenants');
  const options = () => buildExportOptions(tenantId, on, mode);
  const problem = exportPasswordProblem(password, repeat);
  const passwordReady = [...password].length >= EXPORT_PASSWORD_MIN && password === repeat;

  const exportAs = async (format: Format, label: string) => {
    setBusy(true);
    try {
      const doc: ExportDocument = await exportData(options());
      let contents: string | Uint8Array;
      if (format === 'json') contents = JSON.stringify(doc, null, 2);
      else if (format === 'csv') contents = buildCsv(doc);
      else if (format === 'xlsx') contents = await buildWorkbook(doc);
      else contents = await buildPdf(doc, scope);
      const path = await saveDialog({
        title: t('export.saveTitle'),
        defaultPath: exportFileName(tenantName, format),
        filters: [{ name: label, extensions: [format] }],
      });
      if (!path) return;
      if (typeof contents === 'string') await writeTextFile(path, contents);
      else await writeBinaryFile(path, contents);
      toast('success', t('export.done'));
      onClose();
    } catch (failure) {
      log.error('export', failure);
      toast('error', `${t('export.failed')}: ${userErrorMessage(failure)}`);
    } finally {
      setBusy(false);
    }
  };

  // A copy where the user chooses; the file in the exports folder stays.
  const saveCopy = async (path: string) => {
    try {
      const target = await saveDialog({
        title: t('export.saveTitle'),
        defaultPath: fileNameOf(path),
        filters: [{ name: 'BRISEL', extensions: ['briselexp'] }],
      });
      if (!target) return;
      await copyFile(path, target);
      toast('success', t('export.copySaved'));
    } catch (failure) {
      toast('error', `${t('export.copyFailed')}: ${userErrorMessage(failure)}`);
    }
  };

  const openFolder = async (path: string) => {
    try {
      await revealInFolder(path);
    } catch (failure) {
      toast('error', userErrorMessage(failure));
    }
  };

  const exportEncrypted = async () => {
    if (!passwordReady) return;
    setBusy(true);
    try {
      setWritten(await exportDataEncrypted(options(), password));
      setPassword('');
      setRepeat('');
    } catch (failure) {
      log.error('encrypted export', failure);
      toast('error', `${t('export.failed')}: ${userErrorMessage(failure)}`);
    } finally {
      setBusy(false);
    }
  };

  // The report always ends the dialog: written, cancelled or failed.
  const report = async () => {
    if (tenantId === undefined) return;
    setBusy(true);
    try {
      const [credentials, licenses, contracts, infrastructure, risk] = await Promise.all([
        getCredentials(tenantId),
        getLicenses(tenantId),
        getContracts(tenantId),
        getInfrastructure(tenantId),
        getRiskDashboard(tenantId).catch((failure: unknown) => {
          log.warn('load risk dashboard', failure);
          return null;
        }),
      ]);
      const stored = useTenantStore.getState().tenants.find((x) => x.id === tenantId);
      const html = buildTenantReport({
        tenant: {
          id: tenantId,
          name: tenantName ?? stored?.name ?? '',
          contact_email: text(stored?.contact_email),
          contact_phone: text(stored?.contact_phone),
        },
        credentials,
        licenses,
        contracts,
        infrastructure,
        risk,
        now: new Date(),
      });
      const path = await saveDialog({ defaultPath: reportFileName(tenantName), filters: [{ name: 'HTML', extensions: ['html'] }] });
      if (path) {
        await writeTextFile(path, html);
        await openPath(path);
      }
    } catch (failure) {
      log.error('tenant report', failure);
      toast('error', `${t('export.reportFailed')}: ${userErrorMessage(failure)}`);
    } finally {
      setBusy(false);
      onClose();
    }
  };

  const actionButton = 'rounded border px-3 py-1 text-sm disabled:opacity-50';
  const field = 'w-full rounded border border-line bg-surface px-2 py-1 text-sm';
  return (
    <Modal onClose={onClose} labelledBy={titleId} panelClassName="w-full max-w-xl">
      <div className="flex flex-col gap-4 p-5" data-testid="export-dialog">
        <h2 id={titleId} className="text-lg font-semibold">
          {t('export.title')} – {scope}
        </h2>
        <div className="grid grid-cols-2 gap-2 text-sm">
          {SECTIONS.map((section) => (
            <label key={section} className="flex items-center gap-2">
              <input type="checkbox" checked={on[section]} onChange={(e) => setOn({ ...on, [section]: e.target.checked })} />
              {t(`export.sections.${section}`)}
            </label>
          ))}
        </div>
        <p className="text-xs text-muted" data-testid="export-contents">
          {t('export.holds', { list: exportContents(on).map((section) => t(`export.sections.${section}`)).join(', ') })}
        </p>
        {on.credentials && (
          <fieldset className="flex flex-col gap-1 text-sm">
            <legend className="font-medium">{t('export.passwords')}</legend>
            {MODES.map((m) => (
              <label key={m} className="flex items-center gap-2">
                <input type="radio" name="passwords-mode" checked={mode === m} onChange={() => setMode(m)} />
                {t(`export.mode.${m}`)}
              </label>
            ))}
            {mode === 'cleartext' && (
              <p className="text-error" role="note">
                {t('export.cleartextWarning')}
              </p>
            )}
          </fieldset>
        )}
        {isCommandAvailable('export_data_encrypted') && (
          <div className="flex flex-col gap-2 text-sm">
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={encrypted} onChange={(e) => setEncrypted(e.target.checked)} />
              {t('export.encrypted')}
            </label>
            {written && (
              <div className="flex flex-col gap-2 rounded border border-line bg-sidebar p-3" data-testid="export-written">
                <p className="font-medium">{t('export.encryptedWritten')}</p>
                <p className="break-all font-mono text-xs" data-testid="export-written-name" title={written}>
                  {fileNameOf(written)}
                </p>
                <div className="flex flex-wrap gap-2">
                  <button type="button" className={actionButton} onClick={() => void saveCopy(written)}>
                    {t('export.saveCopy')}
                  </button>
                  <button type="button" className={actionButton} onClick={() => void openFolder(written)}>
                    {t('export.openFolder')}
                  </button>
                </div>
              </div>
            )}
            {encrypted && !written && (
              <>
                <p className="text-muted">{t('export.encryptedHint')}</p>
                <PasswordField label={t('export.password')} value={password} onChange={setPassword} className={field} autoComplete="new-password" />
                <PasswordField label={t('export.passwordRepeat')} value={repeat} onChange={setRepeat} className={field} autoComplete="new-password" />
                {problem && (
                  <p className="text-error" data-testid="export-password-problem">
                    {t(problem === 'tooShort' ? 'export.passwordTooShort' : 'export.passwordMismatch')}
                  </p>
                )}
                <button
                  type="button"
                  className="self-start rounded bg-accent px-3 py-1 text-white disabled:opacity-50"
                  disabled={busy || !passwordReady}
                  onClick={() => void exportEncrypted()}
                >
                  {busy ? '...' : t('export.encryptedAction')}
                </button>
              </>
            )}
          </div>
        )}
        <div className="flex flex-wrap justify-end gap-2">
          {isCommandAvailable('decrypt_export_file') && (
            <button type="button" className={`${actionButton} mr-auto`} onClick={() => setOpening(true)}>
              {t('export.open.button')}
            </button>
          )}
          <button type="button" className={actionButton} onClick={onClose}>
            {t('common.cancel')}
          </button>
          {FORMATS.map(({ format, label }) => (
            <button key={format} type="button" className={actionButton} disabled={busy} onClick={() => void exportAs(format, label)}>
              {busy ? '...' : label}
            </button>
          ))}
          {tenantId !== undefined && (
            <button type="button" className={actionButton} disabled={busy} onClick={() => void report()}>
              {busy ? '...' : t('export.report')}
            </button>
          )}
        </div>
      </div>
      {opening && <OpenExportDialog onClose={() => setOpening(false)} />}
    </Modal>
  );
}
