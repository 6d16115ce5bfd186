import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeWrapper } from '../../provider-card/testProviders';
import { makeProfile, makeSettings } from '../../test/fixtures';
import { installShellStub, rejectWith, type ShellStub } from '../../test/shellStub';
import { WidgetSection } from './WidgetSection';

let stub: ShellStub;

afterEach(() => stub.uninstall());

const monitors = { monitors: [], primaryId: null, loaded: false };
const profiles = [makeProfile('openai', 'a'), makeProfile('google', 'b')];

describe('widget switch', () => {
  it.each([
    // Both status calls fail: unknown counts as possible, so the widget shows on; it must still be switchable off.
    { name: 'shown on, every status call failed', status: rejectWith('Failed to read authentication status.'), visible: true, checked: true, disabled: false },
    { name: 'shown on, the pin signed in', status: true, visible: true, checked: true, disabled: false },
    { name: 'off, nothing signed in', status: false, visible: false, checked: false, disabled: true },
    { name: 'off, every status call failed', status: rejectWith('Failed to read authentication status.'), visible: false, checked: false, disabled: true },
    { name: 'off, a profile signed in', status: true, visible: false, checked: false, disabled: false },
  ])('$name: checked $checked, disabled $disabled', async ({ status, visible, checked, disabled }) => {
    stub = installShellStub({ scenario: { get_provider_auth_status: status } });
    const Wrapper = makeWrapper(makeSettings({ widgetVisible: visible, providerProfiles: profiles, widgetProviderIds: ['a'] }));
    render(
      <Wrapper>
        <WidgetSection monitors={monitors} />
      </Wrapper>,
    );
    await waitFor(() => expect(stub.callsOf('get_provider_auth_status')).toHaveLength(2));
    // Let the answers reach the switch.
    await act(async () => {
      for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const toggle = document.querySelector('[data-setting="widgetVisible"] [role="switch"]') as HTMLButtonElement;
    await waitFor(() => expect(toggle.disabled).toBe(disabled));
    expect(toggle.getAttribute('aria-checked')).toBe(String(checked));

    if (checked) {
      fireEvent.click(toggle);
      await waitFor(() => expect(stub.callsOf('save_settings')).toHaveLength(1));
      expect((stub.callsOf('save_settings')[0].settings as { widgetVisible: boolean }).widgetVisible).toBe(false);
      await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
    }
  });
});
