// The browser's local storage, or null where the page may not use it.
export function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
