import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeHost } from '../test-support/fake-host';
import { setUpPanelTests, toasts } from '../test-support/panel';
import type { ChangeRequest, Vulnerability, VulnerabilityDisclosure } from './api';
import { ChangeManagement } from './change-management';
import { VulnerabilityManagement } from './vulnerability-management';

setUpPanelTests({ language: 'de' });

const vulnerability: Vulnerability = {
  id: 'v1',
  tenant_id: 't1',
  cve_id: 'CVE-2024-3094',
  software_name: 'xz',
  affected_version: '5.6.0',
  severity: 'critical',
  cvss_score: 10,
  description: null,
  fixed_version: null,
  patch_status: 'unpatched',
  responsible: null,
  remediation_notes: null,
  compliance_requirement: null,
  compliance_level: null,
  lifecycle_status: 'fix_deployed',
};

const disclosure: VulnerabilityDisclosure = {
  id: 'd1',
  vulnerability_id: 'v1',
  disclosed_to: 'CERT-Bund',
  disclosure_date: '2026-12-01 09:30:00',
  response_date: null,
  response_summary: 'Bestätigt',
  escalation_level: 0,
  public_url: null,
  created_at: '2026-12-01 09:30:00',
};

describe('a vulnerability detail', () => {
  it('offers the one next step, sends it, and shows a refusal as the back end words it', async () => {
    let state = 'fix_deployed';
    const host = installFakeHost((command, args) => {
      if (command === 'get_vulnerabilities') return [{ ...vulnerability, lifecycle_status: state }];
      if (command === 'get_vulnerability_disclosures') return [disclosure];
      if (command === 'transition_vulnerability_lifecycle') {
        if (state === 'closed') throw 'E_VALIDATION: invalid transition: closed -> closed. Only the next step is allowed.';
        state = String(args.newStatus);
        return state;
      }
      return null;
    });
    render(<VulnerabilityManagement tenantId="t1" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Details' }));
    const detail = within(await screen.findByTestId('vulnerability-detail'));
    expect(await detail.findByText('CERT-Bund')).toBeTruthy();
    expect(detail.getAllByRole('button').map((b) => b.textContent)).toEqual(['Weiter zu: Geschlossen', '', 'Offenlegung erfassen']);

    fireEvent.click(detail.getByRole('button', { name: 'Weiter zu: Geschlossen' }));
    await waitFor(() => expect(screen.getByTestId('vulnerability-closed-unpatched').textContent).toBe('Geschlossen, aber nicht gepatcht'));
    expect(host.commandCalls().filter((c) => c.command === 'transition_vulnerability_lifecycle').map((c) => c.args)).toEqual([{ id: 'v1', newStatus: 'closed' }]);
    expect(screen.getByTestId('vulnerability-lifecycle-status').textContent).toBe('Geschlossen');
    expect(within(screen.getByTestId('vulnerability-detail')).queryByText(/Weiter zu/)).toBeNull();
  });

  it('shows the refusal of a step another window already took as the back end words it', async () => {
    const refusal = 'E_VALIDATION: invalid transition: closed -> closed. Only the next step is allowed.';
    installFakeHost((command) => {
      if (command === 'get_vulnerabilities') return [vulnerability];
      if (command === 'get_vulnerability_disclosures') return [];
      if (command === 'transition_vulnerability_lifecycle') throw refusal;
      return null;
    });
    render(<VulnerabilityManagement tenantId="t1" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Details' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Weiter zu: Geschlossen' }));
    await waitFor(() => expect(toasts()).toContainEqual(['error', refusal]));
  });

  it('records a disclosure with its recipient and leaves blank members out', async () => {
    const host = installFakeHost((command) => (command === 'get_vulnerabilities' ? [vulnerability] : command === 'get_vulnerability_disclosures' ? [] : null));
    render(<VulnerabilityManagement tenantId="t1" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Details' }));
    const detail = within(await screen.findByTestId('vulnerability-detail'));
    expect(await detail.findByText('Noch keine Offenlegungen.')).toBeTruthy();
    const add = detail.getByRole('button', { name: 'Offenlegung erfassen' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(detail.getByLabelText('Offengelegt an *'), { target: { value: ' Hersteller ' } });
    fireEvent.click(add);
    await waitFor(() => expect(toasts()).toContainEqual(['success', 'Gespeichert']));
    expect(host.commandCalls().filter((c) => c.command === 'create_vulnerability_disclosure').map((c) => c.args)).toEqual([
      { vulnerabilityId: 'v1', disclosedTo: 'Hersteller', responseDate: null, responseSummary: null, publicUrl: null },
    ]);
  });
});

describe('a change request edit', () => {
  it('shows the decision of an approved request and sends only the changed member', async () => {
    const approved: ChangeRequest = {
      id: 'c1',
      tenant_id: null,
      title: 'Firewall tauschen',
      description: 'Neue Hardware',
      change_type: 'standard',
      risk_level: 'high',
      status: 'approved',
      requester: 'Anna',
      approver: 'Herr Kurz',
      approval_date: '2026-12-02 08:00:00',
      rollback_plan: null,
      created_at: '2026-12-01 12:05:00',
    };
    const host = installFakeHost((command) => (command === 'get_change_requests' ? [approved] : approved));
    render(<ChangeManagement />);
    fireEvent.click(await screen.findByRole('button', { name: 'Bearbeiten' }));
    const form = within(await screen.findByTestId('change-request-edit-form'));
    expect(form.getByTestId('change-request-decision').textContent).toBe('Genehmigt von Herr Kurz am 02.12.2026');
    fireEvent.change(form.getByLabelText('Rollback-Plan'), { target: { value: 'Alte Firewall zurück' } });
    fireEvent.click(form.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(screen.queryByTestId('change-request-edit-form')).toBeNull());
    expect(host.commandCalls().filter((c) => c.command === 'update_change_request').map((c) => c.args)).toEqual([
      { id: 'c1', input: { rollback_plan: 'Alte Firewall zurück' } },
    ]);
  });
});
