// The sign-in flows of a card: browser sign-in with a pasted code
// (Anthropic), browser sign-in through the loopback receiver (OpenAI,
// Google), and an API key (Z.ai).

import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useToast } from '../frame/ToastProvider';
import { translate } from '../i18n';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import { failureToastKey } from './errors';
import { lastUsageQueryKey } from './useProviderCard';

export type AuthSuccessCallback = (profileId: string) => void | Promise<void>;

function isKeyStartingWith(prefix: string) {
  return { predicate: (query: { queryKey: readonly unknown[] }) => query.queryKey[0] === prefix };
}

/**
 * Status, usage and widget eligibility of the profile are asked anew; queries in use fetch at once.
 * The program forgot its last usage answer of the profile (the old account's): a usage query made
 * from now on must not start from it.
 */
async function invalidateAfterSignIn(queryClient: QueryClient, profileId: string, withOrganizations: boolean): Promise<void> {
  const jobs = [
    queryClient.invalidateQueries({ queryKey: ['auth-status', profileId] }),
    queryClient.invalidateQueries({ queryKey: ['usage', profileId] }),
    queryClient.invalidateQueries({ queryKey: lastUsageQueryKey(profileId) }),
    queryClient.invalidateQueries(isKeyStartingWith('canEnableWidget')),
  ];
  if (withOrganizations) jobs.push(queryClient.invalidateQueries(isKeyStartingWith('organizations')));
  await Promise.all(jobs);
}

async function notifySuccess(onAuthSuccess: AuthSuccessCallback | undefined, profileId: string): Promise<void> {
  if (onAuthSuccess) await onAuthSuccess(profileId);
}

export type AnthropicSignInState = 'idle' | 'starting' | 'waiting_code' | 'completing' | 'success' | 'error';

export function useAnthropicSignIn(onAuthSuccess?: AuthSuccessCallback) {
  const queryClient = useQueryClient();
  const { toast } = useToast();
  const [state, setState] = useState<AnthropicSignInState>('idle');
  const addressRef = useRef<string | null>(null);

  const startAuth = useCallback(
    async (profileId: string) => {
      setState('starting');
      try {
        const address = await nativeApi.startProviderAuth(profileId);
        addressRef.current = address;
        await nativeApi.openExternalUrl(address);
        setState('waiting_code');
      } catch (error) {
        setState('error');
        frontendLog('error', 'Failed to start Anthropic OAuth', { error });
        toast(translate('providerRegistry.anthropicAuthFailed'), 'error');
      }
    },
    [toast],
  );

  const completeAuth = useCallback(
    async (profileId: string, code: string) => {
      setState('completing');
      try {
        await nativeApi.completeProviderAuth(profileId, code);
        setState('success');
        void invalidateAfterSignIn(queryClient, profileId, true);
        await notifySuccess(onAuthSuccess, profileId);
        toast(translate('providerRegistry.anthropicAuthSuccess'), 'success');
      } catch (error) {
        setState('error');
        frontendLog('error', 'Failed to complete Anthropic OAuth', { error });
        toast(translate(failureToastKey(error, 'providerRegistry.anthropicAuthFailed')), 'error');
      }
    },
    [queryClient, onAuthSuccess, toast],
  );

  const reset = useCallback(() => {
    addressRef.current = null;
    setState('idle');
  }, []);

  return {
    state,
    startAuth,
    completeAuth,
    reset,
    isStarting: state === 'starting',
    isWaitingCode: state === 'waiting_code',
    isCompleting: state === 'completing',
    isSuccess: state === 'success',
    isError: state === 'error',
  };
}

export type LoopbackSignInState = 'idle' | 'polling' | 'success' | 'error';

interface LoopbackTexts {
  success: string;
  failed: string;
  logMessage: string;
}

const openAiTexts: LoopbackTexts = {
  success: 'providerRegistry.openaiAuthSuccess',
  failed: 'providerRegistry.openaiAuthFailed',
  logMessage: 'Failed to complete OpenAI OAuth',
};

const googleTexts: LoopbackTexts = {
  success: 'providerRegistry.googleAuthSuccess',
  failed: 'providerRegistry.googleAuthFailed',
  logMessage: 'Failed to complete Google OAuth',
};

/**
 * A browser sign-in that ends when the browser comes back to the loopback
 * receiver. A generation number drops the result of an attempt that the card
 * outlived or that a newer attempt replaced.
 */
function useLoopbackSignIn(texts: LoopbackTexts, onAuthSuccess?: AuthSuccessCallback) {
  const queryClient = useQueryClient();
  const { toast } = useToast();
  const [state, setState] = useState<LoopbackSignInState>('idle');
  const stateRef = useRef<LoopbackSignInState>('idle');
  const generation = useRef(0);

  const setBoth = (next: LoopbackSignInState) => {
    stateRef.current = next;
    setState(next);
  };

  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  const startAuth = useCallback(
    async (profileId: string) => {
      if (stateRef.current === 'polling') return;
      generation.current += 1;
      const mine = generation.current;
      setBoth('polling');
      try {
        const address = await nativeApi.startProviderAuth(profileId);
        if (mine !== generation.current) return;
        await nativeApi.openExternalUrl(address);
        if (mine !== generation.current) return;
        await nativeApi.completeProviderAuth(profileId);
        if (mine !== generation.current) return;
        setBoth('success');
        void invalidateAfterSignIn(queryClient, profileId, false);
        await notifySuccess(onAuthSuccess, profileId);
        toast(translate(texts.success), 'success');
      } catch (error) {
        if (mine !== generation.current) return;
        generation.current += 1;
        setBoth('error');
        frontendLog('error', texts.logMessage, { error });
        toast(translate(failureToastKey(error, texts.failed)), 'error');
      }
    },
    [queryClient, onAuthSuccess, toast, texts],
  );

  return {
    state,
    startAuth,
    isPolling: state === 'polling',
    isSuccess: state === 'success',
    isError: state === 'error',
  };
}

export function useOpenAiSignIn(onAuthSuccess?: AuthSuccessCallback) {
  return useLoopbackSignIn(openAiTexts, onAuthSuccess);
}

export function useGoogleSignIn(onAuthSuccess?: AuthSuccessCallback) {
  return useLoopbackSignIn(googleTexts, onAuthSuccess);
}

export type ZAiKeyState = 'idle' | 'saving' | 'success' | 'error';

export function useZAiApiKey(onAuthSuccess?: AuthSuccessCallback) {
  const queryClient = useQueryClient();
  const { toast } = useToast();
  const [state, setState] = useState<ZAiKeyState>('idle');

  const saveApiKey = useCallback(
    async (profileId: string, apiKey: string): Promise<boolean> => {
      setState('saving');
      try {
        await nativeApi.setZAiApiKey(profileId, apiKey);
        setState('success');
        void invalidateAfterSignIn(queryClient, profileId, false);
        await notifySuccess(onAuthSuccess, profileId);
        toast(translate('providerRegistry.zAiAuthSuccess'), 'success');
        return true;
      } catch (error) {
        setState('error');
        frontendLog('error', 'Failed to save Z.ai API key', { error });
        toast(translate(failureToastKey(error, 'providerRegistry.zAiAuthFailed')), 'error');
        return false;
      }
    },
    [queryClient, onAuthSuccess, toast],
  );

  return {
    state,
    saveApiKey,
    isSaving: state === 'saving',
    isSuccess: state === 'success',
    isError: state === 'error',
  };
}
