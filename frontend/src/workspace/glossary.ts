// Short explanations of the product's terms, looked up by the exact term
// text of the current language. A language without a table uses German.

export interface GlossaryEntry {
  short: string;
  detail: string;
}

const de: Record<string, GlossaryEntry> = {
  Mandant: {
    short: 'Ein Kunde oder Auftraggeber dessen Daten verwaltet werden.',
    detail: 'Mandanten sind die Kernstruktur in BRISEL. Jeder Mandant hat eigene Zugänge, Lizenzen, Verträge und Infrastruktur. Alle Daten sind strikt pro Mandant getrennt.',
  },
  Tresor: {
    short: 'Die verschlüsselte Datenbank in der alle Daten gespeichert werden.',
    detail: 'Der Tresor ist eine SQLCipher-verschlüsselte Datenbank. Ohne Master-Passwort oder Recovery Key ist der Inhalt nicht lesbar. Mehrere Tresore können parallel existieren (z.B. Privat/Firma).',
  },
  'Master-Passwort': {
    short: 'Das Hauptpasswort das den Tresor schützt.',
    detail: "Das Master-Passwort verschlüsselt den Tresor-Schlüssel. Es muss mindestens 12 Zeichen lang und 'stark' sein. Es kann NICHT wiederhergestellt werden (Zero Knowledge). Änderungen verschlüsseln den DB-Key neu, der Recovery Key bleibt gültig.",
  },
  'Recovery Key': {
    short: '24-Wort-Notfallschlüssel zum Entsperren ohne Master-Passwort.',
    detail: 'Der Recovery Key wird beim Onboarding generiert und sollte an einem sicheren Ort aufbewahrt werden (Tresor, Notar). Er kann die Datenbank entschlüsseln wenn das Master-Passwort vergessen wurde. Kann NICHT erneut angezeigt werden.',
  },
  '2FA': {
    short: 'Zwei-Faktor-Authentifizierung – zusätzliche Sicherheitsebene.',
    detail: 'Neben dem Master-Passwort kann ein zweiter Faktor eingerichtet werden: TOTP (Authenticator App), FIDO2 (YubiKey) oder Biometrie (Fingerabdruck). Optional, aber empfohlen.',
  },
  Zugänge: {
    short: 'Gespeicherte Benutzernamen und Passwörter.',
    detail: 'Zugänge sind verschlüsselte Anmeldedaten: Web-Logins, Server (SSH/FTP/RDP), Datenbanken, API-Keys, WLAN, E-Mail-Konten. Passwörter werden mit AES-256-GCM doppelt verschlüsselt.',
  },
  Lizenzen: {
    short: 'Software-Lizenzen mit Ablaufdaten und Kosten.',
    detail: 'BRISEL verwaltet Lizenzschlüssel (verschlüsselt), Ablaufdaten (mit Ampelsystem), Kosten und Zuordnungen. Ablaufende Lizenzen werden farblich markiert: Grün (>90 Tage), Gelb (30-90), Rot (<30).',
  },
  Verträge: {
    short: 'Hosting-, Wartungs- und SLA-Verträge mit Kündigungsfristen.',
    detail: 'Verträge tracken Laufzeiten, Kündigungsfristen und Auto-Verlängerungen. BRISEL berechnet automatisch die nächste Kündigungsmöglichkeit und warnt rechtzeitig.',
  },
  Infrastruktur: {
    short: 'Server, Domains, SSL-Zertifikate und Technologien.',
    detail: 'Infrastruktur-Karten zeigen Server-Details (OS, IP, Provider), Domains, DNS, SSL-Zertifikate mit Ablaufdaten und eingesetzte Technologien (z.B. PHP 8.2, WordPress 6.4).',
  },
  Ampelsystem: {
    short: 'Farbliche Markierung: Grün (OK), Gelb (bald), Rot (dringend).',
    detail: 'Das Ampelsystem zeigt den Status von Lizenzen, Verträgen, SSL-Zertifikaten und Domains: Grün (>90 Tage), Gelb (30-90 Tage), Rot (<30 Tage oder abgelaufen). Immer mit Icon + Text, nie nur Farbe (Barrierefreiheit).',
  },
  Papierkorb: {
    short: 'Gelöschte Einträge werden 30 Tage aufbewahrt.',
    detail: 'Nichts wird sofort gelöscht. Gelöschte Einträge landen im Papierkorb und können 30 Tage lang wiederhergestellt werden. Danach werden sie per Secure Wipe endgültig entfernt.',
  },
  Hotkeys: {
    short: 'Tastaturkürzel für schnelles Arbeiten.',
    detail: 'Strg+K Suche · Strg+N Neu · Strg+T Timer · Strg+L Sperren · Strg+B Backup · Strg+I Import · Strg+P Drucken · Strg+, Einstellungen · Strg+Z Rückgängig · Strg+Shift+V Schnell-Erfassung · Strg+C Passwort kopieren · Escape Schließen · ↑/↓ Navigieren · Enter Bestätigen',
  },
  Plausibilität: {
    short: 'Automatische Sicherheits- und Wartungshinweise.',
    detail: 'Plausibilität analysiert lokal (ohne KI-API): schwache Passwörter, alte Passwörter, unbenutzte Zugänge, ablaufende Lizenzen, verpasste Kündigungsfristen, Duplikate und Gesamtkosten.',
  },
  'Netzwerk-Topologie': {
    short: 'Interaktiver Netzwerkplan – Geräte visuell verbinden.',
    detail: 'Die Topologie-Ansicht zeigt Infrastruktur-Geräte als Karten auf einem Canvas. Per Drag & Drop positionieren, per Klick verbinden. Verbindungstypen: Ethernet, WLAN, VPN, Glasfaser, USB, Bluetooth. Positionen und Verbindungen werden gespeichert.',
  },
  Risikoanalyse: {
    short: 'Risikobewertung pro Mandant mit Ampelsystem.',
    detail: 'Risiken werden automatisch erkannt (abgelaufene Zertifikate, alte Passwörter, fehlende Backups) und manuell ergänzt. Wahrscheinlichkeit × Auswirkung = Schweregrad. Ampel: Grün (niedrig), Gelb (mittel), Orange (hoch), Rot (kritisch).',
  },
  'Backup-Abdeckung': {
    short: 'Zeigt welche Geräte gesichert sind und welche nicht.',
    detail: 'Pro Infrastruktur-Gerät kann eine Backup-Lösung hinterlegt werden: Typ (Backup/Replikation/Failover), Zeitplan, Provider, RPO/RTO. Geräte ohne Backup werden als Risiko markiert. Die Abdeckung wird als Prozentwert angezeigt.',
  },
  'RPO / RTO': {
    short: 'Recovery Point/Time Objective – wie viel Datenverlust und Ausfallzeit akzeptabel ist.',
    detail: 'RPO (Recovery Point Objective): Maximaler Datenverlust in Stunden – wie alt darf das letzte Backup sein? RTO (Recovery Time Objective): Maximale Ausfallzeit in Stunden – wie schnell muss das System wieder laufen? Beides wird pro Backup-Lösung konfiguriert.',
  },
  Snooze: {
    short: 'Ablauf-Einträge im Kalender temporär ausblenden.',
    detail: 'Kalender-Einträge können für 10, 30 oder 60 Tage ignoriert werden. Ignorierte Einträge erscheinen unten in gedämpfter Darstellung. Nach Ablauf der Snooze-Zeit erscheinen sie wieder an ihrer normalen Position. Permanentes Ignorieren ist ebenfalls möglich.',
  },
  Dokumente: {
    short: 'Dateien und Notizen pro Mandant ablegen.',
    detail: 'Pro Mandant können Dokumente erstellt und verwaltet werden. Titel und Inhalt werden in der verschlüsselten Datenbank gespeichert. Dokumente können jederzeit gelöscht werden (30 Tage Papierkorb).',
  },
  'Content Sniffer': {
    short: 'Erkennt Feldtypen aus Zellwerten beim Import.',
    detail: 'Statt nur auf Spaltenüberschriften zu schauen, analysiert der Content Sniffer die tatsächlichen Werte: IP-Adressen, E-Mails, URLs, Telefonnummern, Passwörter (hohe Entropie), Datumsformate, Lizenzschlüssel, Firmennamen. Funktioniert auch bei generischen Spaltenheadern.',
  },
};

