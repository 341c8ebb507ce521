// Summaries the window benchmarks print: a sample's count, mean, median,
// 99th percentile and maximum, and one line of name=value pairs.
export function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const pick = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, p50: pick(0.5), p99: pick(0.99), max: s[s.length - 1] };
}

export const fmt = (o) => Object.entries(o).map(([k, v]) => `${k}=${typeof v === "number" ? v.toFixed(2) : v}`).join(" ");
