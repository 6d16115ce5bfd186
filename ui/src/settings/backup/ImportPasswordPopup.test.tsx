import { fireEvent, render } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../i18n';
import { ImportPasswordPopup } from './ImportPasswordPopup';

beforeAll(() => initI18n());

function renderPopup(password: string, importing = false) {
  const onImport = vi.fn();
  render(
    <ImportPasswordPopup open password={password} onPassword={() => {}} importing={importing} onImport={onImport} onOpenChange={() => {}} />,
  );
  const field = document.querySelector<HTMLInputElement>('.confirm-popup-panel input[type="password"]');
  const button = document.querySelector<HTMLButtonElement>('.confirm-popup-confirm');
  if (!field || !button) throw new Error('no password field or import button');
  return { field, button, onImport };
}

describe('ImportPasswordPopup', () => {
  it('imports on Enter in the password field, not on other keys', () => {
    const { field, onImport } = renderPopup('secret');
    fireEvent.keyDown(field, { key: 'a' });
    expect(onImport).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onImport).toHaveBeenCalledTimes(1);
  });

  // One character is enough to import (the export asks for eight).
  it.each([
    ['no password', '', false, true],
    ['a one-character password', 'x', false, false],
    ['a password while the import runs', 'x', true, true],
  ])('the import button with %s', (_case, password, importing, disabled) => {
    expect(renderPopup(password, importing).button.disabled).toBe(disabled);
  });
});
