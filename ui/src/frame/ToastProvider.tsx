import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
}

export interface ToastContextValue {
  toast: (message: string, type?: ToastType) => void;
}

export const TOAST_DURATION_MS = 3000;

const ToastContext = createContext<ToastContextValue | null>(null);

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

/** Seven random base-36 characters. */
export function newToastId(): string {
  let id = '';
  for (let i = 0; i < 7; i += 1) {
    id += ID_ALPHABET[Math.floor(Math.random() * ID_ALPHABET.length)];
  }
  return id;
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach((timer) => clearTimeout(timer));
      pending.clear();
    };
  }, []);

  const toast = useCallback((message: string, type: ToastType = 'success') => {
    const id = newToastId();
    setToasts((current) => [...current, { id, message, type }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((current) => current.filter((entry) => entry.id !== id));
    }, TOAST_DURATION_MS);
    timers.current.add(timer);
  }, []);

  const value = useMemo(() => ({ toast }), [toast]);

  return (
    <ToastContext.Provider value={value}>
      {children}
      <div className="toast-stack" aria-live="polite">
        {toasts.map((entry) => (
          <div key={entry.id} className={`toast toast-${entry.type}`} role={entry.type === 'error' ? 'alert' : 'status'}>
            {entry.message}
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastContextValue {
  const value = useContext(ToastContext);
  if (!value) {
    throw new Error('useToast must be used within a ToastProvider');
  }
  return value;
}

/** The toast function when a `ToastProvider` is above, else null (for providers that may stand alone). */
export function useOptionalToast(): ToastContextValue | null {
  return useContext(ToastContext);
}
