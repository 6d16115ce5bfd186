import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeProfile, makeSettings } from '../src/test/fixtures';
import { PageHarness, usageAt, waitFor, type PageSession } from './support/harness';

const harness = new PageHarness();
const NOW = Date.now();

beforeAll(async () => {
  await harness.start();
});

afterAll(async () => {
  await harness.stop();
});

const profile = makeProfile('openai', 'openai-1', 'Work');
const settings = makeSettings({ providerProfiles: [profile], mainWindowTimelineVisible: false });
const credits = {
  available_count: 1,
  credits: [{ id: 'credit-1', title: 'Welcome reset', expires_at: new Date(NOW + 5 * 86_400_000).toISOString() }],
};

async function openCardMenuItem(page: PageSession['page'], item: string) {
  await page.locator('[data-profile-id="openai-1"][data-view="normal"]').waitFor();
  await page.locator('[data-profile-id="openai-1"] .card-menu-button').click();
  await page.locator(`.card-menu [data-item="${item}"]`).click();
}

describe('reset credits dialog', () => {
  it.each([
    ['code reset', 'reset', 'success', 'Usage has been reset.'],
    ['code already_redeemed', 'already_redeemed', 'success', 'Usage has been reset.'],
    ['code nothing_to_reset', 'nothing_to_reset', 'info', 'There is no usage limit to reset.'],
    ['code no_credit', 'no_credit', 'error', 'No usage resets are available.'],
    ['an unknown code', 'rate_limited', 'error', 'Failed to reset usage'],
    ['a failing command', { $reject: 'Failed to reset usage.' }, 'error', 'Failed to reset usage'],
  ] as Array<[string, string | { $reject: string }, string, string]>)('%s shows its toast and refreshes usage', async (_name, answer, type, text) => {
    const consume = typeof answer === 'string' ? { code: answer, windowsReset: [] } : answer;
    const session = await harness.open(settings, { get_usage: usageAt(NOW, { rate_limit_reset_credits: credits }), consume_openai_usage_reset: consume });
    try {
      const { page, calls } = session;
      await openCardMenuItem(page, 'reset');
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Welcome reset').waitFor();
      await dialog.getByText('1 reset available').waitFor();
      await dialog.getByRole('button', { name: 'Use reset' }).click();
      await page.getByRole('dialog').getByText('Reset usage?').waitFor();
      const usageCallsBefore = (await calls('get_usage')).length;
      await page.getByRole('dialog').getByRole('button', { name: 'Use reset' }).click();
      await page.locator(`.toast-${type}`, { hasText: text }).waitFor();
      await waitFor(() => calls('get_usage'), (list) => list.length === usageCallsBefore + 1);
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      const [call] = await calls('consume_openai_usage_reset');
      expect(call.args.providerProfileId).toBe('openai-1');
      expect(call.args.creditId).toBe('credit-1');
      expect(call.args.idempotencyKey).toMatch(/^[0-9a-f-]{36}$/);
      if (typeof answer !== 'string') {
        const logs = (await calls('log_frontend')).map((entry) => entry.args.message as string);
        expect(logs.some((message) => message.startsWith('Failed to reset OpenAI usage'))).toBe(true);
      }
    } finally {
      await session.close();
    }
  });

  it('makes a new idempotency key for every attempt', async () => {
    const session = await harness.open(settings, {
      get_usage: usageAt(NOW, { rate_limit_reset_credits: credits }),
      consume_openai_usage_reset: { code: 'nothing_to_reset', windowsReset: [] },
    });
    try {
      const { page, calls } = session;
      for (let attempt = 1; attempt <= 2; attempt += 1) {
        await openCardMenuItem(page, 'reset');
        await page.getByRole('dialog').getByRole('button', { name: 'Use reset' }).click();
        await page.getByRole('dialog').getByText('Reset usage?').waitFor();
        await page.getByRole('dialog').getByRole('button', { name: 'Use reset' }).click();
        await page.getByRole('dialog').waitFor({ state: 'detached' });
        await waitFor(() => calls('consume_openai_usage_reset'), (list) => list.length === attempt);
      }
      const keys = (await calls('consume_openai_usage_reset')).map((call) => call.args.idempotencyKey);
      expect(new Set(keys).size).toBe(2);
    } finally {
      await session.close();
    }
  });
});

describe('opencode export dialog', () => {
  const same = { type: 'oauth', access: 'abcdefghijkl', refresh: 'r1', expires: 0 };

  it('shows "already applied" and keeps export disabled when opencode holds the same credential', async () => {
    const session = await harness.open(settings, {
      get_usage: usageAt(NOW),
      get_opencode_auth: { opencode: same, current: { ...same } },
      export_auth_to_opencode: null,
    });
    try {
      const { page, calls } = session;
      await openCardMenuItem(page, 'export');
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Same settings already applied').waitFor();
      expect(await dialog.getByRole('button', { name: 'Export' }).isDisabled()).toBe(true);
      expect(await dialog.getByText('Warning: Existing credentials will be overwritten.').count()).toBe(0);
      // Secrets are cut to 8 characters; an expiry of 0 reads "-".
      expect(await dialog.getByText('abcdefgh...').count()).toBe(2);
      expect(await dialog.getByText('(-)').count()).toBe(2);
      expect(await dialog.getByText('r1...').count()).toBe(2);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(await calls('export_auth_to_opencode')).toHaveLength(0);
    } finally {
      await session.close();
    }
  });

  it('writes nothing when opencode changed meanwhile, then exports on the next confirmation', async () => {
    const older = { type: 'oauth', access: 'old-access-token', refresh: 'x', expires: 1 };
    const changed = { ...older, access: 'other-program-token' };
    const session = await harness.open(settings, {
      get_usage: usageAt(NOW),
      get_integrations: { $sequence: [{}, { 'openai-1': ['opencode'] }] },
      get_opencode_auth: {
        $sequence: [
          { opencode: older, current: same },
          { opencode: changed, current: same },
          { opencode: changed, current: same },
        ],
      },
      export_auth_to_opencode: null,
    });
    try {
      const { page, calls } = session;
      await openCardMenuItem(page, 'export');
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Warning: Existing credentials will be overwritten.').waitFor();
      await dialog.getByRole('button', { name: 'Export' }).click();
      await page.locator('.toast-error', { hasText: 'External changes detected in opencode config.' }).waitFor();
      await dialog.getByText('other-pr...').waitFor();
      expect(await calls('export_auth_to_opencode')).toHaveLength(0);

      await dialog.getByRole('button', { name: 'Export' }).click();
      await page.locator('.toast-success', { hasText: 'Successfully exported authentication info.' }).waitFor();
      await dialog.waitFor({ state: 'detached' });
      expect((await calls('export_auth_to_opencode')).map((call) => call.args)).toEqual([{ providerProfileId: 'openai-1' }]);
      await page.locator('[data-profile-id="openai-1"] .card-badge-opencode').waitFor();
    } finally {
      await session.close();
    }
  });
});
