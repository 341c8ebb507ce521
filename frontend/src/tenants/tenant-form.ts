// Values of the two tenant forms and how they become a command's input.

export const TENANT_PALETTE = ['#6B8F71', '#5B8BA5', '#C4953A', '#B85450', '#8B6B8F', '#4A8C5C', '#7A6B5C', '#5C7A8B'];

export const TEXT_FIELDS = [
  'customer_number', 'address', 'zip', 'city', 'country', 'website',
  'contact_name', 'contact_deputy', 'contact_email', 'contact_phone', 'opening_hours', 'notes',
] as const;

export const TERMS_FIELDS = ['sla_response_hours', 'sla_resolve_hours', 'vat_rate', 'vat_number', 'payment_terms'] as const;

export type TextField = (typeof TEXT_FIELDS)[number] | (typeof TERMS_FIELDS)[number];

export interface CustomRow {
  key: string;
  value: string;
}

export interface TenantFormValues {
  name: string;
  color: string;
  fields: Record<TextField, string>;
  rows: CustomRow[];
}

export function emptyForm(): TenantFormValues {
  const fields = {} as Record<TextField, string>;
  for (const f of [...TEXT_FIELDS, ...TERMS_FIELDS]) fields[f] = '';
  return { name: '', color: TENANT_PALETTE[0], fields, rows: [] };
}

/** Rows with a trimmed key and value; a later key overwrites an earlier one. */
export function customFieldsObject(rows: CustomRow[]): Record<string, string> | null {
  const out: Record<string, string> = {};
  for (const row of rows) {
    const key = row.key.trim();
    const value = row.value.trim();
    if (key && value) out[key] = value;
  }
  return Object.keys(out).length ? out : null;
}

/** Rows from the stored JSON text; a text that does not parse gives none. */
export function rowsFromCustomFields(text: unknown): CustomRow[] {
  if (typeof text !== 'string' || !text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return [];
    return Object.entries(parsed as Record<string, unknown>).map(([key, value]) => ({ key, value: String(value) }));
  } catch {
    return [];
  }
}

export function createInput(v: TenantFormValues): Record<string, unknown> {
  const input: Record<string, unknown> = { name: v.name.trim(), color: v.color };
  for (const f of TEXT_FIELDS) if (v.fields[f]) input[f] = v.fields[f];
  const custom = customFieldsObject(v.rows);
  if (custom) input.custom_fields = JSON.stringify(custom);
  return input;
}

export function updateInput(v: TenantFormValues, version: number | null): Record<string, unknown> {
  const input = createInput(v);
  const f = v.fields;
  if (f.sla_response_hours) input.sla_response_hours = parseInt(f.sla_response_hours, 10);
  if (f.sla_resolve_hours) input.sla_resolve_hours = parseInt(f.sla_resolve_hours, 10);
  if (f.vat_rate) input.vat_rate = parseFloat(f.vat_rate);
  if (f.vat_number) input.vat_number = f.vat_number;
  if (f.payment_terms) input.payment_terms = f.payment_terms;
  if (version !== null) input.version = version;
  return input;
}

export function formFromTenant(t: Record<string, unknown>): TenantFormValues {
  const v = emptyForm();
  v.name = typeof t.name === 'string' ? t.name : '';
  v.color = typeof t.color === 'string' && t.color ? t.color : TENANT_PALETTE[0];
  for (const f of [...TEXT_FIELDS, ...TERMS_FIELDS]) {
    const value = t[f];
    v.fields[f] = value === null || value === undefined ? '' : String(value);
  }
  v.rows = rowsFromCustomFields(t.custom_fields);
  return v;
}

export function isPristineNew(v: TenantFormValues): boolean {
  return !v.name && v.color === TENANT_PALETTE[0] && v.rows.length === 0 && Object.values(v.fields).every((x) => !x);
}

/**
 * The address under which the host serves a stored logo: its file name in the
 * data folder's logos folder. `version` makes a replaced file load anew.
 */
export function tenantLogoUrl(logoPath: unknown, version = 0): string | null {
  if (typeof logoPath !== 'string' || !logoPath) return null;
  const name = logoPath.split(/[\\/]/).pop();
  if (!name) return null;
  return `/logos/${encodeURIComponent(name)}${version ? `?v=${version}` : ''}`;
}
