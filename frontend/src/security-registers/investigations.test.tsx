import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { answering, click, mountPanel, setUpPanelTests } from '../test-support/panel';
import type { InvestigationChecklist } from './api';
import { completedText, itemsOf, itemsText, scoreStatus } from './investigation-rules';
import { Investigations } from './Investigations';

setUpPanelTests({ language: 'de' });

const checklist: InvestigationChecklist = {
  id: 'k1',
  name: 'Phishing',
  description: null,
  checklist_items: '["Header prüfen","Absender sperren","Nutzer informieren"]',
  is_template: true,
  created_at: '2026-05-10 10:00:00',
  updated_at: '2026-05-10 10:00:00',
};

describe('investigation rules', () => {
  it.each([
    ['["a","b"]', ['a', 'b']],
    ['[{"title":"x"},3]', ['{"title":"x"}', '3']],
    ['{"a":1}', []],
    ['nicht json', []],
    ['', []],
  ])('the items of %j', (text, items) => {
    expect(itemsOf(text)).toEqual(items);
  });

  it('stores typed lines without blanks and the completed items in the checklist’s order', () => {
    expect(itemsText(' Header prüfen \n\n Absender sperren\n')).toBe('["Header prüfen","Absender sperren"]');
    expect(completedText(['a', 'b', 'c'], new Set([2, 0]))).toBe('["a","c"]');
  });

  it.each([
    [0, 0, 'incomplete'],
    [125, 4, 'complete'],
    [100, 3, 'complete'],
    [99, 3, 'mostly_complete'],
    [75, 4, 'mostly_complete'],
    [66, 3, 'partial'],
    [50, 2, 'partial'],
    [49, 3, 'incomplete'],
  ] as const)('a score of %i of %i items reads %s', (score, total, status) => {
    expect(scoreStatus(score, total)).toBe(status);
  });
});

describe('the investigations register', () => {
  it('records a run with the ticked items and shows the calculated score', async () => {
    const host = await mountPanel(
      <Investigations />,
      answering({
        get_investigation_checklists: [checklist],
        get_investigation_validations: [
          {
            id: 'v1', ticket_id: null, checklist_id: 'k1', completed_items: '["Header prüfen","Nutzer informieren"]',
            total_items: 3, completed_count: 2, score_percent: 0, validated_by: null, validated_at: null, notes: null,
            created_at: '2026-05-10 10:00:00',
          },
        ],
        create_investigation_validation: { id: 'v1' },
        calculate_investigation_score: { checklist_id: 'k1', completed_count: 2, score_percent: 66, status: 'partial', total_items: 3, validation_id: 'v1' },
      }),
    );
    await click(screen.getByRole('button', { name: 'Durchlauf erfassen' }));
    const run = screen.getByTestId('investigation-run');
    fireEvent.click(within(run).getByLabelText('Nutzer informieren'));
    fireEvent.click(within(run).getByLabelText('Header prüfen'));
    fireEvent.change(within(run).getByLabelText('Ticket (optional)'), { target: { value: '  ' } });
    await click(within(run).getByRole('button', { name: 'Erfassen' }));
    await waitFor(() => expect(screen.queryByTestId('investigation-run')).toBeNull());
    expect(host.commandCalls().find((c) => c.command === 'create_investigation_validation')?.args).toEqual({
      checklistId: 'k1',
      ticketId: null,
      completedItems: '["Header prüfen","Nutzer informieren"]',
      notes: null,
    });

    // The run's tab opens with it; the stored score is 0 until it is calculated.
    await waitFor(() => expect(screen.getByTestId('investigation-score').textContent).toBe('0 % (2 von 3)'));
    await click(screen.getByRole('button', { name: 'Bewertung berechnen' }));
    await waitFor(() => expect(screen.getByTestId('investigation-score').textContent).toBe('66 % (2 von 3)'));
    expect(screen.getByText('Teilweise')).toBeTruthy();
  });

  it('edits a checklist’s items as lines and sends them as a JSON array', async () => {
    const host = await mountPanel(
      <Investigations />,
      answering({ get_investigation_checklists: [checklist], get_investigation_validations: [], update_investigation_checklist: checklist }),
    );
    await click(screen.getByRole('button', { name: 'Bearbeiten' }));
    const form = screen.getByTestId('investigation-form');
    expect((within(form).getByLabelText('Prüfpunkte') as HTMLTextAreaElement).value).toBe('Header prüfen\nAbsender sperren\nNutzer informieren');
    fireEvent.change(within(form).getByLabelText('Prüfpunkte'), { target: { value: 'Header prüfen\n\nLogs sichern' } });
    await click(within(form).getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(screen.queryByTestId('investigation-form')).toBeNull());
    expect(host.commandCalls().find((c) => c.command === 'update_investigation_checklist')?.args).toEqual({
      id: 'k1',
      input: { name: 'Phishing', description: '', checklist_items: '["Header prüfen","Logs sichern"]', is_template: true },
    });
  });
});
