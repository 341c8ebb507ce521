import { describe, expect, it } from 'vitest';
import type { ClassificationPolicy } from './api';
import { classificationsOf, levelLook } from './classify';

const entry = (entity_id: string, action: string, details: string | null) => ({ action, entity_type: 'credential', entity_id, details, created_at: '' });

describe('classifications on the cards', () => {
  it('take the newest stamp of each record from the activity, newest first, and nothing else', () => {
    const feed = [
      entry('c1', 'classified', 'classification=restricted'),
      entry('c2', 'updated', null),
      entry('c1', 'classified', 'classification=internal'),
      entry('l1', 'classified', 'classification=Kundendaten streng'),
      entry('x1', 'classified', 'something else'),
    ];
    expect(classificationsOf(feed)).toEqual({ c1: 'restricted', l1: 'Kundendaten streng' });
  });

  it("show a policy's label and colour, and a level without one as it stands", () => {
    const policies = [{ id: 'p1', level: 'restricted', label: 'Streng vertraulich', color: '#ef4444' }] as ClassificationPolicy[];
    expect(levelLook('restricted', policies)).toEqual({ label: 'Streng vertraulich', colour: '#ef4444' });
    expect(levelLook('intern', policies)).toEqual({ label: 'intern', colour: 'var(--color-text-muted)' });
  });
});
