import type { ReactNode } from 'react';
import { Cpu, Database, Globe, HardDrive, Lock, Monitor, Network, Printer, Router, Server, Shield, Wifi } from 'lucide-react';

const CARD_ICONS: Record<string, (size: number) => ReactNode> = {
  domain: (s) => <Globe size={s} />,
  server: (s) => <Server size={s} />,
  ssl: (s) => <Lock size={s} />,
  hosting: (s) => <HardDrive size={s} />,
  dns: (s) => <Network size={s} />,
  technology: (s) => <Cpu size={s} />,
};

// The plan knows the device kinds that imports and RMM services bring too.
const MAP_ICONS: Record<string, (size: number) => ReactNode> = {
  ...CARD_ICONS,
  switch: (s) => <Router size={s} />,
  router: (s) => <Router size={s} />,
  firewall: (s) => <Shield size={s} />,
  printer: (s) => <Printer size={s} />,
  workstation: (s) => <Monitor size={s} />,
  nas: (s) => <Database size={s} />,
  access_point: (s) => <Wifi size={s} />,
  wifi: (s) => <Wifi size={s} />,
  other: (s) => <Cpu size={s} />,
};

const fallback = (s: number) => <Server size={s} />;

/** The card's icon by type; anything unknown is a server. */
export function TypeIcon({ type, size = 18, map = false }: { type: unknown; size?: number; map?: boolean }) {
  const key = typeof type === 'string' ? type : '';
  const draw = (map ? MAP_ICONS : CARD_ICONS)[key] ?? fallback;
  return (
    <span aria-hidden="true" data-type-icon={key || 'none'}>
      {draw(size)}
    </span>
  );
}
