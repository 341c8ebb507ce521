import { hostInvoke } from '../lib/host';
import { serverLog as log } from '../lib/server-hooks';
import { aesDecrypt, aesEncrypt, deriveAuthKey, deriveFieldKey } from './browser-crypto';
import { failureText } from './http-client';
import { resolveFieldKey, type Fetcher } from './org-key';

// The move of the local vault to the team server: eleven steps in a fixed
// order, each reading the local vault and posting to the server. The readers
// and the server call are passed in, so the same steps run against the local
// back end in the window and against a fake server in tests. What was sent is
// kept in a map per server address, so a second run continues where the first
// stopped; every POST carries a key of the local record, so a record whose
// answer was lost is stored once even when it is sent again.

export const MIGRATION_STEP_IDS = [
  'tenants',
  'credentials',
  'licenses',
  'contracts',
  'infrastructure',
  'documents',
  'time_entries',
  'risks',
  'backup_solutions',
  'tickets',
  'email_accounts',
] as const;
export type MigrationStepId = (typeof MIGRATION_STEP_IDS)[number];
export type StepLabels = Record<MigrationStepId, string>;

export const DEFAULT_STEP_LABELS: StepLabels = {
  tenants: 'Mandanten',
  credentials: 'Zugänge',
  licenses: 'Lizenzen',
  contracts: 'Verträge',
  infrastructure: 'Infrastruktur',
  documents: 'Dokumente',
  time_entries: 'Zeiterfassung',
  risks: 'Risiken',
  backup_solutions: 'Backup-Lösungen',
  tickets: 'Tickets',
  email_accounts: 'E-Mail-Konten',
};

export const MIGRATED_KINDS = [
  'credentials',
  'licenses',
  'contracts',
  'infra_connections',
  'documents',
  'time_entries',
  'risks',
  'backup_solutions',
  'email_accounts',
] as const;
export type MigratedKind = (typeof MIGRATED_KINDS)[number];

export interface MigrationMap {
  tenantIdMap: Record<string, string>;
  infraIdMap: Record<string, string>;
  ticketIdMap: Record<string, string>;
  migrated: Record<string, string[]>;
}

export const MIGRATION_MAP_PREFIX = 'brisel_migration_idmap_';
export const mapStorageKey = (serverUrl: string) => MIGRATION_MAP_PREFIX + serverUrl;

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const textMap = (value: unknown): Record<string, string> =>
  isRecord(value) ? Object.fromEntries(Object.entries(value).filter(([, v]) => typeof v === 'string')) as Record<string, string> : {};

/** The stored map; missing or unreadable members count as empty. */
export function loadMigrationMap(storage: KeyValueStore | null, serverUrl: string): MigrationMap {
  let raw: unknown = null;
  try {
    raw = JSON.parse(storage?.getItem(mapStorageKey(serverUrl)) ?? 'null');
  } catch {
    raw = null;
  }
  const stored = isRecord(raw) ? raw : {};
  const migrated: Record<string, string[]> = {};
  if (isRecord(stored.migrated)) {
    for (const [kind, ids] of Object.entries(stored.migrated)) {
      if (Array.isArray(ids)) migrated[kind] = ids.filter((id): id is string => typeof id === 'string');
    }
  }
  return {
    tenantIdMap: textMap(stored.tenantIdMap),
    infraIdMap: textMap(stored.infraIdMap),
    ticketIdMap: textMap(stored.ticketIdMap),
    migrated,
  };
}

/** Writes the map back; a full or refused storage only costs the resumption. */
export function saveMigrationMap(storage: KeyValueStore | null, serverUrl: string, map: MigrationMap): void {
  try {
    storage?.setItem(mapStorageKey(serverUrl), JSON.stringify(map));
  } catch {
    // ignored: the next run sends the unrecorded records again under the same keys
  }
}

type Row = Record<string, unknown>;

