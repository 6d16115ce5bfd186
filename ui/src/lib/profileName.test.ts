import { describe, expect, it } from 'vitest';
import { makeProfile } from '../test/fixtures';
import { profileDisplayName } from './profileName';

// The same cases as the native side's naming (the tray's tooltip and the
// notifications), so a profile has one name everywhere.
describe('profileDisplayName', () => {
  const profiles = [
    makeProfile('z_ai', 'z_ai-1797427017475'),
    makeProfile('openai', 'openai-1', 'Work'),
    makeProfile('openai', 'openai-2'),
    makeProfile('google', 'google-1'),
    makeProfile('google', 'google-2', ''),
    makeProfile('anthropic', 'anthropic-1'),
  ];
  const emails: Record<string, string> = { 'google-1': 'ada@example.com', 'openai-1': 'work@example.com' };
  const byId = (id: string) => profiles.find((profile) => profile.id === id)!;

  it.each([
    ['openai-1', 'Work', 'the nickname, before the e-mail'],
    ['google-1', 'ada@example.com', "the account's e-mail"],
    ['z_ai-1797427017475', 'Z.ai', "the provider's only profile"],
    ['anthropic-1', 'Anthropic', "the provider's only profile"],
    ['openai-2', 'OpenAI 2', "the second of the provider's profiles, the nicknamed one counted"],
    ['google-2', 'Google 2', 'an empty nickname is none'],
  ])('names %s "%s": %s', (id, name) => {
    expect(profileDisplayName(byId(id), profiles, emails[id])).toBe(name);
  });

  it('numbers the first of several too, and never shows the id', () => {
    expect(profileDisplayName(byId('google-1'), profiles)).toBe('Google 1');
    const twoZai = [makeProfile('z_ai', 'z_ai-1797466610568'), makeProfile('z_ai', 'z_ai-1797466699999')];
    expect(twoZai.map((profile) => profileDisplayName(profile, twoZai))).toEqual(['Z.ai 1', 'Z.ai 2']);
  });
});
