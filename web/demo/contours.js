// The pitch contours of a recording and of its shifted version as an SVG
// picture, laid out as `tessivar inspect` draws them: time across, a
// logarithmic frequency axis from 40 to 1000 Hz up, one line per contour
// (broken where nothing was measured), and the input's contour times the
// ratio dashed as the target of the output's.

const LOWEST = 40;
const HIGHEST = 1000;
const COLOURS = ['#202020', '#d03020', '#2060c0', '#20a040'];

const n = (v) => v.toFixed(1);
const escaped = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/**
 * contours: [{ label, times, f0, seconds }] (f0 in Hz, 0 where unmeasured);
 * ratio > 0 draws the first contour times ratio, dashed.
 */
export function contourPicture(contours, ratio, width = 800, height = 320) {
  const left = 56;
  const right = 16;
  const top = 28;
  const bottom = 36;
  const w = width - left - right;
  const h = height - top - bottom;
  let seconds = Math.max(0, ...contours.map((c) => c.seconds));
  if (!(seconds > 0)) seconds = 1;
  const x = (t) => left + (w * t) / seconds;
  const y = (f) => top + h * (1 - Math.log(f / LOWEST) / Math.log(HIGHEST / LOWEST));

  const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" ` +
    `viewBox="0 0 ${width} ${height}" font-family="sans-serif" font-size="11">`,
  '<rect width="100%" height="100%" fill="white"/>'];
  for (const f of [50, 100, 200, 400, 800]) {
    parts.push(`<line x1="${n(left)}" x2="${n(left + w)}" y1="${n(y(f))}" y2="${n(y(f))}" stroke="#e0e0e0"/>`);
    parts.push(`<text x="${n(left - 6)}" y="${n(y(f) + 4)}" text-anchor="end">${f}</text>`);
  }
  const step = seconds > 20 ? 5 : seconds > 8 ? 2 : seconds > 2 ? 1 : 0.25;
  for (let t = 0; t <= seconds + 1e-9; t += step) {
    parts.push(`<line x1="${n(x(t))}" x2="${n(x(t))}" y1="${n(top)}" y2="${n(top + h)}" stroke="#f0f0f0"/>`);
    parts.push(`<text x="${n(x(t))}" y="${n(top + h + 14)}" text-anchor="middle">${n(t)}</text>`);
  }
  parts.push(`<text x="${n(left + w / 2)}" y="${n(height - 6)}" text-anchor="middle">seconds</text>`);
  parts.push(`<text x="14" y="${n(top + h / 2)}" transform="rotate(-90 14 ${n(top + h / 2)})" text-anchor="middle">Hz</text>`);
  parts.push(`<rect x="${n(left)}" y="${n(top)}" width="${n(w)}" height="${n(h)}" fill="none" stroke="#808080"/>`);

  const lines = (c, scale, style) => {
    const out = [];
    let points = [];
    const flush = () => {
      if (points.length) out.push(`<polyline fill="none" ${style} points="${points.join(' ')}"/>`);
      points = [];
    };
    for (let i = 0; i < c.times.length; ++i) {
      const f = c.f0[i] * scale;
      if (!(f > 0)) {
        flush();
        continue;
      }
      points.push(`${n(x(c.times[i]))},${n(y(Math.min(Math.max(f, LOWEST), HIGHEST)))}`);
    }
    flush();
    return out.join('\n');
  };
  const legend = [];
  if (ratio > 0 && contours.length) {
    parts.push(`<g class="target">${lines(contours[0], ratio, 'stroke="#a0a0a0" stroke-dasharray="4 3"')}</g>`);
    legend.push({ label: `${contours[0].label} x ${n(ratio).slice(0, 4)}`, colour: '#a0a0a0', dashed: true });
  }
  contours.forEach((c, i) => {
    const colour = COLOURS[i % COLOURS.length];
    parts.push(`<g class="contour">${lines(c, 1, `stroke="${colour}" stroke-width="1.5"`)}</g>`);
    legend.push({ label: c.label, colour, dashed: false });
  });
  let lx = left + 8;
  for (const e of legend) {
    parts.push(`<line x1="${n(lx)}" x2="${n(lx + 18)}" y1="14" y2="14" stroke="${e.colour}" stroke-width="2"` +
      `${e.dashed ? ' stroke-dasharray="4 3"' : ''}/>`);
    parts.push(`<text x="${n(lx + 22)}" y="18">${escaped(e.label)}</text>`);
    lx += 40 + 6.5 * e.label.length;
  }
  parts.push('</svg>');
  return parts.join('\n');
}
