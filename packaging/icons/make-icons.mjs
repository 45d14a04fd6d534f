// Draws the program's icon (a light "T" on a dark rounded square) as PNG
// files in the sizes the desktop's icon theme uses, and the tray's picture
// (tray.png: the white "T" alone on a transparent ground, 96 by 96, built
// into the program). Run once when the picture changes: node make-icons.mjs
import { writeFileSync } from "node:fs";
import { crc32, deflateSync } from "node:zlib";

const SIZES = [16, 24, 32, 48, 64, 128, 256];
const BG = [0x1b, 0x1b, 0x1b], FG = [0xf1, 0xf1, 0xf1];

// Coverage of the shapes at a point of the unit square.
function inRoundedSquare(x, y) {
  const m = 0.04, r = 0.2;
  const cx = Math.min(Math.max(x, m + r), 1 - m - r), cy = Math.min(Math.max(y, m + r), 1 - m - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}
function inLetter(x, y) {
  const bar = x >= 0.24 && x <= 0.76 && y >= 0.24 && y <= 0.38;
  const stem = x >= 0.43 && x <= 0.57 && y >= 0.24 && y <= 0.78;
  return bar || stem;
}

function draw(size) {
  const S = 4;  // samples per axis
  const rows = [];
  for (let py = 0; py < size; py++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let px = 0; px < size; px++) {
      let bg = 0, fg = 0;
      for (let sy = 0; sy < S; sy++)
        for (let sx = 0; sx < S; sx++) {
          const x = (px + (sx + 0.5) / S) / size, y = (py + (sy + 0.5) / S) / size;
          if (inRoundedSquare(x, y)) inLetter(x, y) ? fg++ : bg++;
        }
      const a = (bg + fg) / (S * S);
      const mix = fg / Math.max(1, bg + fg);
      const o = 1 + px * 4;
      for (let c = 0; c < 3; c++) row[o + c] = Math.round(BG[c] * (1 - mix) + FG[c] * mix);
      row[o + 3] = Math.round(a * 255);
    }
    rows.push(row);
  }
  return png(size, Buffer.concat(rows));
}

// The tray's picture: white, with the letter's coverage as its alpha.
function drawTray(size) {
  const S = 4;
  const rows = [];
  for (let py = 0; py < size; py++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let px = 0; px < size; px++) {
      let fg = 0;
      for (let sy = 0; sy < S; sy++)
        for (let sx = 0; sx < S; sx++)
          if (inLetter((px + (sx + 0.5) / S) / size, (py + (sy + 0.5) / S) / size)) fg++;
      const o = 1 + px * 4;
      if (fg > 0) row.fill(255, o, o + 3);
      row[o + 3] = Math.round((fg / (S * S)) * 255);
    }
    rows.push(row);
  }
  return png(size, Buffer.concat(rows));
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function png(size, raw) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

for (const s of SIZES) writeFileSync(new URL(`./${s}x${s}.png`, import.meta.url), draw(s));
writeFileSync(new URL("./tray.png", import.meta.url), drawTray(96));
