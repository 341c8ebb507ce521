import { invokeCommand } from '../lib/invoke';

// The governance registers' part of the command catalogue, composed by
// testing/command-api.ts: classification policies, incident runbooks, vendors,
// the service portfolio with its assets, problems and business functions.

/** A record's input: members left out are not sent; null clears nothing (the column stays). */
export type RegisterInput = Record<string, string | number | boolean | null | undefined>;

export interface ClassificationPolicy {
  id: string;
  level: string;
  label: string;
  description: string | null;
  color: string | null;
  requires_encryption: boolean;
  export_allowed: boolean;
  retention_days: number | null;
  sort_order: number;
  created_at: string;
}

export interface Runbook {
  id: string;
  name: string;
  incident_type: string;
  trigger_conditions: string | null;
  actions: string;
  is_active: boolean;
  last_triggered: string | null;
  trigger_count: number;
  created_at: string;
  updated_at: string;
}

export interface Vendor {
  id: string;
  name: string;
  contact_name: string | null;
  contact_email: string | null;
  contact_phone: string | null;
  website: string | null;
  risk_score: number;
  /** One comma-separated text. */
  certifications: string | null;
  last_audit_date: string | null;
  next_audit_date: string | null;
  notes: string | null;
  assessment_frequency_months: number | null;
  compliance_gaps: string | null;
  version?: number;
  created_at: string;
  updated_at: string;
}

export interface Service {
  id: string;
  name: string;
  description: string | null;
  owner: string | null;
  criticality: string;
  status: string;
  created_at: string;
  updated_at: string;
}

export interface ServiceAsset {
  id: string;
  service_id: string;
  asset_type: string;
  asset_id: string;
  role: string;
  created_at: string;
}

export interface Problem {
  id: string;
  tenant_id: string | null;
  title: string;
  description: string | null;
  root_cause: string | null;
  affected_services: string | null;
  resolution: string | null;
  resolution_owner: string | null;
  status: string;
  priority: string;
  lessons_learned: string | null;
  related_ticket_ids: string | null;
  created_at: string;
  updated_at: string;
}

export interface BusinessFunction {
  id: string;
  tenant_id: string | null;
  name: string;
  description: string | null;
  criticality_tier: number;
  max_downtime_minutes: number | null;
  rto_hours: number | null;
  rpo_hours: number | null;
  dependencies: string | null;
  recovery_owner: string | null;
  recovery_procedure: string | null;
  last_reviewed: string | null;
  created_at: string;
  updated_at: string;
}

export const getClassificationPolicies = () => invokeCommand<ClassificationPolicy[]>('get_classification_policies');
export const createClassificationPolicy = (input: RegisterInput) =>
  invokeCommand<ClassificationPolicy>('create_classification_policy', { input });
export const updateClassificationPolicy = (id: string, input: RegisterInput) =>
  invokeCommand<ClassificationPolicy>('update_classification_policy', { id, input });
export const deleteClassificationPolicy = (id: string) => invokeCommand<unknown>('delete_classification_policy', { id });

export const getRunbooks = () => invokeCommand<Runbook[]>('get_runbooks');
export const createRunbook = (input: RegisterInput) => invokeCommand<Runbook>('create_runbook', { input });
export const updateRunbook = (id: string, input: RegisterInput) => invokeCommand<Runbook>('update_runbook', { id, input });
export const deleteRunbook = (id: string) => invokeCommand<unknown>('delete_runbook', { id });
export const triggerRunbook = (id: string) => invokeCommand<unknown>('trigger_runbook', { id });

export const getVendors = () => invokeCommand<Vendor[]>('get_vendors');
export const createVendor = (input: RegisterInput) => invokeCommand<Vendor>('create_vendor', { input });
export const updateVendor = (id: string, input: RegisterInput) => invokeCommand<Vendor>('update_vendor', { id, input });
export const deleteVendor = (id: string) => invokeCommand<unknown>('delete_vendor', { id });
export const assessVendorRisk = (id: string, riskScore: number) =>
  invokeCommand<unknown>('assess_vendor_risk', { id, riskScore });

export const getServices = () => invokeCommand<Service[]>('get_services');
export const createService = (input: RegisterInput) => invokeCommand<Service>('create_service', { input });
export const updateService = (id: string, input: RegisterInput) => invokeCommand<Service>('update_service', { id, input });
export const deleteService = (id: string) => invokeCommand<unknown>('delete_service', { id });
export const getServiceAssets = (serviceId: string) => invokeCommand<ServiceAsset[]>('get_service_assets', { serviceId });
export const addServiceAsset = (serviceId: string, assetType: string, assetId: string, role: string) =>
  invokeCommand<ServiceAsset>('add_service_asset', { serviceId, assetType, assetId, role });
