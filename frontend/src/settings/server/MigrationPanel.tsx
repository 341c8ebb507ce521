export function MigrationPanel() {
  return null;
}
