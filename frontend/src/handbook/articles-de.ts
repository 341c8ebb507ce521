import type { HandbookArticle } from './model';

// The handbook in German. The English list (articles-en.ts) holds the same
// topics in the same order.

export const ARTICLES_DE: HandbookArticle[] = [
  // Erste Schritte
  {
    category: 'start',
    icon: 'info',
    title: 'Was ist BRISEL?',
    content: `BRISEL ist ein verschlüsselter, lokaler Tresor für IT-Dienstleister. Zu jedem Kunden (Mandanten) verwaltest du an einem Ort:
• Zugänge mit Passwörtern und Einmalcodes
• Lizenzen, Verträge und Infrastruktur
• Dokumente, Tickets mit E-Mail, Zeiten und Rechnungen
• Risiko-, Notfall-, Service-, Compliance- und Sicherheitsregister

Alle Daten liegen verschlüsselt auf diesem Rechner. Jede Änderung wird in einem fälschungssicheren Audit-Protokoll festgehalten.`,
  },
  {
    category: 'start',
    icon: 'rocket',
    title: 'Erster Start',
    content: `Beim ersten Start führt BRISEL dich durch die Einrichtung:
1. Sprache wählen.
2. Master-Passwort festlegen (mindestens 12 Zeichen, Stärke „stark“).
3. Den Recovery Key notieren – er wird nur dieses eine Mal angezeigt.
4. Optional einen zweiten Faktor einrichten.

Danach öffnet sich das Hauptfenster. Lege mit „Neu“ (Strg+N) deinen ersten Mandanten an. Die Daten liegen im Ordner „brisel-data“ in deinem Home-Verzeichnis oder, im portablen Betrieb, neben dem Programm.`,
  },
  {
    category: 'start',
    icon: 'key',
    title: 'Master-Passwort',
    content: `Das Master-Passwort schützt den Schlüssel deines Tresors. Es muss mindestens 12 Zeichen lang sein und als „stark“ bewertet werden.

• BRISEL speichert das Passwort nicht, nur einen Prüfwert. Wer es vergisst, kommt nur mit dem Recovery Key wieder an die Daten.
• Ändern kannst du es unter Einstellungen → Sicherheit. Dabei wird der Tresor-Schlüssel neu verpackt; vor dem Wechsel zeigt BRISEL, welche weiteren Entsperr-Wege zurückgesetzt werden.
• Verwende das Master-Passwort nirgendwo sonst.`,
  },
  {
    category: 'start',
    icon: 'key-round',
    title: 'Recovery Key',
    content: `Der Recovery Key ist dein Notfallschlüssel: 24 Zeichen in sechs Vierergruppen (XXXX-XXXX-XXXX-XXXX-XXXX-XXXX).

• Er wird bei der Einrichtung erzeugt und nur einmal angezeigt.
• Auf dem Sperrbildschirm entsperrt er den Tresor ohne Master-Passwort; danach legst du ein neues Master-Passwort fest.
• Bewahre ihn ausgedruckt an einem sicheren Ort auf, getrennt vom Rechner. Groß- und Kleinschreibung sowie Bindestriche spielen bei der Eingabe keine Rolle.`,
  },

  // Datenverwaltung
  {
    category: 'data',
    icon: 'users',
    title: 'Mandanten',
    content: `Mandanten sind deine Kunden. Alle Zugänge, Lizenzen, Verträge, Infrastruktur, Dokumente und Zeiten gehören zu genau einem Mandanten.

• Neu anlegen mit „Neu“ oder Strg+N: Name, Kundennummer, Ansprechpartner und Kontaktdaten.
• Ein Klick in der Mandantenliste öffnet den Arbeitsbereich mit seinen Abschnitten.
• In der Liste kannst du Mandanten bearbeiten, als Favorit markieren, exportieren, zusammenführen oder löschen, einzeln oder mehrere auf einmal.
• Ein gelöschter Mandant landet mit seinen Daten 30 Tage im Papierkorb.`,
  },
  {
    category: 'data',
    icon: 'lock',
    title: 'Zugänge',
    content: `Zugänge sind Anmeldedaten eines Mandanten: Web-Logins, Server, Datenbanken, API-Schlüssel, WLAN, E-Mail-Konten.

• Passwort, Notizen und das Geheimnis für Einmalcodes (TOTP) werden einzeln verschlüsselt gespeichert.
• Geheimnisse werden nie in Listen gezeigt: sie werden erst beim Anzeigen oder Kopieren geladen und nach wenigen Sekunden wieder verborgen.
• Nach dem Kopieren leert BRISEL die Zwischenablage nach 30 Sekunden.
• Jedes Anzeigen und Kopieren wird im Audit-Protokoll vermerkt.
• Mit hinterlegtem TOTP-Geheimnis zeigt der Zugang den aktuellen Einmalcode.`,
  },
  {
    category: 'data',
    icon: 'dices',
    title: 'Passwort-Generator',
    content: `Der Generator im Zugangs-Formular erzeugt zufällige Passwörter aus dem kryptografischen Zufall des Betriebssystems.

• Standardlänge: 20 Zeichen.
• Zeichenklassen einzeln wählbar: Kleinbuchstaben, Großbuchstaben, Ziffern, Sonderzeichen (!@#$%&*+-=?).
• Leicht verwechselbare Zeichen (l, I, O, 0, 1) kommen nicht vor.
• Mindestens eine Klasse muss gewählt sein.

Das Passwort wird erst gespeichert, wenn du den Zugang speicherst.`,
  },
  {
    category: 'data',
    icon: 'scroll',
    title: 'Lizenzen',
    content: `Lizenzen halten Software-Lizenzen eines Mandanten fest: Produkt, Lizenzschlüssel (verschlüsselt), Typ, Hersteller, Zuordnung, Ablaufdatum sowie Kosten mit Intervall (monatlich oder jährlich).

Das Ablaufdatum wird als Ampel gezeigt:
• Grün: mehr als 90 Tage
• Gelb: 30 bis 89 Tage
• Rot: weniger als 30 Tage
• Abgelaufen: Datum überschritten

Ablaufende Lizenzen erscheinen auch im Ablauf-Kalender und in der Plausibilität.`,
  },
  {
    category: 'data',
    icon: 'file',
    title: 'Verträge',
    content: `Verträge erfassen Hosting-, Wartungs- und Serviceverträge: Typ, Anbieter, Beginn, Laufzeit in Monaten, Kündigungsfrist, automatische Verlängerung, Kosten mit Intervall und verschlüsselte Notizen.

BRISEL berechnet daraus die nächste Kündigungsmöglichkeit. Sie erscheint im Ablauf-Kalender, und die Plausibilität warnt, wenn eine Kündigungsfrist naht oder verpasst wurde.`,
  },
  {
    category: 'data',
    icon: 'server',
    title: 'Infrastruktur',
    content: `Die Infrastruktur eines Mandanten: Server, Netzwerkgeräte, Domains, SSL-Zertifikate und weitere Komponenten mit Details wie Betriebssystem, IP-Adresse, Anbieter und eingesetzten Technologien.

• Ablaufdaten (etwa von Domains und Zertifikaten) erscheinen im Ablauf-Kalender.
• Aus einer Adresse kann BRISEL eine Remote-Verbindung starten.
• Geräte lassen sich aus NetBox oder Zabbix übernehmen, auf Wunsch auch regelmäßig.`,
  },
  {
    category: 'data',
    icon: 'network',
    title: 'Netzwerk-Topologie',
    content: `Die Topologie zeigt die Infrastruktur eines Mandanten als Netzwerkplan.

• Geräte erscheinen als Karten; du positionierst sie per Drag & Drop.
• Verbindungen ziehst du zwischen zwei Geräten und wählst den Typ: Ethernet, WLAN, VPN, Glasfaser, USB oder Bluetooth.
• Positionen und Verbindungen werden im Tresor gespeichert.`,
  },
  {
    category: 'data',
    icon: 'file',
    title: 'Dokumente',
    content: `Im Abschnitt Dokumente schreibst du Notizen und Anleitungen direkt in BRISEL oder lädst Dateien hoch.

• Titel und Inhalt liegen in der verschlüsselten Datenbank.
• Hochgeladene Dateien öffnest du mit dem passenden Programm des Systems.
• Frühere Fassungen bleiben als Versionen erhalten.
• Gelöschte Dokumente liegen 30 Tage im Papierkorb.`,
  },
  {
    category: 'data',
    icon: 'clock',
    title: 'Zeiterfassung',
    content: `Erfasse die Zeit, die du für einen Mandanten arbeitest.

• Den Timer startest und stoppst du in der Fußleiste; beim Stoppen wird ein Zeiteintrag angelegt.
• Zeiteinträge kannst du auch von Hand anlegen: Tätigkeit, Beginn, Dauer und Stundensatz.
• Stundensatz, Mehrwertsteuer und Währung stellst du in den Einstellungen ein.
• Der Zeitbericht eines Monats öffnet sich im Browser und lässt sich dort mit Strg+P als PDF speichern.
• Abgeschlossene, noch nicht abgerechnete Zeiten fasst du zu Rechnungen zusammen.`,
  },
  {
    category: 'data',
    icon: 'history',
    title: 'Versionierung',
    content: `Bevor ein Eintrag geändert wird, hebt BRISEL die bisherige Fassung auf.

• Die Versionsgeschichte eines Eintrags zeigt alle früheren Fassungen mit Datum.
• Eine Version lässt sich mit einem Klick wiederherstellen.
• Verschlüsselte Felder bleiben auch in den Versionen verschlüsselt.`,
  },

  // Werkzeuge
  {
    category: 'tools',
    icon: 'search',
    title: 'Suche',
    content: `Die Suche im Kopf des Fensters (Strg+K) durchsucht alle Mandanten auf einmal: Mandanten, Zugänge, Lizenzen, Verträge, Infrastruktur, Dokumente, Tickets und Wissensartikel.

• Alle Suchwörter müssen vorkommen; Groß- und Kleinschreibung sowie Umlaute und Akzente spielen keine Rolle.
• @Name grenzt auf einen Mandanten ein, ein Kürzel wie #pw, #lizenz, #vertrag, #infra, #doku, #kb oder #ticket auf eine Art von Einträgen, !abgelaufen auf Abgelaufenes.
• Treffer sind nach Relevanz sortiert, nach Mandant gruppiert und zeigen einen Ausschnitt mit dem Fundort.`,
  },
  {
    category: 'tools',
    icon: 'calendar',
    title: 'Ablauf-Kalender',
    content: `Der Kalender sammelt alles, was zu einem Datum abläuft: Lizenzen, Kündigungsfristen von Verträgen, Infrastruktur wie Domains und Zertifikate, fällige Passwort-Rotationen, alte offene Tickets und – wenn in den Einstellungen eingeschaltet – Einträge, die bald aus dem Papierkorb gelöscht werden.

• Die Einträge sind nach Monaten gruppiert und mit einer Ampel markiert.
• Über das Menü eines Eintrags ignorierst du ihn für 10, 30 oder 60 Tage oder dauerhaft; ignorierte Einträge stehen gedämpft am Ende.
• „Als Kalender (.ics) exportieren“ schreibt die Termine als Kalenderdatei in den Ordner „exports“ des Datenverzeichnisses.`,
  },
  {
    category: 'tools',
    icon: 'upload',
    title: 'Import',
    content: `Der Import (Strg+I) übernimmt Daten aus Tabellen (Excel, CSV), JSON und XML sowie aus Exporten von Passwort- und Verbindungsmanagern.

1. Datei wählen: BRISEL erkennt die Blätter und ordnet die Spalten den Feldern zu – nach Überschriften und nach den Werten selbst.
2. Zuordnung prüfen, wo BRISEL unsicher ist, und festlegen, wie Zeilen den Mandanten zugeordnet werden.
3. Zusammenfassung ansehen; Duplikate werden erkannt und übersprungen.
4. Importieren: alles geschieht in einem Schritt oder gar nicht.

Ein Import lässt sich rückgängig machen; seine Einträge wandern dann in den Papierkorb. Zuordnungen merkt sich BRISEL für Dateien gleichen Aufbaus.`,
  },
  {
    category: 'tools',
    icon: 'download',
    title: 'Export',
    content: `Exportiere die Daten eines Mandanten oder aller Mandanten als JSON, CSV, Excel oder PDF; für einen Mandanten gibt es zusätzlich einen PDF-Bericht.

• Die verschlüsselte Export-Datei (.briselexp) schützt den Inhalt mit einem eigenen Passwort (mindestens 12 Zeichen; Argon2id und AES-256-GCM).
• Nimm dafür nicht dein Master-Passwort.
• Unverschlüsselte Exporte enthalten lesbare Daten – bewahre sie entsprechend auf.`,
  },
  {
    category: 'tools',
    icon: 'lightbulb',
    title: 'Plausibilität (Insights)',
    content: `Die Plausibilität prüft deinen Tresor lokal auf Auffälligkeiten:
• schwache Passwörter
• Passwörter, die lange nicht geändert wurden (ohne eingestellte Rotation)
• bald ablaufende Lizenzen
• nahende oder verpasste Kündigungsfristen
• doppelt gespeicherte Zugänge
• die jährlichen Lizenzkosten

Hinweise sind nach Dringlichkeit sortiert: kritisch, Warnung, Info. Ein Klick öffnet den betroffenen Eintrag im Arbeitsbereich des Mandanten.`,
  },
  {
    category: 'tools',
    icon: 'shield-alert',
    title: 'Risikoanalyse',
    content: `Der Risikobereich im Arbeitsbereich eines Mandanten bewertet dessen Risiken.

• Risiken erfasst du mit Kategorie, Wahrscheinlichkeit und Auswirkung; daraus ergibt sich der Schweregrad.
• Die Ampel zeigt niedrig (grün), mittel (gelb), hoch (orange) und kritisch (rot).
• Gemeinsam mit Backup-Abdeckung und Notfallplänen ergibt sich ein Überblick über die Betriebssicherheit des Kunden.`,
  },
  {
    category: 'tools',
    icon: 'hard-drive',
    title: 'Backup-Tracking',
    content: `Halte fest, wie die Systeme deiner Kunden gesichert werden.

• Pro Gerät eine Backup-Lösung: Typ (Backup, Replikation, Failover), Anbieter, Zeitplan, Aufbewahrung sowie RPO und RTO in Stunden.
• RPO: wie alt die letzte Sicherung höchstens sein darf. RTO: wie schnell das System wieder laufen muss.
• Wiederherstellungstests werden mit Datum und Ergebnis dokumentiert.
• Geräte ohne Backup gelten als Risiko; die Abdeckung wird in Prozent angezeigt.`,
  },
  {
    category: 'tools',
    icon: 'trash',
    title: 'Papierkorb',
    content: `Nichts wird sofort gelöscht: Gelöschte Einträge kommen in den Papierkorb und bleiben dort 30 Tage.

• „Wiederherstellen“ holt einen Eintrag zurück an seinen Platz.
• „Löschen“ entfernt ihn nach Rückfrage endgültig.
• „Alles endgültig löschen“ leert den ganzen Papierkorb.
• Nach 30 Tagen löscht BRISEL Einträge automatisch.
• Einträge unter Legal Hold lassen sich nicht endgültig löschen.`,
  },
  {
    category: 'tools',
    icon: 'filter',
    title: 'Schnellfilter',
    content: `Ab sechs Mandanten erscheint über der Mandantenliste das Feld „Filtern...“. Schon beim Tippen bleiben nur Mandanten, deren Name den Text enthält; Groß- und Kleinschreibung spielen keine Rolle.

Auch die Listen im Arbeitsbereich (etwa Zugänge oder Lizenzen) bekommen ab sechs Einträgen einen solchen Filter. Mit „×“ leerst du ihn.`,
  },
  {
    category: 'tools',
    icon: 'link',
    title: 'Portal-Links',
    content: `Ein Portal-Link ist eine Adresse mit PIN, die du einem Kunden geben kannst.

• Beim Anlegen wählst du den Mandanten, optional ein Ablaufdatum und welche Bereiche sichtbar sein sollen (Zugänge, Lizenzen, Infrastruktur, Dokumente).
• Die PIN wird nur einmal angezeigt; gespeichert wird nur ihr Hashwert.
• Links lassen sich jederzeit widerrufen.

BRISEL verwaltet die Links; einen Webserver, der sie ausliefert, startet BRISEL selbst nicht.`,
  },
  {
    category: 'tools',
    icon: 'help',
    title: 'Glossar-Tooltips',
    content: `Fachbegriffe im Arbeitsbereich sind gepunktet unterstrichen. Fährst du mit der Maus darüber, erklärt ein Tooltip den Begriff kurz; ein Klick öffnet eine ausführlichere Erklärung.

Die Tooltips schaltest du unter Einstellungen → Darstellung ein oder aus.`,
  },

  // Sicherheit
  {
    category: 'security',
    icon: 'shield-check',
    title: 'Verschlüsselung',
    content: `BRISEL verschlüsselt auf mehreren Ebenen:
• Die ganze Datenbank ist mit SQLCipher verschlüsselt, mit einem zufälligen 256-Bit-Schlüssel.
• Dieser Schlüssel liegt nur verpackt vor: unter einem Schlüssel, der mit Argon2id aus deinem Master-Passwort abgeleitet wird.
• Geheimnisse wie Passwörter, Notizen und Lizenzschlüssel werden zusätzlich einzeln mit AES-256-GCM verschlüsselt.
• Das Audit-Protokoll ist als Hash-Kette angelegt, nachträgliche Änderungen fallen auf.

Ohne Master-Passwort oder Recovery Key ist der Inhalt nicht lesbar.`,
  },
  {
    category: 'security',
    icon: 'smartphone',
    title: '2FA (Zwei-Faktor)',
    content: `Als zweiten Faktor verlangt BRISEL nach dem Master-Passwort einen Einmalcode (TOTP) aus einer Authenticator-App.

• Einrichten unter Einstellungen → Sicherheit: QR-Code scannen und mit einem Code bestätigen.
• Codes haben sechs Ziffern und wechseln alle 30 Sekunden; jeder Code gilt nur einmal.
• Backup-Codes helfen, wenn das Telefon fehlt; bewahre sie sicher auf.
• Nach fünf falschen Codes muss das Master-Passwort neu eingegeben werden.`,
  },
  {
    category: 'security',
    icon: 'usb',
    title: 'YubiKey (FIDO2)',
    content: `Ein YubiKey kann den Tresor entsperren.

• In dieser Ausgabe nutzt BRISEL das Challenge-Response-Verfahren (HMAC-SHA1) in Steckplatz 2 des YubiKey; der Steckplatz muss dafür eingerichtet sein.
• Einrichten unter Einstellungen → Sicherheit mit dem Master-Passwort.
• Weder der YubiKey noch das Datenverzeichnis allein öffnen den Tresor.
• Unter Linux braucht BRISEL Zugriff auf das USB-Gerät (udev-Regeln).`,
  },
  {
    category: 'security',
    icon: 'fingerprint',
    title: 'Biometrie',
    content: `Die Entsperrung per Fingerabdruck oder Gesichtserkennung ist unter Linux nicht verfügbar: Hier gibt es keinen Dienst, der nach der Prüfung ein Geheimnis freigibt. BRISEL bietet sie deshalb nicht an.

Nutze stattdessen Master-Passwort, YubiKey oder die Smartphone-Entsperrung.`,
  },
  {
    category: 'security',
    icon: 'timer',
    title: 'Auto-Lock',
    content: `Nach 15 Minuten ohne Eingabe sperrt sich BRISEL von selbst. Mit Strg+L sperrst du sofort.

• Beim Sperren schließt BRISEL den Tresor; zum Weiterarbeiten entsperrst du ihn neu.
• Offene Dialoge und angezeigte Geheimnisse verschwinden dabei.`,
  },
  {
    category: 'security',
    icon: 'database',
    title: 'Backup & Restore',
    content: `BRISEL sichert den verschlüsselten Tresor:
• einmal täglich automatisch beim Öffnen des Hauptfensters,
• von Hand mit Strg+B oder in den Einstellungen,
• vor jedem Update.

Die Sicherungen liegen im Datenverzeichnis und bleiben verschlüsselt. In den Einstellungen siehst du die Liste der Sicherungen und kannst eine davon zurückspielen. Lege zusätzlich Kopien außerhalb des Rechners ab.`,
  },
  {
    category: 'security',
    icon: 'shield-check',
    title: 'Compliance & Standards',
    content: `BRISEL unterstützt dich beim Nachweis gegenüber Kunden und Prüfern:
• Compliance-Berichte nach ISO 27001, ISO 20000, ISO 22301, ISO 31000 und ISO 27035
• Register für Schwachstellen, Änderungsanträge und Notfalltests
• Governance-Register in den Einstellungen
• SLA-Überwachung für Tickets
• ein fälschungssicheres Audit-Protokoll aller Änderungen

Die Berichte fassen zusammen, was im Tresor dokumentiert ist; sie ersetzen keine Prüfung.`,
  },

  // Oberfläche
  {
    category: 'ui',
    icon: 'moon',
    title: 'Dark Mode',
    content: `Unter Einstellungen → Darstellung wählst du das Farbschema: hell, dunkel oder wie das System.

Zusätzlich gibt es einen Hochkontrast-Modus für bessere Lesbarkeit. Statusfarben werden immer zusammen mit einem Symbol oder Text gezeigt.`,
  },
  {
    category: 'ui',
    icon: 'languages',
    title: 'Sprache',
    content: `BRISEL spricht Deutsch und Englisch. Die Sprache wechselst du unter Einstellungen → Darstellung oder schon auf dem Sperrbildschirm.

Die Wahl wird im Tresor gespeichert. Auch dieses Handbuch erscheint in der gewählten Sprache.`,
  },
  {
    category: 'ui',
    icon: 'type',
    title: 'Schriftgröße',
    content: `Unter Einstellungen → Darstellung stellst du die Schriftgröße ein:
• A – normal
• A+ – groß
• A++ – sehr groß

Die ganze Oberfläche wächst mit, nicht nur der Text.`,
  },
  {
    category: 'ui',
    icon: 'keyboard',
    title: 'Tastaturkürzel',
    content: `Bei entsperrtem Tresor (auf dem Mac mit Cmd statt Strg):
• Strg+K – Suche
• Strg+N – neuer Mandant
• Strg+L – sperren
• Strg+B – Backup erstellen
• Strg+I – Import
• Strg+, – Einstellungen
• Escape – Dialog schließen`,
  },

  // Fortgeschritten
  {
    category: 'advanced',
    icon: 'wifi',
    title: 'Geräte-Sync (LAN)',
    content: `Zwei BRISEL-Installationen im selben lokalen Netz können sich verbinden.

• Auf dem einen Gerät startest du unter Einstellungen → Sync & Geräte den Sync-Server (TCP-Port 9847); er zeigt seine Adresse.
• Auf dem anderen verbindest du dich mit dieser Adresse.
• Die Geräte tauschen ihre Kennung und eine Vorschau aus; der Server bedient eine Verbindung und beendet sich dann.

Nutze den Sync nur in vertrauenswürdigen Netzen.`,
  },
  {
    category: 'advanced',
    icon: 'smartphone',
    title: 'Smartphone-Pairing',
    content: `Ein gekoppeltes Smartphone kann den Tresor mit einem Einmalcode entsperren.

• Koppeln unter Einstellungen → Sicherheit: Namen eingeben, mit dem Master-Passwort bestätigen, den QR-Code mit der Authenticator-App scannen und einen Code eingeben.
• Der Schlüssel der Kopplung liegt im Schlüsselbund deines Desktops (Secret Service, etwa GNOME Keyring oder KWallet). Ohne erreichbaren Schlüsselbund ist keine Kopplung möglich.
• Gekoppelte Telefone lassen sich jederzeit entfernen.`,
  },
  {
    category: 'advanced',
    icon: 'vault',
    title: 'Mehrere Tresore',
    content: `Du kannst mehrere getrennte Tresore führen, etwa für Firma und Privat.

• Der Tresor-Umschalter über der Mandantenliste zeigt alle Tresore.
• Ein neuer Tresor bekommt sein eigenes Master-Passwort.
• Zum Wechseln gibst du das Passwort des anderen Tresors ein; es ist immer nur ein Tresor geöffnet.`,
  },
  {
    category: 'advanced',
    icon: 'usb',
    title: 'Portable',
    content: `Liegt neben dem Programm ein beschreibbarer Ordner „brisel-data“, arbeitet BRISEL portabel: Alle Daten, Sicherungen und Protokolle liegen dann in diesem Ordner, zum Beispiel auf einem USB-Stick.

Sonst nutzt BRISEL „brisel-data“ in deinem Home-Verzeichnis. Es arbeitet immer nur ein Programm zugleich mit einem Datenverzeichnis.`,
  },
  {
    category: 'advanced',
    icon: 'refresh-cw',
    title: 'Updates',
    content: `BRISEL prüft auf Wunsch, ob eine neue Version bereitsteht, und zeigt dann im Kopf des Fensters einen Hinweis.

• Das Update wird heruntergeladen und seine Signatur geprüft.
• Vorher legt BRISEL ein Backup an.
• Unter Linux installiert BRISEL das Update nicht selbst: Die geprüfte Datei bleibt im Ordner „updates“ des Datenverzeichnisses, und der Hinweis nennt den Pfad für die Paketverwaltung deines Systems.

Die Prüfung schaltest du in den Einstellungen ein oder aus.`,
  },
  {
    category: 'advanced',
    icon: 'cloud-off',
    title: 'Offline-Betrieb',
    content: `BRISEL braucht keine Internetverbindung: Der Tresor liegt auf deinem Rechner, und alle Funktionen arbeiten lokal.

Netzwerk nutzen nur Funktionen, die du selbst einrichtest: E-Mail für Tickets, die Update-Prüfung, RMM-Dienste, Geräte-Sync und ein Team-Server. Im Team-Betrieb merkt sich BRISEL Änderungen, solange der Server nicht erreichbar ist, und sendet sie später nach.`,
  },
];
