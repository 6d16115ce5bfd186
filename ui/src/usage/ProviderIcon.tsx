import type { CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { frontendLog } from '../lib/frontendLog';
import {
  cachedIntegrationIcon,
  cachedProviderIcon,
  loadIntegrationIcon,
  loadProviderIcon,
  useCachedIcon,
  type CachedIconState,
} from './iconCache';
import { integrationDisplayName, providerDisplayName } from './providerMeta';
import './usage.css';

/** Logos drawn in one dark colour, which dark mode turns white. */
const monochromeProviders = new Set(['openai', 'z_ai']);

interface IconImageProps {
  state: CachedIconState;
  size: number;
  alt: string;
  style?: CSSProperties;
  monochrome: boolean;
}

function IconImage({ state, size, alt, style, monochrome }: IconImageProps) {
  if (state.isLoading || !state.imgSrc) {
    return (
      <span
        className="entity-icon-placeholder"
        style={{ width: size, height: size, ...style }}
        role="img"
        aria-label={alt}
        aria-busy={state.isLoading || undefined}
      >
        {state.isLoading ? null : '?'}
      </span>
    );
  }
  return (
    <img
      className={monochrome ? 'entity-icon entity-icon-monochrome' : 'entity-icon'}
      src={state.imgSrc}
      width={size}
      height={size}
      style={{ width: size, height: size, ...style }}
      alt={alt}
      loading="lazy"
      decoding="async"
      draggable={false}
    />
  );
}

export interface ProviderIconProps {
  provider: string;
  /** Pixels. */
  size?: number;
  style?: CSSProperties;
  alt?: string;
}

/** A provider's logo; a muted square while it loads, with "?" when it cannot be loaded. */
export function ProviderIcon({ provider, size = 16, style, alt }: ProviderIconProps) {
  const { t } = useTranslation();
  const state = useCachedIcon(provider, loadProviderIcon, cachedProviderIcon, (error) => {
    frontendLog('error', 'Failed to load provider icon', { provider, error });
  });
  const text = alt ?? t('common.providerIcon', { name: providerDisplayName(provider) });
  return <IconImage state={state} size={size} alt={text} style={style} monochrome={monochromeProviders.has(provider)} />;
}

export interface IntegrationIconProps {
  integration: string;
  /** Pixels. */
  size?: number;
  style?: CSSProperties;
  alt?: string;
}

/** An integration's logo (opencode), drawn like `ProviderIcon`. */
export function IntegrationIcon({ integration, size = 16, style, alt }: IntegrationIconProps) {
  const state = useCachedIcon(integration, loadIntegrationIcon, cachedIntegrationIcon, (error) => {
    frontendLog('error', 'Failed to load integration icon', { integration, error });
  });
  return (
    <IconImage state={state} size={size} alt={alt ?? integrationDisplayName(integration)} style={style} monochrome={false} />
  );
}
