import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newToastId, ToastProvider, useToast, type ToastType } from './ToastProvider';

function Trigger({ message, type }: { message: string; type?: ToastType }) {
  const { toast } = useToast();
  return <button onClick={() => toast(message, type)}>{`show ${message}`}</button>;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('toasts', () => {
  it.each([
    ['success by default', undefined, 'toast-success'],
    ['error', 'error' as const, 'toast-error'],
    ['info', 'info' as const, 'toast-info'],
  ])('a %s toast shows for 3 s', (_name, type, className) => {
    render(
      <ToastProvider>
        <Trigger message="Saved <b>now</b>" type={type} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText('show Saved <b>now</b>'));
    const toast = screen.getByText('Saved <b>now</b>');
    expect(toast.className).toContain(className);
    expect(toast.querySelector('b')).toBeNull();

    act(() => vi.advanceTimersByTime(2999));
    expect(screen.queryByText('Saved <b>now</b>')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Saved <b>now</b>')).toBeNull();
  });

  it('stacks toasts newest last', () => {
    render(
      <ToastProvider>
        <Trigger message="first" />
        <Trigger message="second" />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText('show first'));
    fireEvent.click(screen.getByText('show second'));
    const stack = document.querySelector('.toast-stack');
    expect(Array.from(stack?.children ?? []).map((node) => node.textContent)).toEqual(['first', 'second']);
  });

  it('makes ids of seven base-36 characters', () => {
    for (let i = 0; i < 50; i += 1) expect(newToastId()).toMatch(/^[0-9a-z]{7}$/);
  });

  it('useToast fails outside a provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within a ToastProvider');
  });
});
