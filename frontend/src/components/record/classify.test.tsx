// A record's classification on its card: the level the listing carries, a
// stamp made here, and the chooser's policies read when it opens.
import { act, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { ClassificationPolicy } from '../../governance/api';
import { installFakeHost } from '../../test-support/fake-host';
import { answering, click, mountPanel, setUpPanelTests } from '../../test-support/panel';
import { useClassification, useClassificationStore, type ClassifiedRecord } from './classify';

setUpPanelTests({ language: 'de' });
beforeEach(() => useClassificationStore.setState({ stamps: {}, policies: null, policiesFresh: false }));

function Card({ record }: { record: ClassifiedRecord }) {
  const c = useClassification('credential', record);
  return (
    <div data-testid="card">
      {c.label}
      <button type="button" onClick={c.menuItem.action}>
        {c.menuItem.label}
      </button>
      {c.dialog}
    </div>
  );
}

const policy = (level: string, label: string, color: string | null = '#ef4444', sort_order = 0) =>
  ({ id: `p-${level}`, level, label, color, sort_order }) as ClassificationPolicy;
const label = () => {
  const l = screen.queryByTestId('classification-label');
  return l && [l.textContent, l.getAttribute('data-level')];
};
async function mount(record: ClassifiedRecord) {
  let view: ReturnType<typeof render> | undefined;
  await act(async () => {
    view = render(<Card record={record} />);
  });
  return view!;
}
async function choose(name: RegExp) {
  await click(screen.getByRole('button', { name: 'Klassifizieren' }));
  const form = screen.getByTestId('classify-form');
  await click(within(form).getByRole('radio', { name }));
  await click(form.querySelector('button[type="submit"]')!);
}
const offered = () => within(screen.getByTestId('classify-form')).queryAllByRole('radio').map((r) => r.parentElement!.textContent);

describe('the label on a card', () => {
  it.each([
    ['the column default in the page’s words', 'confidential', [], ['Vertraulich', 'confidential']],
    ['a policy’s label', 'restricted', [policy('restricted', 'Kundendaten streng')], ['Kundendaten streng', 'restricted']],
    ['a level of one’s own as it stands', 'Betriebsgeheimnis', [policy('internal', 'Intern')], ['Betriebsgeheimnis', 'Betriebsgeheimnis']],
    ['nothing for a record without one', null, [], null],
  ])('shows %s', async (_case, level, policies, shown) => {
    const host = await mountPanel(<Card record={{ id: 'c1', classification: level }} />, answering({ get_classification_policies: policies }));
    expect(label()).toEqual(shown);
    // Read from the record itself: no activity is searched.
    expect(host.commandCalls().map((c) => c.command)).toEqual(['get_classification_policies']);
  });

  it('shows a stamp made here at once, until the record comes listed with another level', async () => {
    const host = installFakeHost(answering({ get_classification_policies: [policy('restricted', 'Streng'), policy('internal', 'Intern', '#3b82f6', 1)] }));
    const view = await mount({ id: 'c1', classification: 'confidential' });
    await choose(/Streng/);
    expect(host.commandCalls().find((c) => c.command === 'classify_entity')?.args).toEqual({ entityType: 'credential', entityId: 'c1', classification: 'restricted' });
    expect(label()).toEqual(['Streng', 'restricted']);
    // The listing read again carries the stamp; a later change made elsewhere wins over it.
    view.rerender(<Card record={{ id: 'c1', classification: 'restricted' }} />);
    expect(label()).toEqual(['Streng', 'restricted']);
    view.rerender(<Card record={{ id: 'c1', classification: 'internal' }} />);
    expect(label()).toEqual(['Intern', 'internal']);
  });
});

describe('the chooser', () => {
  it('reads the policies each time it opens, so one made meanwhile is offered', async () => {
    let policies: ClassificationPolicy[] = [];
    installFakeHost(answering({ get_classification_policies: () => policies }));
    await mount({ id: 'c1', classification: 'confidential' });
    await click(screen.getByRole('button', { name: 'Klassifizieren' }));
    expect(screen.getByTestId('classify-form').textContent).toContain('Noch keine Richtlinien definiert');
    await click(within(screen.getByTestId('classify-form')).getByRole('button', { name: 'Abbrechen' }));

    policies = [policy('confidential', 'Vertraulich', '#f59e0b'), policy('restricted', 'Kundendaten', '#ef4444', 1)];
    await click(screen.getByRole('button', { name: 'Klassifizieren' }));
    // The stored level in the page's words beside a label of another wording, the current level chosen.
    expect(offered()).toEqual(['Vertraulich', 'Kundendaten(Streng vertraulich)', 'Eigene Stufe']);
    expect(within(screen.getByTestId('classify-form')).getByRole('radio', { name: /Vertraulich/ })).toHaveProperty('checked', true);
    // The card's label takes the new policy's colour with it.
    expect(screen.getByTestId('classification-label').style.color).toBe('rgb(245, 158, 11)');
  });
});