/** The local vault as the migration reads it. */
export interface LocalReaders {
  getTenants(): Promise<Row[]>;
  getCredentials(tenantId: string): Promise<Row[]>;
  decryptPassword(id: string): Promise<string>;
  decryptNotes(id: string): Promise<string>;
  getLicenses(tenantId: string): Promise<Row[]>;
  decryptLicenseKey(id: string): Promise<string>;
  getContracts(tenantId: string): Promise<Row[]>;
  getInfrastructure(tenantId: string): Promise<Row[]>;
  getInfraConnections(tenantId: string): Promise<Row[]>;
  getDocuments(tenantId: string): Promise<Row[]>;
  getTimeEntries(tenantId: string): Promise<Row[]>;
  getRiskAssessments(tenantId: string): Promise<Row[]>;
  getBackupSolutions(tenantId: string): Promise<Row[]>;
  getTickets(): Promise<Row[]>;
  getTicket(id: string): Promise<{ ticket?: Row; messages?: Row[] }>;
  getEmailAccounts(): Promise<Row[]>;
}

// Straight to the local back end, past the server-mode routing: in server mode
// the local vault stays open beside the server session.
const perTenant = (command: string) => (tenantId: string) => hostInvoke<Row[]>(command, { tenantId });
const byId = (command: string) => (id: string) => hostInvoke<string>(command, { id });
export const hostReaders: LocalReaders = {
  getTenants: () => hostInvoke<Row[]>('get_tenants'),
  getCredentials: perTenant('get_credentials'),
  decryptPassword: byId('decrypt_password'),
  decryptNotes: byId('decrypt_notes'),
  getLicenses: perTenant('get_licenses'),
  decryptLicenseKey: byId('decrypt_license_key'),
  getContracts: perTenant('get_contracts'),
  getInfrastructure: perTenant('get_infrastructure'),
  getInfraConnections: perTenant('get_infra_connections'),
  getDocuments: perTenant('get_documents'),
  getTimeEntries: perTenant('get_time_entries'),
  getRiskAssessments: perTenant('get_risk_assessments'),
  getBackupSolutions: perTenant('get_backup_solutions'),
  getTickets: () => hostInvoke<Row[]>('get_tickets', {}),
  getTicket: (id) => hostInvoke<{ ticket?: Row; messages?: Row[] }>('get_ticket', { id }),
  getEmailAccounts: () => hostInvoke<Row[]>('get_email_accounts'),
};

/** One request relative to the server address with the session's token (`serverRequest`). */
export type ServerCall = (
  path: string,
  method?: string,
  body?: unknown,
  headers?: Record<string, string> | null,
) => Promise<unknown>;

export type StepStatus = 'pending' | 'running' | 'done' | 'error';
export interface MigrationStep {
  id: MigrationStepId;
  label: string;
  count: number;
  status: StepStatus;
}
export interface SkippedEntry {
  label: string;
  error: string;
}

export type MigrationResult =
  | { outcome: 'vault-locked'; error: string }
  | { outcome: 'password-failed'; error: string }
  | { outcome: 'failed'; error: string; steps: MigrationStep[]; skipped: SkippedEntry[] }
  | { outcome: 'complete'; steps: MigrationStep[]; skipped: SkippedEntry[]; smokeTest: 'ok' | 'failed' | null };

export interface MigrationOptions {
  readers: LocalReaders;
  request: ServerCall;
  serverUrl: string;
  email: string | null;
  /** The store's authentication salt; asked of the server when missing. */
  authSalt: string | null;
  password: string;
  storage: KeyValueStore | null;
  /** The fresh tokens of the password check replace the session's. */
  onTokens?: (accessToken: string, refreshToken: string | null) => void;
  /** Called after every change of the steps or the skipped entries. */
  onProgress?: (steps: MigrationStep[], skipped: SkippedEntry[]) => void;
  /** Called once the password is verified, before any record is read. */
  onVerified?: () => void;
  labels?: StepLabels;
  /** The entry each sent e-mail account adds, in the page's language. */
  emailPasswordText?: string;
}

export const NO_SESSION_EMAIL = 'E_VALIDATION: no server session email — please sign in again';
export const NO_FIELD_KEY_SALT = 'E_VALIDATION: login response has no field_key_salt';
export const NO_FIELD_KEY = 'E_VALIDATION: no field key for this account';
export const EMAIL_PASSWORD_NOT_MIGRATED = 'E-Mail-Passwort kann nicht migriert werden — bitte am Server neu eingeben';

const isLockedText = (text: string) => text.startsWith('E_AUTH');
const present = (value: unknown) => value !== undefined && value !== null;
const textOf = (value: unknown) => (typeof value === 'string' ? value : present(value) ? String(value) : '');

/** The named members of a local record that hold a value; missing and null members stay out. */
function pick(record: Row, members: readonly string[]): Row {
  const out: Row = {};
  for (const member of members) if (present(record[member])) out[member] = record[member];
  return out;
}

