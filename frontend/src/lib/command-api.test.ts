import { afterEach, describe, expect, it } from 'vitest';
import * as api from '../testing/command-api';
import { invokeCommand, isOfflineResult, isWriteCommand } from './invoke';
import { installFakeHost, removeFakeHost } from '../test-support/fake-host';
import { useConnectionStore } from './connection-store';
import { fillPath, serverMapping } from '../server/mapping';

afterEach(removeFakeHost);

const mailAccount = {
  label: 'Support',
  imap_host: 'imap.example.org',
  imap_port: 993,
  smtp_host: 'smtp.example.org',
  smtp_port: 587,
  email_address: 'support@example.org',
  username: 'support',
  password: 'pw',
};

const importMapping = { source_header: 'Name', target_field: 'Title', confidence: 0.9 };
const importRequest = {
  filePath: '/h/a.csv',
  sheetMappings: [{ sheet_name: 'a', mappings: [importMapping] }],
  options: { assign_mode: 'new' as const, tenant_name: 'Neu', skip_duplicates: true, import_id: 'u1' },
};

const exportOptions = {
  tenant_id: 't1',
  include_credentials: true,
  include_licenses: true,
  include_contracts: true,
  include_infrastructure: true,
  include_documents: false,
  include_time_entries: true,
  passwords_mode: 'masked' as const,
};

