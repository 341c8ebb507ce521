import { fieldText, putChangedTexts, type RecordEditorSpec } from '../components/record';
import { createAiSystem, updateAiSystem, type AiSystem, type NewAiDecision } from './api';

// An AI system's edit (only the changed members go out) and a decision to
// record, without drawing.

export interface AiSystemForm {
  name: string;
  purpose: string;
  model_type: string;
  provider: string;
  version: string;
  risk_level: string;
  human_oversight_required: boolean;
  is_active: boolean;
}

const TEXTS = ['name', 'purpose', 'model_type', 'provider', 'version', 'risk_level'] as const;

export const aiSystemEditor: RecordEditorSpec<AiSystem, AiSystemForm> = {
  form: (s) => ({
    name: s?.name ?? '',
    purpose: s?.purpose ?? '',
    model_type: fieldText(s?.model_type),
    provider: fieldText(s?.provider),
    version: fieldText(s?.version),
    risk_level: s?.risk_level ?? 'low',
    human_oversight_required: s?.human_oversight_required ?? true,
    is_active: s?.is_active ?? true,
  }),
  input: (f, record) => {
    const input: Record<string, unknown> = {};
    if (!record) {
      for (const key of TEXTS) if (f[key].trim()) input[key] = f[key].trim();
      input.human_oversight_required = f.human_oversight_required;
      return input;
    }
    putChangedTexts(input, Object.fromEntries(TEXTS.map((k) => [k, f[k]])), record as unknown as Record<string, unknown>);
    if (f.human_oversight_required !== record.human_oversight_required) input.human_oversight_required = f.human_oversight_required;
    if (f.is_active !== record.is_active) input.is_active = f.is_active;
    return input;
  },
  create: (input) =>
    createAiSystem({
      name: String(input.name ?? ''),
      purpose: String(input.purpose ?? ''),
      modelType: (input.model_type as string | undefined) ?? null,
      provider: (input.provider as string | undefined) ?? null,
      version: (input.version as string | undefined) ?? null,
      riskLevel: String(input.risk_level ?? 'low'),
      humanOversightRequired: input.human_oversight_required !== false,
    }),
  update: updateAiSystem,
  required: (f) => f.name.trim() !== '' && f.purpose.trim() !== '',
  texts: 'aiRecords.system',
};

export interface DecisionForm {
  decisionType: string;
  inputSummary: string;
  outputSummary: string;
  /** In percent, as a person reads a confidence. */
  confidence: string;
  /** A reason given here marks the decision as overridden by a person right away. */
  overrideReason: string;
}

export const EMPTY_DECISION: DecisionForm = { decisionType: '', inputSummary: '', outputSummary: '', confidence: '', overrideReason: '' };

const textOrNull = (v: string) => (v.trim() === '' ? null : v.trim());

/**
 * The decision to log, or null while it has no type or its confidence is no
 * number from 0 to 100. The percentage goes out as the fraction the log keeps.
 */
export function decisionInput(aiSystemId: string, f: DecisionForm): NewAiDecision | null {
  if (f.decisionType.trim() === '') return null;
  let confidenceScore: number | null = null;
  const text = f.confidence.trim().replace(',', '.');
  if (text !== '') {
    const percent = Number(text);
    if (!Number.isFinite(percent) || percent < 0 || percent > 100) return null;
    confidenceScore = Math.round(percent * 100) / 10000;
  }
  return { aiSystemId, decisionType: f.decisionType.trim(), inputSummary: textOrNull(f.inputSummary), outputSummary: textOrNull(f.outputSummary), confidenceScore };
}
