import { useEffect, useState } from 'react';
import * as settingsApi from '../settings/api';
import { log } from '../lib/logger';
import { TenantList } from '../tenants/TenantList';
import { VaultSwitcher } from '../vaults/VaultSwitcher';
import { ViewToolbar, type Badges } from './ViewToolbar';
import type { ViewKey } from '../lib/views';

// The sidebar of the main screen: the vault, the tenants, the view toolbar,
// and the handle that drags its width, which is kept as a setting.

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 500;
export const clampSidebar = (width: number) => Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));

function useSidebarWidth() {
  const [width, setWidth] = useState(260);
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    settingsApi.getSetting('sidebar_width').then(
      (value) => {
        const parsed = value ? parseInt(value, 10) : NaN;
        if (!Number.isNaN(parsed)) setWidth(clampSidebar(parsed));
      },
      (e) => log.warn('load sidebar width', e),
    );
  }, []);

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    let last = startWidth;
    setDragging(true);
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    const move = (ev: MouseEvent) => {
      last = clampSidebar(startWidth + ev.clientX - startX);
      setWidth(last);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
      setDragging(false);
      settingsApi.setSetting('sidebar_width', String(last)).catch((err) => log.warn('save sidebar width', err));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  return { width, dragging, startDrag };
}

export function Sidebar({ view, badges, navigate }: { view: ViewKey; badges: Badges; navigate: (key: ViewKey) => void }) {
  const { width, dragging, startDrag } = useSidebarWidth();
  return (
    <>
      <aside className="hidden flex-col bg-sidebar md:flex" style={{ width }} data-testid="sidebar" data-width={width}>
        <VaultSwitcher />
        <div className="min-h-0 flex-1 overflow-y-auto">
          <TenantList />
        </div>
        <ViewToolbar view={view} badges={badges} navigate={navigate} />
      </aside>
      <div
        role="separator"
        aria-orientation="vertical"
        data-testid="sidebar-handle"
        onMouseDown={startDrag}
        className={`hidden w-1 cursor-col-resize hover:bg-accent md:block ${dragging ? 'bg-accent' : ''}`}
      />
    </>
  );
}