function parsedJson(value: unknown): unknown {
  if (typeof value !== 'string') return value ?? null;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

const TENANT_MEMBERS = [
  'name', 'color', 'customer_number', 'address', 'city', 'zip', 'country', 'website', 'contact_name',
  'contact_deputy', 'contact_email', 'contact_phone', 'opening_hours', 'default_hourly_rate', 'notes',
] as const;
const CREDENTIAL_MEMBERS = ['name', 'type', 'url', 'host', 'port', 'username', 'tags', 'rotation_days', 'strength'] as const;
const LICENSE_MEMBERS = [
  'software_name', 'type', 'expires_at', 'cost', 'cost_interval', 'assigned_to', 'vendor', 'notes',
] as const;
const INFRA_MEMBERS = ['type', 'name', 'provider', 'details_json', 'technologies', 'expires_at', 'notes'] as const;
const TICKET_MEMBERS = ['subject', 'priority', 'sender_email', 'sender_name'] as const;
const EMAIL_MEMBERS = [
  'label', 'imap_host', 'imap_port', 'imap_tls', 'smtp_host', 'smtp_port', 'smtp_tls', 'email_address', 'username',
] as const;

/** The steps that send one plain record per local row of a tenant. */
interface PlainStep {
  step: MigrationStepId;
  kind: MigratedKind;
  entity: string;
  path: string;
  read: (readers: LocalReaders, tenantId: string) => Promise<Row[]>;
  members: readonly string[];
  name: string;
}
const PLAIN_STEPS: PlainStep[] = [
  {
    step: 'contracts', kind: 'contracts', entity: 'contract', path: 'contracts', name: 'title',
    read: (r, t) => r.getContracts(t),
    members: ['type', 'title', 'provider', 'start_date', 'duration_months', 'cancellation_months',
      'next_cancellation_date', 'auto_renew', 'cost', 'cost_interval', 'notes'],
  },
  {
    step: 'documents', kind: 'documents', entity: 'document', path: 'documents', name: 'title',
    read: (r, t) => r.getDocuments(t), members: ['title', 'content', 'tags', 'status'],
  },
  {
    step: 'time_entries', kind: 'time_entries', entity: 'time_entry', path: 'time-entries', name: 'task',
    read: (r, t) => r.getTimeEntries(t),
    members: ['task', 'notes', 'started_at', 'stopped_at', 'duration_seconds', 'hourly_rate'],
  },
  {
    step: 'risks', kind: 'risks', entity: 'risk', path: 'risks', name: 'risk_name',
    read: (r, t) => r.getRiskAssessments(t),
    members: ['category', 'risk_name', 'description', 'probability', 'impact', 'mitigation', 'status', 'responsible',
      'review_date'],
  },
  {
    step: 'backup_solutions', kind: 'backup_solutions', entity: 'backup_solution', path: 'backup-solutions', name: 'name',
    read: (r, t) => r.getBackupSolutions(t),
    members: ['name', 'type', 'provider', 'schedule', 'retention_days', 'rpo_hours', 'rto_hours', 'notes'],
  },
];

/** The key under which the server keeps the answer to a record's POST. */
export const idempotencyKey = (entity: string, localId: string) => `migrate-${entity}-${localId}`;

/**
 * The password check: the login with the typed password must succeed and name
 * the field-key salt; then the key the session's reads decrypt with is
 * resolved from it. Sends no data.
 */
export async function verifyServerPassword(
  options: Pick<MigrationOptions, 'request' | 'serverUrl' | 'email' | 'authSalt' | 'password' | 'onTokens'>,
): Promise<{ fieldKeyHex: string }> {
  const { request, serverUrl, email, password, onTokens } = options;
  if (!email) throw new Error(NO_SESSION_EMAIL);
  let authSalt = options.authSalt;
  if (!authSalt) {
    const salts = (await request(`/api/auth/salt/${encodeURIComponent(email)}`, 'GET')) as Row | undefined;
    authSalt = textOf(salts?.auth_salt);
  }
  const authKeyHex = await deriveAuthKey(password, authSalt);
  const answer = ((await request('/api/auth/login', 'POST', { email, auth_key_hex: authKeyHex })) ?? {}) as Row;
  const salt = answer.field_key_salt;
  if (typeof salt !== 'string' || !salt) throw new Error(NO_FIELD_KEY_SALT);
  const accessToken = textOf(answer.access_token);
  if (accessToken) onTokens?.(accessToken, typeof answer.refresh_token === 'string' ? answer.refresh_token : null);
  // Server-mode reads decrypt with the session's field key: the team key once it
  // is active, else the key derived from the password. Migrated secrets use the same.
  const kekHex = await deriveFieldKey(password, salt);
  const fetcher: Fetcher = async (url, method = 'GET', body = null) =>
    request(url.slice(serverUrl.length), method, body === null ? undefined : JSON.parse(body));
  const resolved = await resolveFieldKey({ serverUrl, accessToken, kekHex, fetcher });
  if (resolved.mode === 'invite-required' || resolved.mode === 'no-key' || !resolved.fieldKeyHex) {
    throw new Error(NO_FIELD_KEY);
  }
  return { fieldKeyHex: resolved.fieldKeyHex };
}

/** The whole run: the local vault check, the password check, the eleven steps and the smoke test. */
export async function runMigration(options: MigrationOptions): Promise<MigrationResult> {
  let tenants: Row[];
  try {
    tenants = await options.readers.getTenants();
  } catch (failure) {
    const text = failureText(failure);
    if (isLockedText(text)) return { outcome: 'vault-locked', error: text };
    log.error('Migration failed', failure);
    return { outcome: 'failed', error: text, steps: [], skipped: [] };
  }
  let fieldKeyHex: string;
  try {
    ({ fieldKeyHex } = await verifyServerPassword(options));
  } catch (failure) {
    log.error('Migration password verification failed', failure);
    return { outcome: 'password-failed', error: failureText(failure) };
  }
  options.onVerified?.();
  return new MigrationRun(options, fieldKeyHex).run(tenants);
}

class MigrationRun {
  private readonly map: MigrationMap;
  private readonly steps: MigrationStep[];
  private readonly skipped: SkippedEntry[] = [];
  private readonly labels: StepLabels;
  private firstSecret: { serverId: string } | null = null;

  constructor(
    private readonly options: MigrationOptions,
    private readonly keyHex: string,
  ) {
    this.labels = options.labels ?? DEFAULT_STEP_LABELS;
    this.map = loadMigrationMap(options.storage, options.serverUrl);
    this.steps = MIGRATION_STEP_IDS.map((id) => ({ id, label: this.labels[id], count: 0, status: 'pending' }));
  }

  private get readers() {
    return this.options.readers;
  }

  private report() {
    this.options.onProgress?.(
      this.steps.map((s) => ({ ...s })),
      [...this.skipped],
    );
  }

  private skip(step: MigrationStepId, name: unknown, error: unknown, suffix = '') {
    this.skipped.push({ label: `${this.labels[step]}: ${textOf(name)}${suffix}`, error: failureText(error) });
    this.report();
  }

  private save() {
    saveMigrationMap(this.options.storage, this.options.serverUrl, this.map);
  }

  private sent(kind: MigratedKind, localId: string) {
    (this.map.migrated[kind] ??= []).push(localId);
    this.save();
  }

  private isSent(kind: MigratedKind, localId: string) {
    return this.map.migrated[kind]?.includes(localId) ?? false;
  }

  private post(path: string, body: Row, entity: string, localId: string) {
    return this.options.request(path, 'POST', body, { 'Idempotency-Key': idempotencyKey(entity, localId) }) as Promise<
      Row | undefined
    >;
  }

  private encrypt(plain: string) {
    return aesEncrypt(plain, this.keyHex);
  }

  /** The mapped tenants: local id → server id, earlier runs included. */
  private tenantPairs() {
    return Object.entries(this.map.tenantIdMap);
  }

  async run(tenants: Row[]): Promise<MigrationResult> {
    this.report();
    const work: Record<MigrationStepId, () => Promise<number>> = {
      tenants: () => this.tenants(tenants),
      credentials: () => this.credentials(),
      licenses: () => this.licenses(),
      contracts: () => this.plain(PLAIN_STEPS[0]),
      infrastructure: () => this.infrastructure(),
      documents: () => this.plain(PLAIN_STEPS[1]),
      time_entries: () => this.plain(PLAIN_STEPS[2]),
      risks: () => this.plain(PLAIN_STEPS[3]),
      backup_solutions: () => this.plain(PLAIN_STEPS[4]),
      tickets: () => this.tickets(),
      email_accounts: () => this.emailAccounts(),
    };
    for (const step of this.steps) {
      step.status = 'running';
      this.report();
      try {
        step.count = await work[step.id]();
        step.status = 'done';
      } catch (failure) {
        step.status = 'error';
        this.report();
        log.error('Migration failed', failure);
        return { outcome: 'failed', error: failureText(failure), steps: this.steps, skipped: this.skipped };
      }
      this.report();
    }
    return { outcome: 'complete', steps: this.steps, skipped: this.skipped, smokeTest: await this.smokeTest() };
  }

  private async tenants(tenants: Row[]) {
    for (const tenant of tenants) {
      const localId = textOf(tenant.id);
      if (this.map.tenantIdMap[localId]) continue;
      const body = pick(tenant, TENANT_MEMBERS);
      const custom = parsedJson(tenant.custom_fields);
      if (present(custom)) body.custom_fields = custom;
      const answer = await this.sendRecord('tenants', tenant.name, '/api/tenants', body, 'tenant', localId);
      if (!answer) continue;
      this.map.tenantIdMap[localId] = textOf(answer.id);
      this.save();
    }
    return Object.keys(this.map.tenantIdMap).length;
  }

  private async credentials() {
    let count = 0;
    for (const [localTenant, serverTenant] of this.tenantPairs()) {
      for (const credential of await this.readers.getCredentials(localTenant)) {
        const localId = textOf(credential.id);
        if (this.isSent('credentials', localId)) continue;
        const body = pick(credential, CREDENTIAL_MEMBERS);
        if (credential.has_password) {
          try {
            body.password_encrypted = await this.encrypt(await this.readers.decryptPassword(localId));
          } catch (failure) {
            this.skip('credentials', credential.name, failure, ' (password)');
          }
        }
        if (present(credential.notes_preview)) {
          try {
            body.notes_encrypted = await this.encrypt(await this.readers.decryptNotes(localId));
          } catch (failure) {
            this.skip('credentials', credential.name, failure, ' (notes)');
          }
        }
        const path = `/api/tenants/${encodeURIComponent(serverTenant)}/credentials`;
        const answer = await this.sendRecord('credentials', credential.name, path, body, 'credential', localId);
        if (!answer) continue;
        this.sent('credentials', localId);
        count++;
        if (!this.firstSecret && body.password_encrypted && answer.id) this.firstSecret = { serverId: textOf(answer.id) };
      }
    }
    return count;
  }

  private async licenses() {
    let count = 0;
    for (const [localTenant, serverTenant] of this.tenantPairs()) {
      for (const license of await this.readers.getLicenses(localTenant)) {
        const localId = textOf(license.id);
        if (this.isSent('licenses', localId)) continue;
        const body = pick(license, LICENSE_MEMBERS);
        if (license.has_license_key) {
          try {
            body.license_key_encrypted = await this.encrypt(await this.readers.decryptLicenseKey(localId));
          } catch (failure) {
            this.skip('licenses', license.software_name, failure, ' (key)');
          }
        }
        const path = `/api/tenants/${encodeURIComponent(serverTenant)}/licenses`;
        if (await this.sendRecord('licenses', license.software_name, path, body, 'license', localId)) {
          this.sent('licenses', localId);
          count++;
        }
      }
    }
    return count;
  }

  /** Sends one record; a failure becomes a skipped entry and answers null. */
  private async sendRecord(step: MigrationStepId, name: unknown, path: string, body: Row, entity: string, localId: string) {
    try {
      return (await this.post(path, body, entity, localId)) ?? {};
    } catch (failure) {
      this.skip(step, name, failure);
      return null;
    }
  }

  private async plain(plainStep: PlainStep) {
    let count = 0;
    for (const [localTenant, serverTenant] of this.tenantPairs()) {
      for (const row of await plainStep.read(this.readers, localTenant)) {
        const localId = textOf(row.id);
        if (this.isSent(plainStep.kind, localId)) continue;
        const path = `/api/tenants/${encodeURIComponent(serverTenant)}/${plainStep.path}`;
        if (await this.sendRecord(plainStep.step, row[plainStep.name], path, pick(row, plainStep.members), plainStep.entity, localId)) {
          this.sent(plainStep.kind, localId);
          count++;
        }
      }
    }
    return count;
  }

  private async infrastructure() {
    let count = 0;
    for (const [localTenant, serverTenant] of this.tenantPairs()) {
      const base = `/api/tenants/${encodeURIComponent(serverTenant)}`;
      for (const item of await this.readers.getInfrastructure(localTenant)) {
        const localId = textOf(item.id);
        if (this.map.infraIdMap[localId]) continue;
        const answer = await this.sendRecord('infrastructure', item.name, `${base}/infrastructure`, pick(item, INFRA_MEMBERS), 'infrastructure', localId);
        if (!answer) continue;
        this.map.infraIdMap[localId] = textOf(answer.id);
        this.save();
        count++;
      }
      for (const link of await this.readers.getInfraConnections(localTenant)) {
        const localId = textOf(link.id);
        const from = this.map.infraIdMap[textOf(link.from_id)];
        const to = this.map.infraIdMap[textOf(link.to_id)];
        // A connection to an item that did not arrive waits for a later run, without an entry.
        if (this.isSent('infra_connections', localId) || !from || !to) continue;
        const body = { from_id: from, to_id: to, ...pick(link, ['connection_type', 'label']) };
        const name = textOf(link.label) || textOf(link.connection_type);
        if (await this.sendRecord('infrastructure', name, `${base}/infra-connections`, body, 'infra_connection', localId)) {
          this.sent('infra_connections', localId);
        }
      }
    }
    return count;
  }

  private async tickets() {
    let count = 0;
    for (const ticket of await this.readers.getTickets()) {
      const localId = textOf(ticket.id);
      if (this.map.ticketIdMap[localId]) continue;
      const body = pick(ticket, TICKET_MEMBERS);
      const tenant = this.map.tenantIdMap[textOf(ticket.tenant_id)];
      if (tenant) body.tenant_id = tenant;
      const answer = await this.sendRecord('tickets', ticket.subject, '/api/tickets', body, 'ticket', localId);
      if (!answer) continue;
      const serverId = encodeURIComponent(textOf(answer.id));
      // Mapped at once: a ticket whose messages fail later is not created a second time.
      this.map.ticketIdMap[localId] = textOf(answer.id);
      this.save();
      count++;
      const { messages = [] } = await this.readers.getTicket(localId);
      for (const message of messages) {
        const sentMessage = {
          direction: message.direction,
          body_text: textOf(message.body_text),
          ...pick(message, ['sender_name', 'sender_email']),
        };
        try {
          await this.post(`/api/tickets/${serverId}/messages`, sentMessage, 'ticket_message', textOf(message.id));
        } catch (failure) {
          this.skip('tickets', ticket.subject, failure, ' (message)');
        }
      }
      if (present(ticket.status) && ticket.status !== 'open') {
        try {
          await this.options.request(`/api/tickets/${serverId}`, 'PUT', { status: ticket.status });
        } catch (failure) {
          this.skip('tickets', ticket.subject, failure, ' (status)');
        }
      }
    }
    return count;
  }

  private async emailAccounts() {
    let count = 0;
    for (const account of await this.readers.getEmailAccounts()) {
      const localId = textOf(account.id);
      if (this.isSent('email_accounts', localId)) continue;
      // The account's password stays in the local vault: the server gets an empty one.
      const body = { ...pick(account, EMAIL_MEMBERS), password: '', ...pick(account, ['poll_interval_seconds']) };
      if (await this.sendRecord('email_accounts', account.label, '/api/email-accounts', body, 'email_account', localId)) {
        this.sent('email_accounts', localId);
        count++;
        this.skip('email_accounts', account.label, this.options.emailPasswordText ?? EMAIL_PASSWORD_NOT_MIGRATED);
      }
    }
    return count;
  }

  /** One migrated password read back from the server and decrypted with the key it was sent under. */
  private async smokeTest(): Promise<'ok' | 'failed' | null> {
    if (!this.firstSecret) return null;
    try {
      const row = (await this.options.request(`/api/credentials/${encodeURIComponent(this.firstSecret.serverId)}`, 'GET')) as
        | Row
        | undefined;
      if (typeof row?.password_encrypted !== 'string') return null;
      await aesDecrypt(row.password_encrypted, this.keyHex);
      return 'ok';
    } catch (failure) {
      log.error('Migration smoke test failed — re-encrypted blob not decryptable', failure);
      return 'failed';
    }
  }
}
