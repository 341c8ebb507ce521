import { screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { click, mountPanel, setUpPanelTests } from '../test-support/panel';
import type { ListedPortalToken } from './api';
import { PortalTokensDialog } from './PortalTokens';

setUpPanelTests({ language: 'de' });

const token = (over: Partial<ListedPortalToken>): ListedPortalToken => ({
  token: '3f2a9c1e...',
  tenant_id: 't1',
  tenant_name: 'Berger OHG',
  customer_email: 'anna@berger.test',
  expires_at: '2026-05-17T10:00:00+00:00',
  ...over,
});

describe('the portal tokens dialog', () => {
  it('revokes only after the question, passing the listed masked text back', async () => {
    let listed = [token({}), token({ token: '77aa01bc...', customer_email: 'ben@berger.test' })];
    const host = await mountPanel(<PortalTokensDialog onClose={() => undefined} />, (command, args) => {
      if (command === 'list_customer_portal_tokens') return listed;
      if (command === 'revoke_customer_portal_token') {
        listed = listed.filter((t) => !t.token.startsWith((args.tokenPrefix as string).replace(/\.\.\.$/, '')));
      }
      return null;
    });
    expect(screen.getAllByTestId('portal-token')).toHaveLength(2);
    await click(screen.getAllByRole('button', { name: 'Widerrufen' })[1]);
    expect(screen.getByText('Der Zugang für Berger OHG (ben@berger.test) wird sofort ungültig; der Kunde kann seine Tickets damit nicht mehr sehen.')).toBeTruthy();
    await click(screen.getByTestId('confirm-dialog-confirm'));
    await waitFor(() => expect(screen.getAllByTestId('portal-token')).toHaveLength(1));
    expect(host.commandCalls().filter((c) => c.command === 'revoke_customer_portal_token').map((c) => c.args)).toEqual([{ tokenPrefix: '77aa01bc...' }]);
  });

  it('tells the links apart by their own start and issue day, never by the stored hash', async () => {
    await mountPanel(<PortalTokensDialog onClose={() => undefined} />, () => [
      token({ token_start: '9b1deb4d', created_at: '2026-05-10T08:30:00+00:00' }),
      token({ token: '77aa01bc...' }),
    ]);
    const [issued, older] = screen.getAllByTestId('portal-token');
    expect(issued.textContent).not.toContain('3f2a9c1e');
    expect(issued.querySelector('[data-testid="portal-token-facts"]')!.textContent).toMatch(
      /^Link mit portal_token=9b1deb4d… · erstellt 10\.05\.2026 \d\d:30 · gültig bis 17\.05\.2026 \d\d:00$/,
    );
    // an entry of an older version knows neither
    expect(older.querySelector('[data-testid="portal-token-facts"]')!.textContent).toMatch(/^gültig bis /);
  });

  it('says so when no token is valid', async () => {
    await mountPanel(<PortalTokensDialog onClose={() => undefined} />, () => []);
    expect(screen.getByTestId('portal-tokens-empty').textContent).toBe('Keine gültigen Portal-Zugänge');
  });
});
