// Draws the page's icons (a keyhole on a rounded square in the accent colour)
// and writes them as PNG files into public/ and web/. Run when the design changes:
//   node tools/make-icons.mjs
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';

const ACCENT = [0x6b, 0x8f, 0x71];

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// Coverage of one pixel by the shape, sampled 4x4 for smooth edges.
function coverage(size, x, y, inside) {
  let hits = 0;
  for (let sy = 0; sy < 4; sy++)
    for (let sx = 0; sx < 4; sx++) if (inside((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size)) hits++;
  return hits / 16;
}

function inRoundedSquare(u, v) {
  const r = 0.2;
  const cx = Math.min(Math.max(u, r), 1 - r);
  const cy = Math.min(Math.max(v, r), 1 - r);
  return (u - cx) ** 2 + (v - cy) ** 2 <= r * r;
}

function inKeyhole(u, v) {
  const circle = (u - 0.5) ** 2 + (v - 0.4) ** 2 <= 0.13 ** 2;
  const t = (v - 0.42) / (0.78 - 0.42);
  const half = 0.06 + t * 0.06;
  const stem = t >= 0 && t <= 1 && Math.abs(u - 0.5) <= half;
  return circle || stem;
}

function png(size) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      const bg = coverage(size, x, y, inRoundedSquare);
      const fg = coverage(size, x, y, inKeyhole);
      const o = 1 + x * 4;
      row[o] = Math.round(ACCENT[0] * (1 - fg) + 255 * fg);
      row[o + 1] = Math.round(ACCENT[1] * (1 - fg) + 255 * fg);
      row[o + 2] = Math.round(ACCENT[2] * (1 - fg) + 255 * fg);
      row[o + 3] = Math.round(255 * bg);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const out = new URL('../public/', import.meta.url);
writeFileSync(new URL('brisel-logo.png', out), png(128));
writeFileSync(new URL('../web/icon-192.png', import.meta.url), png(192));
writeFileSync(new URL('../web/icon-512.png', import.meta.url), png(512));
