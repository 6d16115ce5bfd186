import { useEffect, useRef, useState } from 'react';
import { integrationIconUrl, providerIconUrl } from './providerMeta';

/**
 * Loaded icons and loads in flight, by id, for the life of the page: each
 * icon file is fetched once however many cards, pins and rows show it, and
 * concurrent requests share one load. A failed load is forgotten, so the next
 * request tries again.
 */
class IconCache {
  private readonly loaded = new Map<string, HTMLImageElement>();
  private readonly pending = new Map<string, Promise<HTMLImageElement>>();

  constructor(
    private readonly urlOf: (id: string) => string,
    private readonly failurePrefix: string,
  ) {}

  cached(id: string): HTMLImageElement | undefined {
    return this.loaded.get(id);
  }

  load(id: string): Promise<HTMLImageElement> {
    const image = this.loaded.get(id);
    if (image) return Promise.resolve(image);
    const inFlight = this.pending.get(id);
    if (inFlight) return inFlight;
    const url = this.urlOf(id);
    const load = new Promise<HTMLImageElement>((resolve, reject) => {
      const element = new Image();
      element.onload = () => {
        this.loaded.set(id, element);
        this.pending.delete(id);
        resolve(element);
      };
      element.onerror = () => {
        this.pending.delete(id);
        reject(new Error(`${this.failurePrefix}${url}`));
      };
      element.src = url;
    });
    this.pending.set(id, load);
    return load;
  }

  clear(): void {
    this.loaded.clear();
    this.pending.clear();
  }
}

const providerIcons = new IconCache(providerIconUrl, 'Failed to load provider icon: ');
const integrationIcons = new IconCache(integrationIconUrl, 'Failed to load integration icon: ');

export function loadProviderIcon(kind: string): Promise<HTMLImageElement> {
  return providerIcons.load(kind);
}

export function cachedProviderIcon(kind: string): HTMLImageElement | undefined {
  return providerIcons.cached(kind);
}

export function loadIntegrationIcon(id: string): Promise<HTMLImageElement> {
  return integrationIcons.load(id);
}

export function cachedIntegrationIcon(id: string): HTMLImageElement | undefined {
  return integrationIcons.cached(id);
}

/** Empties both caches; for tests, which need a fresh page's state. */
export function clearIconCaches(): void {
  providerIcons.clear();
  integrationIcons.clear();
}

export interface CachedIconState {
  imgSrc: string | null;
  isLoading: boolean;
}

interface LoadState extends CachedIconState {
  id: string | null;
}

/**
 * The source of an icon for an <img>: at once when it is cached, else after
 * its load (`onFailure` hears a failed one). Without an id there is nothing to
 * load. A change of id starts again.
 */
export function useCachedIcon(
  id: string | null | undefined,
  load: (id: string) => Promise<HTMLImageElement>,
  cached: (id: string) => HTMLImageElement | undefined,
  onFailure?: (error: unknown) => void,
): CachedIconState {
  const [state, setState] = useState<LoadState>({ id: null, imgSrc: null, isLoading: false });
  const onFailureRef = useRef(onFailure);
  onFailureRef.current = onFailure;
  const hit = id ? cached(id) : undefined;

  useEffect(() => {
    if (!id || hit) return undefined;
    let current = true;
    setState({ id, imgSrc: null, isLoading: true });
    load(id).then(
      (image) => {
        if (current) setState({ id, imgSrc: image.src, isLoading: false });
      },
      (error: unknown) => {
        if (!current) return;
        onFailureRef.current?.(error);
        setState({ id, imgSrc: null, isLoading: false });
      },
    );
    return () => {
      current = false;
    };
  }, [id, hit, load]);

  if (!id) return { imgSrc: null, isLoading: false };
  if (hit) return { imgSrc: hit.src, isLoading: false };
  if (state.id !== id) return { imgSrc: null, isLoading: true };
  return { imgSrc: state.imgSrc, isLoading: state.isLoading };
}
