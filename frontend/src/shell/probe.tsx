import { useSyncExternalStore, type ComponentType } from 'react';

// A slot inside the error boundary that end-to-end test builds fill with a
// component of their own; the shipped page never fills it and draws nothing.

let probe: ComponentType | null = null;
const listeners = new Set<() => void>();

export function setProbe(component: ComponentType | null): void {
  probe = component;
  for (const l of listeners) l();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function ProbeSlot() {
  const Probe = useSyncExternalStore(subscribe, () => probe);
  return Probe ? <Probe /> : null;
}
