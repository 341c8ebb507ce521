import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useConnectionStore } from '../../lib/connection-store';
import { click, mountPanel, setUpPanelTests, toasts } from '../../test-support/panel';
import type { VaultUser } from '../api';
import { AdminTab } from './AdminTab';
import { permissionsProblem } from './LocalTeam';

setUpPanelTests({ language: 'de' });

/** The vault's users and roles with the back end's rules: the first user is "chef", the last "chef" stays. */
function teamVault() {
  const users: VaultUser[] = [];
  const roles: Array<Record<string, unknown>> = [];
  const assigned: Array<{ userId: string; roleId: string }> = [];
  let next = 1;
  const add = (username: string, role: string) => {
    const user = { id: `u${next++}`, username, role, created_at: '2026-05-10 10:00:00' };
    users.push(user);
    return user;
  };
  return (command: string, args: Record<string, unknown>) => {
    switch (command) {
      case 'is_team_mode':
        return users.length > 0;
      case 'list_team_users':
        return [...users]
          .sort((a, b) => a.role.localeCompare(b.role) || a.username.localeCompare(b.username))
          .map((u) => ({
            ...u,
            permission_roles: roles.filter((r) => assigned.some((a) => a.userId === u.id && a.roleId === r.id)).map((r) => ({ id: r.id, name: r.name })),
          }));
      case 'assign_role':
        assigned.push(args as { userId: string; roleId: string });
        return null;
      case 'enable_team_mode':
        if (users.length > 0) throw 'Team-Modus ist bereits aktiviert';
        return add(args.username as string, 'chef');
      case 'add_team_user': {
        const input = args.input as { username: string; role: string };
        return add(input.username, input.role);
      }
      case 'remove_team_user': {
        const user = users.find((u) => u.id === args.userId);
        if (!user) throw 'E_NOT_FOUND: user not found';
        if (user.role === 'chef' && users.filter((u) => u.role === 'chef').length <= 1) throw 'E_FORBIDDEN: last admin cannot be removed';
        users.splice(users.indexOf(user), 1);
        return null;
      }
      case 'get_roles':
        return roles;
      case 'create_role': {
        const role = { id: `r${next++}`, name: args.name, description: args.description, is_system: false, permissions: args.permissions };
        roles.push(role);
        return role;
      }
      default:
        return null;
    }
  };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('the vault team in local mode', () => {
  it.each([
    ['', false],
    ['{}', false],
    ['["tickets:read"]', false],
    ['null', false],
    ['{"tickets": ', true],
  ])('permission text %j is refused: %s', (text, refused) => {
    expect(permissionsProblem(text)).toBe(refused);
  });

  it('switches team mode on with a chef, adds a user, and never removes the last chef', async () => {
    useConnectionStore.setState({ mode: 'local', userRole: null });
    const host = await mountPanel(<AdminTab />, teamVault());
    type('Benutzername', 'anna');
    type('Passwort', 'geheim');
    await click(screen.getByRole('button', { name: 'Team-Modus aktivieren' }));
    await waitFor(() => expect(screen.getAllByTestId('team-user')).toHaveLength(1));
    expect(screen.getByTestId('team-user').textContent).toBe('annaTeam-Rolle: Chef · keine Berechtigungsrollen');

    type('Benutzername', 'ben');
    type('Passwort', 'geheim2');
    fireEvent.change(screen.getByLabelText('Team-Rolle'), { target: { value: 'leser' } });
    await click(screen.getByRole('button', { name: 'Benutzer hinzufügen' }));
    await waitFor(() => expect(screen.getAllByTestId('team-user')).toHaveLength(2));
    expect(host.commandCalls().find((c) => c.command === 'add_team_user')?.argsJson).toBe(
      '{"input":{"username":"ben","password":"geheim2","role":"leser"}}',
    );

    await click(screen.getByRole('button', { name: 'anna entfernen' }));
    await click(screen.getByTestId('confirm-dialog-confirm'));
    await waitFor(() => expect(toasts()).toContainEqual(['error', 'Der letzte Chef kann nicht entfernt werden.']));
    expect(screen.getAllByTestId('team-user')).toHaveLength(2);

    await click(screen.getByRole('button', { name: 'ben entfernen' }));
    await click(screen.getByTestId('confirm-dialog-confirm'));
    await waitFor(() => expect(screen.getAllByTestId('team-user')).toHaveLength(1));
  });

  it('creates a permission role only with JSON permissions, assigns it, and lists it beside the unchanged team role', async () => {
    useConnectionStore.setState({ mode: 'local', userRole: null });
    const vault = teamVault();
    vault('enable_team_mode', { username: 'anna', password: 'x' });
    const host = await mountPanel(<AdminTab />, vault);
    type('Name der Berechtigungsrolle', 'Prüfer');
    type('Berechtigungen (JSON)', '{"tickets": ');
    expect(screen.getByText('Die Berechtigungen sind kein gültiges JSON.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Berechtigungsrolle anlegen' }) as HTMLButtonElement).disabled).toBe(true);
    type('Berechtigungen (JSON)', '{"tickets": ["read"]}');
    await click(screen.getByRole('button', { name: 'Berechtigungsrolle anlegen' }));
    await waitFor(() => expect(screen.getAllByTestId('vault-role')).toHaveLength(1));

    await click(within(screen.getByTestId('role-assign')).getByRole('button', { name: 'Zuweisen' }));
    await waitFor(() => expect(toasts()).toContainEqual(['success', 'anna hat jetzt die Berechtigungsrolle Prüfer; die Team-Rolle bleibt Chef']));
    expect(host.commandCalls().find((c) => c.command === 'assign_role')?.args).toEqual({ userId: 'u1', roleId: 'r2' });
    await waitFor(() => expect(screen.getByTestId('team-user-roles').textContent).toBe('Team-Rolle: Chef · Berechtigungsrollen: Prüfer'));
  });
});

