import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { changeLanguage } from '../../i18n';
import type { Settings } from '../../lib/types';
import { makeWrapper } from '../../provider-card/testProviders';
import { makeSettings } from '../../test/fixtures';
import { installShellStub, rejectWith, type ShellStub } from '../../test/shellStub';
import { NotificationsSection } from './NotificationsSection';

let stub: ShellStub;

beforeEach(async () => {
  await changeLanguage('en');
  stub = installShellStub({ echoSavedSettings: true });
});

afterEach(() => stub.uninstall());

function renderSection(settings: Settings = makeSettings()) {
  const Wrapper = makeWrapper(settings);
  render(
    <Wrapper>
      <button type="button">elsewhere</button>
      <NotificationsSection />
    </Wrapper>,
  );
}

const first = () => document.querySelector('[data-field="first-threshold"]') as HTMLInputElement;
const second = () => document.querySelector('[data-field="second-threshold"]') as HTMLInputElement;
const message = () => screen.getByRole('alert').textContent;
const saves = () => stub.callsOf('save_settings').map((call) => [call.fields, (call.settings as Settings).usageNotificationThresholds]);

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

/** Types into the fields and leaves them for the button beside the section. */
function enter(firstText: string, secondText: string) {
  fireEvent.focus(first());
  fireEvent.change(first(), { target: { value: firstText } });
  fireEvent.blur(first(), { relatedTarget: second() });
  fireEvent.focus(second());
  fireEvent.change(second(), { target: { value: secondText } });
  fireEvent.blur(second(), { relatedTarget: screen.getByRole('button', { name: 'elsewhere' }) });
}

describe('notifications section', () => {
  it('shows the stored switch and thresholds, and the defaults for a file without them', () => {
    const older = makeSettings({ usageNotificationsEnabled: false, usageNotificationThresholds: [60] });
    renderSection(older);
    expect(screen.getByRole('switch', { name: 'Notify about usage limits' }).getAttribute('aria-checked')).toBe('false');
    expect([first().value, second().value]).toEqual(['60', '']);
    // Off: the thresholds do not apply and cannot be edited.
    expect(first().disabled).toBe(true);
  });

  it('reads an older settings record without the fields as on, at 80 and 95', () => {
    const { usageNotificationsEnabled: _on, usageNotificationThresholds: _at, ...older } = makeSettings();
    renderSection(older as Settings);
    expect(screen.getByRole('switch', { name: 'Notify about usage limits' }).getAttribute('aria-checked')).toBe('true');
    expect([first().value, second().value]).toEqual(['80', '95']);
  });

  it('saves the switch as its own member', async () => {
    renderSection();
    fireEvent.click(screen.getByRole('switch', { name: 'Notify about usage limits' }));
    await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(1));
    expect(stub.callsOf('save_settings')[0].fields).toEqual(['usageNotificationsEnabled']);
    expect((stub.callsOf('save_settings')[0].settings as Settings).usageNotificationsEnabled).toBe(false);
    await waitFor(() => expect(first().disabled).toBe(true));
  });

  it.each([
    ['two thresholds, given high first, ascending', '90', '70', [70, 90], ['70', '90']],
    ['one threshold, the second field cleared', '85', '', [85], ['85', '']],
    ['one threshold, the first field cleared', '', '60', [60], ['60', '']],
  ])('saves %s once the fields are left', async (_name, firstText, secondText, saved, shown) => {
    renderSection();
    enter(firstText, secondText);
    await waitFor(() => expect(saves()).toEqual([[['usageNotificationThresholds'], saved]]));
    await settle();
    expect([first().value, second().value]).toEqual(shown);
    expect(message()).toBe('');
  });

  it.each([
    ['an empty pair', '', '', 'Not saved: enter at least one threshold.', [true, false]],
    ['a threshold out of range', '80', '120', 'Not saved: thresholds are whole percentages from 1 to 100.', [false, true]],
    ['a fraction', '7.5', '95', 'Not saved: thresholds are whole percentages from 1 to 100.', [true, false]],
    ['equal twins', '90', '90', 'Not saved: the two thresholds must differ.', [true, true]],
  ])('does not save %s and says why', async (_name, firstText, secondText, text, marked) => {
    renderSection();
    enter(firstText, secondText);
    fireEvent.keyDown(second(), { key: 'Enter' });
    await settle();
    expect(saves()).toEqual([]);
    expect(message()).toBe(text);
    expect([first(), second()].map((input) => input.getAttribute('aria-invalid') === 'true')).toEqual(marked);
    // What was typed stays, to be put right.
    expect([first().value, second().value]).toEqual([firstText, secondText]);

    // Put right, it is saved and the message goes.
    fireEvent.change(first(), { target: { value: '50' } });
    fireEvent.change(second(), { target: { value: '75' } });
    expect(message()).toBe('');
    fireEvent.keyDown(second(), { key: 'Enter' });
    await waitFor(() => expect(saves()).toEqual([[['usageNotificationThresholds'], [50, 75]]]));
  });

  it('saves nothing while the focus moves between the two fields, or when nothing changed', async () => {
    renderSection();
    fireEvent.change(first(), { target: { value: '97' } });
    fireEvent.blur(first(), { relatedTarget: second() });
    await settle();
    expect(saves()).toEqual([]);
    // Back to the stored pair, written another way: nothing to save, shown as stored.
    fireEvent.change(first(), { target: { value: '095' } });
    fireEvent.change(second(), { target: { value: '80' } });
    fireEvent.blur(second(), { relatedTarget: null });
    await settle();
    expect(saves()).toEqual([]);
    expect([first().value, second().value]).toEqual(['80', '95']);
  });

  it('shows thresholds saved elsewhere (the other window, a restore)', async () => {
    renderSection();
    act(() => stub.emit('settings-changed', makeSettings({ usageNotificationThresholds: [40] })));
    await waitFor(() => expect([first().value, second().value]).toEqual(['40', '']));
  });

  it('keeps the typed thresholds when the save fails', async () => {
    stub.setAnswer('save_settings', rejectWith('disk full'));
    renderSection();
    enter('70', '90');
    await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(1));
    await settle();
    expect([first().value, second().value]).toEqual(['70', '90']);
  });
});
