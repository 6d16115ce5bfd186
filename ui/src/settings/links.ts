/**
 * The maker's release-notes page and community chat invitation, opened from
 * the about box. Build settings (VITE_RELEASE_NOTES_URL,
 * VITE_COMMUNITY_URL), like the other outside addresses; the defaults are
 * placeholders until a release build names the real pages.
 */
export const releaseNotesUrl: string =
  (import.meta.env.VITE_RELEASE_NOTES_URL as string | undefined) || 'https://meterlo.invalid/releases';
export const communityUrl: string = (import.meta.env.VITE_COMMUNITY_URL as string | undefined) || 'https://meterlo.invalid/community';
