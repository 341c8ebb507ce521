import type { HandbookArticle } from './model';

// The handbook in English: the topics of articles-de.ts in the same order.

export const ARTICLES_EN: HandbookArticle[] = [
  // Getting Started
  {
    category: 'start',
    icon: 'info',
    title: 'What is BRISEL?',
    content: `BRISEL is an encrypted, local vault for IT service providers. For every customer (tenant) you keep in one place:
• credentials with passwords and one-time codes
• licences, contracts and infrastructure
• documents, tickets with e-mail, time and invoices
• risk, continuity, service, compliance and security registers

All data stays encrypted on this computer. Every change is recorded in a tamper-evident audit trail.`,
  },
  {
    category: 'start',
    icon: 'rocket',
    title: 'First Start',
    content: `On first start BRISEL guides you through the set-up:
1. Choose the language.
2. Set the master password (at least 12 characters, rated "strong").
3. Write down the recovery key – it is shown this one time only.
4. Optionally set up a second factor.

Then the main window opens. Create your first tenant with "New" (Ctrl+N). The data lives in the folder "brisel-data" in your home folder or, in portable mode, next to the program.`,
  },
  {
    category: 'start',
    icon: 'key',
    title: 'Master Password',
    content: `The master password protects the key of your vault. It must be at least 12 characters long and rated "strong".

• BRISEL does not store the password, only a verifier. If you forget it, only the recovery key gets you back to your data.
• Change it under Settings → Security. The vault key is wrapped anew; before the change BRISEL tells you which other unlock methods are reset.
• Do not use the master password anywhere else.`,
  },
  {
    category: 'start',
    icon: 'key-round',
    title: 'Recovery Key',
    content: `The recovery key is your emergency key: 24 characters in six groups of four (XXXX-XXXX-XXXX-XXXX-XXXX-XXXX).

• It is created during set-up and shown only once.
• On the lock screen it unlocks the vault without the master password; afterwards you set a new master password.
• Keep it printed in a safe place, away from the computer. Letter case and hyphens do not matter when you type it.`,
  },

  // Data Management
  {
    category: 'data',
    icon: 'users',
    title: 'Tenants',
    content: `Tenants are your customers. All credentials, licences, contracts, infrastructure, documents and time belong to exactly one tenant.

• Create one with "New" or Ctrl+N: name, customer number, contact person and contact details.
• A click in the tenant list opens the workspace with its sections.
• In the list you can edit tenants, mark them as favourites, export, merge or delete them, one or several at once.
• A deleted tenant stays in the trash with its data for 30 days.`,
  },
  {
    category: 'data',
    icon: 'lock',
    title: 'Credentials',
    content: `Credentials are a tenant's access data: web logins, servers, databases, API keys, Wi-Fi, e-mail accounts.

• Password, notes and the one-time-code (TOTP) secret are each stored encrypted.
• Secrets are never shown in lists: they are fetched only when revealed or copied and hidden again after a few seconds.
• After a copy BRISEL empties the clipboard after 30 seconds.
• Every reveal and copy is recorded in the audit trail.
• With a TOTP secret the credential shows the current one-time code.`,
  },
  {
    category: 'data',
    icon: 'dices',
    title: 'Password Generator',
    content: `The generator in the credential form makes random passwords from the operating system's cryptographic random source.

• Default length: 20 characters.
• Character classes to choose: lower case, upper case, digits, special characters (!@#$%&*+-=?).
• Characters that look alike (l, I, O, 0, 1) never appear.
• At least one class must be chosen.

The password is stored only when you save the credential.`,
  },
  {
    category: 'data',
    icon: 'scroll',
    title: 'Licences',
    content: `Licences record a tenant's software licences: product, licence key (encrypted), type, vendor, assignment, expiry date and cost with its interval (monthly or yearly).

The expiry date is shown as a traffic light:
• Green: more than 90 days
• Yellow: 30 to 89 days
• Red: fewer than 30 days
• Expired: date passed

Expiring licences also appear in the expiry calendar and in the insights.`,
  },
  {
    category: 'data',
    icon: 'file',
    title: 'Contracts',
    content: `Contracts record hosting, maintenance and service contracts: type, provider, start, term in months, notice period, automatic renewal, cost with its interval and encrypted notes.

BRISEL computes the next cancellation date from them. It appears in the expiry calendar, and the insights warn when a cancellation deadline approaches or was missed.`,
  },
  {
    category: 'data',
    icon: 'server',
    title: 'Infrastructure',
    content: `A tenant's infrastructure: servers, network devices, domains, SSL certificates and other components with details such as operating system, IP address, provider and technologies in use.

• Expiry dates (of domains and certificates, for example) appear in the expiry calendar.
• BRISEL can start a remote connection from an address.
• Devices can be taken over from NetBox or Zabbix, also on a schedule.`,
  },
  {
    category: 'data',
    icon: 'network',
    title: 'Network Topology',
    content: `The topology shows a tenant's infrastructure as a network map.

• Devices appear as cards; you place them by drag and drop.
• You draw connections between two devices and choose their type: Ethernet, Wi-Fi, VPN, fibre, USB or Bluetooth.
• Positions and connections are stored in the vault.`,
  },
  {
    category: 'data',
    icon: 'file',
    title: 'Documents',
    content: `In the documents section you write notes and instructions right in BRISEL or upload files.

• Title and content live in the encrypted database.
• Uploaded files open with the system's matching program.
• Earlier versions are kept.
• Deleted documents stay in the trash for 30 days.`,
  },
  {
    category: 'data',
    icon: 'clock',
    title: 'Time Tracking',
    content: `Record the time you work for a tenant.

• Start and stop the timer in the footer; stopping it creates a time entry.
• You can also add time entries by hand: task, start, duration and hourly rate.
• Hourly rate, VAT and currency are set in the settings.
• A month's time report opens in the browser, where Ctrl+P saves it as PDF.
• Finished time not yet billed is gathered into invoices.`,
  },
  {
    category: 'data',
    icon: 'history',
    title: 'Versioning',
    content: `Before an entry is changed, BRISEL keeps its previous version.

• An entry's version history lists all earlier versions with their dates.
• A version can be restored with one click.
• Encrypted fields stay encrypted in the versions too.`,
  },

  // Tools
  {
    category: 'tools',
    icon: 'search',
    title: 'Search',
    content: `The search at the top of the window (Ctrl+K) searches all tenants at once: tenants, credentials, licences, contracts, infrastructure, documents, tickets and knowledge-base articles.

• All search words must match; letter case, umlauts and accents do not matter.
• @name narrows to one tenant, an alias such as #pw, #license, #contract, #infra, #doc, #kb or #ticket to one kind of entry, !expired to expired entries.
• Hits are ranked by relevance, grouped by tenant and show a snippet of where they were found.`,
  },
  {
    category: 'tools',
    icon: 'calendar',
    title: 'Expiry Calendar',
    content: `The calendar collects everything that runs out on a date: licences, contract cancellation deadlines, infrastructure such as domains and certificates, due password rotations, old open tickets and – when switched on in the settings – entries about to be purged from the trash.

• Entries are grouped by month and marked with a traffic light.
• From an entry's menu you snooze it for 10, 30 or 60 days or permanently; snoozed entries are shown dimmed at the end.
• "Export as calendar (.ics)" writes the dates as a calendar file into the "exports" folder of the data directory.`,
  },
  {
    category: 'tools',
    icon: 'upload',
    title: 'Import',
    content: `The import (Ctrl+I) takes data from spreadsheets (Excel, CSV), JSON and XML and from exports of password and connection managers.

1. Choose the file: BRISEL recognises the sheets and maps the columns to fields – by their headings and by the values themselves.
2. Check the mapping where BRISEL is unsure, and choose how rows are assigned to tenants.
3. Look at the summary; duplicates are detected and skipped.
4. Import: everything happens in one step or not at all.

An import can be undone; its entries then go to the trash. BRISEL remembers mappings for files of the same layout.`,
  },
  {
    category: 'tools',
    icon: 'download',
    title: 'Export',
    content: `Export the data of one tenant or of all tenants as JSON, CSV, Excel or PDF; for one tenant there is also a PDF report.

• The encrypted export file (.briselexp) protects its content with a password of its own (at least 12 characters; Argon2id and AES-256-GCM).
• Do not use your master password for it.
• Unencrypted exports hold readable data – keep them accordingly.`,
  },
  {
    category: 'tools',
    icon: 'lightbulb',
    title: 'Insights',
    content: `The insights check your vault locally for anything unusual:
• weak passwords
• passwords not changed for a long time (without a rotation set)
• licences about to expire
• approaching or missed cancellation deadlines
• credentials stored twice
• the yearly licence costs

Findings are ordered by urgency: critical, warning, info. A click opens the entry concerned in the tenant's workspace.`,
  },
  {
    category: 'tools',
    icon: 'shield-alert',
    title: 'Risk Analysis',
    content: `The risk panel in a tenant's workspace assesses the tenant's risks.

• You record risks with category, probability and impact; together they give the severity.
• The traffic light shows low (green), medium (yellow), high (orange) and critical (red).
• Together with backup coverage and continuity plans this gives an overview of the customer's operational resilience.`,
  },
  {
    category: 'tools',
    icon: 'hard-drive',
    title: 'Backup Tracking',
    content: `Record how your customers' systems are backed up.

• One backup solution per device: type (backup, replication, failover), provider, schedule, retention and RPO and RTO in hours.
• RPO: how old the last backup may be at most. RTO: how quickly the system must run again.
• Restore tests are documented with date and result.
• Devices without a backup count as a risk; the coverage is shown as a percentage.`,
  },
  {
    category: 'tools',
    icon: 'trash',
    title: 'Trash',
    content: `Nothing is deleted at once: deleted entries go to the trash and stay there for 30 days.

• "Restore" brings an entry back to its place.
• "Delete" removes it permanently after a question.
• "Delete all permanently" empties the whole trash.
• After 30 days BRISEL deletes entries automatically.
• Entries under legal hold cannot be deleted permanently.`,
  },
  {
    category: 'tools',
    icon: 'filter',
    title: 'Quick Filter',
    content: `From six tenants on, a filter field appears above the tenant list. While you type, only tenants whose name contains the text stay; letter case does not matter.

The lists in the workspace (credentials or licences, for example) get such a filter from six entries on as well. "×" clears it.`,
  },
  {
    category: 'tools',
    icon: 'link',
    title: 'Portal Links',
    content: `A portal link is an address with a PIN that you can give to a customer.

• When creating one you choose the tenant, optionally an expiry date, and which areas are visible (credentials, licences, infrastructure, documents).
• The PIN is shown only once; only its hash is stored.
• Links can be revoked at any time.

BRISEL manages the links; it does not itself start a web server that serves them.`,
  },
  {
    category: 'tools',
    icon: 'help',
    title: 'Glossary Tooltips',
    content: `Technical terms in the workspace are underlined with dots. Hovering over one shows a short explanation; a click opens a longer one.

Switch the tooltips on or off under Settings → Display.`,
  },

  // Security
  {
    category: 'security',
    icon: 'shield-check',
    title: 'Encryption',
    content: `BRISEL encrypts on several levels:
• The whole database is encrypted with SQLCipher, with a random 256-bit key.
• That key exists only wrapped: under a key derived from your master password with Argon2id.
• Secrets such as passwords, notes and licence keys are additionally encrypted one by one with AES-256-GCM.
• The audit trail is a hash chain, so later changes show.

Without the master password or the recovery key the content cannot be read.`,
  },
  {
    category: 'security',
    icon: 'smartphone',
    title: '2FA (Two-Factor)',
    content: `As a second factor BRISEL asks, after the master password, for a one-time code (TOTP) from an authenticator app.

• Set it up under Settings → Security: scan the QR code and confirm with a code.
• Codes have six digits and change every 30 seconds; each code is accepted once.
• Backup codes help when the phone is missing; keep them safe.
• After five wrong codes the master password has to be entered again.`,
  },
  {
    category: 'security',
    icon: 'usb',
    title: 'YubiKey (FIDO2)',
    content: `A YubiKey can unlock the vault.

• In this edition BRISEL uses the challenge-response method (HMAC-SHA1) in slot 2 of the YubiKey; the slot must be programmed for it.
• Set it up under Settings → Security with the master password.
• Neither the YubiKey nor the data directory alone opens the vault.
• On Linux BRISEL needs access to the USB device (udev rules).`,
  },
  {
    category: 'security',
    icon: 'fingerprint',
    title: 'Biometric',
    content: `Unlocking by fingerprint or face is not available on Linux: there is no service here that releases a secret after the check. BRISEL therefore does not offer it.

Use the master password, a YubiKey or the smartphone unlock instead.`,
  },
  {
    category: 'security',
    icon: 'timer',
    title: 'Auto-Lock',
    content: `After 15 minutes without input BRISEL locks itself. Ctrl+L locks at once.

• Locking closes the vault; to go on working you unlock it again.
• Open dialogs and revealed secrets disappear.`,
  },
  {
    category: 'security',
    icon: 'database',
    title: 'Backup & Restore',
    content: `BRISEL backs up the encrypted vault:
• automatically once a day when the main window opens,
• by hand with Ctrl+B or in the settings,
• before every update.

Backups live in the data directory and stay encrypted. The settings list the backups and can restore one of them. Keep extra copies away from the computer as well.`,
  },
  {
    category: 'security',
    icon: 'shield-check',
    title: 'Compliance & Standards',
    content: `BRISEL helps you show your work to customers and auditors:
• compliance reports for ISO 27001, ISO 20000, ISO 22301, ISO 31000 and ISO 27035
• registers of vulnerabilities, change requests and disaster-recovery tests
• governance registers in the settings
• SLA monitoring of tickets
• a tamper-evident audit trail of all changes

The reports sum up what is documented in the vault; they do not replace an audit.`,
  },

  // Interface
  {
    category: 'ui',
    icon: 'moon',
    title: 'Dark Mode',
    content: `Under Settings → Display you choose the colour scheme: light, dark or as the system.

There is also a high-contrast mode for better readability. Status colours always come with a symbol or text.`,
  },
  {
    category: 'ui',
    icon: 'languages',
    title: 'Language',
    content: `BRISEL speaks German and English. Change the language under Settings → Display or already on the lock screen.

The choice is stored in the vault. This handbook also appears in the chosen language.`,
  },
  {
    category: 'ui',
    icon: 'type',
    title: 'Font Size',
    content: `Under Settings → Display you set the font size:
• A – normal
• A+ – large
• A++ – extra large

The whole interface grows with it, not only the text.`,
  },
  {
    category: 'ui',
    icon: 'keyboard',
    title: 'Keyboard Shortcuts',
    content: `While the vault is unlocked (Cmd instead of Ctrl on a Mac):
• Ctrl+K – search
• Ctrl+N – new tenant
• Ctrl+L – lock
• Ctrl+B – create a backup
• Ctrl+I – import
• Ctrl+, – settings
• Escape – close a dialog`,
  },

  // Advanced
  {
    category: 'advanced',
    icon: 'wifi',
    title: 'Device Sync (LAN)',
    content: `Two BRISEL installations on the same local network can connect.

• On one device start the sync server under Settings → Sync & devices (TCP port 9847); it shows its address.
• On the other, connect to that address.
• The devices exchange their identity and a preview; the server serves one connection and then stops.

Use the sync on trusted networks only.`,
  },
  {
    category: 'advanced',
    icon: 'smartphone',
    title: 'Smartphone Pairing',
    content: `A paired smartphone can unlock the vault with a one-time code.

• Pair under Settings → Security: enter a name, confirm with the master password, scan the QR code with the authenticator app and enter a code.
• The pairing's key lives in your desktop keyring (Secret Service, such as GNOME Keyring or KWallet). Without a reachable keyring no pairing is possible.
• Paired phones can be removed at any time.`,
  },
  {
    category: 'advanced',
    icon: 'vault',
    title: 'Multiple Vaults',
    content: `You can keep several separate vaults, for example for business and private use.

• The vault switcher above the tenant list shows all vaults.
• A new vault gets its own master password.
• To switch you enter the other vault's password; only one vault is open at a time.`,
  },
  {
    category: 'advanced',
    icon: 'usb',
    title: 'Portable',
    content: `When a writable folder "brisel-data" lies next to the program, BRISEL runs portable: all data, backups and logs are kept in that folder, on a USB stick for example.

Otherwise BRISEL uses "brisel-data" in your home folder. Only one program at a time works with a data directory.`,
  },
  {
    category: 'advanced',
    icon: 'refresh-cw',
    title: 'Updates',
    content: `On request BRISEL checks whether a new version is available and then shows a notice at the top of the window.

• The update is downloaded and its signature verified.
• BRISEL makes a backup first.
• On Linux BRISEL does not install the update itself: the verified file stays in the "updates" folder of the data directory, and the notice gives its path for your system's package tools.

Switch the check on or off in the settings.`,
  },
  {
    category: 'advanced',
    icon: 'cloud-off',
    title: 'Offline Mode',
    content: `BRISEL needs no internet connection: the vault lives on your computer and every feature works locally.

Only features you set up yourself use the network: e-mail for tickets, the update check, RMM services, device sync and a team server. In team mode BRISEL keeps changes while the server cannot be reached and sends them later.`,
  },
];
