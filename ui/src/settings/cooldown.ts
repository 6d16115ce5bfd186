// Cooldowns of the settings page's buttons. Their end times live at module
// level, for the life of the page: closing and reopening the settings (or
// showing another section) does not shorten them.

import { useEffect, useState } from 'react';
import { intervalWhileVisible } from '../lib/visibleInterval';

export class Cooldown {
  private endsAt = 0;

  constructor(readonly durationMs: number) {}

  /** Starts (or restarts) the cooldown now. */
  start(now: number = Date.now()): void {
    this.endsAt = now + this.durationMs;
  }

  isRunning(now: number = Date.now()): boolean {
    return now < this.endsAt;
  }

  remainingMs(now: number = Date.now()): number {
    return Math.max(0, this.endsAt - now);
  }

  /** Ends it at once (tests). */
  clear(): void {
    this.endsAt = 0;
  }
}

export const REPORT_COOLDOWN_MS = 5_000;
export const DRIVE_REFRESH_COOLDOWN_MS = 10_000;

export const reportCooldown = new Cooldown(REPORT_COOLDOWN_MS);
export const driveRefreshCooldown = new Cooldown(DRIVE_REFRESH_COOLDOWN_MS);

/**
 * Whether the cooldown runs, kept current while the component shows it: a
 * timer set to the remaining time ends the flag, and with `pollMs` the end
 * time is also re-read that often while the page is visible (each re-read
 * renders the component again; when the page is shown again it re-reads at
 * once). `start` starts the cooldown and shows it.
 */
export interface CooldownView {
  /** As of this render. */
  running: boolean;
  /** Read now: a second press before the next render sees the first one's cooldown. */
  isRunning: () => boolean;
  start: () => void;
}

export function useCooldown(cooldown: Cooldown, pollMs?: number): CooldownView {
  const [, setTick] = useState(0);
  const running = cooldown.isRunning();

  useEffect(() => {
    if (!running) return undefined;
    const timer = setTimeout(() => setTick((tick) => tick + 1), cooldown.remainingMs() + 1);
    return () => clearTimeout(timer);
  }, [cooldown, running]);

  useEffect(() => {
    if (pollMs === undefined) return undefined;
    return intervalWhileVisible(() => setTick((tick) => tick + 1), pollMs);
  }, [pollMs]);

  return {
    running,
    isRunning: () => cooldown.isRunning(),
    start: () => {
      cooldown.start();
      setTick((tick) => tick + 1);
    },
  };
}