describe('command catalogue argument shapes', () => {
  // wrapper call → command name and the exact argument object on the wire
  const table: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['getAppMode', () => api.getAppMode(), 'get_app_mode', {}],
    ['getSetting', () => api.getSetting('theme'), 'get_setting', { key: 'theme' }],
    ['setSetting', () => api.setSetting('currency', '$'), 'set_setting', { key: 'currency', value: '$' }],
    ['getAllSettings', () => api.getAllSettings(), 'get_all_settings', {}],
    ['setSettingsBulk', () => api.setSettingsBulk({ a: '1', b: '2' }), 'set_settings_bulk', { entries: { a: '1', b: '2' } }],
    ['frontendLog', () => api.frontendLog('warn', 'Ctx', 'msg'), 'frontend_log', { level: 'warn', context: 'Ctx', message: 'msg' }],
    ['checkFirstRun', () => api.checkFirstRun(), 'check_first_run', {}],
    ['setupMasterPassword', () => api.setupMasterPassword('pw'), 'setup_master_password', { password: 'pw' }],
    ['unlock', () => api.unlock('pw'), 'unlock', { password: 'pw' }],
    ['lock', () => api.lock(), 'lock', {}],
    ['checkPasswordStrength', () => api.checkPasswordStrength('pw'), 'check_password_strength', { password: 'pw' }],
    ['generateRecoveryKey', () => api.generateRecoveryKey('pw'), 'generate_recovery_key', { masterPassword: 'pw' }],
    ['unlockWithRecovery', () => api.unlockWithRecovery('ABCD-EFGH'), 'unlock_with_recovery', { key: 'ABCD-EFGH' }],
    ['hasActive2fa', () => api.hasActive2fa(), 'has_active_2fa', {}],
    [
      'changeMasterPassword',
      () => api.changeMasterPassword('alt', 'neu'),
      'change_master_password',
      { oldPassword: 'alt', newPassword: 'neu' },
    ],
    ['getBackupCodesStatus', () => api.getBackupCodesStatus(), 'get_backup_codes_status', {}],
    ['setupTotp', () => api.setupTotp(), 'setup_totp', {}],
    ['confirmTotpSetup', () => api.confirmTotpSetup('m1', '123456'), 'confirm_totp_setup', { id: 'm1', code: '123456' }],
    ['regenerateBackupCodes', () => api.regenerateBackupCodes(), 'regenerate_backup_codes', {}],
    ['getYubikeyConfig', () => api.getYubikeyConfig(), 'get_yubikey_config', {}],
    [
      'setupYubikeyWithPassword',
      () => api.setupYubikeyWithPassword('cccc', 'pw'),
      'setup_yubikey_with_password',
      { credentialData: 'cccc', masterPassword: 'pw' },
    ],
    ['removeYubikey', () => api.removeYubikey(), 'remove_yubikey', {}],
    ['checkBiometricAvailable', () => api.checkBiometricAvailable(), 'check_biometric_available', {}],
    ['getBiometricConfig', () => api.getBiometricConfig(), 'get_biometric_config', {}],
    ['setupBiometric', () => api.setupBiometric('{}', 'pw'), 'setup_biometric', { credentialData: '{}', masterPassword: 'pw' }],
    ['removeBiometric', () => api.removeBiometric(), 'remove_biometric', {}],
    ['getPairedPhones', () => api.getPairedPhones(), 'get_paired_phones', {}],
    [
      'createPhonePairing',
      () => api.createPhonePairing('Pixel', 'pw'),
      'create_phone_pairing',
      { phoneName: 'Pixel', masterPassword: 'pw' },
    ],
    [
      'confirmPhonePairing',
      () => api.confirmPhonePairing('d1', '123456'),
      'confirm_phone_pairing',
      { deviceId: 'd1', totpCode: '123456' },
    ],
    ['removePairedPhone', () => api.removePairedPhone('d1'), 'remove_paired_phone', { deviceId: 'd1' }],
    ['getSyncStatus', () => api.getSyncStatus(), 'get_sync_status', {}],
    ['startSyncServer', () => api.startSyncServer(), 'start_sync_server', {}],
    ['stopSyncServer', () => api.stopSyncServer(), 'stop_sync_server', {}],
    ['connectToDevice', () => api.connectToDevice('192.168.1.42'), 'connect_to_device', { ip: '192.168.1.42' }],
    ['executeSync', () => api.executeSync('192.168.1.42'), 'execute_sync', { ip: '192.168.1.42' }],
    ['vacuumDatabase', () => api.vacuumDatabase(), 'vacuum_database', {}],
    ['listVaults', () => api.listVaults(), 'list_vaults', {}],
    ['createVault', () => api.createVault('Zweit', 'pw'), 'create_vault', { name: 'Zweit', password: 'pw' }],
    ['switchVault', () => api.switchVault('vault-1', 'pw'), 'switch_vault', { vaultId: 'vault-1', password: 'pw' }],
    ['deleteVault', () => api.deleteVault('vault-1'), 'delete_vault', { vaultId: 'vault-1' }],
    ['getTenants', () => api.getTenants(), 'get_tenants', {}],
    [
      'createTenant',
      () => api.createTenant({ name: 'Acme', customer_number: 'K-001' }),
      'create_tenant',
      { input: { name: 'Acme', customer_number: 'K-001' } },
    ],
    ['deleteTenant', () => api.deleteTenant('t1'), 'delete_tenant', { id: 't1' }],
    ['toggleFavorite', () => api.toggleFavorite('t1'), 'toggle_favorite', { id: 't1' }],
    ['getTickets', () => api.getTickets(), 'get_tickets', { tenantId: null, status: null }],
    ['getTickets (filtered)', () => api.getTickets(null, 'open'), 'get_tickets', { tenantId: null, status: 'open' }],
    ['getTicket', () => api.getTicket('k1'), 'get_ticket', { id: 'k1' }],
    ['getExpiryCalendar', () => api.getExpiryCalendar(false), 'get_expiry_calendar', { includeTrash: false }],
    ['getSnoozedEntries', () => api.getSnoozedEntries(), 'get_snoozed_entries', {}],
    [
      'snoozeCalendarEntry',
      () => api.snoozeCalendarEntry({ entity_type: 'license', entity_id: 'l1', permanent: true }),
      'snooze_calendar_entry',
      { input: { entity_type: 'license', entity_id: 'l1', snooze_until: 'permanent' } },
    ],
    [
      'unsnoozeCalendarEntry',
      () => api.unsnoozeCalendarEntry('license', 'l1'),
      'unsnooze_calendar_entry',
      { entityType: 'license', entityId: 'l1' },
    ],
    ['exportCalendarIcs', () => api.exportCalendarIcs(), 'export_calendar_ics', {}],
    ['getInsights', () => api.getInsights(), 'get_insights', {}],
    [
      'createTicket',
      () => api.createTicket({ subject: 'Drucker', body: 'kaputt', priority: 'high' }),
      'create_ticket',
      { input: { subject: 'Drucker', body: 'kaputt', priority: 'high' } },
    ],
    [
      'updateTicket',
      () => api.updateTicket('k1', { status: 'closed', version: 3 }),
      'update_ticket',
      { id: 'k1', input: { status: 'closed', version: 3 } },
    ],
    ['deleteTicket', () => api.deleteTicket('k1'), 'delete_ticket', { id: 'k1' }],
    [
      'createTicketMessage',
      () => api.createTicketMessage('k1', { direction: 'internal', body_text: 'Notiz' }),
      'create_ticket_message',
      { ticketId: 'k1', input: { direction: 'internal', body_text: 'Notiz' } },
    ],
    ['updateTicketMessage', () => api.updateTicketMessage('m1', 'neu'), 'update_ticket_message', { id: 'm1', bodyText: 'neu' }],
    ['getSlaBreaches', () => api.getSlaBreaches(), 'get_sla_breaches', { tenantId: null }],
    ['getSlaBreaches (tenant)', () => api.getSlaBreaches('t1'), 'get_sla_breaches', { tenantId: 't1' }],
    ['checkSlaBreaches', () => api.checkSlaBreaches(), 'check_sla_breaches', {}],
    ['getVulnerabilities', () => api.getVulnerabilities('t1'), 'get_vulnerabilities', { tenantId: 't1' }],
    [
      'createVulnerability',
      () => api.createVulnerability({ tenant_id: null, software_name: 'OpenSSL', severity: 'high', cvss_score: 7.5 }),
      'create_vulnerability',
      { input: { tenant_id: null, software_name: 'OpenSSL', severity: 'high', cvss_score: 7.5 } },
    ],
    [
      'updateVulnerability',
      () => api.updateVulnerability('v1', { software_name: 'OpenSSL', patch_status: 'patched' }),
      'update_vulnerability',
      { id: 'v1', input: { software_name: 'OpenSSL', patch_status: 'patched' } },
    ],
    ['deleteVulnerability', () => api.deleteVulnerability('v1'), 'delete_vulnerability', { id: 'v1' }],
    ['getChangeRequests', () => api.getChangeRequests(), 'get_change_requests', { tenantId: null }],
    ['getChangeRequests (tenant)', () => api.getChangeRequests('t1'), 'get_change_requests', { tenantId: 't1' }],
    [
      'createChangeRequest',
      () => api.createChangeRequest({ title: 'Firewall', change_type: 'emergency', risk_level: 'high' }),
      'create_change_request',
      { input: { title: 'Firewall', change_type: 'emergency', risk_level: 'high' } },
    ],
    ['approveChangeRequest', () => api.approveChangeRequest('c1', 'Bert'), 'approve_change_request', { id: 'c1', approver: 'Bert' }],
    ['rejectChangeRequest', () => api.rejectChangeRequest('c1', ''), 'reject_change_request', { id: 'c1', reason: '' }],
    ['deleteChangeRequest', () => api.deleteChangeRequest('c1'), 'delete_change_request', { id: 'c1' }],
    ['getDrTests', () => api.getDrTests(), 'get_dr_tests', { tenantId: null }],
    [
      'createDrTest',
      () => api.createDrTest({ test_type: 'full', result: 'pending', rto_target_hours: 4, rto_achieved_hours: 4 }),
      'create_dr_test',
      { input: { test_type: 'full', result: 'pending', rto_target_hours: 4, rto_achieved_hours: 4 } },
    ],
    ['deleteDrTest', () => api.deleteDrTest('d1'), 'delete_dr_test', { id: 'd1' }],
    ['updateDrTest', () => api.updateDrTest('d1', { result: 'success' }), 'update_dr_test', { id: 'd1', input: { result: 'success' } }],
    ['updateChangeRequest', () => api.updateChangeRequest('c1', { title: 'Neu' }), 'update_change_request', { id: 'c1', input: { title: 'Neu' } }],
    ['transitionVulnerabilityLifecycle', () => api.transitionVulnerabilityLifecycle('v1', 'verified'), 'transition_vulnerability_lifecycle', { id: 'v1', newStatus: 'verified' }],
    ['getVulnerabilityDisclosures', () => api.getVulnerabilityDisclosures('v1'), 'get_vulnerability_disclosures', { vulnerabilityId: 'v1' }],
    [
      'createVulnerabilityDisclosure',
      () => api.createVulnerabilityDisclosure('v1', { disclosedTo: 'CERT', responseDate: null, responseSummary: null, publicUrl: 'https://example.org/a' }),
      'create_vulnerability_disclosure',
      { vulnerabilityId: 'v1', disclosedTo: 'CERT', responseDate: null, responseSummary: null, publicUrl: 'https://example.org/a' },
    ],
    ['deleteVulnerabilityDisclosure', () => api.deleteVulnerabilityDisclosure('d1'), 'delete_vulnerability_disclosure', { id: 'd1' }],
    ['escalateTicket', () => api.escalateTicket('k1', 3), 'escalate_ticket', { ticketId: 'k1', level: 3 }],
    ['getComplianceReports', () => api.getComplianceReports(), 'get_compliance_reports', { tenantId: null }],
    ['getComplianceReport', () => api.getComplianceReport('r1'), 'get_compliance_report', { id: 'r1' }],
    [
      'generateComplianceReport',
      () => api.generateComplianceReport({ tenant_id: 't1', standard: 'ISO 27001', title: 'Q4' }),
      'generate_compliance_report',
      { tenantId: 't1', standard: 'ISO 27001', input: { tenant_id: 't1', standard: 'ISO 27001', title: 'Q4' } },
    ],
    [
      'generateComplianceReport (no tenant)',
      () => api.generateComplianceReport({ standard: 'ISO 22301', title: 'Q4' }),
      'generate_compliance_report',
      { tenantId: null, standard: 'ISO 22301', input: { standard: 'ISO 22301', title: 'Q4' } },
    ],
    ['getComplianceOverview', () => api.getComplianceOverview(), 'get_compliance_overview', {}],
    [
      'createCustomerPortalToken',
      () => api.createCustomerPortalToken({ tenant_id: 't1', customer_email: 'a@b.de', expires_hours: 168 }),
      'create_customer_portal_token',
      { input: { tenant_id: 't1', customer_email: 'a@b.de', expires_hours: 168 } },
    ],
    ['validateCustomerToken', () => api.validateCustomerToken('tok'), 'validate_customer_token', { token: 'tok' }],
    ['getCustomerTickets', () => api.getCustomerTickets('tok'), 'get_customer_tickets', { token: 'tok' }],
    [
      'getCustomerTicketMessages',
      () => api.getCustomerTicketMessages('tok', 'k1'),
      'get_customer_ticket_messages',
      { token: 'tok', ticketId: 'k1' },
    ],
    [
      'createCustomerTicket',
      () => api.createCustomerTicket('tok', 'Betreff', 'Text'),
      'create_customer_ticket',
      { token: 'tok', subject: 'Betreff', body: 'Text' },
    ],
    [
      'addCustomerMessage',
      () => api.addCustomerMessage('tok', 'k1', 'Text'),
      'add_customer_message',
      { token: 'tok', ticketId: 'k1', body: 'Text' },
    ],
    ['saveEmailAccount', () => api.saveEmailAccount(mailAccount), 'save_email_account', { input: mailAccount }],
    ['getEmailAccounts', () => api.getEmailAccounts(), 'get_email_accounts', {}],
    ['fetchEmails', () => api.fetchEmails('a1'), 'fetch_emails', { accountId: 'a1' }],
    ['deleteEmailAccount', () => api.deleteEmailAccount('a1'), 'delete_email_account', { id: 'a1' }],
    [
      'sendEmail',
      () => api.sendEmail('a1', 'tk1', 'kunde@b.de', 'Re: Drucker', 'Hallo'),
      'send_email',
      { accountId: 'a1', ticketId: 'tk1', to: 'kunde@b.de', subject: 'Re: Drucker', body: 'Hallo' },
    ],
    ['testEmailConnection', () => api.testEmailConnection('a1'), 'test_email_connection', { id: 'a1' }],
    ['checkServerHealth', () => api.checkServerHealth('https://srv'), 'check_server_health', { url: 'https://srv' }],
    ['getUsers', () => api.getUsers(), 'get_users', {}],
    [
      'inviteUser',
      () => api.inviteUser({ email: 'a@b.de', display_name: 'a', role: 'techniker' }),
      'invite_user',
      { input: { email: 'a@b.de', display_name: 'a', role: 'techniker' } },
    ],
    ['removeUser', () => api.removeUser('u1'), 'remove_user', { id: 'u1' }],
    ['getApiTokens', () => api.getApiTokens(), 'get_api_tokens', {}],
    [
      'createApiToken',
      () => api.createApiToken({ name: 'CI', scopes: ['read:tenants'], expires_days: 90 }),
      'create_api_token',
      { input: { name: 'CI', scopes: ['read:tenants'], expires_days: 90 } },
    ],
    ['revokeApiToken', () => api.revokeApiToken('t1'), 'revoke_api_token', { id: 't1' }],
    [
      'serverFetch',
      () => api.serverFetch('https://srv/api/x', 'POST', { body: '{}', token: 't', headers: { 'Idempotency-Key': 'k' } }),
      'server_fetch',
      { url: 'https://srv/api/x', method: 'POST', body: '{}', token: 't', headers: { 'Idempotency-Key': 'k' } },
    ],
    [
      'serverFetch (defaults)',
      () => api.serverFetch('https://srv/api/x', 'GET'),
      'server_fetch',
      { url: 'https://srv/api/x', method: 'GET', body: null, token: null, headers: null },
    ],
    [
      'serverFetchBinary',
      () =>
        api.serverFetchBinary('https://srv/upload', 'POST', {
          token: 't',
          fileData: 'QUJD',
          fileName: 'a.pdf',
          fieldName: 'doc',
          mimeType: 'application/pdf',
        }),
      'server_fetch_binary',
      {
        url: 'https://srv/upload',
        method: 'POST',
        token: 't',
        fileData: 'QUJD',
        fileName: 'a.pdf',
        fieldName: 'doc',
        mimeType: 'application/pdf',
      },
    ],
    [
      'serverFetchBinary (defaults)',
      () => api.serverFetchBinary('https://srv/download', 'GET'),
      'server_fetch_binary',
      { url: 'https://srv/download', method: 'GET', token: null, fileData: null, fileName: null, fieldName: null, mimeType: null },
    ],
    ['resetMasterPasswordAfterRecovery', () => api.resetMasterPasswordAfterRecovery('npw'), 'reset_master_password_after_recovery', { newPassword: 'npw' }],
    ['verifyTotp', () => api.verifyTotp('123456'), 'verify_totp', { code: '123456' }],
    ['hasActive2fa', () => api.hasActive2fa(), 'has_active_2fa', {}],
    ['verifyBackupCode', () => api.verifyBackupCode('ABCD-1234'), 'verify_backup_code', { code: 'ABCD-1234' }],
    ['getYubikeyConfig', () => api.getYubikeyConfig(), 'get_yubikey_config', {}],
    ['yubikeyUnlock', () => api.yubikeyUnlock('cccccc'), 'yubikey_unlock', { credentialId: 'cccccc' }],
    ['checkBiometricAvailable', () => api.checkBiometricAvailable(), 'check_biometric_available', {}],
    ['getBiometricConfig', () => api.getBiometricConfig(), 'get_biometric_config', {}],
    ['biometricUnlock', () => api.biometricUnlock('cred-1'), 'biometric_unlock', { credentialId: 'cred-1' }],
    ['getPhoneUnlockConfig', () => api.getPhoneUnlockConfig(), 'get_phone_unlock_config', {}],
    [
      'verifyUnlockResponse',
      () => api.verifyUnlockResponse('dev-1', '654321'),
      'verify_unlock_response',
      { deviceId: 'dev-1', totpCode: '654321' },
    ],
    ['getTenant', () => api.getTenant('t1'), 'get_tenant', { id: 't1' }],
    ['updateTenant', () => api.updateTenant('t1', { name: 'Neu' }), 'update_tenant', { id: 't1', input: { name: 'Neu' } }],
    ['mergeTenants', () => api.mergeTenants('t1', 't2'), 'merge_tenants', { sourceId: 't1', targetId: 't2' }],
    [
      'uploadTenantLogo',
      () => api.uploadTenantLogo('t1', '/tmp/logo.png'),
      'upload_tenant_logo',
      { tenantId: 't1', sourcePath: '/tmp/logo.png' },
    ],
    ['removeTenantLogo', () => api.removeTenantLogo('t1'), 'remove_tenant_logo', { tenantId: 't1' }],
    ['createBackup', () => api.createBackup('manual'), 'create_backup', { reason: 'manual' }],
    ['checkAutoBackup', () => api.checkAutoBackup(), 'check_auto_backup', {}],
    ['listBackups', () => api.listBackups(), 'list_backups', {}],
    [
      'restoreBackup',
      () => api.restoreBackup('backup-2026-01-02_03-04-05.brisel-backup', 'pw', true),
      'restore_backup',
      { fileName: 'backup-2026-01-02_03-04-05.brisel-backup', password: 'pw', force: true },
    ],
    ['restoreBackup (default)', () => api.restoreBackup('x.brisel-backup', 'pw'), 'restore_backup', { fileName: 'x.brisel-backup', password: 'pw', force: false }],
    ['getRiskDashboard', () => api.getRiskDashboard('t1'), 'get_risk_dashboard', { tenantId: 't1' }],
    ['getRiskAssessments', () => api.getRiskAssessments('t1'), 'get_risk_assessments', { tenantId: 't1' }],
    ['getBackupSolutions', () => api.getBackupSolutions('t1'), 'get_backup_solutions', { tenantId: 't1' }],
    ['getRiskTemplates', () => api.getRiskTemplates(), 'get_risk_templates', {}],
    [
      'createRiskAssessment',
      () => api.createRiskAssessment({ tenant_id: 't1', category: 'cyber', risk_name: 'Phishing', probability: 4, impact: 3, mitigation: '2FA' }),
      'create_risk_assessment',
      { input: { tenant_id: 't1', category: 'cyber', risk_name: 'Phishing', probability: 4, impact: 3, mitigation: '2FA' } },
    ],
    ['deleteRiskAssessment', () => api.deleteRiskAssessment('r1'), 'delete_risk_assessment', { id: 'r1' }],
    [
      'createBackupSolution',
      () => api.createBackupSolution({ tenant_id: 't1', name: 'Backup - NAS', infra_id: 'i1', retention_days: 30, rpo_hours: 0 }),
      'create_backup_solution',
      { input: { tenant_id: 't1', name: 'Backup - NAS', infra_id: 'i1', retention_days: 30, rpo_hours: 0 } },
    ],
    ['deleteBackupSolution', () => api.deleteBackupSolution('b1'), 'delete_backup_solution', { id: 'b1' }],
    ['updateRiskAssessment', () => api.updateRiskAssessment('r1', { risk_name: 'Phishing' }), 'update_risk_assessment', { id: 'r1', input: { risk_name: 'Phishing' } }],
    ['getRiskHistory', () => api.getRiskHistory('r1'), 'get_risk_history', { riskId: 'r1' }],
    ['updateBackupSolution', () => api.updateBackupSolution('b1', { rpo_hours: 12 }), 'update_backup_solution', { id: 'b1', input: { rpo_hours: 12 } }],
    ['getClassificationPolicies', () => api.getClassificationPolicies(), 'get_classification_policies', {}],
    [
      'createClassificationPolicy',
      () => api.createClassificationPolicy({ level: 'internal', label: 'Intern', export_allowed: true, retention_days: 30 }),
      'create_classification_policy',
      { input: { level: 'internal', label: 'Intern', export_allowed: true, retention_days: 30 } },
    ],
    ['updateClassificationPolicy', () => api.updateClassificationPolicy('c1', { label: 'Neu' }), 'update_classification_policy', { id: 'c1', input: { label: 'Neu' } }],
    ['deleteClassificationPolicy', () => api.deleteClassificationPolicy('c1'), 'delete_classification_policy', { id: 'c1' }],
    ['getRunbooks', () => api.getRunbooks(), 'get_runbooks', {}],
    [
      'createRunbook',
      () => api.createRunbook({ name: 'Ransomware', incident_type: 'ransomware', actions: '[{"type":"notify"}]' }),
      'create_runbook',
      { input: { name: 'Ransomware', incident_type: 'ransomware', actions: '[{"type":"notify"}]' } },
    ],
    ['updateRunbook', () => api.updateRunbook('r1', { trigger_conditions: null }), 'update_runbook', { id: 'r1', input: { trigger_conditions: null } }],
    ['deleteRunbook', () => api.deleteRunbook('r1'), 'delete_runbook', { id: 'r1' }],
    ['triggerRunbook', () => api.triggerRunbook('r1'), 'trigger_runbook', { id: 'r1' }],
    ['getVendors', () => api.getVendors(), 'get_vendors', {}],
    ['createVendor', () => api.createVendor({ name: 'Acme', certifications: 'ISO 27001, SOC2' }), 'create_vendor', { input: { name: 'Acme', certifications: 'ISO 27001, SOC2' } }],
    ['updateVendor', () => api.updateVendor('v1', { name: 'Acme', version: 2 }), 'update_vendor', { id: 'v1', input: { name: 'Acme', version: 2 } }],
    ['deleteVendor', () => api.deleteVendor('v1'), 'delete_vendor', { id: 'v1' }],
    ['assessVendorRisk', () => api.assessVendorRisk('v1', 80), 'assess_vendor_risk', { id: 'v1', riskScore: 80 }],
    ['getServices', () => api.getServices(), 'get_services', {}],
    ['createService', () => api.createService({ name: 'Mail', criticality: 'critical' }), 'create_service', { input: { name: 'Mail', criticality: 'critical' } }],
    ['updateService', () => api.updateService('s1', { status: 'inactive' }), 'update_service', { id: 's1', input: { status: 'inactive' } }],
    ['deleteService', () => api.deleteService('s1'), 'delete_service', { id: 's1' }],
    ['getServiceAssets', () => api.getServiceAssets('s1'), 'get_service_assets', { serviceId: 's1' }],
    [
      'addServiceAsset',
      () => api.addServiceAsset('s1', 'infrastructure', 'i1', 'primary'),
      'add_service_asset',
      { serviceId: 's1', assetType: 'infrastructure', assetId: 'i1', role: 'primary' },
    ],
    ['removeServiceAsset', () => api.removeServiceAsset('a1'), 'remove_service_asset', { id: 'a1' }],
    ['getProblems', () => api.getProblems(), 'get_problems', { tenantId: null }],
    ['createProblem', () => api.createProblem({ title: 'Ausfall', priority: 'high' }), 'create_problem', { input: { title: 'Ausfall', priority: 'high' } }],
    ['updateProblem', () => api.updateProblem('p1', { status: 'resolved' }), 'update_problem', { id: 'p1', input: { status: 'resolved' } }],
    ['deleteProblem', () => api.deleteProblem('p1'), 'delete_problem', { id: 'p1' }],
    ['getBusinessFunctions', () => api.getBusinessFunctions(), 'get_business_functions', { tenantId: null }],
    [
      'createBusinessFunction',
      () => api.createBusinessFunction({ name: 'Lohn', criticality_tier: 1, rto_hours: 8, rpo_hours: 2 }),
      'create_business_function',
      { input: { name: 'Lohn', criticality_tier: 1, rto_hours: 8, rpo_hours: 2 } },
    ],
    ['updateBusinessFunction', () => api.updateBusinessFunction('b1', { rto_hours: null }), 'update_business_function', { id: 'b1', input: { rto_hours: null } }],
    ['deleteBusinessFunction', () => api.deleteBusinessFunction('b1'), 'delete_business_function', { id: 'b1' }],
    ['getFunctionAssets', () => api.getFunctionAssets('b1'), 'get_function_assets', { functionId: 'b1' }],
    [
      'addFunctionAsset',
      () => api.addFunctionAsset('b1', 'infrastructure', 'i1'),
      'add_function_asset',
      { functionId: 'b1', assetType: 'infrastructure', assetId: 'i1', dependencyType: null },
    ],
    ['removeFunctionAsset', () => api.removeFunctionAsset('l1'), 'remove_function_asset', { id: 'l1' }],
    ['getServiceDependencies', () => api.getServiceDependencies('s1'), 'get_service_dependencies', { serviceId: 's1' }],
    [
      'addServiceDependency',
      () => api.addServiceDependency('s1', 's2', 'required', null),
      'add_service_dependency',
      { serviceId: 's1', dependsOnId: 's2', dependencyType: 'required', description: null },
    ],
    ['removeServiceDependency', () => api.removeServiceDependency('d1'), 'remove_service_dependency', { id: 'd1' }],
    ['calculateCascadeImpact', () => api.calculateCascadeImpact('s1'), 'calculate_cascade_impact', { serviceId: 's1' }],
    ['getVendorAssessments', () => api.getVendorAssessments('v1'), 'get_vendor_assessments', { vendorId: 'v1' }],
    [
      'createVendorAssessment',
      () => api.createVendorAssessment('v1', { category: 'IT', score: 75, maxScore: 100, evidence: null, assessor: 'Kurz', nextAssessmentDate: null }),
      'create_vendor_assessment',
      { vendorId: 'v1', category: 'IT', score: 75, maxScore: 100, evidence: null, assessor: 'Kurz', nextAssessmentDate: null },
    ],
    ['deleteVendorAssessment', () => api.deleteVendorAssessment('a1'), 'delete_vendor_assessment', { id: 'a1' }],
    ['calculateVendorRiskScore', () => api.calculateVendorRiskScore('v1'), 'calculate_vendor_risk_score', { vendorId: 'v1' }],
    ['classifyEntity', () => api.classifyEntity('credential', 'c1', 'restricted'), 'classify_entity', { entityType: 'credential', entityId: 'c1', classification: 'restricted' }],
    ['importAnalyzeFile', () => api.importAnalyzeFile('/h/a.csv'), 'import_analyze_file', { path: '/h/a.csv' }],
    ['importLoadMapping', () => api.importLoadMapping('csv', ['Name', 'Pw']), 'import_load_mapping', { format: 'csv', headers: ['Name', 'Pw'] }],
    [
      'importCheckDuplicates',
      () => api.importCheckDuplicates({ filePath: '/h/a.csv', sheetName: 'a', mappings: [importMapping], tenantId: 't1' }),
      'import_check_duplicates',
      { filePath: '/h/a.csv', sheetName: 'a', mappings: [importMapping], tenantId: 't1' },
    ],
    ['importPreviewSummary', () => api.importPreviewSummary(importRequest), 'import_preview_summary', importRequest],
    ['importExecute', () => api.importExecute(importRequest), 'import_execute', importRequest],
    [
      'importSaveMapping',
      () => api.importSaveMapping('csv', [importMapping], ['Name']),
      'import_save_mapping',
      { format: 'csv', mappings: [importMapping], headers: ['Name'] },
    ],
    ['importUndo', () => api.importUndo('u1'), 'import_undo', { importId: 'u1' }],
    ['importGetHistory', () => api.importGetHistory(), 'import_get_history', {}],
    [
      'testLlmConnection',
      () => api.testLlmConnection({ provider: 'openai', apiUrl: 'http://127.0.0.1:8080/v1', apiKey: '', model: 'm' }),
      'test_llm_connection',
      { provider: 'openai', apiUrl: 'http://127.0.0.1:8080/v1', apiKey: '', model: 'm' },
    ],
    ['getLlmSettings', () => api.getLlmSettings(), 'get_llm_settings', {}],
    [
      'saveLlmSettings',
      () =>
        api.saveLlmSettings({ provider: 'ollama', apiUrl: 'http://localhost:11434/v1', apiKey: '', model: 'llama3.2', sendFullData: false, masterPassword: 'pw' }),
      'save_llm_settings',
      { provider: 'ollama', apiUrl: 'http://localhost:11434/v1', apiKey: '', model: 'llama3.2', sendFullData: false, masterPassword: 'pw' },
    ],
    ['getTimeEntries', () => api.getTimeEntries('t1'), 'get_time_entries', { tenantId: 't1' }],
    ['startTimer', () => api.startTimer(), 'start_timer', { input: null }],
    [
      'startTimer (ticket)',
      () => api.startTimer({ tenant_id: 't1', ticket_id: 'k1', task: 'Drucker' }),
      'start_timer',
      { input: { tenant_id: 't1', ticket_id: 'k1', task: 'Drucker' } },
    ],
    ['getTimerStatus', () => api.getTimerStatus(), 'get_timer_status', {}],
    ['getAllTimers', () => api.getAllTimers(), 'get_all_timers', {}],
    ['pauseTimer', () => api.pauseTimer('tm1'), 'pause_timer', { timerId: 'tm1' }],
    ['resumeTimer', () => api.resumeTimer('tm1'), 'resume_timer', { timerId: 'tm1' }],
    ['discardTimer', () => api.discardTimer('tm1'), 'discard_timer', { timerId: 'tm1' }],
    ['restoreTimers', () => api.restoreTimers(), 'restore_timers', {}],
    [
      'stopTimer',
      () => api.stopTimer({ timer_id: 'tm1', tenant_id: 't1', task: 'Wartung', category_id: 'cat-support' }),
      'stop_timer',
      { input: { timer_id: 'tm1', tenant_id: 't1', task: 'Wartung', category_id: 'cat-support' } },
    ],
    ['getTimerBlocks', () => api.getTimerBlocks('tm1'), 'get_timer_blocks', { timerId: 'tm1' }],
    [
      'createManualEntry',
      () => api.createManualEntry({ tenant_id: 't1', task: 'x', started_at: 'a', stopped_at: 'b' }),
      'create_manual_entry',
      { input: { tenant_id: 't1', task: 'x', started_at: 'a', stopped_at: 'b' } },
    ],
    [
      'updateTimeEntry',
      () => api.updateTimeEntry('e1', { task: 'neu', categoryId: null, notes: null, startedAt: null, stoppedAt: null }),
      'update_time_entry',
      { id: 'e1', task: 'neu', categoryId: null, notes: null, startedAt: null, stoppedAt: null },
    ],
    ['deleteTimeEntry', () => api.deleteTimeEntry('e1'), 'delete_time_entry', { id: 'e1' }],
    ['getTimeSummary', () => api.getTimeSummary('t1', 2025, 3), 'get_time_summary', { tenantId: 't1', year: 2025, month: 3 }],
    ['getTimeCategories', () => api.getTimeCategories(), 'get_time_categories', {}],
    ['getUnbilledTimeEntries', () => api.getUnbilledTimeEntries('t1'), 'get_unbilled_time_entries', { tenantId: 't1' }],
    [
      'createInvoice',
      () => api.createInvoice({ tenant_id: 't1', time_entry_ids: ['e1', 'e2'], vat_rate_override: 19 }),
      'create_invoice',
      { input: { tenant_id: 't1', time_entry_ids: ['e1', 'e2'], vat_rate_override: 19 } },
    ],
    ['getInvoices', () => api.getInvoices('t1'), 'get_invoices', { tenantId: 't1' }],
    ['getInvoices (all tenants)', () => api.getInvoices(), 'get_invoices', { tenantId: null }],
    ['deleteInvoice', () => api.deleteInvoice('i1'), 'delete_invoice', { id: 'i1' }],
    ['exportInvoice', () => api.exportInvoice('i1'), 'export_invoice', { id: 'i1' }],
    ['syncInvoiceToProvider', () => api.syncInvoiceToProvider('i1', 'lexoffice'), 'sync_invoice_to_provider', { invoiceId: 'i1', providerKey: 'lexoffice' }],
    ['resolveInvoiceSync', () => api.resolveInvoiceSync('i1', 'mark_synced', 'X'), 'resolve_invoice_sync', { invoiceId: 'i1', action: 'mark_synced', externalId: 'X' }],
    ['getVersions', () => api.getVersions('credential', 'c1'), 'get_versions', { entityType: 'credential', entityId: 'c1' }],
    ['restoreVersion', () => api.restoreVersion('v1'), 'restore_version', { versionId: 'v1' }],
    ['getActivityFeed', () => api.getActivityFeed(100, 0, 't1'), 'get_activity_feed', { limit: 100, offset: 0, tenantId: 't1' }],
    ['getActivityFeed (no tenant)', () => api.getActivityFeed(), 'get_activity_feed', { limit: 100, offset: 0, tenantId: null }],
    ['getTrash', () => api.getTrash(), 'get_trash', {}],
    ['restoreFromTrash', () => api.restoreFromTrash('tr1'), 'restore_from_trash', { trashId: 'tr1' }],
    ['permanentlyDelete', () => api.permanentlyDelete('tr1'), 'permanently_delete', { trashId: 'tr1' }],
    ['emptyTrash', () => api.emptyTrash(), 'empty_trash', {}],
    ['listPortalLinks', () => api.listPortalLinks(), 'list_portal_links', {}],
    [
      'createPortalLink',
      () =>
        api.createPortalLink({
          tenant_id: 't1',
          include_credentials: true,
          include_licenses: true,
          include_infrastructure: false,
          include_documents: false,
        }),
      'create_portal_link',
      {
        input: {
          tenant_id: 't1',
          include_credentials: true,
          include_licenses: true,
          include_infrastructure: false,
          include_documents: false,
        },
      },
    ],
    ['revokePortalLink', () => api.revokePortalLink('l1'), 'revoke_portal_link', { linkId: 'l1' }],
    ['getCredentials', () => api.getCredentials('t1'), 'get_credentials', { tenantId: 't1' }],
    [
      'createCredential',
      () => api.createCredential({ tenant_id: 't1', name: 'Web', port: 22 }),
      'create_credential',
      { input: { tenant_id: 't1', name: 'Web', port: 22 } },
    ],
    ['updateCredential', () => api.updateCredential('c1', { url: '' }), 'update_credential', { id: 'c1', input: { url: '' } }],
    ['deleteCredential', () => api.deleteCredential('c1'), 'delete_credential', { id: 'c1' }],
    ['decryptPassword', () => api.decryptPassword('c1', 'reveal'), 'decrypt_password', { id: 'c1', purpose: 'reveal' }],
    ['decryptNotes', () => api.decryptNotes('c1'), 'decrypt_notes', { id: 'c1' }],
    ['getOtpCode', () => api.getOtpCode('c1'), 'get_otp_code', { id: 'c1' }],
    [
      'generatePassword',
      () => api.generatePassword(),
      'generate_password',
      { length: 20, uppercase: true, lowercase: true, digits: true, special: true },
    ],
    [
      'generatePassword (choices)',
      () => api.generatePassword(12, false, true, true, false),
      'generate_password',
      { length: 12, uppercase: false, lowercase: true, digits: true, special: false },
    ],
    ['getLicenses', () => api.getLicenses('t1'), 'get_licenses', { tenantId: 't1' }],
    [
      'createLicense',
      () => api.createLicense({ tenant_id: 't1', software_name: 'Office', cost: 12.5 }),
      'create_license',
      { input: { tenant_id: 't1', software_name: 'Office', cost: 12.5 } },
    ],
    ['updateLicense', () => api.updateLicense('l1', { vendor: '' }), 'update_license', { id: 'l1', input: { vendor: '' } }],
    ['deleteLicense', () => api.deleteLicense('l1'), 'delete_license', { id: 'l1' }],
    ['decryptLicenseKey', () => api.decryptLicenseKey('l1', 'copy'), 'decrypt_license_key', { id: 'l1', purpose: 'copy' }],
    ['getContracts', () => api.getContracts('t1'), 'get_contracts', { tenantId: 't1' }],
    [
      'createContract',
      () => api.createContract({ tenant_id: 't1', title: 'Hosting', auto_renew: true }),
      'create_contract',
      { input: { tenant_id: 't1', title: 'Hosting', auto_renew: true } },
    ],
    ['updateContract', () => api.updateContract('k1', { auto_renew: false }), 'update_contract', { id: 'k1', input: { auto_renew: false } }],
    ['deleteContract', () => api.deleteContract('k1'), 'delete_contract', { id: 'k1' }],
    ['getInfrastructure', () => api.getInfrastructure('t1'), 'get_infrastructure', { tenantId: 't1' }],
    [
      'createInfrastructure',
      () => api.createInfrastructure({ tenant_id: 't1', type: 'server', name: 'srv01' }),
      'create_infrastructure',
      { input: { tenant_id: 't1', type: 'server', name: 'srv01' } },
    ],
    ['updateInfrastructure', () => api.updateInfrastructure('i1', { name: 'srv02' }), 'update_infrastructure', { id: 'i1', input: { name: 'srv02' } }],
    ['deleteInfrastructure', () => api.deleteInfrastructure('i1'), 'delete_infrastructure', { id: 'i1' }],
    ['updateInfraPosition', () => api.updateInfraPosition('i1', 10, 20), 'update_infra_position', { id: 'i1', x: 10, y: 20 }],
    ['getInfraConnections', () => api.getInfraConnections('t1'), 'get_infra_connections', { tenantId: 't1' }],
    [
      'createInfraConnection',
      () => api.createInfraConnection({ tenant_id: 't1', from_id: 'i1', to_id: 'i2', connection_type: 'ethernet' }),
      'create_infra_connection',
      { input: { tenant_id: 't1', from_id: 'i1', to_id: 'i2', connection_type: 'ethernet' } },
    ],
    ['deleteInfraConnection', () => api.deleteInfraConnection('x1'), 'delete_infra_connection', { id: 'x1' }],
    ['rmmDiscover', () => api.rmmDiscover('t1', 'netbox'), 'rmm_discover', { tenantId: 't1', connectorKey: 'netbox' }],
    [
      'setApiCredential',
      () => api.setApiCredential({ provider: 'rmm:netbox', api_url: 'https://nb', api_key: 'k', is_enabled: true }),
      'set_api_credential',
      { input: { provider: 'rmm:netbox', api_url: 'https://nb', api_key: 'k', is_enabled: true } },
    ],
    ['getApiCredential', () => api.getApiCredential('rmm:netbox'), 'get_api_credential', { provider: 'rmm:netbox' }],
    ['deleteApiCredential', () => api.deleteApiCredential('rmm:zabbix'), 'delete_api_credential', { provider: 'rmm:zabbix' }],
    ['rmmRunDueSyncs', () => api.rmmRunDueSyncs(), 'rmm_run_due_syncs', {}],
    [
      'buildConnectionTarget',
      () => api.buildConnectionTarget('ssh', 'srv01', 2222, 'admin'),
      'build_connection_target',
      { protocol: 'ssh', host: 'srv01', port: 2222, username: 'admin' },
    ],
    [
      'buildConnectionTarget (no port, no user)',
      () => api.buildConnectionTarget('rdp', 'srv01', null, ''),
      'build_connection_target',
      { protocol: 'rdp', host: 'srv01' },
    ],
    ['getDocuments', () => api.getDocuments('t1'), 'get_documents', { tenantId: 't1' }],
    ['createDocument', () => api.createDocument({ tenant_id: 't1', title: 'Doku' }), 'create_document', { input: { tenant_id: 't1', title: 'Doku' } }],
    ['uploadDocument', () => api.uploadDocument('t1', '/tmp/a.pdf'), 'upload_document', { tenantId: 't1', sourcePath: '/tmp/a.pdf' }],
    ['openDocumentFile', () => api.openDocumentFile('d1', 'a.pdf'), 'open_document_file', { id: 'd1' }],
    [
      'updateDocument',
      () => api.updateDocument('d1', { title: 'Neu', content: '', tags: 'a', version: 3 }),
      'update_document',
      { id: 'd1', title: 'Neu', tags: 'a', version: 3 },
    ],
    ['deleteDocument', () => api.deleteDocument('d1'), 'delete_document', { id: 'd1' }],
    ['getKbArticles', () => api.getKbArticles('t1'), 'get_kb_articles', { tenantId: 't1' }],
    ['getKbArticles (global)', () => api.getKbArticles(), 'get_kb_articles', { tenantId: null }],
    ['getKbArticle', () => api.getKbArticle('k1'), 'get_kb_article', { id: 'k1' }],
    [
      'createKbArticle',
      () => api.createKbArticle({ tenant_id: 't1', title: 'VPN', content: 'wg0', tags: null }),
      'create_kb_article',
      { input: { tenant_id: 't1', title: 'VPN', content: 'wg0', tags: null } },
    ],
    [
      'updateKbArticle',
      () => api.updateKbArticle('k1', { tenant_id: 't1', title: 'VPN', content: '', tags: 'netz' }),
      'update_kb_article',
      { id: 'k1', input: { tenant_id: 't1', title: 'VPN', content: '', tags: 'netz' } },
    ],
    ['deleteKbArticle', () => api.deleteKbArticle('k1'), 'delete_kb_article', { id: 'k1' }],
    ['getKbArticleVersions', () => api.getKbArticleVersions('k1'), 'get_kb_article_versions', { id: 'k1' }],
    ['restoreKbArticleVersion', () => api.restoreKbArticleVersion('k1', 2), 'restore_kb_article_version', { id: 'k1', version: 2 }],
    [
      'getAttachments',
      () => api.getAttachments('contract', 'k1'),
      'get_attachments',
      { entityType: 'contract', entityId: 'k1' },
    ],
    [
      'uploadAttachment',
      () => api.uploadAttachment('contract', 'k1', '/tmp/a.png', 'tk1'),
      'upload_attachment',
      { entityType: 'contract', entityId: 'k1', sourcePath: '/tmp/a.png' },
    ],
    ['deleteAttachment', () => api.deleteAttachment('a1'), 'delete_attachment', { id: 'a1' }],
    ['getAttachmentPreview', () => api.getAttachmentPreview('a1'), 'get_attachment_preview', { id: 'a1' }],
    ['openAttachment', () => api.openAttachment('a1', 'a.png'), 'open_attachment', { id: 'a1' }],
    ['globalSearch', () => api.globalSearch(' #pw vpn '), 'global_search', { query: ' #pw vpn ' }],
    ['checkLoginAnomalies', () => api.checkLoginAnomalies(), 'check_login_anomalies', {}],
    ['getSecurityAlerts', () => api.getSecurityAlerts(false), 'get_security_alerts', { acknowledged: false }],
    ['getSecurityAlerts (all)', () => api.getSecurityAlerts(null), 'get_security_alerts', { acknowledged: null }],
    ['acknowledgeSecurityAlert', () => api.acknowledgeSecurityAlert('s1'), 'acknowledge_security_alert', { id: 's1' }],
    ['resolveSecurityAlert', () => api.resolveSecurityAlert('s1', null), 'resolve_security_alert', { id: 's1', notes: null }],
    ['getLoginHistory', () => api.getLoginHistory(20), 'get_login_history', { limit: 20 }],
    ['getAnomalyRules', () => api.getAnomalyRules(), 'get_anomaly_rules', {}],
    [
      'createAnomalyRule',
      () => api.createAnomalyRule('failed_logins', 5, 60),
      'create_anomaly_rule',
      { ruleType: 'failed_logins', threshold: 5, timeWindowMinutes: 60 },
    ],
    ['deleteAnomalyRule', () => api.deleteAnomalyRule('r1'), 'delete_anomaly_rule', { id: 'r1' }],
    ['getLegalHolds', () => api.getLegalHolds(true), 'get_legal_holds', { activeOnly: true }],
    ['getLegalHolds (all)', () => api.getLegalHolds(null), 'get_legal_holds', { activeOnly: null }],
    [
      'createLegalHold',
      () =>
        api.createLegalHold({ title: 'Klage', holdReason: 'Gericht', scope: { kind: 'record', tenantId: 't1', entityType: 'ticket', entityId: 'k1' }, description: null }),
      'create_legal_hold',
      { title: 'Klage', holdReason: 'Gericht', entityType: 'ticket', entityId: 'k1', tenantId: 't1', description: null },
    ],
    [
      'createLegalHold (tenant)',
      () => api.createLegalHold({ title: 'Klage', holdReason: 'Gericht', scope: { kind: 'tenant', tenantId: 't1' }, description: 'd' }),
      'create_legal_hold',
      { title: 'Klage', holdReason: 'Gericht', entityType: null, entityId: null, tenantId: 't1', description: 'd' },
    ],
    [
      'createLegalHold (vault)',
      () => api.createLegalHold({ title: 'Klage', holdReason: 'Gericht', scope: { kind: 'vault' }, description: null }),
      'create_legal_hold',
      { title: 'Klage', holdReason: 'Gericht', entityType: null, entityId: null, tenantId: null, description: null },
    ],
    ['releaseLegalHold', () => api.releaseLegalHold('h1'), 'release_legal_hold', { id: 'h1' }],
    [
      'searchForDiscovery',
      () => api.searchForDiscovery('vpn', { entityTypes: null, dateFrom: '2026-01-01', dateTo: null }),
      'search_for_discovery',
      { query: 'vpn', entityTypes: null, dateFrom: '2026-01-01', dateTo: null, tenantId: null },
    ],
    [
      'exportDiscoveryResults',
      () => api.exportDiscoveryResults('Discovery: vpn', 'vpn', { entityTypes: 'ticket', dateFrom: null, dateTo: null }),
      'export_discovery_results',
      { title: 'Discovery: vpn', queryParams: 'vpn', entityTypes: 'ticket', dateFrom: null, dateTo: null, tenantId: null },
    ],
    ['getDiscoveryExports', () => api.getDiscoveryExports(), 'get_discovery_exports', {}],
    ['getAppSecuritySummary', () => api.getAppSecuritySummary(), 'get_app_security_summary', {}],
    ['scanDependencies', () => api.scanDependencies(), 'scan_dependencies', {}],
    ['getDependencyVulnerabilities', () => api.getDependencyVulnerabilities(null), 'get_dependency_vulnerabilities', { status: null }],
    [
      'createDependencyVulnerability',
      () =>
        api.createDependencyVulnerability({
          packageName: 'openssl',
          packageVersion: '3.0.1',
          ecosystem: 'npm',
          cveId: null,
          severity: 'high',
          cvssScore: 7.5,
          description: null,
          fixedVersion: null,
        }),
      'create_dependency_vulnerability',
      {
        packageName: 'openssl',
        packageVersion: '3.0.1',
        ecosystem: 'npm',
        cveId: null,
        severity: 'high',
        cvssScore: 7.5,
        description: null,
        fixedVersion: null,
        input: {
          package_name: 'openssl',
          package_version: '3.0.1',
          ecosystem: 'npm',
          cve_id: null,
          severity: 'high',
          cvss_score: 7.5,
          description: null,
          fixed_version: null,
        },
      },
    ],
    [
      'updateDependencyVulnerabilityStatus',
      () => api.updateDependencyVulnerabilityStatus('d1', 'patched'),
      'update_dependency_vulnerability_status',
      { id: 'd1', status: 'patched' },
    ],
    ['deleteDependencyVulnerability', () => api.deleteDependencyVulnerability('d1'), 'delete_dependency_vulnerability', { id: 'd1' }],
    ['getSecurityReviews', () => api.getSecurityReviews(), 'get_security_reviews', {}],
    [
      'createSecurityReview',
      () =>
        api.createSecurityReview({
          reviewType: 'pentest',
          scope: null,
          findingsCount: 3,
          criticalCount: 1,
          highCount: 2,
          mediumCount: 0,
          lowCount: 0,
          reviewer: 'Eva',
          nextReviewDate: null,
          notes: null,
        }),
      'create_security_review',
      {
        reviewType: 'pentest',
        scope: null,
        findingsCount: 3,
        criticalCount: 1,
        highCount: 2,
        mediumCount: 0,
        lowCount: 0,
        reviewer: 'Eva',
        nextReviewDate: null,
        notes: null,
        input: {
          review_type: 'pentest',
          scope: null,
          findings_count: 3,
          critical_count: 1,
          high_count: 2,
          medium_count: 0,
          low_count: 0,
          reviewer: 'Eva',
          next_review_date: null,
          notes: null,
        },
      },
    ],
    ['deleteSecurityReview', () => api.deleteSecurityReview('v1'), 'delete_security_review', { id: 'v1' }],
    ['getAiSystems', () => api.getAiSystems(), 'get_ai_systems', {}],
    [
      'createAiSystem',
      () =>
        api.createAiSystem({ name: 'Triage', purpose: 'Tickets', modelType: null, provider: null, version: '2', riskLevel: 'low', humanOversightRequired: true }),
      'create_ai_system',
      { name: 'Triage', purpose: 'Tickets', modelType: null, provider: null, version: '2', riskLevel: 'low', humanOversightRequired: true },
    ],
    ['deleteAiSystem', () => api.deleteAiSystem('a1'), 'delete_ai_system', { id: 'a1' }],
    ['getAiDecisions', () => api.getAiDecisions('a1', 20), 'get_ai_decisions', { aiSystemId: 'a1', limit: 20 }],
    ['getAiDecisions (all)', () => api.getAiDecisions(null, 100), 'get_ai_decisions', { aiSystemId: null, limit: 100 }],
    ['updateAiSystem', () => api.updateAiSystem('a1', { is_active: false }), 'update_ai_system', { id: 'a1', input: { is_active: false } }],
    [
      'logAiDecision',
      () => api.logAiDecision({ aiSystemId: 'a1', decisionType: 'triage', inputSummary: null, outputSummary: 'Netzwerk', confidenceScore: 0.87 }),
      'log_ai_decision',
      { aiSystemId: 'a1', decisionType: 'triage', inputSummary: null, outputSummary: 'Netzwerk', confidenceScore: 0.87 },
    ],
    ['getCryptoAuditReport', () => api.getCryptoAuditReport(), 'get_crypto_audit_report', {}],
    ['overrideAiDecision', () => api.overrideAiDecision('x1', 'falsch'), 'override_ai_decision', { id: 'x1', reason: 'falsch' }],
    ['getAiRiskAssessments', () => api.getAiRiskAssessments('a1'), 'get_ai_risk_assessments', { aiSystemId: 'a1' }],
    [
      'createAiRiskAssessment',
      () =>
        api.createAiRiskAssessment({ aiSystemId: 'a1', riskCategory: 'bias', riskDescription: null, probability: 3, impact: 5, mitigation: null }),
      'create_ai_risk_assessment',
      { aiSystemId: 'a1', riskCategory: 'bias', riskDescription: null, probability: 3, impact: 5, mitigation: null },
    ],
    ['deleteAiRiskAssessment', () => api.deleteAiRiskAssessment('k1'), 'delete_ai_risk_assessment', { id: 'k1' }],
    ['getAiGovernanceSummary', () => api.getAiGovernanceSummary(), 'get_ai_governance_summary', {}],
    [
      'exportData',
      () => api.exportData(exportOptions),
      'export_data',
      { options: exportOptions },
    ],
    [
      'exportDataEncrypted',
      () => api.exportDataEncrypted(exportOptions, 'zwölf Zeichen'),
      'export_data_encrypted',
      { options: exportOptions, password: 'zwölf Zeichen' },
    ],
    ['decryptExportFile', () => api.decryptExportFile('/h/a.briselexp', 'zwölf Zeichen'), 'decrypt_export_file', { path: '/h/a.briselexp', password: 'zwölf Zeichen' }],
    ['getSecurityEvents', () => api.getSecurityEvents(), 'get_security_events', { severity: null, limit: null }],
    ['getSecurityEvents (filtered)', () => api.getSecurityEvents('high', 200), 'get_security_events', { severity: 'high', limit: 200 }],
    ['getFieldAccessLog', () => api.getFieldAccessLog(), 'get_field_access_log', { entityType: null, entityId: null }],
    ['getFieldAccessLog (one record)', () => api.getFieldAccessLog('credential', 'c1'), 'get_field_access_log', { entityType: 'credential', entityId: 'c1' }],
    ['verifyAuditChain', () => api.verifyAuditChain(), 'verify_audit_chain', {}],
    ['exportAuditAnchor', () => api.exportAuditAnchor(), 'export_audit_anchor', {}],
    ['verifyAuditAnchor', () => api.verifyAuditAnchor('{"version":1}'), 'verify_audit_anchor', { anchorJson: '{"version":1}' }],
    ['getDbStats', () => api.getDbStats(), 'get_db_stats', {}],
    ['get2faMethods', () => api.get2faMethods(), 'get_2fa_methods', {}],
    ['toggle2fa (on)', () => api.toggle2fa('m1'), 'toggle_2fa', { id: 'm1', masterPassword: null }],
    ['toggle2fa (off)', () => api.toggle2fa('m1', 'pw'), 'toggle_2fa', { id: 'm1', masterPassword: 'pw' }],
    ['remove2fa', () => api.remove2fa('m1', 'pw'), 'remove_2fa', { id: 'm1', masterPassword: 'pw' }],
    ['isTeamMode', () => api.isTeamMode(), 'is_team_mode', {}],
    ['enableTeamMode', () => api.enableTeamMode('anna', 'pw'), 'enable_team_mode', { username: 'anna', password: 'pw' }],
    [
      'addTeamUser',
      () => api.addTeamUser({ username: 'ben', password: 'pw', role: 'leser' }),
      'add_team_user',
      { input: { username: 'ben', password: 'pw', role: 'leser' } },
    ],
    ['listTeamUsers', () => api.listTeamUsers(), 'list_team_users', {}],
    ['removeTeamUser', () => api.removeTeamUser('u1'), 'remove_team_user', { userId: 'u1' }],
    ['getRoles', () => api.getRoles(), 'get_roles', {}],
    ['createRole', () => api.createRole('Prüfer', null, '{}'), 'create_role', { name: 'Prüfer', description: null, permissions: '{}' }],
    ['assignRole', () => api.assignRole('u1', 'r1'), 'assign_role', { userId: 'u1', roleId: 'r1' }],
    ['getInvestigationChecklists', () => api.getInvestigationChecklists(), 'get_investigation_checklists', {}],
    [
      'createInvestigationChecklist',
      () => api.createInvestigationChecklist({ name: 'Phishing', checklist_items: '["Header"]', is_template: true }),
      'create_investigation_checklist',
      { input: { name: 'Phishing', checklist_items: '["Header"]', is_template: true } },
    ],
    [
      'updateInvestigationChecklist',
      () => api.updateInvestigationChecklist('k1', { description: '' }),
      'update_investigation_checklist',
      { id: 'k1', input: { description: '' } },
    ],
    ['deleteInvestigationChecklist', () => api.deleteInvestigationChecklist('k1'), 'delete_investigation_checklist', { id: 'k1' }],
    [
      'createInvestigationValidation',
      () => api.createInvestigationValidation('k1', null, '["Header"]', 'ok'),
      'create_investigation_validation',
      { checklistId: 'k1', ticketId: null, completedItems: '["Header"]', notes: 'ok' },
    ],
    ['getInvestigationValidations', () => api.getInvestigationValidations(), 'get_investigation_validations', { ticketId: null }],
    ['calculateInvestigationScore', () => api.calculateInvestigationScore('v1'), 'calculate_investigation_score', { validationId: 'v1' }],
    ['calculateSlaMetrics', () => api.calculateSlaMetrics('2026-05'), 'calculate_sla_metrics', { period: '2026-05' }],
    ['getSlaMetrics', () => api.getSlaMetrics(), 'get_sla_metrics', {}],
    ['getIncidentMetrics', () => api.getIncidentMetrics('2026-05'), 'get_incident_metrics', { period: '2026-05' }],
    ['getIncidentMetrics (all time)', () => api.getIncidentMetrics(), 'get_incident_metrics', { period: null }],
    ['listCustomerPortalTokens', () => api.listCustomerPortalTokens(), 'list_customer_portal_tokens', {}],
    ['revokeCustomerPortalToken', () => api.revokeCustomerPortalToken('3f2a9c1e...'), 'revoke_customer_portal_token', { tokenPrefix: '3f2a9c1e...' }],
    ['importCheckModels', () => api.importCheckModels(), 'import_check_models', {}],
    ['importDownloadModels', () => api.importDownloadModels(), 'import_download_models', {}],
  ];

  // Exports of the catalogue that send no command of their own.
  const notWrappers = new Set([
    'canUseHostFeatures', 'isServerModeActive', 'estimatePasswordStrength', 'openConnectionTarget',
    'createSecretLink',
  ]);

  it('fills every path parameter of the server mapping from the arguments the wrappers send', () => {
    const unfilled: string[] = [];
    // In server mode the upload goes as a created document and a file transfer, never as this command.
    const notSentInServerMode = new Set(['upload_document']);
    for (const [name, , command, args] of table) {
      const entry = serverMapping(command);
      if (!entry || notSentInServerMode.has(command)) continue;
      try {
        fillPath(entry, args);
      } catch (failure) {
        unfilled.push(`${name}: ${String(failure)}`);
      }
    }
    expect(unfilled).toStrictEqual([]);
  });

  it('has a row for every wrapper of every area', () => {
    const wrappers = Object.entries(api)
      .filter(([name, value]) => typeof value === 'function' && !notWrappers.has(name))
      .map(([name]) => name)
      .sort();
    // Rows named "wrapper (case)" test further cases of one wrapper.
    const rows = new Set(table.map(([name]) => name.replace(/ \(.*\)$/, '')));
    expect(wrappers).toEqual([...rows].sort());
  });

  it('composes every area api.ts', () => {
    const areas = import.meta.glob<Record<string, unknown>>('../*/api.ts', { eager: true });
    expect(Object.keys(areas).length).toBeGreaterThan(0);
    for (const [file, area] of Object.entries(areas)) {
      for (const [name, value] of Object.entries(area)) {
        expect((api as Record<string, unknown>)[name], `${file}: ${name}`).toBe(value);
      }
    }
  });

  it.each(table)('%s sends %s with its arguments', async (_name, call, command, args) => {
    const host = installFakeHost(() => ({ score: 0, label: 'schwach', meets_minimum: false }));
    await call();
    expect(host.calls).toHaveLength(1);
    expect(host.calls[0].command).toBe(command);
    expect(host.calls[0].args).toStrictEqual(args);
  });

  it('keeps the member order of the arguments on the wire', async () => {
    const host = installFakeHost();
    await api.switchVault('v', 'p');
    expect(host.calls[0].argsJson).toBe('{"vaultId":"v","password":"p"}');
  });
});

