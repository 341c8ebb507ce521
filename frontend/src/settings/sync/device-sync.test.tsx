import { screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { answering, click, mountPanel, setUpPanelTests, toasts } from '../../test-support/panel';
import { DeviceSync, previewLines } from './DeviceSync';

setUpPanelTests();

const change = (entity_name: string, action: string) => ({ entity_type: 'tenant', entity_name, action, timestamp: '' });

describe('device sync', () => {
  it('lists incoming, then outgoing, then the conflicts', () => {
    const preview = {
      incoming: [change('A', 'create'), change('B', 'delete')],
      outgoing: [change('C', 'update')],
      conflicts: [{ entity_type: 'tenant', entity_name: 'D', local_updated: '', remote_updated: '' }],
    };
    expect(previewLines(preview, 'Konflikt')).toEqual(['← A (create)', '← B (delete)', '→ C (update)', 'D (Konflikt)']);
    expect(previewLines({ incoming: [], outgoing: [], conflicts: [] }, 'Konflikt')).toEqual([]);
  });

  it('a failed status read leaves the server off; a failed start is an error toast and reads the status again', async () => {
    let statusReads = 0;
    const host = await mountPanel(
      <DeviceSync />,
      answering({
        get_sync_status: () => {
          statusReads++;
          throw 'E_IO: probe failed';
        },
        start_sync_server: () => {
          throw 'E_IO: port 9847 in use: Address already in use';
        },
      }),
    );
    expect(screen.getByTestId('sync-server-toggle').textContent).toBe('Aus');
    await click(screen.getByTestId('sync-server-toggle'));
    expect(toasts()).toEqual([['error', 'E_IO: port 9847 in use: Address already in use']]);
    expect(statusReads).toBe(2);
    expect(host.commandCalls().map((c) => c.command)).toEqual(['get_sync_status', 'start_sync_server', 'get_sync_status']);
  });
});
