// The printed network plan: a page of its own with the lines and the item
// boxes, printed from an invisible frame so that only the plan is printed.

import type { InfraConnection, Infrastructure } from '../api';
import { CARD_WIDTH, centre, parseDetails, type Point } from './layout';
import { lineLabel, lineStyle, resolveColour } from './styles';

import { escapeHtml } from '../../lib/html';

export { escapeHtml };

export interface PrintPlan {
  title: string;
  items: Pick<Infrastructure, 'id' | 'name' | 'type' | 'details_json'>[];
  positions: ReadonlyMap<string, Point>;
  connections: InfraConnection[];
  size: { width: number; height: number };
}

function lineMarkup(c: InfraConnection, from: Point, to: Point): string {
  const style = lineStyle(c.connection_type);
  const a = centre(from);
  const b = centre(to);
  const dash = style.dash ? ` stroke-dasharray="${style.dash}"` : '';
  let out = `<line x1="${a.x}" y1="${a.y}" x2="${b.x}" y2="${b.y}" stroke="${escapeHtml(resolveColour(style.colour))}" stroke-width="${style.width}"${dash} stroke-linecap="round"/>`;
  const label = lineLabel(c);
  if (label !== null) {
    out += `<text x="${(a.x + b.x) / 2}" y="${(a.y + b.y) / 2 - 4}" text-anchor="middle" font-size="9" fill="#666">${escapeHtml(label)}</text>`;
  }
  return out;
}

function itemMarkup(item: PrintPlan['items'][number], p: Point): string {
  const ip = parseDetails(item.details_json).ip_address;
  const ipLine = typeof ip === 'string' && ip ? `<div style="font-size:8px;color:#aaa">${escapeHtml(ip)}</div>` : '';
  return (
    `<div class="item" style="left:${p.x}px;top:${p.y}px">` +
    `<b>${escapeHtml(item.name)}</b>` +
    `<div style="font-size:9px;color:#888">${escapeHtml(item.type ?? '')}</div>` +
    ipLine +
    `</div>`
  );
}

/** The whole page; every text taken from the records is escaped. */
export function buildPrintPage(plan: PrintPlan): string {
  const { width, height } = plan.size;
  const lines = plan.connections
    .map((c) => {
      const from = plan.positions.get(c.from_id);
      const to = plan.positions.get(c.to_id);
      return from && to ? lineMarkup(c, from, to) : '';
    })
    .join('');
  const boxes = plan.items
    .map((item) => {
      const p = plan.positions.get(item.id);
      return p ? itemMarkup(item, p) : '';
    })
    .join('');
  const title = escapeHtml(plan.title);
  return (
    `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${title}</title><style>` +
    'body{margin:20px;font-family:system-ui,-apple-system,"Segoe UI",sans-serif}' +
    '@media print{body{margin:0}}' +
    'h1{font-size:16px}' +
    `.plan{position:relative;width:${width}px;height:${height}px;border:1px solid #eee}` +
    '.plan svg{position:absolute;left:0;top:0}' +
    `.item{position:absolute;box-sizing:border-box;width:${CARD_WIDTH}px;text-align:center;padding:8px;` +
    'border:2px solid #ccc;border-radius:12px;background:#fff;font-size:10px}' +
    `</style></head><body><h1>${title}</h1><div class="plan">` +
    `<svg width="${width}" height="${height}" xmlns="http://www.w3.org/2000/svg">${lines}</svg>${boxes}</div></body></html>`
  );
}

export const PRINT_FRAME_LIFETIME_MS = 60_000;

/**
 * Prints the page from an invisible frame of the document; the frame goes
 * away a minute later (the print dialog may still be reading it before).
 */
export function printInFrame(html: string, doc: Document = document): HTMLIFrameElement {
  const frame = doc.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.setAttribute('data-print-frame', '');
  frame.style.width = '0';
  frame.style.height = '0';
  frame.style.border = '0';
  frame.style.position = 'absolute';
  frame.onload = () => frame.contentWindow?.print();
  frame.srcdoc = html;
  doc.body.appendChild(frame);
  setTimeout(() => frame.remove(), PRINT_FRAME_LIFETIME_MS);
  return frame;
}
