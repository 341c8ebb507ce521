import { FileDown } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Card, RegisterLoading, TintText, buttonClass, errorText } from '../components/record';
import { saveDialog, writeTextFile } from '../lib/host-files';
import { toast } from '../lib/toast';
import { getCryptoAuditReport, type CryptoAuditReport } from './api';
import { auditSections, cryptoAuditFileName, cryptoAuditHtml } from './crypto-audit';
import { TONE_COLOUR, toned } from './security-view';

// The cryptography audit of the vault's credentials, drawn as its sections and
// saved as an HTML file where the person chooses.

export function CryptoAudit() {
  const { t, i18n } = useTranslation();
  const [report, setReport] = useState<CryptoAuditReport | null>(null);
  const [saving, setSaving] = useState(false);

  const read = useCallback(async () => {
    try {
      setReport(await getCryptoAuditReport());
    } catch (failure) {
      toast('warning', errorText(failure));
    }
  }, []);
  useEffect(() => {
    void read();
  }, [read]);

  const save = async () => {
    if (!report) return;
    setSaving(true);
    try {
      const now = new Date();
      const path = await saveDialog({ defaultPath: cryptoAuditFileName(t('cryptoAudit.fileName'), now), filters: [{ name: 'HTML', extensions: ['html'] }] });
      if (path) {
        await writeTextFile(path, cryptoAuditHtml(report, (key, values) => t(`cryptoAudit.${key}`, values), i18n.language, now));
        toast('success', t('cryptoAudit.saved'));
      }
    } catch (failure) {
      toast('error', errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  if (report === null) return <RegisterLoading />;
  const { score, tone, sections } = auditSections(report);
  return (
    <div className="space-y-4" data-testid="crypto-audit">
      <div className="flex items-center justify-between gap-3">
        <h3 className="text-sm font-semibold">{t('cryptoAudit.title')}</h3>
        <button type="button" onClick={() => void save()} disabled={saving} className={buttonClass}>
          <FileDown size={16} aria-hidden="true" />
          {t('cryptoAudit.save')}
        </button>
      </div>
      <Card label={t('cryptoAudit.score')} testId="crypto-audit-score">
        <TintText {...toned(tone)}>{score}</TintText>
        <span className="ml-1 text-sm text-muted">/100</span>
        <p className="text-xs font-normal text-muted">{t('cryptoAudit.scoreNote')}</p>
      </Card>
      {sections.map((s) => (
        <section key={s.key} data-testid={`crypto-audit-${s.key}`}>
          <h4 className="mb-1 text-sm font-medium">{t(`cryptoAudit.${s.key}`)}</h4>
          <dl className="divide-y divide-line rounded border border-line">
            {s.lines.map((l) => (
              <div key={l.key} className="flex justify-between px-3 py-1.5 text-sm" data-line={l.key}>
                <dt>{t(`cryptoAudit.${l.key}`)}</dt>
                <dd className="font-medium" style={l.tone ? { color: TONE_COLOUR[l.tone] } : undefined}>
                  {l.value}
                </dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </div>
  );
}
