import type { NewVendorAssessment, VendorRiskScore } from './api';

// The vendor assessments' rules without drawing: the new assessment's input
// from the form, and the risk calculation as lines a person can follow.

export interface AssessmentForm {
  category: string;
  score: string;
  maxScore: string;
  assessor: string;
  evidence: string;
  nextAssessmentDate: string;
}

export const ASSESSMENT_FORM: AssessmentForm = { category: '', score: '', maxScore: '100', assessor: '', evidence: '', nextAssessmentDate: '' };

const whole = (text: string): number | null => (/^\s*\d+\s*$/.test(text) ? Number(text.trim()) : null);
const textOrNull = (text: string) => (text.trim() === '' ? null : text.trim());

/** The input of a new assessment, or null while the category or a score is missing or no whole number of at least 0. */
export function assessmentInput(f: AssessmentForm): NewVendorAssessment | null {
  const score = whole(f.score);
  const maxScore = f.maxScore.trim() === '' ? null : whole(f.maxScore);
  if (f.category.trim() === '' || score === null || (f.maxScore.trim() !== '' && maxScore === null)) return null;
  return {
    category: f.category.trim(),
    score,
    maxScore,
    evidence: textOrNull(f.evidence),
    assessor: textOrNull(f.assessor),
    nextAssessmentDate: textOrNull(f.nextAssessmentDate),
  };
}

export interface ScoreLine {
  category: string;
  score: number;
  maxScore: number;
  percent: number;
}

/** The calculation's categories in the answer's order, its average and the resulting score (100 minus the average). */
export function scoreCalculation(answer: VendorRiskScore | null | undefined) {
  const scores = answer && typeof answer.category_scores === 'object' && answer.category_scores !== null ? answer.category_scores : {};
  const lines: ScoreLine[] = Object.entries(scores).map(([category, s]) => ({ category, score: s.score, maxScore: s.max_score, percent: s.percent }));
  return {
    lines,
    average: typeof answer?.avg_assessment_percent === 'number' ? answer.avg_assessment_percent : null,
    riskScore: typeof answer?.risk_score === 'number' ? answer.risk_score : 0,
  };
}
