// The dashboard's order of profiles: groups by kind for display, and the
// list after a group or a card was dropped somewhere else.

import type { ProviderKind, ProviderProfile } from '../lib/types';

export interface ProviderGroup {
  providerKind: ProviderKind;
  providerProfiles: ProviderProfile[];
}

export type DragData =
  | { type: 'group'; providerKind: ProviderKind }
  | { type: 'item'; providerProfile: ProviderProfile };

export const groupDragId = (kind: string) => `group-${kind}`;
export const itemDragId = (profileId: string) => `item-${profileId}`;

/** One group per kind, in the order each kind first occurs; each holds its profiles in list order. */
export function groupProfiles(profiles: readonly ProviderProfile[]): ProviderGroup[] {
  const groups: ProviderGroup[] = [];
  const byKind = new Map<string, ProviderGroup>();
  for (const profile of profiles) {
    let group = byKind.get(profile.kind);
    if (!group) {
      group = { providerKind: profile.kind, providerProfiles: [] };
      byKind.set(profile.kind, group);
      groups.push(group);
    }
    group.providerProfiles.push(profile);
  }
  return groups;
}

function moved<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

/** The dragged kind moved to the target kind's place; the list comes back grouped by kind. */
export function moveGroup(
  profiles: readonly ProviderProfile[],
  draggedKind: ProviderKind,
  targetKind: ProviderKind,
): ProviderProfile[] | null {
  const kinds = groupProfiles(profiles).map((group) => group.providerKind);
  const from = kinds.indexOf(draggedKind);
  const to = kinds.indexOf(targetKind);
  if (from < 0 || to < 0 || from === to) return null;
  return moved(kinds, from, to).flatMap((kind) => profiles.filter((profile) => profile.kind === kind));
}

/** The dragged profile moved to the target's index in the whole list; null across kinds. */
export function moveCard(
  profiles: readonly ProviderProfile[],
  draggedId: string,
  targetId: string,
): ProviderProfile[] | null {
  const from = profiles.findIndex((profile) => profile.id === draggedId);
  const to = profiles.findIndex((profile) => profile.id === targetId);
  if (from < 0 || to < 0 || from === to) return null;
  if (profiles[from].kind !== profiles[to].kind) return null;
  return moved(profiles, from, to);
}

/** The list after a drop, or null when the drop changes nothing. */
export function listAfterDrop(
  profiles: readonly ProviderProfile[],
  dragged: DragData | null | undefined,
  target: DragData | null | undefined,
): ProviderProfile[] | null {
  if (!dragged || !target || dragged.type !== target.type) return null;
  if (dragged.type === 'group' && target.type === 'group') {
    return moveGroup(profiles, dragged.providerKind, target.providerKind);
  }
  if (dragged.type === 'item' && target.type === 'item') {
    return moveCard(profiles, dragged.providerProfile.id, target.providerProfile.id);
  }
  return null;
}
