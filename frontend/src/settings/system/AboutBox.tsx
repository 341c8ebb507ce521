import { useInlineText } from '../inline-text';
import { SecurityBox } from '../security/ui';
import { APP_VERSION } from '../../version';

const TEXT = {
  de: {
    title: 'Über BRISEL',
    tagline: 'Der sichere lokale Tresor für IT-Dienstleister',
    components: 'Open Source Komponenten',
    rows: {
      libzip: 'ZIP für XLSX, ODS, XLSB',
      pugixml: 'XML-Parser',
      libxml2: 'Streaming-XML großer Tabellen',
      sqlcipher: 'Datenbank-Verschlüsselung',
      argon2: 'Passwort-Hashing',
    },
    note: 'Die Spalten-Erkennung per Embedding läuft lokal. Ein Sprachmodell-Anbieter wird nur genutzt, wenn er im Tab KI eingerichtet ist.',
  },
  en: {
    title: 'About BRISEL',
    tagline: 'The secure local vault for IT service providers',
    components: 'Open source components',
    rows: {
      libzip: 'ZIP for XLSX, ODS, XLSB',
      pugixml: 'XML parser',
      libxml2: 'streaming XML of large sheets',
      sqlcipher: 'database encryption',
      argon2: 'password hashing',
    },
    note: 'Column recognition by embedding runs locally. A language-model provider is used only when it is set up in the AI tab.',
  },
};

// What this build links, with the licences of the distribution's libraries.
const COMPONENTS = [
  { name: 'libzip', row: 'libzip', licence: 'BSD-3-Clause' },
  { name: 'pugixml', row: 'pugixml', licence: 'MIT' },
  { name: 'libxml2', row: 'libxml2', licence: 'MIT' },
  { name: 'SQLCipher', row: 'sqlcipher', licence: 'BSD-3-Clause' },
  { name: 'argon2', row: 'argon2', licence: 'CC0-1.0 / Apache-2.0' },
] as const;

export function AboutBox() {
  const x = useInlineText(TEXT);
  return (
    <SecurityBox title={x.title} testId="system-about">
      <p className="text-sm">{`BRISEL v${APP_VERSION} – ${x.tagline}`}</p>
      <div className="mt-3 rounded border border-line p-3">
        <p className="mb-2 text-xs font-semibold text-muted">{x.components}</p>
        <ul className="flex flex-col gap-1 text-sm" data-testid="about-components">
          {COMPONENTS.map((c) => (
            <li key={c.name} className="flex items-center justify-between gap-2">
              <span>{`${c.name} – ${x.rows[c.row]}`}</span>
              <span className="rounded bg-sidebar px-2 py-0.5 text-xs text-muted">{c.licence}</span>
            </li>
          ))}
        </ul>
      </div>
      <p className="mt-2 text-xs text-muted">{x.note}</p>
    </SecurityBox>
  );
}
