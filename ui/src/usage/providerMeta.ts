import type { IntegrationKind, ProviderKind } from '../lib/types';

export interface ProviderMeta {
  kind: ProviderKind;
  displayName: string;
  iconFileName: string;
}

export interface IntegrationMeta {
  id: IntegrationKind;
  displayName: string;
  iconFileName: string;
}

export const providerMeta: Readonly<Record<ProviderKind, ProviderMeta>> = {
  openai: { kind: 'openai', displayName: 'OpenAI', iconFileName: 'openai.png' },
  anthropic: { kind: 'anthropic', displayName: 'Anthropic', iconFileName: 'anthropic.png' },
  google: { kind: 'google', displayName: 'Google', iconFileName: 'google.svg' },
  z_ai: { kind: 'z_ai', displayName: 'Z.ai', iconFileName: 'z_ai.svg' },
};

export const integrationMeta: Readonly<Record<IntegrationKind, IntegrationMeta>> = {
  opencode: { id: 'opencode', displayName: 'Opencode', iconFileName: 'opencode.png' },
};

/** Icons of kinds without metadata point here; no such file ships, so their load fails. */
export const placeholderIconFileName = 'placeholder.png';

function own<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

/** The metadata of a kind, or undefined for a kind this page does not know. */
export function providerMetaOf(kind: string): ProviderMeta | undefined {
  return own(providerMeta, kind);
}

export function integrationMetaOf(id: string): IntegrationMeta | undefined {
  return own(integrationMeta, id);
}

/** The kind's display name, or the kind itself when it has none. */
export function providerDisplayName(kind: string): string {
  return providerMetaOf(kind)?.displayName ?? kind;
}

export function integrationDisplayName(id: string): string {
  return integrationMetaOf(id)?.displayName ?? id;
}

export function providerIconUrl(kind: string): string {
  return `/icons/provider/${providerMetaOf(kind)?.iconFileName ?? placeholderIconFileName}`;
}

export function integrationIconUrl(id: string): string {
  return `/icons/integration/${integrationMetaOf(id)?.iconFileName ?? placeholderIconFileName}`;
}
