export function TenantCreateDialog(_: { onClose: () => void; onCreated: () => void }) {
  return null;
}
