// Stand-ins for providers and screens that are built separately. Each keeps
// the name and the place in the tree that the real one takes.

import type { ReactNode } from 'react';

/** Update state of the page; passes its children through for now. */
export function AppUpdateProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
