// React 18 keeps a state update that bails out on an equal value queued on
// its hook until the component renders again; a component that seldom
// renders and is told the same value on a timer holds more of them each
// tick. This counts the updates queued on the hooks of a rendered tree, read
// from React's own fibers (React is pinned, see package.json).
//
// Self-contained, so the browser tests can run it in the page too
// (`locator.evaluate(queuedHookUpdates)`).

/** Updates queued and not yet applied on every hook under `container` (a root React renders into). */
export function queuedHookUpdates(container: Element): number {
  interface Hook {
    queue?: { pending?: { next: unknown } | null } | null;
    next: Hook | null;
  }
  interface Fiber {
    tag: number;
    memoizedState: unknown;
    child: Fiber | null;
    sibling: Fiber | null;
  }
  // Function components, forwardRef, memo and simple memo: their state is a
  // list of hooks.
  const hookFiberTags = [0, 11, 14, 15];
  const key = Object.keys(container).find((name) => name.startsWith('__reactContainer$'));
  if (!key) throw new Error('nothing rendered into this container');
  let count = 0;
  const visit = (first: Fiber | null): void => {
    for (let fiber = first; fiber; fiber = fiber.sibling) {
      if (hookFiberTags.includes(fiber.tag)) {
        for (let hook = fiber.memoizedState as Hook | null; hook; hook = hook.next) {
          const last = hook.queue?.pending;
          if (!last) continue;
          count += 1;
          for (let update = last.next; update !== last; update = (update as { next: unknown }).next) count += 1;
        }
      }
      visit(fiber.child);
    }
  };
  visit((container as unknown as Record<string, Fiber>)[key]);
  return count;
}
