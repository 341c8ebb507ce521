export function TenantList() {
  return null;
}