describe('opening a remote connection', () => {
  it.each([
    [{ kind: 'url', target: 'ssh://admin@srv01:2222' }, 'plugin:opener|open_url', { url: 'ssh://admin@srv01:2222' }],
    [{ kind: 'path', target: '/tmp/brisel-connect-1.rdp' }, 'plugin:opener|open_path', { path: '/tmp/brisel-connect-1.rdp' }],
  ])('hands the built target %j to the opener', async (answer, opener, args) => {
    const host = installFakeHost((command) => (command === 'build_connection_target' ? answer : null));
    await api.openConnectionTarget('ssh', 'srv01', 2222, 'admin');
    expect(host.calls.map((c) => [c.command, c.args])).toStrictEqual([
      ['build_connection_target', { protocol: 'ssh', host: 'srv01', port: 2222, username: 'admin' }],
      [opener, args],
    ]);
  });

  it('opens nothing when the target cannot be built', async () => {
    const host = installFakeHost(() => {
      throw 'E_VALIDATION: invalid host';
    });
    await expect(api.openConnectionTarget('ssh', '-oProxyCommand=x')).rejects.toBe('E_VALIDATION: invalid host');
    expect(host.calls.map((c) => c.command)).toStrictEqual(['build_connection_target']);
  });
});

describe('server proxy wrappers', () => {
  it('reach the local back end in server mode too', async () => {
    const host = installFakeHost(() => '{"ok":true}');
    useConnectionStore.setState({ mode: 'server', serverUrl: 'https://srv' });
    try {
      await expect(api.serverFetch('https://srv/api/x', 'GET')).resolves.toBe('{"ok":true}');
      // A mapped command becomes its request through the proxy; an unmapped one sends nothing.
      await expect(api.getTenants()).resolves.toStrictEqual({ ok: true });
      await expect(api.getKbArticles(null)).rejects.toBe("Command 'get_kb_articles' not available in server mode");
    } finally {
      useConnectionStore.setState({ mode: 'local', serverUrl: '' });
    }
    expect(host.calls.map((c) => c.command)).toStrictEqual(['server_fetch', 'server_fetch']);
    expect(host.calls[1].args).toMatchObject({ url: 'https://srv/api/tenants', method: 'GET' });
  });
});

