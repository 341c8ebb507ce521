import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import type { ActivityEntry } from '../workspace/api';

// A business function's asset links are not read back by any command; each
// link's creation writes an audit entry ("created", entity "function_asset",
// the link's id, named "<asset type>/<asset id>") and its removal one
// ("deleted", the same id). Those entries do not name the function, so the
// page keeps which function it made each link for.

export interface AssetLink {
  id: string;
  assetType: string;
  assetId: string;
}

/** The links still standing among activity entries given newest first. */
export function assetLinksOf(entries: readonly ActivityEntry[]): AssetLink[] {
  const settled = new Set<string>();
  const links: AssetLink[] = [];
  for (const e of entries) {
    const id = typeof e.entity_id === 'string' ? e.entity_id : null;
    if (e.entity_type !== 'function_asset' || !id || settled.has(id)) continue;
    // The newest entry of a link decides: a removal hides the creation below it.
    settled.add(id);
    const name = typeof e.entity_name === 'string' ? e.entity_name : '';
    const cut = name.indexOf('/');
    if (e.action !== 'created' || cut <= 0) continue;
    links.push({ id, assetType: name.slice(0, cut), assetId: name.slice(cut + 1) });
  }
  return links;
}

/**
 * The link just made for an asset: the newest standing link to it that is not
 * yet known for a function.
 */
export function newLinkFor(links: readonly AssetLink[], assetType: string, assetId: string, known: Readonly<Record<string, string>>) {
  return links.find((l) => l.assetType === assetType && l.assetId === assetId && !(l.id in known)) ?? null;
}

interface LinkOwners {
  /** Link id → business function id. */
  owners: Record<string, string>;
  own: (linkId: string, functionId: string) => void;
  drop: (linkId: string) => void;
}

export const useLinkOwners = create<LinkOwners>()(
  persist(
    (set) => ({
      owners: {},
      own: (linkId, functionId) => set((s) => ({ owners: { ...s.owners, [linkId]: functionId } })),
      drop: (linkId) =>
        set((s) => {
          const owners = { ...s.owners };
          delete owners[linkId];
          return { owners };
        }),
    }),
    { name: 'brisel-function-asset-owners' },
  ),
);
