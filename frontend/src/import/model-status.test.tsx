import { screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { click, mountPanel, setUpPanelTests, toasts } from '../test-support/panel';
import type { ModelStatus } from './api';
import { ModelStatusBox } from './ModelStatusBox';

setUpPanelTests({ language: 'de' });

const status = (available: boolean): ModelStatus => ({
  minilm_available: available,
  phi3_available: false,
  minilm_path: '/data/models/minilm.onnx',
  phi3_path: '',
});

describe('the mapper model in the mapping step', () => {
  it('offers no download while the model is there', async () => {
    await mountPanel(<ModelStatusBox />, () => status(true));
    expect(screen.getByTestId('import-models').dataset.available).toBe('true');
    expect(screen.queryByRole('button', { name: 'Modell herunterladen' })).toBeNull();
  });

  it('shows the download running until the answer, then the model there or the failure', async () => {
    let finish: (s: ModelStatus) => void = () => undefined;
    let placed = false;
    await mountPanel(<ModelStatusBox />, (command) => {
      if (command === 'import_check_models') return status(placed);
      if (command === 'import_download_models') return new Promise<ModelStatus>((resolve) => (finish = resolve));
      return null;
    });
    await click(screen.getByRole('button', { name: 'Modell herunterladen' }));
    expect(screen.getByTestId('import-models-progress').textContent).toContain('Das Modell wird heruntergeladen');
    finish(status(false));
    await waitFor(() => expect(toasts()).toContainEqual(['warning', 'Das Modell konnte nicht heruntergeladen werden.']));
    await click(screen.getByRole('button', { name: 'Modell herunterladen' }));
    placed = true;
    finish(status(true));
    await waitFor(() => expect(screen.getByTestId('import-models').dataset.available).toBe('true'));
    expect(toasts()).toContainEqual(['success', 'Modell heruntergeladen: Es wird bei der nächsten Analyse verwendet.']);
  });
});
