// A part of the settings another screen asked to show: kept until the part
// mounts and takes it, so the request outlives the lazy loading in between.
let pending: string | null = null;

export function requestSettingsTarget(name: string): void {
  pending = name;
}

/** True once for the part that was asked for. */
export function takeSettingsTarget(name: string): boolean {
  if (pending !== name) return false;
  pending = null;
  return true;
}
