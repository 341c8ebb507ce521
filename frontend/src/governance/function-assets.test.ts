import { describe, expect, it } from 'vitest';
import type { ActivityEntry } from '../workspace/api';
import { assetLinksOf, newLinkFor } from './function-assets';

const entry = (action: string, id: string, name = '', entityType = 'function_asset'): ActivityEntry => ({
  action,
  entity_type: entityType,
  entity_id: id,
  entity_name: name,
  details: null,
  created_at: '2026-12-17 10:00:00',
});

describe('asset links read from the activity feed', () => {
  it('lists the standing links, newest first, and a removal hides the creation below it', () => {
    // Newest first, as the feed answers.
    const feed = [
      entry('deleted', 'l1', ''),
      entry('created', 'l2', 'infrastructure/i2'),
      entry('created', 'x9', 'classification=intern', 'infrastructure'),
      entry('created', 'l1', 'infrastructure/i1'),
      entry('created', 'l3', 'infrastructure/a/b'),
      entry('created', 'l4', 'kaputt'),
    ];
    expect(assetLinksOf(feed)).toEqual([
      { id: 'l2', assetType: 'infrastructure', assetId: 'i2' },
      // Only the first slash separates: the rest belongs to the id.
      { id: 'l3', assetType: 'infrastructure', assetId: 'a/b' },
    ]);
  });

  it('a link removed and an asset linked again stands under its new id', () => {
    const feed = [entry('created', 'l5', 'infrastructure/i1'), entry('deleted', 'l1'), entry('created', 'l1', 'infrastructure/i1')];
    expect(assetLinksOf(feed).map((l) => l.id)).toEqual(['l5']);
  });

  it('the link just made is the newest one to that asset that no function owns yet', () => {
    const links = assetLinksOf([entry('created', 'l7', 'infrastructure/i1'), entry('created', 'l6', 'infrastructure/i1'), entry('created', 'l8', 'infrastructure/i2')]);
    expect(newLinkFor(links, 'infrastructure', 'i1', {})?.id).toBe('l7');
    expect(newLinkFor(links, 'infrastructure', 'i1', { l7: 'f1' })?.id).toBe('l6');
    expect(newLinkFor(links, 'infrastructure', 'i1', { l7: 'f1', l6: 'f2' })).toBeNull();
  });
});