describe('command bridge in host mode', () => {
  it('answers the back end value, texts and null included', async () => {
    installFakeHost(() => [{ id: 'default', name: 'Standard', is_active: true }]);
    await expect(api.listVaults()).resolves.toEqual([{ id: 'default', name: 'Standard', is_active: true }]);
    installFakeHost(() => 'dark');
    await expect(api.getSetting('theme')).resolves.toBe('dark');
    installFakeHost(() => null);
    await expect(api.getSetting('theme')).resolves.toBeNull();
  });

  it('passes a back-end rejection on as the unchanged string', async () => {
    installFakeHost(() => {
      throw 'E_AUTH: database not open';
    });
    await expect(api.getSetting('theme')).rejects.toBe('E_AUTH: database not open');
  });

  it('passes on the plain text when the bridge wraps the failure in an Error', async () => {
    (window as unknown as Record<string, unknown>).__BRISEL__ = {
      invoke: () => Promise.reject(new Error('2FA_REQUIRED')),
    };
    await expect(api.unlock('pw')).rejects.toBe('2FA_REQUIRED');
  });

  it('refuses to send outside the host', async () => {
    await expect(invokeCommand('get_tenants')).rejects.toThrow('BRISEL host not available (get_tenants)');
    await expect(api.frontendLog('warn', 'x', 'y')).rejects.toThrow('not available (frontend_log)');
  });

  it('tells writes from reads by the name', () => {
    expect(isWriteCommand('get_tenants')).toBe(false);
    expect(isWriteCommand('check_sla_breaches')).toBe(false);
    expect(isWriteCommand('create_tenant')).toBe(true);
    expect(isWriteCommand('global_search')).toBe(true);
  });

  it('recognises only an object whose _offline is exactly true as offline result', () => {
    expect(isOfflineResult({ id: 'offline-queued', _offline: true })).toBe(true);
    expect(isOfflineResult({ _offline: 'true' })).toBe(false);
    expect(isOfflineResult(null)).toBe(false);
    expect(isOfflineResult(true)).toBe(false);
  });
});

