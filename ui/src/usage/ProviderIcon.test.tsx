import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { changeLanguage, initI18n } from '../i18n';
import { frontendLog } from '../lib/frontendLog';
import {
  cachedIntegrationIcon,
  cachedProviderIcon,
  clearIconCaches,
  loadIntegrationIcon,
  loadProviderIcon,
} from './iconCache';
import { IntegrationIcon, ProviderIcon } from './ProviderIcon';
import { integrationIconUrl, providerDisplayName, providerIconUrl, providerMeta } from './providerMeta';

vi.mock('../lib/frontendLog', () => ({ frontendLog: vi.fn() }));

/** Stands in for the browser's image element: loads only when a test says so. */
class FakeImage {
  static created: FakeImage[] = [];
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  src = '';
  constructor() {
    FakeImage.created.push(this);
  }
  succeed(): void {
    this.onload?.();
  }
  fail(): void {
    this.onerror?.();
  }
}

function imagesFor(url: string): FakeImage[] {
  return FakeImage.created.filter((image) => image.src === url);
}

beforeAll(async () => {
  await initI18n();
  await changeLanguage('en');
});

beforeEach(() => {
  FakeImage.created = [];
  clearIconCaches();
  vi.stubGlobal('Image', FakeImage);
  vi.mocked(frontendLog).mockClear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.classList.remove('dark');
});

describe('provider metadata', () => {
  it.each([
    ['openai', 'OpenAI', '/icons/provider/openai.png'],
    ['anthropic', 'Anthropic', '/icons/provider/anthropic.png'],
    ['google', 'Google', '/icons/provider/google.svg'],
    ['z_ai', 'Z.ai', '/icons/provider/z_ai.svg'],
    ['mistral', 'mistral', '/icons/provider/placeholder.png'],
    ['constructor', 'constructor', '/icons/provider/placeholder.png'],
  ])('%s is named %s with the icon %s', (kind, name, url) => {
    expect(providerDisplayName(kind)).toBe(name);
    expect(providerIconUrl(kind)).toBe(url);
  });

  it('knows the four kinds and the opencode integration', () => {
    expect(Object.values(providerMeta).map((meta) => meta.kind)).toEqual(['openai', 'anthropic', 'google', 'z_ai']);
    expect(integrationIconUrl('opencode')).toBe('/icons/integration/opencode.png');
    expect(integrationIconUrl('zed')).toBe('/icons/integration/placeholder.png');
  });
});

describe('icon cache', () => {
  it('shares one load between concurrent requests and keeps the image', async () => {
    const first = loadProviderIcon('openai');
    const second = loadProviderIcon('openai');
    expect(imagesFor('/icons/provider/openai.png')).toHaveLength(1);
    expect(cachedProviderIcon('openai')).toBeUndefined();
    imagesFor('/icons/provider/openai.png')[0].succeed();
    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(cachedProviderIcon('openai')).toBe(a);
    await expect(loadProviderIcon('openai')).resolves.toBe(a);
    expect(FakeImage.created).toHaveLength(1);
  });

  it('forgets a failed load, so the next request loads anew', async () => {
    const failing = loadProviderIcon('google');
    imagesFor('/icons/provider/google.svg')[0].fail();
    await expect(failing).rejects.toThrow('Failed to load provider icon: /icons/provider/google.svg');
    expect(cachedProviderIcon('google')).toBeUndefined();

    const retry = loadProviderIcon('google');
    expect(imagesFor('/icons/provider/google.svg')).toHaveLength(2);
    imagesFor('/icons/provider/google.svg')[1].succeed();
    await expect(retry).resolves.toBeDefined();
  });

  it('keeps integration icons apart, with their own failure text', async () => {
    const load = loadIntegrationIcon('zed');
    imagesFor('/icons/integration/placeholder.png')[0].fail();
    await expect(load).rejects.toThrow('Failed to load integration icon: /icons/integration/placeholder.png');
    const opencode = loadIntegrationIcon('opencode');
    imagesFor('/icons/integration/opencode.png')[0].succeed();
    await opencode;
    expect(cachedIntegrationIcon('opencode')).toBeDefined();
    expect(cachedProviderIcon('opencode')).toBeUndefined();
  });
});

