import { describe, expect, it } from 'vitest';
import type { ProviderKind } from '../lib/types';
import { makeProfile } from '../test/fixtures';
import { groupProfiles, listAfterDrop, moveCard, moveGroup, type DragData } from './reorder';

const A = makeProfile('openai', 'A');
const B = makeProfile('anthropic', 'B');
const C = makeProfile('openai', 'C');
const D = makeProfile('google', 'D');
const E = makeProfile('anthropic', 'E');

const ids = (list: { id: string }[] | null) => list?.map((profile) => profile.id) ?? null;
const group = (providerKind: ProviderKind): DragData => ({
  type: 'group',
  providerKind,
});
const item = (providerProfile: typeof A): DragData => ({ type: 'item', providerProfile });

describe('groupProfiles', () => {
  it('makes one group per kind in first-occurrence order, profiles in list order', () => {
    expect(groupProfiles([A, B, C]).map((entry) => [entry.providerKind, ids(entry.providerProfiles)])).toEqual([
      ['openai', ['A', 'C']],
      ['anthropic', ['B']],
    ]);
    expect(groupProfiles([])).toEqual([]);
  });
});

describe('dropping', () => {
  it.each([
    ['the Anthropic group above OpenAI', [A, B, C], group('anthropic'), group('openai'), ['B', 'A', 'C']],
    ['the OpenAI group below Google, grouping the list', [A, B, C, D, E], group('openai'), group('google'), ['B', 'E', 'D', 'A', 'C']],
    ['a card onto the first card of its kind', [A, B, C], item(C), item(A), ['C', 'A', 'B']],
    ['a card down within its kind', [B, A, E], item(B), item(E), ['A', 'E', 'B']],
  ])('%s', (_name, list, dragged, target, expected) => {
    expect(ids(listAfterDrop(list, dragged, target))).toEqual(expected);
  });

  it.each([
    ['a card onto a card of another kind', item(A), item(B)],
    ['a card onto a group header', item(A), group('anthropic')],
    ['a group onto a card', group('openai'), item(B)],
    ['an element onto itself', item(A), item(A)],
    ['a group onto itself', group('openai'), group('openai')],
    ['no target', item(A), null],
  ])('changes nothing for %s', (_name, dragged, target) => {
    expect(listAfterDrop([A, B, C], dragged, target)).toBeNull();
  });

  it('moves cards and groups as whole-list operations', () => {
    expect(ids(moveCard([A, B, C], 'A', 'C'))).toEqual(['B', 'C', 'A']);
    expect(moveCard([A, B, C], 'A', 'missing')).toBeNull();
    expect(ids(moveGroup([A, B, C], 'openai', 'anthropic'))).toEqual(['B', 'A', 'C']);
  });
});
