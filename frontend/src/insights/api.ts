import { invokeCommand } from '../lib/invoke';

// The insights' part of the command catalogue, composed by testing/command-api.ts.

export interface Insight {
  category: string;
  severity: string;
  title: string;
  description: string;
  entity_type: string | null;
  entity_id: string | null;
  tenant_id: string | null;
  tenant_name: string | null;
  action_hint: string | null;
}

export const getInsights = () => invokeCommand<Insight[]>('get_insights');