describe('password strength', () => {
  it.each([
    ['sehr stark', 'veryStrong'],
    ['stark', 'strong'],
    ['mittel', 'medium'],
    ['schwach', 'weak'],
    ['unbekannt', 'unbekannt'],
  ])('translates the back end label %s to %s and keeps the rest', async (label, expected) => {
    installFakeHost(() => ({ score: 64, label, meets_minimum: true }));
    await expect(api.checkPasswordStrength('x')).resolves.toEqual({ score: 64, label: expected, meets_minimum: true });
  });

  it('falls back to the local estimate when the command fails', async () => {
    installFakeHost(() => {
      throw 'Command check_password_strength not found';
    });
    await expect(api.checkPasswordStrength('abc')).resolves.toEqual({ score: 31, label: 'medium', meets_minimum: false });
  });

  it.each([
    ['', 0, 'weak', false],
    ['abc', 31, 'medium', false],
    ['aaaaaaaaaaaa', 35, 'medium', false],
    ['Ab1!Cd2@Aa', 79, 'veryStrong', false], // four classes, nine distinct of ten: 20 + 45 + 14
    ['Correct-Horse-42', 87, 'veryStrong', true], // 32 + 45 + 10 (11 distinct of 16)
    ['abcdefghijkl', 49, 'medium', false], // twelve characters but below the score of 51
    ['Abcdefghijk1', 69, 'strong', true],
  ])('estimates %j as %i (%s)', (password, score, label, meets) => {
    expect(api.estimatePasswordStrength(password)).toEqual({ score, label, meets_minimum: meets });
  });
});
