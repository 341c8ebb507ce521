import { useEffect, useRef } from 'react';
import QRCode from 'qrcode';
import { log } from '../lib/logger';

export const QR_OPTIONS = { width: 192, margin: 2, color: { dark: '#000000', light: '#ffffff' } } as const;

/** Draws `text` as a QR code; `onFailure` runs when it cannot be drawn. */
export function QrCanvas({ text, label, onFailure }: { text: string; label: string; onFailure: () => void }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const failed = useRef(onFailure);
  failed.current = onFailure;
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    QRCode.toCanvas(canvas, text, QR_OPTIONS).catch((e: unknown) => {
      log.warn('QR code', e);
      failed.current();
    });
  }, [text]);
  return <canvas ref={ref} role="img" aria-label={label} data-testid="qr-canvas" className="rounded bg-white" />;
}
