// Automatic arrangement of 100, 300 and 1,000 items (150 rounds over every
// pair), with one connection per item to the next. The summary gives 300 and
// 1,000 as factors of 100; the goal is under 300 ms at 300 items, else the
// arrangement moves into a worker. Run: npx vitest bench --run src/infrastructure
import { bench, describe } from 'vitest';
import { autoArrange, placeItems } from './layout';

function plan(n: number) {
  const items = Array.from({ length: n }, (_, i) => ({ id: `i${i}`, details_json: null }));
  const positions = placeItems(items, new Map());
  const connections = items.slice(1).map((item, i) => ({ from_id: items[i].id, to_id: item.id }));
  return { ids: items.map((i) => i.id), positions, connections };
}

const sizes = [100, 300, 1000].map((n) => [n, plan(n)] as const);

describe('auto-arrange', () => {
  for (const [n, p] of sizes) {
    bench(`${n} items`, () => {
      autoArrange(p.ids, p.positions, p.connections);
    }, { iterations: n === 1000 ? 5 : 20, time: 0 });
  }
});
