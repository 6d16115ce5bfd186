import { describe, expect, it } from 'vitest';
import { appConfig, mainWindowWidth, widgetBaseWidth, windowWidthOf, MAIN_WINDOW_CONFIG_MISSING } from './app-config';

describe('page copy of the application configuration', () => {
  it('reads the two window widths', () => {
    expect(mainWindowWidth).toBe(610);
    expect(widgetBaseWidth).toBe(230);
    expect(appConfig.app.windows.map((window) => [window.label, window.width, window.height])).toEqual([
      ['main', 610, 410],
      ['widget', 230, 62],
    ]);
    expect([appConfig.productName, appConfig.version, appConfig.identifier]).toEqual(['Meterlo', '0.6.0', 'com.meterlo.so']);
  });

  it('fails with the given error when a window entry is missing', () => {
    const withoutMain = { ...appConfig, app: { ...appConfig.app, windows: appConfig.app.windows.filter((w) => w.label !== 'main') } };
    expect(() => windowWidthOf(withoutMain, 'main', MAIN_WINDOW_CONFIG_MISSING)).toThrow('Main window config not found');
  });
});
