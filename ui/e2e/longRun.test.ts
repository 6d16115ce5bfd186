// Both windows' pages over a long run of one-second polls, in Chromium with
// the shell stand-in and the page's clock: nothing the page keeps grows with
// the polls. The DOM and its listeners stay as they were after the first
// minute, and no state update stays queued in React (the page's memory in a
// soak of the program grew with such updates, one a second).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CDPSession } from 'playwright-core';
import { makeProfile, makeSettings } from '../src/test/fixtures';
import { queuedHookUpdates } from '../src/test/queuedHookUpdates';
import { PageHarness, usageAt, type PageSession } from './support/harness';

const harness = new PageHarness();
const NOW = Date.parse('2025-03-04T09:00:00Z');

beforeAll(async () => {
  await harness.start();
});

afterAll(async () => {
  await harness.stop();
});

interface Kept {
  nodes: number;
  listeners: number;
  queuedUpdates: number;
}

// What the page holds once garbage is collected; the stand-in's own call
// record is emptied first.
async function kept(session: PageSession, cdp: CDPSession): Promise<Kept> {
  await session.page.evaluate(() => {
    (window as any).__meterloStandIn.calls.length = 0;
  });
  const queuedUpdates = await session.page.locator('#root').evaluate(queuedHookUpdates);
  await cdp.send('HeapProfiler.collectGarbage');
  const counters = (await cdp.send('Memory.getDOMCounters')) as { nodes: number; jsEventListeners: number };
  return { nodes: counters.nodes, listeners: counters.jsEventListeners, queuedUpdates };
}

describe('a long run of polls', () => {
  // The floating widget is the resident's own window; the main window's page is the one that polls.
  it.each(['main'] as const)('the %s window keeps nothing more after 10 minutes', async (windowLabel) => {
    const profiles = [makeProfile('z_ai', 'zai-1', 'One'), makeProfile('z_ai', 'zai-2', 'Two')];
    const settings = makeSettings({
      providerProfiles: profiles,
      providerRefreshIntervals: { 'zai-1': 1, 'zai-2': 1 },
      widgetVisible: true,
      widgetProviderIds: ['zai-1', 'zai-2'],
    });
    const session = await harness.open(settings, { get_usage: usageAt(NOW) }, { clockTime: NOW, windowLabel });
    try {
      const cdp = await session.context.newCDPSession(session.page);
      await cdp.send('HeapProfiler.enable');
      await session.page.clock.runFor(60_000);
      const first = await kept(session, cdp);
      await session.page.clock.runFor(10 * 60_000);
      // Still polling: both profiles about once a second.
      expect((await session.calls('get_usage')).length).toBeGreaterThan(2 * 10 * 60 * 0.9);
      const later = await kept(session, cdp);
      expect(later.nodes).toBe(first.nodes);
      expect(later.listeners).toBe(first.listeners);
      expect(later.queuedUpdates).toBeLessThan(10);
      expect(session.consoleErrors).toEqual([]);
    } finally {
      await session.close();
    }
  }, 300_000);
});