describe('ProviderIcon', () => {
  it('shows an empty muted square while loading, then the image with its text', async () => {
    render(<ProviderIcon provider="anthropic" size={17} />);
    const placeholder = screen.getByRole('img', { name: 'Anthropic icon' });
    expect(placeholder.tagName).toBe('SPAN');
    expect(placeholder.textContent).toBe('');
    expect(placeholder.style.width).toBe('17px');

    await act(async () => {
      imagesFor('/icons/provider/anthropic.png')[0].succeed();
    });
    const image = screen.getByRole('img', { name: 'Anthropic icon' }) as HTMLImageElement;
    expect(image.tagName).toBe('IMG');
    expect(image.getAttribute('src')).toBe('/icons/provider/anthropic.png');
    expect(image.getAttribute('width')).toBe('17');
    expect(image.getAttribute('loading')).toBe('lazy');
    expect(image.getAttribute('decoding')).toBe('async');
    expect(image.className).not.toContain('entity-icon-monochrome');
  });

  it('draws a cached icon at once, at 16 px by default, with a given alternative text', async () => {
    const load = loadProviderIcon('openai');
    imagesFor('/icons/provider/openai.png')[0].succeed();
    await load;
    render(<ProviderIcon provider="openai" alt="Logo" />);
    const image = screen.getByRole('img', { name: 'Logo' });
    expect(image.tagName).toBe('IMG');
    expect(image.getAttribute('width')).toBe('16');
    // Drawn white by the dark palette's rule.
    expect(image.className).toContain('entity-icon-monochrome');
    expect(FakeImage.created).toHaveLength(1);
  });

  it('shows "?" and logs when the icon cannot be loaded', async () => {
    render(<ProviderIcon provider="mistral" />);
    await act(async () => {
      imagesFor('/icons/provider/placeholder.png')[0].fail();
    });
    const placeholder = screen.getByRole('img', { name: 'mistral icon' });
    expect(placeholder.textContent).toBe('?');
    expect(frontendLog).toHaveBeenCalledTimes(1);
    const [level, message, parameters] = vi.mocked(frontendLog).mock.calls[0];
    expect([level, message]).toEqual(['error', 'Failed to load provider icon']);
    expect(parameters?.provider).toBe('mistral');
    expect(String(parameters?.error)).toContain('Failed to load provider icon: /icons/provider/placeholder.png');
  });

  it('loads once for many icons of the same kind', async () => {
    render(
      <>
        <ProviderIcon provider="z_ai" />
        <ProviderIcon provider="z_ai" size={12} />
        <ProviderIcon provider="z_ai" size={18} />
      </>,
    );
    expect(imagesFor('/icons/provider/z_ai.svg')).toHaveLength(1);
    await act(async () => {
      imagesFor('/icons/provider/z_ai.svg')[0].succeed();
    });
    expect(screen.getAllByRole('img', { name: 'Z.ai icon' }).map((element) => element.tagName)).toEqual([
      'IMG',
      'IMG',
      'IMG',
    ]);
  });

  it('starts again when the kind changes', async () => {
    const { rerender } = render(<ProviderIcon provider="openai" />);
    await act(async () => {
      imagesFor('/icons/provider/openai.png')[0].succeed();
    });
    rerender(<ProviderIcon provider="google" />);
    expect(screen.getByRole('img', { name: 'Google icon' }).tagName).toBe('SPAN');
    await act(async () => {
      imagesFor('/icons/provider/google.svg')[0].succeed();
    });
    expect(screen.getByRole('img', { name: 'Google icon' }).getAttribute('src')).toBe('/icons/provider/google.svg');
  });
});

describe('IntegrationIcon', () => {
  it('uses the display name as its text and logs failures as integration failures', async () => {
    render(<IntegrationIcon integration="opencode" size={10} />);
    await act(async () => {
      imagesFor('/icons/integration/opencode.png')[0].succeed();
    });
    const image = screen.getByRole('img', { name: 'Opencode' });
    expect(image.getAttribute('width')).toBe('10');
    expect(image.className).not.toContain('entity-icon-monochrome');

    render(<IntegrationIcon integration="zed" />);
    await act(async () => {
      imagesFor('/icons/integration/placeholder.png')[0].fail();
    });
    expect(screen.getByRole('img', { name: 'zed' }).textContent).toBe('?');
    expect(vi.mocked(frontendLog).mock.calls[0][1]).toBe('Failed to load integration icon');
    expect(vi.mocked(frontendLog).mock.calls[0][2]?.integration).toBe('zed');
  });
});
