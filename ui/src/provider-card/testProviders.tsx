// Providers around a card or its hooks in tests: toasts, a fresh query cache,
// settings and the per-window provider data.

import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { ProviderDataProvider } from '../frame/ProviderDataProvider';
import { SettingsProvider } from '../frame/SettingsProvider';
import { ToastProvider } from '../frame/ToastProvider';
import { createQueryClient } from '../lib/queryClient';
import type { Settings } from '../lib/types';

export function makeWrapper(settings: Settings, queryClient: QueryClient = createQueryClient()) {
  return function Wrapper({ children }: { children?: ReactNode }) {
    return (
      <ToastProvider>
        <QueryClientProvider client={queryClient}>
          <SettingsProvider initialSettings={settings}>
            <ProviderDataProvider>{children}</ProviderDataProvider>
          </SettingsProvider>
        </QueryClientProvider>
      </ToastProvider>
    );
  };
}
