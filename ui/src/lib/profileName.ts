// How the pages name a profile: the rule the tray icon's tooltip and the
// desktop notifications follow on the native side, so a profile has one
// name everywhere and never shows its raw id ("z_ai-1797466610568").

import { providerDisplayName } from '../usage/providerMeta';
import type { ProviderProfile } from './types';

/**
 * The profile's nickname; else the e-mail of its account (where the
 * provider's sign-in gives one); else the provider's name ("Z.ai"), with the
 * profile's number among that provider's profiles in the settings' order
 * when there are several ("Z.ai 2").
 */
export function profileDisplayName(
  profile: ProviderProfile,
  profiles: readonly ProviderProfile[],
  accountEmail?: string | null,
): string {
  if (profile.nickname) return profile.nickname;
  if (accountEmail) return accountEmail;
  const name = providerDisplayName(profile.kind);
  const sameKind = profiles.filter((candidate) => candidate.kind === profile.kind);
  if (sameKind.length < 2) return name;
  const index = sameKind.findIndex((candidate) => candidate.id === profile.id);
  // A profile not (yet) among the settings' counts after them, as the native side's loop ends.
  return `${name} ${index < 0 ? sameKind.length : index + 1}`;
}
