export function VaultSwitcher() {
  return null;
}
