import type { KeyboardEvent } from 'react';

/**
 * A key handler that runs `action` on Enter and keeps the key from doing
 * anything else (submitting a surrounding form, say).
 */
export function onEnterKey(action: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      action();
    }
  };
}
