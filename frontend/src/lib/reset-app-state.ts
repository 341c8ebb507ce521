import { useTenantStore } from './tenant-store';
import { stopServerBackground } from './server-stops';

// Puts the page's data state back to its start when the connection changes:
// the live channel and the offline replay timer of server mode stop first,
// then the tenant store is reset.
export async function resetAppState(): Promise<void> {
  stopServerBackground();
  useTenantStore.getState().reset();
}
