/**
 * Z.ai's web site, a build setting (VITE_Z_AI_WEB_BASE_URL) so that builds
 * for other regions or a test server can point elsewhere.
 */
export const zAiWebBaseUrl: string = (import.meta.env.VITE_Z_AI_WEB_BASE_URL as string | undefined) || 'https://z.ai';

/** The page that lists the user's Z.ai API keys. */
export function zAiApiKeyPageUrl(base: string = zAiWebBaseUrl): string {
  return `${base.replace(/\/+$/, '')}/manage-apikey/apikey-list`;
}
