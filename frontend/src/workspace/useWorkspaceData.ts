import { useCallback, useEffect, useRef, useState } from 'react';
import * as contractsApi from '../contracts/api';
import * as credentialsApi from '../credentials/api';
import * as documentsApi from '../documents/api';
import * as infrastructureApi from '../infrastructure/api';
import * as licensesApi from '../licenses/api';
import * as tenantsApi from '../tenants/api';
import * as riskApi from '../risk/api';
import * as api from './api';
import { log } from '../lib/logger';
import { errorText } from '../i18n/user-error';
import { useRefetchSubscription } from '../lib/refetch';
import { TENANT_FEED_LIMIT, WORKSPACE_ENTITIES } from './model';

export interface WorkspaceData {
  tenant: tenantsApi.Tenant | null;
  credentials: credentialsApi.Credential[];
  licenses: licensesApi.License[];
  contracts: contractsApi.Contract[];
  infrastructure: infrastructureApi.Infrastructure[];
  riskDashboard: riskApi.RiskDashboard | null;
  /** Shows a dashboard loaded elsewhere (the risk panel's), so the sections and the panel show one picture. */
  showRiskDashboard: (dashboard: riskApi.RiskDashboard) => void;
  timeEntryCount: number;
  documentCount: number;
  /** Entries of the access trail (at most TENANT_FEED_LIMIT, as the section shows). */
  activityCount: number;
  loading: boolean;
  error: string | null;
  reload: () => Promise<void>;
  deleteCredential: RecordDeleter;
  deleteLicense: RecordDeleter;
  deleteContract: RecordDeleter;
  deleteInfrastructure: RecordDeleter;
}

/** A record's delete: the command's answer (the offline marker for a delete kept offline), or null when it failed. */
export type RecordDeleter = (id: string) => Promise<{ answer: unknown } | null>;

const list = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/**
 * The tenant and its credentials first, asked together (the workspace waits
 * for them), then the other lists together; those only fill in as they
 * arrive, and a failure of one of them is logged and leaves its member as it
 * was. The risk dashboard of the first load is the risk panel's.
 */
export function useWorkspaceData(tenantId: string): WorkspaceData {
  const [tenant, setTenant] = useState<tenantsApi.Tenant | null>(null);
  const [credentials, setCredentials] = useState<credentialsApi.Credential[]>([]);
  const [licenses, setLicenses] = useState<licensesApi.License[]>([]);
  const [contracts, setContracts] = useState<contractsApi.Contract[]>([]);
  const [infrastructure, setInfrastructure] = useState<infrastructureApi.Infrastructure[]>([]);
  const [riskDashboard, setRiskDashboard] = useState<riskApi.RiskDashboard | null>(null);
  const [timeEntryCount, setTimeEntryCount] = useState(0);
  const [documentCount, setDocumentCount] = useState(0);
  const [activityCount, setActivityCount] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Answers of an older load (another tenant, an earlier reload) are dropped.
  const generation = useRef(0);
  // The tenant whose lists are on screen. A reload of it (a change on the
  // live channel, a save) leaves them there until the new ones arrive: the
  // loading text in their place would take down an open dialog with what was
  // typed into it, and a card's menu, and bring the dialog back afresh when
  // the lists return. Only a tenant's first load shows the loading text, and
  // its failure the error; a later failure is logged over the lists shown.
  const shown = useRef<string | null>(null);

  const reload = useCallback(async () => {
    const run = ++generation.current;
    const current = () => run === generation.current;
    const first = shown.current !== tenantId;
    if (first) {
      setLoading(true);
      setError(null);
    }
    try {
      // Both asked at once: the credentials are the longest answer, and need
      // not wait for the tenant's to come back first.
      const [t, c] = await Promise.all([tenantsApi.getTenant(tenantId), credentialsApi.getCredentials(tenantId)]);
      if (!current()) return;
      setTenant(t ?? null);
      setCredentials(list(c));
      shown.current = tenantId;
    } catch (failure) {
      if (!current()) return;
      if (first) {
        setError(errorText(failure));
        setLoading(false);
      } else {
        log.warn('reload', failure);
      }
      return;
    }
    const fill = <T,>(load: Promise<T>, context: string, apply: (value: T) => void) =>
      load.then(
        (value) => {
          if (current()) apply(value);
        },
        (failure) => log.warn(context, failure),
      );
    void fill(licensesApi.getLicenses(tenantId), 'licenses', (v) => setLicenses(list(v)));
    void fill(contractsApi.getContracts(tenantId), 'contracts', (v) => setContracts(list(v)));
    void fill(infrastructureApi.getInfrastructure(tenantId), 'infrastructure', (v) => setInfrastructure(list(v)));
    // The risk panel asks for the dashboard when the workspace opens and
    // hands it over (`showRiskDashboard`); a later reload asks for it here.
    if (!first) void fill(riskApi.getRiskDashboard(tenantId), 'riskDashboard', (v) => setRiskDashboard(v ?? null));
    void fill(api.getTimeEntries(tenantId), 'timeEntries', (v) => setTimeEntryCount(list(v).length));
    void fill(documentsApi.getDocuments(tenantId), 'documents', (v) => setDocumentCount(list(v).length));
    void fill(api.getActivityFeed(TENANT_FEED_LIMIT, 0, tenantId), 'activity feed', (v) => setActivityCount(list(v).length));
    setLoading(false);
  }, [tenantId]);

  useEffect(() => {
    void reload();
    return () => {
      generation.current += 1;
    };
  }, [reload]);

  useRefetchSubscription(WORKSPACE_ENTITIES, () => void reload());

  useEffect(() => {
    const onTimeEntry = () =>
      api.getTimeEntries(tenantId).then(
        (v) => setTimeEntryCount(list(v).length),
        (failure) => log.warn('load time entries', failure),
      );
    window.addEventListener('brisel:time-entry-changed', onTimeEntry);
    return () => window.removeEventListener('brisel:time-entry-changed', onTimeEntry);
  }, [tenantId]);

  const deleter = <T extends { id: string }>(remove: (id: string) => Promise<unknown>, setList: (f: (l: T[]) => T[]) => void) =>
    async (id: string): ReturnType<RecordDeleter> => {
      let answer: unknown;
      try {
        answer = await remove(id);
      } catch (failure) {
        log.warn('delete', failure);
        return null;
      }
      setList((l) => l.filter((x) => x.id !== id));
      return { answer };
    };

  return {
    tenant,
    credentials,
    licenses,
    contracts,
    infrastructure,
    riskDashboard,
    showRiskDashboard: setRiskDashboard,
    timeEntryCount,
    documentCount,
    activityCount,
    loading,
    error,
    reload,
    deleteCredential: deleter(credentialsApi.deleteCredential, setCredentials),
    deleteLicense: deleter(licensesApi.deleteLicense, setLicenses),
    deleteContract: deleter(contractsApi.deleteContract, setContracts),
    deleteInfrastructure: deleter(infrastructureApi.deleteInfrastructure, setInfrastructure),
  };
}