describe("a user's team role", () => {
  it('changes in one step after the question: removed, added with the new role and password, permission roles kept', async () => {
    useConnectionStore.setState({ mode: 'local', userRole: null });
    const vault = teamVault();
    vault('enable_team_mode', { username: 'anna', password: 'x' });
    const ben = vault('add_team_user', { input: { username: 'ben', role: 'leser' } }) as VaultUser;
    const role = vault('create_role', { name: 'Prüfer', description: null, permissions: '{}' }) as { id: string };
    vault('assign_role', { userId: ben.id, roleId: role.id });
    const host = await mountPanel(<AdminTab />, vault);
    const roles = (name: string) => screen.getAllByTestId('team-user').find((u) => u.dataset.username === name)!.querySelector('[data-testid="team-user-roles"]')!.textContent;
    expect(roles('ben')).toBe('Team-Rolle: Leser · Berechtigungsrollen: Prüfer');

    await click(screen.getByRole('button', { name: 'Team-Rolle von ben ändern' }));
    const dialog = within(screen.getByTestId('team-role-change'));
    expect(dialog.getByText(/ben \(Team-Rolle Leser\) wird dazu entfernt/)).toBeTruthy();
    expect((dialog.getByRole('button', { name: 'Team-Rolle ändern' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(dialog.getByLabelText('Neue Team-Rolle'), { target: { value: 'mitarbeiter' } });
    fireEvent.change(dialog.getByLabelText('Neues Passwort'), { target: { value: 'neu-geheim' } });
    await click(dialog.getByRole('button', { name: 'Team-Rolle ändern' }));
    await waitFor(() => expect(toasts()).toContainEqual(['success', 'ben hat jetzt die Team-Rolle Mitarbeiter']));
    const sentNow = host.commandCalls().filter((c) => ['remove_team_user', 'add_team_user', 'assign_role'].includes(c.command));
    expect(sentNow.map((c) => c.command)).toEqual(['remove_team_user', 'add_team_user', 'assign_role']);
    expect(sentNow[1].args).toEqual({ input: { username: 'ben', password: 'neu-geheim', role: 'mitarbeiter' } });
    await waitFor(() => expect(roles('ben')).toBe('Team-Rolle: Mitarbeiter · Berechtigungsrollen: Prüfer'));
  });

  it('of the last chef stays, said in the page words', async () => {
    useConnectionStore.setState({ mode: 'local', userRole: null });
    const vault = teamVault();
    vault('enable_team_mode', { username: 'anna', password: 'x' });
    const host = await mountPanel(<AdminTab />, vault);
    await click(screen.getByRole('button', { name: 'Team-Rolle von anna ändern' }));
    fireEvent.change(screen.getByLabelText('Neues Passwort'), { target: { value: 'neu' } });
    await click(within(screen.getByTestId('team-role-change')).getByRole('button', { name: 'Team-Rolle ändern' }));
    await waitFor(() => expect(toasts()).toContainEqual(['error', 'Der letzte Chef kann seine Team-Rolle nicht abgeben: zuerst einen weiteren Chef hinzufügen.']));
    expect(host.commandCalls().some((c) => c.command === 'add_team_user')).toBe(false);
    expect(screen.getByTestId('team-user-roles').textContent).toBe('Team-Rolle: Chef · keine Berechtigungsrollen');
  });
});