export const removeServiceAsset = (id: string) => invokeCommand<unknown>('remove_service_asset', { id });

export const getProblems = (tenantId: string | null = null) => invokeCommand<Problem[]>('get_problems', { tenantId });
export const createProblem = (input: RegisterInput) => invokeCommand<Problem>('create_problem', { input });
export const updateProblem = (id: string, input: RegisterInput) => invokeCommand<Problem>('update_problem', { id, input });
export const deleteProblem = (id: string) => invokeCommand<unknown>('delete_problem', { id });

export const getBusinessFunctions = (tenantId: string | null = null) =>
  invokeCommand<BusinessFunction[]>('get_business_functions', { tenantId });
export const createBusinessFunction = (input: RegisterInput) =>
  invokeCommand<BusinessFunction>('create_business_function', { input });
export const updateBusinessFunction = (id: string, input: RegisterInput) =>
  invokeCommand<BusinessFunction>('update_business_function', { id, input });
export const deleteBusinessFunction = (id: string) => invokeCommand<unknown>('delete_business_function', { id });

/** An edge between two services: `service_id` depends on `depends_on_service_id`. */
export interface ServiceDependency {
  id: string;
  service_id: string;
  depends_on_service_id: string;
  dependency_type: string;
  description: string | null;
  created_at: string;
  service_name: string | null;
  depends_on_name: string | null;
}

export interface CascadeService {
  id: string;
  name: string;
  criticality: string;
}

/** The services an outage of the source reaches, in the order the walk reached them (nearest first). */
export interface CascadeImpact {
  affected_services: CascadeService[];
  source_service_id: string;
  source_service_name: string;
  total_affected: number;
}

export interface VendorAssessment {
  id: string;
  vendor_id: string;
  category: string;
  score: number;
  max_score: number;
  evidence: string | null;
  assessor: string | null;
  assessment_date: string;
  next_assessment_date: string | null;
  created_at: string;
}

export interface NewVendorAssessment {
  category: string;
  score: number;
  maxScore: number | null;
  evidence: string | null;
  assessor: string | null;
  nextAssessmentDate: string | null;
}

/** The vendor's risk from the latest assessment of each category. */
export interface VendorRiskScore {
  avg_assessment_percent?: number;
  category_scores: Record<string, { max_score: number; percent: number; score: number }>;
  risk_score: number;
  total_categories: number;
  vendor_id: string;
}

export const getServiceDependencies = (serviceId: string) =>
  invokeCommand<ServiceDependency[]>('get_service_dependencies', { serviceId });
export const addServiceDependency = (serviceId: string, dependsOnId: string, dependencyType: string | null, description: string | null) =>
  invokeCommand<ServiceDependency>('add_service_dependency', { serviceId, dependsOnId, dependencyType, description });
export const removeServiceDependency = (id: string) => invokeCommand<unknown>('remove_service_dependency', { id });
export const calculateCascadeImpact = (serviceId: string) => invokeCommand<CascadeImpact>('calculate_cascade_impact', { serviceId });

export const getVendorAssessments = (vendorId: string) => invokeCommand<VendorAssessment[]>('get_vendor_assessments', { vendorId });
export const createVendorAssessment = (vendorId: string, a: NewVendorAssessment) =>
  invokeCommand<VendorAssessment>('create_vendor_assessment', { vendorId, ...a });
export const deleteVendorAssessment = (id: string) => invokeCommand<unknown>('delete_vendor_assessment', { id });
export const calculateVendorRiskScore = (vendorId: string) => invokeCommand<VendorRiskScore>('calculate_vendor_risk_score', { vendorId });

/** Stamps a credential, licence, document or infrastructure item with a classification level. */
export const classifyEntity = (entityType: string, entityId: string, classification: string) =>
  invokeCommand<null>('classify_entity', { entityType, entityId, classification });
/** One of a business function's asset links, as stored. */
export interface FunctionAsset {
  id: string;
  asset_type: string;
  asset_id: string;
  dependency_type: string | null;
  created_at: string;
}

/** A business function's asset links, oldest first. */
export const getFunctionAssets = (functionId: string) => invokeCommand<FunctionAsset[]>('get_function_assets', { functionId });
/** Links an asset (an infrastructure item: type "infrastructure") to a business function; a link that exists already is refused. */
export const addFunctionAsset = (functionId: string, assetType: string, assetId: string, dependencyType: string | null = null) =>
  invokeCommand<null>('add_function_asset', { functionId, assetType, assetId, dependencyType });
export const removeFunctionAsset = (id: string) => invokeCommand<null>('remove_function_asset', { id });