const en: Record<string, GlossaryEntry> = {
  Tenant: {
    short: 'A customer whose data is managed.',
    detail: 'Tenants are the core structure of BRISEL. Every tenant has its own credentials, licences, contracts and infrastructure. All data is strictly separated per tenant.',
  },
  Vault: {
    short: 'The encrypted database that holds all data.',
    detail: 'The vault is an SQLCipher-encrypted database. Without the master password or the recovery key its content cannot be read. Several vaults can exist side by side (e.g. private/company).',
  },
  'Master Password': {
    short: 'The main password that protects the vault.',
    detail: "The master password encrypts the vault key. It must be at least 12 characters long and 'strong'. It can NOT be recovered (zero knowledge). Changing it re-encrypts the database key; the recovery key stays valid.",
  },
  'Recovery Key': {
    short: '24-word emergency key to unlock without the master password.',
    detail: 'The recovery key is generated during onboarding and should be kept in a safe place (safe, notary). It can decrypt the database when the master password is forgotten. It can NOT be shown again.',
  },
  '2FA': {
    short: 'Two-factor authentication – an additional layer of security.',
    detail: 'Besides the master password a second factor can be set up: TOTP (authenticator app), FIDO2 (YubiKey) or biometrics (fingerprint). Optional, but recommended.',
  },
  Credentials: {
    short: 'Stored user names and passwords.',
    detail: 'Credentials are encrypted logins: web logins, servers (SSH/FTP/RDP), databases, API keys, Wi-Fi, e-mail accounts. Passwords are encrypted twice with AES-256-GCM.',
  },
  Licences: {
    short: 'Software licences with expiry dates and costs.',
    detail: 'BRISEL manages licence keys (encrypted), expiry dates (with traffic lights), costs and assignments. Expiring licences are marked in colour: green (>90 days), yellow (30-90), red (<30).',
  },
  Hotkeys: {
    short: 'Keyboard shortcuts for fast work.',
    detail: 'Ctrl+K Search · Ctrl+N New · Ctrl+T Timer · Ctrl+L Lock · Ctrl+B Backup · Ctrl+I Import · Ctrl+P Print · Ctrl+, Settings · Ctrl+Z Undo · Ctrl+Shift+V Quick entry · Ctrl+C Copy password · Escape Close · ↑/↓ Navigate · Enter Confirm',
  },
  Insights: {
    short: 'Automatic security and maintenance hints.',
    detail: 'Insights analyses locally (without an AI API): weak passwords, old passwords, unused credentials, expiring licences, missed cancellation deadlines, duplicates and total costs.',
  },
  Trash: {
    short: 'Deleted entries are kept for 30 days.',
    detail: 'Nothing is deleted at once. Deleted entries go to the trash and can be restored for 30 days. After that they are removed for good by a secure wipe.',
  },
  'Network Topology': {
    short: 'Interactive network map – connect devices visually.',
    detail: 'The topology view shows infrastructure devices as cards on a canvas. Position them by drag and drop, connect them by clicking. Connection types: Ethernet, Wi-Fi, VPN, fibre, USB, Bluetooth. Positions and connections are saved.',
  },
  'Risk Analysis': {
    short: 'Risk assessment per tenant with traffic lights.',
    detail: 'Risks are detected automatically (expired certificates, old passwords, missing backups) and added by hand. Probability × impact = severity. Traffic light: green (low), yellow (medium), orange (high), red (critical).',
  },
  'Backup Coverage': {
    short: 'Shows which devices are backed up and which are not.',
    detail: 'A backup solution can be stored per infrastructure device: type (backup/replication/failover), schedule, provider, RPO/RTO. Devices without a backup are marked as a risk. Coverage is shown as a percentage.',
  },
  'RPO / RTO': {
    short: 'Recovery point/time objective – how much data loss and downtime is acceptable.',
    detail: 'RPO (recovery point objective): maximum data loss in hours – how old may the last backup be? RTO (recovery time objective): maximum downtime in hours – how fast must the system run again? Both are configured per backup solution.',
  },
  Snooze: {
    short: 'Hide expiry entries in the calendar for a while.',
    detail: 'Calendar entries can be ignored for 10, 30 or 60 days. Ignored entries appear at the bottom, dimmed. When the snooze time is over they return to their normal place. Ignoring permanently is possible too.',
  },
  Documents: {
    short: 'Keep files and notes per tenant.',
    detail: 'Documents can be created and managed per tenant. Title and content are stored in the encrypted database. Documents can be deleted at any time (30 days in the trash).',
  },
  'Content Sniffer': {
    short: 'Recognises field types from cell values during import.',
    detail: 'Instead of only looking at column headings, the content sniffer analyses the actual values: IP addresses, e-mails, URLs, phone numbers, passwords (high entropy), date formats, licence keys, company names. It also works with generic column headers.',
  },
};

const tables: Record<string, Record<string, GlossaryEntry>> = { de, en };

export function glossaryEntry(language: string, term: string): GlossaryEntry | null {
  const table = tables[language] ?? de;
  return Object.prototype.hasOwnProperty.call(table, term) ? table[term] : null;
}
